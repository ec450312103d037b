// SPDX-License-Identifier: BSD-3-Clause
// The parameter suite: definitions on descriptors, values and keys on instances.
#include "InstanceState.h"
#include "Suites.h"
#include "ofxParametricParam.h"

#include <cmath>
#include <cstdarg>

namespace nerivo::host::detail {

namespace {

// Lets a plug-in define parameters on a descriptor, then read, set, animate and copy their values
// on an instance. Value calls go through checkValueCall first, then take the parameter's own mutex
// while they use its value and keys. Getters and setters are C variadic functions, so the
// parameter's type entry decides how many arguments are read and of what type. A parameter without
// keys uses its plain value; once it has keys, a plain set writes a key at the running action's
// time. Calls that change a value or keys finish with keysChanged.
ParamSetObject*
paramSetOf(OfxParamSetHandle handle, const char* function)
{
    return liveHandle<ParamSetObject>(handle, HandleKind::ParamSet, function, "parameter set");
}

// May return null. Value calls pass the result straight to checkValueCall, which turns null into a
// bad handle status.
ParamObject*
paramOf(OfxParamHandle handle, const char* function)
{
    return liveHandle<ParamObject>(handle, HandleKind::Param, function, "parameter");
}

// Builds the start of a report from the call and the parameter, for example paramSetValue(radius).
std::string
where(const char* function, const ParamObject& p)
{
    return std::string(function) + "(" + p.name + ")";
}

OfxStatus
paramDefine(OfxParamSetHandle paramSet, const char* paramType, const char* name,
    OfxPropertySetHandle* propertySet)
{
    ParamSetObject* s = paramSetOf(paramSet, "paramDefine");
    if (!s)
        return kOfxStatErrBadHandle;
    EffectObject& e = s->effect;
    // Built before the name is checked, so a null name is replaced by text here; a std::string
    // cannot be made from a null pointer.
    const std::string at = std::string("paramDefine(") + (name ? name : "NULL") + ")";
    if (!e.defining) {
        report(
            &e.log, at + ": parameters are defined on the descriptor during describe in context");
        return kOfxStatErrBadHandle;
    }
    if (!name || !*name || !paramType) {
        report(&e.log, at + ": no name or no type");
        return kOfxStatErrValue;
    }
    const ParamTypeInfo* info = paramTypeInfo(paramType);
    if (!info) {
        // A type the host knows but does not offer is noted in refusedFeatures and answered as
        // unsupported, without a report. A type it does not know at all is reported and answered
        // as unknown.
        if (isUnsupportedParamType(paramType)) {
            e.refusedFeatures.push_back(std::string(paramType) == kOfxParamTypeParametric
                    ? "parametric parameters"
                    : std::string("parameters of type ") + paramType);
            return kOfxStatErrUnsupported;
        }
        report(&e.log, at + ": unknown parameter type " + paramType);
        return kOfxStatErrUnknown;
    }
    // Names must be unique within an effect, because findParam looks parameters up by name alone.
    if (e.findParam(name)) {
        report(&e.log, at + ": defined twice");
        return kOfxStatErrExists;
    }
    // The parameter is held by unique_ptr, so its address and its handle stay good as more are
    // defined. Its type entry comes from paramTypeInfo, and paramCopy later compares the addresses
    // of such entries.
    e.params.push_back(std::make_unique<ParamObject>(e, name, *info));
    if (propertySet)
        *propertySet = e.params.back()->props.handle();
    return kOfxStatOK;
}

// Works on descriptors and instances alike, since only the name is looked up. The property set is
// optional, but a null param pointer is refused.
OfxStatus
paramGetHandle(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
    OfxPropertySetHandle* propertySet)
{
    ParamSetObject* s = paramSetOf(paramSet, "paramGetHandle");
    if (!s)
        return kOfxStatErrBadHandle;
    ParamObject* p = name ? s->effect.findParam(name) : nullptr;
    if (!p) {
        report(&s->effect.log,
            std::string("paramGetHandle(") + (name ? name : "NULL")
                + "): no such parameter was defined");
        return kOfxStatErrUnknown;
    }
    if (!param) {
        report(&s->effect.log, "paramGetHandle: NULL result pointer");
        return kOfxStatErrValue;
    }
    *param = p->handle();
    if (propertySet)
        *propertySet = p->props.handle();
    return kOfxStatOK;
}

// Returns the properties of the set as a whole; paramGetPropertySet below returns those of one
// parameter.
OfxStatus
paramSetGetPropertySet(OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle)
{
    ParamSetObject* s = paramSetOf(paramSet, "paramSetGetPropertySet");
    if (!s)
        return kOfxStatErrBadHandle;
    if (!propHandle) {
        report(&s->effect.log, "paramSetGetPropertySet: NULL result pointer");
        return kOfxStatErrValue;
    }
    *propHandle = s->props.handle();
    return kOfxStatOK;
}

OfxStatus
paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* propHandle)
{
    ParamObject* p = paramOf(param, "paramGetPropertySet");
    if (!p)
        return kOfxStatErrBadHandle;
    if (!propHandle) {
        report(&p->effect.log, "paramGetPropertySet: NULL result pointer");
        return kOfxStatErrValue;
    }
    *propHandle = p->props.handle();
    return kOfxStatOK;
}

// Checks that a value call can apply to p at all; doubleOnly for derivatives and integrals.
OfxStatus
checkValueCall(const char* function, ParamObject* p, bool doubleOnly = false)
{
    // Null is accepted here so that callers can pass on the result of paramOf unchecked. The
    // status for success is zero, so a caller's "if (OfxStatus s = ...)" is entered only on
    // failure.
    if (!p)
        return kOfxStatErrBadHandle;
    // Once this test has passed, callers may read the current time through the effect's instance
    // without checking the pointer again.
    if (!p->effect.instance) {
        report(
            &p->effect.log, where(function, *p) + ": values belong to instances, not descriptors");
        return kOfxStatErrBadHandle;
    }
    if (p->info.kind == ValueKind::None) {
        report(&p->effect.log, where(function, *p) + ": a " + p->info.type + " has no value");
        return kOfxStatErrValue;
    }
    // Derivatives and integrals are limited to double parameters; integer kinds are refused even
    // though they hold numbers.
    if (doubleOnly && p->info.kind != ValueKind::Double) {
        report(&p->effect.log, where(function, *p) + ": only double parameters have one");
        return kOfxStatErrValue;
    }
    return kOfxStatOK;
}

OfxStatus
badTime(const char* function, ParamObject& p)
{
    report(&p.effect.log, where(function, p) + ": time is not a finite number");
    return kOfxStatErrValue;
}

// Pulls the component pointers first, so that a NULL among them writes nothing.
template <class T>
OfxStatus
pointers(const char* function, ParamObject& p, va_list args, std::vector<T*>& out)
{
    // The argument list carries no count or types. The plug-in must have passed one pointer per
    // component, so a parameter with four components reads four.
    for (int i = 0; i < p.info.components; ++i)
        out.push_back(va_arg(args, T*));
    for (T* ptr : out)
        if (!ptr) {
            report(&p.effect.log,
                where(function, p) + ": expects " + std::to_string(p.info.components)
                    + " non-NULL result pointers");
            return kOfxStatErrValue;
        }
    return kOfxStatOK;
}

OfxStatus
writeNumbers(const char* function, ParamObject& p, const std::vector<double>& numbers, va_list args)
{
    // Doubles are written through double pointers and all other numeric kinds through int
    // pointers. The numbers must hold at least as many entries as the parameter has components.
    if (p.info.kind == ValueKind::Double) {
        std::vector<double*> out;
        if (OfxStatus s = pointers(function, p, args, out))
            return s;
        for (size_t i = 0; i < out.size(); ++i)
            *out[i] = numbers[i];
    } else {
        std::vector<int*> out;
        if (OfxStatus s = pointers(function, p, args, out))
            return s;
        // Values are kept as doubles, so integers are rounded to the nearest, with halves going
        // away from zero: 1.5 becomes 2 and -1.5 becomes -2. A plain cast would give 1 and -1.
        for (size_t i = 0; i < out.size(); ++i)
            *out[i] = static_cast<int>(std::lround(numbers[i]));
    }
    return kOfxStatOK;
}

OfxStatus
getValue(const char* function, ParamObject& p, double time, va_list args)
{
    // Held until the results are written, so another thread cannot change the keys between
    // evaluating the value and storing it.
    std::lock_guard<std::mutex> lock(p.mutex);
    // A string takes a single result pointer and skips the numeric path.
    if (p.info.kind == ValueKind::String) {
        char** out = va_arg(args, char**);
        if (!out) {
            report(&p.effect.log, where(function, p) + ": NULL result pointer");
            return kOfxStatErrValue;
        }
        *out = const_cast<char*>(p.textAt(time).c_str());
        return kOfxStatOK;
    }
    return writeNumbers(function, p, p.valueAt(time).numbers, args);
}

OfxStatus
paramGetValue(OfxParamHandle param, ...)
{
    ParamObject* p = paramOf(param, "paramGetValue");
    if (OfxStatus s = checkValueCall("paramGetValue", p))
        return s;
    va_list args;
    va_start(args, param);
    // The time is that of the instance's running action. The helper uses up the argument list, so
    // nothing but va_end may follow for it here.
    const OfxStatus s = getValue("paramGetValue", *p, p->effect.instance->time, args);
    va_end(args);
    return s;
}

OfxStatus
paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...)
{
    ParamObject* p = paramOf(param, "paramGetValueAtTime");
    if (OfxStatus s = checkValueCall("paramGetValueAtTime", p))
        return s;
    // Not-a-number and the infinities are refused before the time reaches the curve code.
    if (!std::isfinite(time))
        return badTime("paramGetValueAtTime", *p);
    va_list args;
    va_start(args, time);
    const OfxStatus s = getValue("paramGetValueAtTime", *p, time, args);
    va_end(args);
    return s;
}

