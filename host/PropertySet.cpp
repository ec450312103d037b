// SPDX-License-Identifier: BSD-3-Clause
#include "PropertySet.h"

#include "Handles.h"
#include "HostError.h"
#include "ofxImageEffect.h"
#include "ofxProperty.h"

#include <algorithm>
#include <string>
#include <utility>

namespace nerivo::host {

const char*
propertyTypeName(PropertyType type)
{
    switch (type) {
    case PropertyType::Pointer:
        return "pointer";
    case PropertyType::String:
        return "string";
    case PropertyType::Double:
        return "double";
    case PropertyType::Int:
        return "int";
    }
    return "unknown";
}

namespace {

template <class T> struct TypeOf;
template <> struct TypeOf<void*> {
    static constexpr PropertyType value = PropertyType::Pointer;
};
template <> struct TypeOf<std::string> {
    static constexpr PropertyType value = PropertyType::String;
};
template <> struct TypeOf<double> {
    static constexpr PropertyType value = PropertyType::Double;
};
template <> struct TypeOf<int> {
    static constexpr PropertyType value = PropertyType::Int;
};

} // namespace

int
PropertySet::Property::dimension() const
{
    switch (type) {
    case PropertyType::Pointer:
        return static_cast<int>(value.pointers.size());
    case PropertyType::String:
        return static_cast<int>(value.strings.size());
    case PropertyType::Double:
        return static_cast<int>(value.doubles.size());
    case PropertyType::Int:
        return static_cast<int>(value.ints.size());
    }
    return 0;
}

namespace detail {

namespace {

// Properties of optional parts of the API (thumbnails, OpenGL textures, colour management) that
// this host does not define. A host without those parts answers kOfxStatErrUnknown for them,
// and a plug-in may ask in order to find out: that is no fault.
bool
isOptionalProbe(const char* name)
{
    static const char* const kProbes[] = { kOfxImageEffectPropThumbnailRender,
        kOfxImageEffectPropNoSpatialAwareness, "OfxImageEffectPropOpenGLTextureIndex",
        "OfxImageEffectPropOpenGLTextureTarget", "OfxImageClipPropColourspace",
        "OfxImageClipPropPreferredColourspaces", "OfxImageEffectPropColourManagementConfig",
        "OfxImageEffectPropColourManagementAvailableConfigs", "OfxImageEffectPropOCIOConfig",
        "OfxImageEffectPropOCIODisplay", "OfxImageEffectPropOCIOView" };
    if (!name)
        return false;
    const std::string n = name;
    return n.rfind("OfxImageClipPropPreferredColourspaces_", 0) == 0
        || std::any_of(
            std::begin(kProbes), std::end(kProbes), [&](const char* p) { return n == p; });
}

} // namespace

// The plug-in's side of a property set: every fault is refused with a status and reported.
struct PropertySuiteAccess {
    template <class T> static std::vector<T>& values(PropertySet::Values& v);

    static std::string where(const char* function, const PropertySet& set, const char* name)
    {
        return std::string(function) + "(" + (name ? name : "NULL") + ") on " + set.what() + ": ";
    }

    static PropertySet* resolve(OfxPropertySetHandle handle, const char* function, const char* name)
    {
        PropertySet* set = PropertySet::fromHandle(handle);
        if (!set)
            report(nullptr,
                std::string(function) + "(" + (name ? name : "NULL")
                    + "): not a live property set handle");
        return set;
    }

    // Finds the property for an access of type `type`; reports and returns a status on failure.
    static OfxStatus lookup(PropertySet& set, const char* function, const char* name,
        PropertyType type, bool write, PropertySet::Property*& found)
    {
        found = name ? set.find(name) : nullptr;
        if (!found) {
            if (!isOptionalProbe(name))
                report(set._log, where(function, set, name) + "no such property");
            return kOfxStatErrUnknown;
        }
        if (found->type != type) {
            report(set._log,
                where(function, set, name) + "is a " + propertyTypeName(found->type)
                    + " property, accessed as " + propertyTypeName(type));
            return kOfxStatErrValue;
        }
        if (write && (set._readOnly || (found->flags & PropertySet::ReadOnly))) {
            report(set._log, where(function, set, name) + "is read-only");
            return kOfxStatErrValue;
        }
        return kOfxStatOK;
    }

