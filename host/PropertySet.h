// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "ofxCore.h"
#include "ofxProperty.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace nerivo::host {

namespace detail {
class ViolationLog;
struct PropertySuiteAccess;
/// The property suite's table: its C functions work on PropertySet, whose state they are.
const OfxPropertySuiteV1* propertySuite();
} // namespace detail

enum class PropertyType { Pointer, String, Double, Int };

/// "pointer", "string", "double" or "int".
const char* propertyTypeName(PropertyType type);

/// Typed property storage behind an OfxPropertySetHandle, and the object the property suite works
/// on. Every property has a name, one type, a dimension and a default (what propReset restores).
///
/// The host side (this C++ API) defines the properties an object has and may write any of them.
/// The plug-in side (the C suite) is held to the API: a name the set does not have, a value of the
/// wrong type, an index beyond the dimension or a write to a read-only property is refused with
/// kOfxStatErrUnknown, kOfxStatErrValue, kOfxStatErrBadIndex or kOfxStatErrValue, and reported to
/// the violation log of the object that owns the set. A plug-in write at index == dimension grows
/// a Variable property by one value (how descriptors append contexts, depths and components).
///
/// Readers throw HostError for an unknown name, a wrong type or an index out of range. A set is
/// neither copyable nor movable: its address is the handle the plug-in holds.
class PropertySet {
public:
    enum Flags : unsigned {
        Fixed = 0, ///< dimension fixed by the definition
        Variable
        = 1u << 0, ///< dimension N: plug-in writes may append or, with the N setters, resize
        ReadOnly = 1u << 1, ///< the plug-in may read but not write it
    };

    /// what names the object in reports ("image effect descriptor", "clip Source").
    explicit PropertySet(std::string what, detail::ViolationLog* log = nullptr);
    ~PropertySet();
    PropertySet(const PropertySet&) = delete;
    PropertySet& operator=(const PropertySet&) = delete;

    OfxPropertySetHandle handle() const;
    /// The live set behind a handle, or nullptr when the handle names none.
    static PropertySet* fromHandle(OfxPropertySetHandle handle);
    const std::string& what() const { return _what; }

    // ---- definition: adds the property (or redefines it), value = default
    void addString(
        const std::string& name, std::vector<std::string> values, unsigned flags = Fixed);
    void addInt(const std::string& name, std::vector<int> values, unsigned flags = Fixed);
    void addDouble(const std::string& name, std::vector<double> values, unsigned flags = Fixed);
    void addPointer(const std::string& name, std::vector<void*> values, unsigned flags = Fixed);
    /// Adds every property of other (values, defaults and flags, plus addFlags), replacing
    /// same-named ones.
    void copyFrom(const PropertySet& other, unsigned addFlags = Fixed);
    /// Makes every property read-only to the plug-in (images, host description, input arguments).
    void setReadOnly(bool readOnly) { _readOnly = readOnly; }

    // ---- host-side writes: HostError for an unknown name, a wrong type or index > dimension
    //      (index == dimension appends)
    void setString(const std::string& name, const std::string& value, int index = 0);
    void setInt(const std::string& name, int value, int index = 0);
    void setDouble(const std::string& name, double value, int index = 0);
    void setPointer(const std::string& name, void* value, int index = 0);
    /// Replace all values (and so the dimension).
    void setStrings(const std::string& name, const std::vector<std::string>& values);
    void setInts(const std::string& name, const std::vector<int>& values);
    void setDoubles(const std::string& name, const std::vector<double>& values);

    // ---- reading
    bool has(const std::string& name) const;
    int dimension(const std::string& name) const;
    PropertyType type(const std::string& name) const;
    std::string getString(const std::string& name, int index = 0) const;
    int getInt(const std::string& name, int index = 0) const;
    double getDouble(const std::string& name, int index = 0) const;
    void* getPointer(const std::string& name, int index = 0) const;
    std::vector<std::string> getStrings(const std::string& name) const;
    std::vector<int> getInts(const std::string& name) const;
    std::vector<double> getDoubles(const std::string& name) const;
    /// Property names in definition order.
    std::vector<std::string> names() const;

    // ---- host-internal: where reports go, and what object the set belongs to
    void setLog(detail::ViolationLog* log) { _log = log; }
    detail::ViolationLog* log() const { return _log; }
    void setOwner(void* owner) { _owner = owner; }
    void* owner() const { return _owner; }

private:
    friend struct detail::PropertySuiteAccess;

    struct Values {
        std::vector<std::string> strings;
        std::vector<int> ints;
        std::vector<double> doubles;
        std::vector<void*> pointers;
    };
    struct Property {
        std::string name;
        PropertyType type;
        unsigned flags;
        Values value;
        Values defaults;
        int dimension() const;
    };

    Property& define(const std::string& name, PropertyType type, unsigned flags);
    Property* find(const std::string& name);
    const Property* find(const std::string& name) const;
    const Property& require(const std::string& name, PropertyType type, int index) const;
    Property& requireForWrite(const std::string& name, PropertyType type, int index);

    std::string _what;
    detail::ViolationLog* _log;
    void* _owner = nullptr;
    bool _readOnly = false;
    std::vector<std::unique_ptr<Property>> _properties;
    std::unordered_map<std::string, Property*> _byName;
    mutable std::mutex _mutex;
};

} // namespace nerivo::host