OfxStatus
paramGetDerivative(OfxParamHandle param, OfxTime time, ...)
{
    ParamObject* p = paramOf(param, "paramGetDerivative");
    if (OfxStatus s = checkValueCall("paramGetDerivative", p, true))
        return s;
    if (!std::isfinite(time))
        return badTime("paramGetDerivative", *p);
    va_list args;
    va_start(args, time);
    // writeNumbers does not lock, unlike getValue, so the derivative and integral calls take the
    // mutex themselves.
    std::lock_guard<std::mutex> lock(p->mutex);
    const OfxStatus s = writeNumbers("paramGetDerivative", *p, p->derivativeAt(time), args);
    va_end(args);
    return s;
}

OfxStatus
paramGetIntegral(OfxParamHandle param, OfxTime time1, OfxTime time2, ...)
{
    ParamObject* p = paramOf(param, "paramGetIntegral");
    if (OfxStatus s = checkValueCall("paramGetIntegral", p, true))
        return s;
    // Both ends must be finite, but their order is not checked here; they go to integral as given.
    if (!std::isfinite(time1) || !std::isfinite(time2))
        return badTime("paramGetIntegral", *p);
    va_list args;
    va_start(args, time2);
    std::lock_guard<std::mutex> lock(p->mutex);
    const OfxStatus s = writeNumbers("paramGetIntegral", *p, p->integral(time1, time2), args);
    va_end(args);
    return s;
}