    static OfxStatus badIndex(
        PropertySet& set, const char* function, const char* name, int index, int dimension)
    {
        report(set._log,
            where(function, set, name) + "index " + std::to_string(index) + " outside dimension "
                + std::to_string(dimension));
        return kOfxStatErrBadIndex;
    }

    static OfxStatus nullArgument(PropertySet& set, const char* function, const char* name)
    {
        report(set._log, where(function, set, name) + "NULL value argument");
        return kOfxStatErrValue;
    }

    template <class T>
    static OfxStatus set(OfxPropertySetHandle handle, const char* function, const char* name,
        int index, const T& value)
    {
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = nullptr;
        if (OfxStatus s = lookup(*ps, function, name, TypeOf<T>::value, true, p))
            return s;
        std::vector<T>& v = values<T>(p->value);
        const int dim = static_cast<int>(v.size());
        const bool append = index == dim && (p->flags & PropertySet::Variable);
        if (index < 0 || (index >= dim && !append))
            return badIndex(*ps, function, name, index, dim);
        if (append)
            v.push_back(value);
        else
            v[index] = value;
        return kOfxStatOK;
    }

    template <class T, class In>
    static OfxStatus setN(OfxPropertySetHandle handle, const char* function, const char* name,
        int count, const In* value)
    {
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = nullptr;
        if (OfxStatus s = lookup(*ps, function, name, TypeOf<T>::value, true, p))
            return s;
        std::vector<T>& v = values<T>(p->value);
        const int dim = static_cast<int>(v.size());
        const bool variable = p->flags & PropertySet::Variable;
        if (count < 0 || (count > dim && !variable))
            return badIndex(*ps, function, name, count - 1, dim);
        if (count > 0 && !value)
            return nullArgument(*ps, function, name);
        for (int i = 0; i < count; ++i)
            if constexpr (std::is_same_v<T, std::string>)
                if (!value[i])
                    return nullArgument(*ps, function, name);
        if (variable)
            v.resize(count);
        for (int i = 0; i < count; ++i)
            v[i] = T(value[i]);
        return kOfxStatOK;
    }

    template <class T, class Out>
    static OfxStatus get(
        OfxPropertySetHandle handle, const char* function, const char* name, int index, Out* value)
    {
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = nullptr;
        if (OfxStatus s = lookup(*ps, function, name, TypeOf<T>::value, false, p))
            return s;
        if (!value)
            return nullArgument(*ps, function, name);
        std::vector<T>& v = values<T>(p->value);
        const int dim = static_cast<int>(v.size());
        if (index < 0 || index >= dim)
            return badIndex(*ps, function, name, index, dim);
        *value = out(v[index]);
        return kOfxStatOK;
    }

    template <class T, class Out>
    static OfxStatus getN(
        OfxPropertySetHandle handle, const char* function, const char* name, int count, Out* value)
    {
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = nullptr;
        if (OfxStatus s = lookup(*ps, function, name, TypeOf<T>::value, false, p))
            return s;
        std::vector<T>& v = values<T>(p->value);
        const int dim = static_cast<int>(v.size());
        if (count < 0 || count > dim)
            return badIndex(*ps, function, name, count - 1, dim);
        if (count > 0 && !value)
            return nullArgument(*ps, function, name);
        for (int i = 0; i < count; ++i)
            value[i] = out(v[i]);
        return kOfxStatOK;
    }

    static OfxStatus reset(OfxPropertySetHandle handle, const char* name)
    {
        const char* function = "propReset";
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = name ? ps->find(name) : nullptr;
        if (!p) {
            if (!isOptionalProbe(name))
                report(ps->_log, where(function, *ps, name) + "no such property");
            return kOfxStatErrUnknown;
        }
        if (OfxStatus s = lookup(*ps, function, name, p->type, true, p))
            return s;
        p->value = p->defaults;
        return kOfxStatOK;
    }

    static OfxStatus dimension(OfxPropertySetHandle handle, const char* name, int* count)
    {
        const char* function = "propGetDimension";
        PropertySet* ps = resolve(handle, function, name);
        if (!ps)
            return kOfxStatErrBadHandle;
        std::lock_guard<std::mutex> lock(ps->_mutex);
        PropertySet::Property* p = name ? ps->find(name) : nullptr;
        if (!p) {
            if (!isOptionalProbe(name))
                report(ps->_log, where(function, *ps, name) + "no such property");
            return kOfxStatErrUnknown;
        }
        if (!count)
            return nullArgument(*ps, function, name);
        *count = p->dimension();
        return kOfxStatOK;
    }

    static void* out(void* v) { return v; }
    static double out(double v) { return v; }
    static int out(int v) { return v; }
    // Valid until the property changes, as the API promises.
    static char* out(std::string& v) { return const_cast<char*>(v.c_str()); }
};

template <>
std::vector<void*>&
PropertySuiteAccess::values<void*>(PropertySet::Values& v)
{
    return v.pointers;
}
template <>
std::vector<std::string>&
PropertySuiteAccess::values<std::string>(PropertySet::Values& v)
{
    return v.strings;
}
template <>
std::vector<double>&
PropertySuiteAccess::values<double>(PropertySet::Values& v)
{
    return v.doubles;
}
template <>
std::vector<int>&
PropertySuiteAccess::values<int>(PropertySet::Values& v)
{
    return v.ints;
}

namespace {

using A = PropertySuiteAccess;

OfxStatus
propSetPointer(OfxPropertySetHandle h, const char* name, int index, void* value)
{
    return A::set<void*>(h, "propSetPointer", name, index, value);
}
OfxStatus
propSetString(OfxPropertySetHandle h, const char* name, int index, const char* value)
{
    if (!value) {
        PropertySet* ps = A::resolve(h, "propSetString", name);
        if (!ps)
            return kOfxStatErrBadHandle;
        report(ps->log(), A::where("propSetString", *ps, name) + "NULL value");
        return kOfxStatErrValue;
    }
    return A::set<std::string>(h, "propSetString", name, index, std::string(value));
}
OfxStatus
propSetDouble(OfxPropertySetHandle h, const char* name, int index, double value)
{
    return A::set<double>(h, "propSetDouble", name, index, value);
}
OfxStatus
propSetInt(OfxPropertySetHandle h, const char* name, int index, int value)
{
    return A::set<int>(h, "propSetInt", name, index, value);
}
OfxStatus
propSetPointerN(OfxPropertySetHandle h, const char* name, int count, void* const* value)
{
    return A::setN<void*>(h, "propSetPointerN", name, count, value);
}
OfxStatus
propSetStringN(OfxPropertySetHandle h, const char* name, int count, const char* const* value)
{
    return A::setN<std::string>(h, "propSetStringN", name, count, value);
}
OfxStatus
propSetDoubleN(OfxPropertySetHandle h, const char* name, int count, const double* value)
{
    return A::setN<double>(h, "propSetDoubleN", name, count, value);
}
OfxStatus
propSetIntN(OfxPropertySetHandle h, const char* name, int count, const int* value)
{
    return A::setN<int>(h, "propSetIntN", name, count, value);
}
OfxStatus
propGetPointer(OfxPropertySetHandle h, const char* name, int index, void** value)
{
    return A::get<void*>(h, "propGetPointer", name, index, value);
}
OfxStatus
propGetString(OfxPropertySetHandle h, const char* name, int index, char** value)
{
    return A::get<std::string>(h, "propGetString", name, index, value);
}
OfxStatus
propGetDouble(OfxPropertySetHandle h, const char* name, int index, double* value)
{
    return A::get<double>(h, "propGetDouble", name, index, value);
}
OfxStatus
propGetInt(OfxPropertySetHandle h, const char* name, int index, int* value)
{
    return A::get<int>(h, "propGetInt", name, index, value);
}
OfxStatus
propGetPointerN(OfxPropertySetHandle h, const char* name, int count, void** value)
{
    return A::getN<void*>(h, "propGetPointerN", name, count, value);
}
OfxStatus
propGetStringN(OfxPropertySetHandle h, const char* name, int count, char** value)
{
    return A::getN<std::string>(h, "propGetStringN", name, count, value);
}
OfxStatus
propGetDoubleN(OfxPropertySetHandle h, const char* name, int count, double* value)
{
    return A::getN<double>(h, "propGetDoubleN", name, count, value);
}
OfxStatus
propGetIntN(OfxPropertySetHandle h, const char* name, int count, int* value)
{
    return A::getN<int>(h, "propGetIntN", name, count, value);
}
OfxStatus
propReset(OfxPropertySetHandle h, const char* name)
{
    return A::reset(h, name);
}
OfxStatus
propGetDimension(OfxPropertySetHandle h, const char* name, int* count)
{
    return A::dimension(h, name, count);
}

const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,
    propSetString,
    propSetDouble,
    propSetInt,
    propSetPointerN,
    propSetStringN,
    propSetDoubleN,
    propSetIntN,
    propGetPointer,
    propGetString,
    propGetDouble,
    propGetInt,
    propGetPointerN,
    propGetStringN,
    propGetDoubleN,
    propGetIntN,
    propReset,
    propGetDimension,
};

} // namespace

const OfxPropertySuiteV1*
propertySuite()
{
    return &kPropertySuite;
}

} // namespace detail