// Reads the values of a setter call; false (reported) for a NULL string.
bool
readValue(const char* function, ParamObject& p, va_list args, ParamValue& v)
{
    // A string value also gets a single zero in numbers, so that list is not empty for any string
    // that was read.
    if (p.info.kind == ValueKind::String) {
        const char* text = va_arg(args, const char*);
        if (!text) {
            report(&p.effect.log, where(function, p) + ": NULL string");
            return false;
        }
        v.text = text;
        v.numbers.assign(1, 0.0);
        return true;
    }
    // Numbers are appended, so v must arrive empty; both setters pass a fresh one. Variadic calls
    // promote float to double and small integers to int, which is why reading those two types is
    // enough.
    for (int i = 0; i < p.info.components; ++i)
        v.numbers.push_back(p.info.kind == ValueKind::Double
                ? va_arg(args, double)
                : static_cast<double>(va_arg(args, int)));
    return true;
}

OfxStatus
paramSetValue(OfxParamHandle param, ...)
{
    ParamObject* p = paramOf(param, "paramSetValue");
    if (OfxStatus s = checkValueCall("paramSetValue", p))
        return s;
    va_list args;
    va_start(args, param);
    ParamValue v;
    // The arguments are read in full before the lock is taken and the parameter touched, so a
    // failed read leaves the old value as it was.
    const bool ok = readValue("paramSetValue", *p, args, v);
    va_end(args);
    if (!ok)
        return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(p->mutex);
    // On an animated parameter a plain set makes a key at the current time, as hosts do.
    if (p->keys.empty())
        p->value = v;
    else
        p->keys[p->effect.instance->time] = v;
    // Called after a change to the plain value as well, not just after a change to the keys. The
    // mutex is still held at this point.
    p->keysChanged();
    return kOfxStatOK;
}