// ---- host side

PropertySet::PropertySet(std::string what, detail::ViolationLog* log)
    : _what(std::move(what))
    , _log(log)
{
    detail::registerHandle(this, detail::HandleKind::PropertySet);
}

PropertySet::~PropertySet()
{
    detail::unregisterHandle(this);
}

OfxPropertySetHandle
PropertySet::handle() const
{
    return reinterpret_cast<OfxPropertySetHandle>(const_cast<PropertySet*>(this));
}

PropertySet*
PropertySet::fromHandle(OfxPropertySetHandle handle)
{
    return detail::handleTo<PropertySet>(handle, detail::HandleKind::PropertySet);
}

PropertySet::Property&
PropertySet::define(const std::string& name, PropertyType type, unsigned flags)
{
    Property* p = find(name);
    if (!p) {
        _properties.push_back(std::make_unique<Property>());
        p = _properties.back().get();
        p->name = name;
        _byName.emplace(name, p);
    }
    p->type = type;
    p->flags = flags;
    p->value = Values {};
    return *p;
}

void
PropertySet::addString(const std::string& name, std::vector<std::string> values, unsigned flags)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Property& p = define(name, PropertyType::String, flags);
    p.value.strings = std::move(values);
    p.defaults = p.value;
}

void
PropertySet::addInt(const std::string& name, std::vector<int> values, unsigned flags)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Property& p = define(name, PropertyType::Int, flags);
    p.value.ints = std::move(values);
    p.defaults = p.value;
}

void
PropertySet::addDouble(const std::string& name, std::vector<double> values, unsigned flags)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Property& p = define(name, PropertyType::Double, flags);
    p.value.doubles = std::move(values);
    p.defaults = p.value;
}

void
PropertySet::addPointer(const std::string& name, std::vector<void*> values, unsigned flags)
{
    std::lock_guard<std::mutex> lock(_mutex);
    Property& p = define(name, PropertyType::Pointer, flags);
    p.value.pointers = std::move(values);
    p.defaults = p.value;
}