OfxStatus
paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...)
{
    ParamObject* p = paramOf(param, "paramSetValueAtTime");
    if (OfxStatus s = checkValueCall("paramSetValueAtTime", p))
        return s;
    // The keys are ordered by time, and a not-a-number key would break that order, since it
    // compares false with everything.
    if (!std::isfinite(time))
        return badTime("paramSetValueAtTime", *p);
    va_list args;
    va_start(args, time);
    ParamValue v;
    const bool ok = readValue("paramSetValueAtTime", *p, args, v);
    va_end(args);
    if (!ok)
        return kOfxStatErrValue;
    std::lock_guard<std::mutex> lock(p->mutex);
    // Adds a key or replaces the one at exactly this time. It does so even on a parameter without
    // keys, which is animated from then on, so later paramSetValue calls write keys too.
    p->keys[time] = v;
    p->keysChanged();
    return kOfxStatOK;
}

OfxStatus
paramGetNumKeys(OfxParamHandle param, unsigned int* numberOfKeys)
{
    ParamObject* p = paramOf(param, "paramGetNumKeys");
    if (OfxStatus s = checkValueCall("paramGetNumKeys", p))
        return s;
    if (!numberOfKeys) {
        report(&p->effect.log, where("paramGetNumKeys", *p) + ": NULL result pointer");
        return kOfxStatErrValue;
    }
    // The count is correct at the moment of the call; another thread may change the keys once the
    // lock is gone, so paramGetKeyTime checks its index again.
    std::lock_guard<std::mutex> lock(p->mutex);
    *numberOfKeys = static_cast<unsigned>(p->keys.size());
    return kOfxStatOK;
}

OfxStatus
paramGetKeyTime(OfxParamHandle param, unsigned int nthKey, OfxTime* time)
{
    ParamObject* p = paramOf(param, "paramGetKeyTime");
    if (OfxStatus s = checkValueCall("paramGetKeyTime", p))
        return s;
    if (!time) {
        report(&p->effect.log, where("paramGetKeyTime", *p) + ": NULL result pointer");
        return kOfxStatErrValue;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    // Indices start at zero and follow time order: with keys at 0, 10 and 20, index 1 gives 10 and
    // index 3 is refused. The test must come before std::next, because stepping past the end is
    // undefined. A bad index returns a status without a report.
    if (nthKey >= p->keys.size())
        return kOfxStatErrBadIndex;
    *time = std::next(p->keys.begin(), nthKey)->first;
    return kOfxStatOK;
}

OfxStatus
paramGetKeyIndex(OfxParamHandle param, OfxTime time, int direction, int* index)
{
    ParamObject* p = paramOf(param, "paramGetKeyIndex");
    if (OfxStatus s = checkValueCall("paramGetKeyIndex", p))
        return s;
    if (!index) {
        report(&p->effect.log, where("paramGetKeyIndex", *p) + ": NULL result pointer");
        return kOfxStatErrValue;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    // Walks the keys in time order. Direction 0 needs an exact match, a negative one keeps the
    // last key before the time, and a positive one keeps the first key after it. With keys at 0,
    // 10 and 20 and time 10, the results are 1, 0 and 2.
    int i = 0, found = -1;
    for (const auto& key : p->keys) {
        if (direction == 0 && key.first == time)
            found = i;
        else if (direction < 0 && key.first < time)
            found = i;
        else if (direction > 0 && key.first > time && found < 0)
            found = i;
        ++i;
    }
    // Nothing matched, for example when asking for the key after the last one. The caller's index
    // is left untouched.
    if (found < 0)
        return kOfxStatFailed;
    *index = found;
    return kOfxStatOK;
}

OfxStatus
paramDeleteKey(OfxParamHandle param, OfxTime time)
{
    ParamObject* p = paramOf(param, "paramDeleteKey");
    if (OfxStatus s = checkValueCall("paramDeleteKey", p))
        return s;
    std::lock_guard<std::mutex> lock(p->mutex);
    // The time must equal the key's time exactly; there is no tolerance, and a time without a key
    // returns a bad index.
    auto it = p->keys.find(time);
    if (it == p->keys.end())
        return kOfxStatErrBadIndex;
    // The last key's value stays the parameter's value.
    if (p->keys.size() == 1)
        p->value = it->second;
    // The value is saved above before this line, because erasing ends the iterator's use. With no
    // keys left, paramSetValue goes back to setting the plain value.
    p->keys.erase(it);
    p->keysChanged();
    return kOfxStatOK;
}

OfxStatus
paramDeleteAllKeys(OfxParamHandle param)
{
    ParamObject* p = paramOf(param, "paramDeleteAllKeys");
    if (OfxStatus s = checkValueCall("paramDeleteAllKeys", p))
        return s;
    std::lock_guard<std::mutex> lock(p->mutex);
    // The value at the current time is worked out while the keys still exist, then kept as the
    // plain value, so the parameter does not jump at that time. Without keys the plain value is
    // already right and stays.
    if (!p->keys.empty())
        p->value = p->valueAt(p->effect.instance->time);
    p->keys.clear();
    p->keysChanged();
    return kOfxStatOK;
}

OfxStatus
paramCopy(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
    const OfxRangeD* frameRange)
{
    ParamObject* to = paramOf(paramTo, "paramCopy");
    ParamObject* from = paramOf(paramFrom, "paramCopy");
    if (OfxStatus s = checkValueCall("paramCopy", to))
        return s;
    if (OfxStatus s = checkValueCall("paramCopy", from))
        return s;
    // Has to come before the locks, since locking the same mutex twice would hang or be undefined.
    // A copy onto itself therefore does nothing, even with an offset.
    if (to == from)
        return kOfxStatOK;
    // Compares the address of the type entries, not their contents, so two parameters match only
    // when they share one entry.
    if (&to->info != &from->info) {
        report(&to->effect.log,
            where("paramCopy", *to) + ": cannot copy from " + from->name + ", a "
                + from->info.type);
        return kOfxStatErrValue;
    }
    // Takes both locks without risk of deadlock when two threads copy between the same pair in
    // opposite directions.
    std::scoped_lock lock(to->mutex, from->mutex);
    // A normalised default is copied as the canonical value it stands for.
    to->value = from->keys.empty() ? from->valueAt(0) : from->value;
    // All of the target's keys go, including those outside the copied range, so this replaces the
    // animation and does not merge it.
    to->keys.clear();
    // The range is tested against the source's own times, ends included, and the offset is added
    // afterwards. Keys at 0, 10 and 20 with range 5 to 20 and offset 100 become keys at 110 and
    // 120. A null range copies all keys, and if none falls inside, the target is left without
    // animation.
    for (const auto& key : from->keys)
        if (!frameRange || (key.first >= frameRange->min && key.first <= frameRange->max))
            to->keys[key.first + dstOffset] = key.second;
    to->keysChanged();
    return kOfxStatOK;
}

OfxStatus
paramEditBegin(OfxParamSetHandle paramSet, const char* name)
{
    (void)name;
    ParamSetObject* s = paramSetOf(paramSet, "paramEditBegin");
    if (!s)
        return kOfxStatErrBadHandle;
    // Edit blocks do not nest: a second begin is reported and refused, and the first block stays
    // open. The flag belongs to the parameter set, so sets do not affect each other.
    if (s->editing) {
        report(&s->effect.log, "paramEditBegin: an edit block is already open");
        return kOfxStatErrExists;
    }
    s->editing = true;
    return kOfxStatOK;
}

OfxStatus
paramEditEnd(OfxParamSetHandle paramSet)
{
    ParamSetObject* s = paramSetOf(paramSet, "paramEditEnd");
    if (!s)
        return kOfxStatErrBadHandle;
    // An end without a matching begin is reported and changes nothing.
    if (!s->editing) {
        report(&s->effect.log, "paramEditEnd: no edit block is open");
        return kOfxStatFailed;
    }
    s->editing = false;
    return kOfxStatOK;
}

// The entries are matched to the struct by position. Several share a signature, such as
// paramGetValueAtTime, paramGetDerivative and paramSetValueAtTime, so the compiler would not catch
// two of them being swapped.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,
    paramGetHandle,
    paramSetGetPropertySet,
    paramGetPropertySet,
    paramGetValue,
    paramGetValueAtTime,
    paramGetDerivative,
    paramGetIntegral,
    paramSetValue,
    paramSetValueAtTime,
    paramGetNumKeys,
    paramGetKeyTime,
    paramGetKeyIndex,
    paramDeleteKey,
    paramDeleteAllKeys,
    paramCopy,
    paramEditBegin,
    paramEditEnd,
};

} // namespace

// Returns a constant table that lasts for the whole run, so callers can keep the pointer and must
// not free it.
const OfxParameterSuiteV1*
parameterSuite()
{
    return &kParameterSuite;
}

} // namespace nerivo::host::detail