void
PropertySet::copyFrom(const PropertySet& other, unsigned addFlags)
{
    std::vector<Property> copies;
    {
        std::lock_guard<std::mutex> lock(other._mutex);
        for (const auto& p : other._properties)
            copies.push_back(*p);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    for (Property& c : copies) {
        Property& p = define(c.name, c.type, c.flags | addFlags);
        p.value = std::move(c.value);
        p.defaults = std::move(c.defaults);
    }
}

PropertySet::Property*
PropertySet::find(const std::string& name)
{
    auto it = _byName.find(name);
    return it == _byName.end() ? nullptr : it->second;
}

const PropertySet::Property*
PropertySet::find(const std::string& name) const
{
    auto it = _byName.find(name);
    return it == _byName.end() ? nullptr : it->second;
}

const PropertySet::Property&
PropertySet::require(const std::string& name, PropertyType type, int index) const
{
    const Property* p = find(name);
    if (!p)
        throw HostError(_what + " has no property " + name);
    if (p->type != type)
        throw HostError(_what + ": " + name + " is a " + propertyTypeName(p->type)
            + " property, not " + propertyTypeName(type));
    if (index < 0 || index >= p->dimension())
        throw HostError(_what + ": " + name + " has no index " + std::to_string(index)
            + " (dimension " + std::to_string(p->dimension()) + ")");
    return *p;
}

PropertySet::Property&
PropertySet::requireForWrite(const std::string& name, PropertyType type, int index)
{
    Property* p = find(name);
    if (!p)
        throw HostError(_what + " has no property " + name);
    if (p->type != type)
        throw HostError(_what + ": " + name + " is a " + propertyTypeName(p->type)
            + " property, not " + propertyTypeName(type));
    if (index < 0 || index > p->dimension())
        throw HostError(_what + ": " + name + " cannot be written at index " + std::to_string(index)
            + " (dimension " + std::to_string(p->dimension()) + ")");
    return *p;
}

namespace {

template <class T>
void
assignAt(std::vector<T>& v, int index, T value)
{
    if (index == static_cast<int>(v.size()))
        v.push_back(std::move(value));
    else
        v[index] = std::move(value);
}

} // namespace

void
PropertySet::setString(const std::string& name, const std::string& value, int index)
{
    std::lock_guard<std::mutex> lock(_mutex);
    assignAt(requireForWrite(name, PropertyType::String, index).value.strings, index, value);
}

void
PropertySet::setInt(const std::string& name, int value, int index)
{
    std::lock_guard<std::mutex> lock(_mutex);
    assignAt(requireForWrite(name, PropertyType::Int, index).value.ints, index, value);
}

void
PropertySet::setDouble(const std::string& name, double value, int index)
{
    std::lock_guard<std::mutex> lock(_mutex);
    assignAt(requireForWrite(name, PropertyType::Double, index).value.doubles, index, value);
}

void
PropertySet::setPointer(const std::string& name, void* value, int index)
{
    std::lock_guard<std::mutex> lock(_mutex);
    assignAt(requireForWrite(name, PropertyType::Pointer, index).value.pointers, index, value);
}

void
PropertySet::setStrings(const std::string& name, const std::vector<std::string>& values)
{
    std::lock_guard<std::mutex> lock(_mutex);
    requireForWrite(name, PropertyType::String, 0).value.strings = values;
}

void
PropertySet::setInts(const std::string& name, const std::vector<int>& values)
{
    std::lock_guard<std::mutex> lock(_mutex);
    requireForWrite(name, PropertyType::Int, 0).value.ints = values;
}

void
PropertySet::setDoubles(const std::string& name, const std::vector<double>& values)
{
    std::lock_guard<std::mutex> lock(_mutex);
    requireForWrite(name, PropertyType::Double, 0).value.doubles = values;
}

bool
PropertySet::has(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return find(name) != nullptr;
}

int
PropertySet::dimension(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(name);
    if (!p)
        throw HostError(_what + " has no property " + name);
    return p->dimension();
}

PropertyType
PropertySet::type(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(name);
    if (!p)
        throw HostError(_what + " has no property " + name);
    return p->type;
}

std::string
PropertySet::getString(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return require(name, PropertyType::String, index).value.strings[index];
}

int
PropertySet::getInt(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return require(name, PropertyType::Int, index).value.ints[index];
}

double
PropertySet::getDouble(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return require(name, PropertyType::Double, index).value.doubles[index];
}

void*
PropertySet::getPointer(const std::string& name, int index) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return require(name, PropertyType::Pointer, index).value.pointers[index];
}

std::vector<std::string>
PropertySet::getStrings(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropertyType::String)
        throw HostError(_what + " has no string property " + name);
    return p->value.strings;
}

std::vector<int>
PropertySet::getInts(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropertyType::Int)
        throw HostError(_what + " has no int property " + name);
    return p->value.ints;
}

std::vector<double>
PropertySet::getDoubles(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const Property* p = find(name);
    if (!p || p->type != PropertyType::Double)
        throw HostError(_what + " has no double property " + name);
    return p->value.doubles;
}

std::vector<std::string>
PropertySet::names() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> result;
    result.reserve(_properties.size());
    for (const auto& p : _properties)
        result.push_back(p->name);
    return result;
}

} // namespace nerivo::host
