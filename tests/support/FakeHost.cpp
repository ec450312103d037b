// SPDX-License-Identifier: BSD-3-Clause
#include "FakeHost.h"

#include <cstdarg>
#include <cstdlib>
#include <thread>

namespace fake {

// Implements an in-process OFX host on top of plain C++ objects, so that plugin code can run
// against it in a test. Each suite is a table of free functions that cast the opaque OFX handles
// back to PropSet or Effect objects and read or change them directly. A plugin reaches those
// tables through Host::fetchSuite, which the Host constructor installs in its OfxHost struct.
// Fetching suites, clip images, memory and threading all go through gCurrent, so a Host must be
// alive before any of them is called. Statuses and counters held on the Host, plus the per-name
// forced statuses in a PropSet, let a test inject failures and observe calls.
int
Property::dimension() const
{
    // Only the vector selected by type is counted. A property that was a string and then became an
    // int may still hold old strings, and they must not affect the result.
    switch (type) {
    case Type::Pointer:
        return static_cast<int>(pointers.size());
    case Type::String:
        return static_cast<int>(strings.size());
    case Type::Double:
        return static_cast<int>(doubles.size());
    case Type::Int:
        return static_cast<int>(ints.size());
    }
    return 0;
}

// Replaces the whole value, creating the property if needed and changing its type if it had
// another. Unlike the suite setters, this consults neither forced statuses nor the existing type.
// An empty vector still creates the property, so its dimension reads as 0 instead of the name
// being unknown.
void
PropSet::setString(const std::string& name, std::vector<std::string> v)
{
    Property& p = props[name];
    p.type = Type::String;
    p.strings = std::move(v);
}

void
PropSet::setInt(const std::string& name, std::vector<int> v)
{
    Property& p = props[name];
    p.type = Type::Int;
    p.ints = std::move(v);
}

void
PropSet::setDouble(const std::string& name, std::vector<double> v)
{
    Property& p = props[name];
    p.type = Type::Double;
    p.doubles = std::move(v);
}

void
PropSet::setPointer(const std::string& name, std::vector<void*> v)
{
    Property& p = props[name];
    p.type = Type::Pointer;
    p.pointers = std::move(v);
}

namespace {

// Non-owning pointer to the Host in use. Most suite callbacks receive no host argument, so this is
// how they find the test's settings and counters.
Host* gCurrent = nullptr;
// Thread-local, so each thread started by multiThread carries its own identity, while every other
// thread keeps the defaults: not spawned, index 0.
thread_local bool tSpawned = false;
thread_local unsigned int tIndex = 0;

// Maps a C++ value type to the matching vector of a Property. T appears only in the return type,
// so callers must name it explicitly, and they must check the property's type first because
// nothing is checked here.
template <class T> std::vector<T>& valuesOf(Property& p);
template <>
std::vector<void*>&
valuesOf(Property& p)
{
    return p.pointers;
}
template <>
std::vector<std::string>&
valuesOf(Property& p)
{
    return p.strings;
}
template <>
std::vector<double>&
valuesOf(Property& p)
{
    return p.doubles;
}
template <>
std::vector<int>&
valuesOf(Property& p)
{
    return p.ints;
}

// Shared body of the single-value setters. The checks run in a fixed order: handle, forced status,
// type, then index. T and type must describe the same kind of value, since T picks the vector and
// type is what gets compared.
template <class T>
OfxStatus
setValue(OfxPropertySetHandle h, const char* name, int index, T value, Type type)
{
    PropSet* set = PropSet::from(h);
    if (!set) {
        return kOfxStatErrBadHandle;
    }
    // A forced status wins over everything but a bad handle, so a test can make a name fail
    // whether or not the property exists.
    auto forced = set->forced.find(name);
    if (forced != set->forced.end()) {
        return forced->second;
    }
    // A first write creates the property with the caller's type, and later writes must use that
    // same type. Creation comes before the index check, so the vector is empty when a new name is
    // tested against index.
    auto it = set->props.find(name);
    if (it == set->props.end()) {
        Property p;
        p.type = type;
        it = set->props.emplace(name, p).first;
    }
    if (it->second.type != type) {
        return kOfxStatErrValue;
    }
    std::vector<T>& values = valuesOf<T>(it->second);
    // An index equal to the size is allowed and appends. With two values stored, 0 and 1
    // overwrite, 2 appends, and 3 is rejected because it would leave a gap.
    if (index < 0 || index > static_cast<int>(values.size())) {
        return kOfxStatErrBadIndex;
    }
    if (index == static_cast<int>(values.size())) {
        values.push_back(value);
    } else {
        values[static_cast<std::size_t>(index)] = value;
    }
    return kOfxStatOK;
}

// Shared body of the single-value getters. It never creates a property, so a missing name gives
// kOfxStatErrUnknown, while an existing but empty one gives kOfxStatErrBadIndex even for index 0.
// On an error the output is left untouched.
template <class T>
OfxStatus
getValue(OfxPropertySetHandle h, const char* name, int index, T* value, Type type)
{
    PropSet* set = PropSet::from(h);
    if (!set) {
        return kOfxStatErrBadHandle;
    }
    auto forced = set->forced.find(name);
    if (forced != set->forced.end()) {
        return forced->second;
    }
    auto it = set->props.find(name);
    if (it == set->props.end()) {
        return kOfxStatErrUnknown;
    }
    if (it->second.type != type) {
        return kOfxStatErrValue;
    }
    std::vector<T>& values = valuesOf<T>(it->second);
    if (index < 0 || index >= static_cast<int>(values.size())) {
        return kOfxStatErrBadIndex;
    }
    *value = values[static_cast<std::size_t>(index)];
    return kOfxStatOK;
}

OfxStatus
propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v)
{
    return setValue<void*>(h, n, i, v, Type::Pointer);
}
// The C string is converted to std::string, so the set keeps its own copy and the caller's buffer
// may be reused afterwards. The pointer must not be null.
OfxStatus
propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v)
{
    return setValue<std::string>(h, n, i, v, Type::String);
}
OfxStatus
propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v)
{
    return setValue<double>(h, n, i, v, Type::Double);
}
OfxStatus
propSetInt(OfxPropertySetHandle h, const char* n, int i, int v)
{
    return setValue<int>(h, n, i, v, Type::Int);
}
// Writes elements in ascending order, which lets a new property grow by one append per step. It
// stops at the first nonzero status, kOfxStatOK being 0, and keeps what was already written.
// Writing two values over three leaves the third in place.
OfxStatus
propSetPointerN(OfxPropertySetHandle h, const char* n, int count, void* const* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propSetPointer(h, n, i, v[i])) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propSetStringN(OfxPropertySetHandle h, const char* n, int count, const char* const* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propSetString(h, n, i, v[i])) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propSetDoubleN(OfxPropertySetHandle h, const char* n, int count, const double* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propSetDouble(h, n, i, v[i])) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propSetIntN(OfxPropertySetHandle h, const char* n, int count, const int* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propSetInt(h, n, i, v[i])) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v)
{
    return getValue<void*>(h, n, i, v, Type::Pointer);
}
OfxStatus
propGetString(OfxPropertySetHandle h, const char* n, int i, char** v)
{
    // Strings stay owned by the set, as a host's do.
    std::string* stored = nullptr;
    PropSet* set = PropSet::from(h);
    if (!set) {
        return kOfxStatErrBadHandle;
    }
    // getValue copies the string out, so it serves here only to run the checks. Returning a
    // pointer into this local would leave it dangling.
    std::string ignored;
    OfxStatus s = getValue<std::string>(h, n, i, &ignored, Type::String);
    if (s == kOfxStatOK) {
        // The returned pointer refers to the stored string itself, so it stays usable only until
        // that string is changed, its vector reallocates or the set is destroyed.
        stored = &set->props[n].strings[static_cast<std::size_t>(i)];
        *v = const_cast<char*>(stored->c_str());
    }
    return s;
}
OfxStatus
propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v)
{
    return getValue<double>(h, n, i, v, Type::Double);
}
OfxStatus
propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v)
{
    return getValue<int>(h, n, i, v, Type::Int);
}
// Fills the output one element at a time and stops at the first error. With two values stored and
// a count of 3, v[0] and v[1] are written and the call then returns kOfxStatErrBadIndex. A count
// of 0 succeeds without looking at the handle.
OfxStatus
propGetPointerN(OfxPropertySetHandle h, const char* n, int count, void** v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propGetPointer(h, n, i, v + i)) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propGetStringN(OfxPropertySetHandle h, const char* n, int count, char** v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propGetString(h, n, i, v + i)) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propGetDoubleN(OfxPropertySetHandle h, const char* n, int count, double* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propGetDouble(h, n, i, v + i)) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propGetIntN(OfxPropertySetHandle h, const char* n, int count, int* v)
{
    for (int i = 0; i < count; ++i) {
        if (OfxStatus s = propGetInt(h, n, i, v + i)) {
            return s;
        }
    }
    return kOfxStatOK;
}
OfxStatus
propReset(OfxPropertySetHandle, const char*)
{
    return kOfxStatErrUnsupported;
}
// Works for properties of any type, since dimension() picks the vector itself. An empty property
// reports 0 with kOfxStatOK, whereas a missing one is an error.
OfxStatus
propGetDimension(OfxPropertySetHandle h, const char* n, int* count)
{
    PropSet* set = PropSet::from(h);
    if (!set) {
        return kOfxStatErrBadHandle;
    }
    auto forced = set->forced.find(n);
    if (forced != set->forced.end()) {
        return forced->second;
    }
    auto it = set->props.find(n);
    if (it == set->props.end()) {
        return kOfxStatErrUnknown;
    }
    *count = it->second.dimension();
    return kOfxStatOK;
}

// The initialisers are positional, so they must follow the member order of the suite struct in the
// OFX headers. The same holds for the other suite tables below.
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

// An effect handle is simply the address of an Effect. There is no validation, so the handle must
// come from a live Effect.
Effect*
effectOf(OfxImageEffectHandle h)
{
    return reinterpret_cast<Effect*>(h);
}

OfxStatus
getPropertySet(OfxImageEffectHandle e, OfxPropertySetHandle* props)
{
    *props = effectOf(e)->props.handle();
    return kOfxStatOK;
}
// The parameter set handle is the effect handle under another type. This is why the parameter
// functions cast an OfxParamSetHandle back to Effect.
OfxStatus
getParamSet(OfxImageEffectHandle e, OfxParamSetHandle* paramSet)
{
    *paramSet = reinterpret_cast<OfxParamSetHandle>(e);
    return kOfxStatOK;
}
// Defining the same clip twice returns the existing property set with its contents intact, unlike
// paramDefine, which rejects duplicates.
OfxStatus
clipDefine(OfxImageEffectHandle e, const char* name, OfxPropertySetHandle* props)
{
    auto& clip = effectOf(e)->clips[name];
    if (!clip) {
        clip.reset(new PropSet);
        clip->setString(kOfxPropName, { name });
        // Starts as an empty list, so that asking for its dimension gives 0 before the plugin adds
        // components from index 0 upwards.
        clip->setString(kOfxImageEffectPropSupportedComponents, {});
    }
    *props = clip->handle();
    return kOfxStatOK;
}
// Looks the clip up without creating it. The clip handle is the address of the clip's PropSet,
// which clipGetPropertySet relies on when it casts back. props is optional and may be null.
OfxStatus
clipGetHandle(
    OfxImageEffectHandle e, const char* name, OfxImageClipHandle* clip, OfxPropertySetHandle* props)
{
    auto it = effectOf(e)->clips.find(name);
    if (it == effectOf(e)->clips.end()) {
        return kOfxStatErrUnknown;
    }
    *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    if (props) {
        *props = it->second->handle();
    }
    return kOfxStatOK;
}
OfxStatus
clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props)
{
    *props = reinterpret_cast<PropSet*>(clip)->handle();
    return kOfxStatOK;
}
// The clip, time and region are ignored, so every clip yields the same nextImage. With an OK
// status and no nextImage set, the plugin receives a null handle together with kOfxStatOK. On any
// other status the output is not written.
OfxStatus
clipGetImage(OfxImageClipHandle, OfxTime, const OfxRectD*, OfxPropertySetHandle* image)
{
    Host* host = Host::current();
    if (host->clipGetImageStatus == kOfxStatOK) {
        *image = host->nextImage ? host->nextImage->handle() : nullptr;
    }
    return host->clipGetImageStatus;
}
// Only counts the call, so a test can compare releases with fetches. The image is not freed here,
// because clipGetImage hands out the Host's nextImage rather than a new object.
OfxStatus
clipReleaseImage(OfxPropertySetHandle)
{
    ++Host::current()->imageReleases;
    return kOfxStatOK;
}
OfxStatus
clipGetRegionOfDefinition(OfxImageClipHandle, OfxTime, OfxRectD*)
{
    return kOfxStatErrUnsupported;
}
// Zero tells the plugin to carry on, so a render is never interrupted by this host.
int
abortRender(OfxImageEffectHandle)
{
    return 0;
}
OfxStatus
imageMemoryAlloc(OfxImageEffectHandle, size_t, OfxImageMemoryHandle*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
imageMemoryHandleOnly(OfxImageMemoryHandle)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
imageMemoryLock(OfxImageMemoryHandle, void**)
{
    return kOfxStatErrUnsupported;
}

// imageMemoryHandleOnly fills both the free and the unlock slot, which share a signature.
const OfxImageEffectSuiteV1 kEffectSuite = {
    getPropertySet,
    getParamSet,
    clipDefine,
    clipGetHandle,
    clipGetPropertySet,
    clipGetImage,
    clipReleaseImage,
    clipGetRegionOfDefinition,
    abortRender,
    imageMemoryAlloc,
    imageMemoryHandleOnly,
    imageMemoryLock,
    imageMemoryHandleOnly,
};

OfxStatus
paramDefine(OfxParamSetHandle ps, const char* type, const char* name, OfxPropertySetHandle* props)
{
    auto& param = reinterpret_cast<Effect*>(ps)->params[name];
    // operator[] has just inserted an empty entry if the name was new, so a non-null pointer means
    // the parameter was defined earlier. In that case props is left unwritten.
    if (param) {
        return kOfxStatErrExists;
    }
    param.reset(new PropSet);
    // The type is stored because paramGetValue later reads it back to decide which kind of pointer
    // the caller passed.
    param->setString(kOfxParamPropType, { type });
    param->setString(kOfxPropName, { name });
    if (std::string(type) == kOfxParamTypePage) {
        param->setString(kOfxParamPropPageChild, {});
    }
    *props = param->handle();
    return kOfxStatOK;
}
OfxStatus
paramGetHandle(
    OfxParamSetHandle ps, const char* name, OfxParamHandle* param, OfxPropertySetHandle* props)
{
    auto& params = reinterpret_cast<Effect*>(ps)->params;
    auto it = params.find(name);
    if (it == params.end()) {
        return kOfxStatErrUnknown;
    }
    *param = reinterpret_cast<OfxParamHandle>(it->second.get());
    if (props) {
        *props = it->second->handle();
    }
    return kOfxStatOK;
}
// These properties belong to the parameter set as a whole and are kept apart from the effect's own
// props, although both handles lead to the same Effect.
OfxStatus
paramSetGetPropertySet(OfxParamSetHandle ps, OfxPropertySetHandle* props)
{
    *props = reinterpret_cast<Effect*>(ps)->paramSetProps.handle();
    return kOfxStatOK;
}
OfxStatus
paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props)
{
    *props = reinterpret_cast<PropSet*>(param)->handle();
    return kOfxStatOK;
}
// Values are the descriptor's default: enough for the SL's typed reads.
OfxStatus
paramGetValue(OfxParamHandle param, ...)
{
    PropSet* p = reinterpret_cast<PropSet*>(param);
    va_list ap;
    va_start(ap, param);
    // Held as std::string so that the comparisons below look at the characters rather than at
    // pointers. paramDefine guarantees that the first element exists.
    const std::string type = p->at(kOfxParamPropType).strings[0];
    OfxStatus s = kOfxStatOK;
    // The type decides how the variadic argument is read: a double parameter expects a double
    // pointer and a boolean an int pointer. The default must have been set with that same kind of
    // value before this is called. For other types the argument list is not touched.
    if (type == kOfxParamTypeDouble) {
        *va_arg(ap, double*) = p->at(kOfxParamPropDefault).doubles[0];
    } else if (type == kOfxParamTypeBoolean) {
        *va_arg(ap, int*) = p->at(kOfxParamPropDefault).ints[0];
    } else {
        s = kOfxStatErrUnsupported;
    }
    va_end(ap);
    return s;
}
// These stubs differ only in their fixed arguments. Each must match the signature of its suite
// slot exactly, because the variadic part begins after them.
OfxStatus
paramUnsupportedT(OfxParamHandle, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramUnsupportedTT(OfxParamHandle, OfxTime, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramUnsupportedV(OfxParamHandle, ...)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramGetNumKeys(OfxParamHandle, unsigned int*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramGetKeyIndex(OfxParamHandle, OfxTime, int, int*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramDeleteKey(OfxParamHandle, OfxTime)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramDeleteAllKeys(OfxParamHandle)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramEditBegin(OfxParamSetHandle, const char*)
{
    return kOfxStatErrUnsupported;
}
OfxStatus
paramEditEnd(OfxParamSetHandle)
{
    return kOfxStatErrUnsupported;
}

// One stub can serve several slots: paramUnsupportedT stands in for reading a value at a time, the
// derivative and setting a value at a time.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,
    paramGetHandle,
    paramSetGetPropertySet,
    paramGetPropertySet,
    paramGetValue,
    paramUnsupportedT,
    paramUnsupportedT,
    paramUnsupportedTT,
    paramUnsupportedV,
    paramUnsupportedT,
    paramGetNumKeys,
    paramGetKeyTime,
    paramGetKeyIndex,
    paramDeleteKey,
    paramDeleteAllKeys,
    paramCopy,
    paramEditBegin,
    paramEditEnd,
};

OfxStatus
memoryAlloc(void* handle, size_t nBytes, void** data)
{
    Host* host = Host::current();
    // Recorded before the status check, so a test can see which handle the plugin passed even when
    // the allocation is made to fail.
    host->lastMemoryHandle = handle;
    if (host->memoryStatus != kOfxStatOK) {
        return host->memoryStatus;
    }
    *data = std::malloc(nBytes);
    return *data ? kOfxStatOK : kOfxStatErrMemory;
}
// Must be given memory from memoryAlloc, as both use the C heap. Every call counts, including one
// with a null pointer, which free ignores.
OfxStatus
memoryFree(void* data)
{
    ++Host::current()->memoryFrees;
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = { memoryAlloc, memoryFree };

// Runs func on real threads, one per requested index, and returns after all of them have finished.
// The calling thread does none of the work itself. nThreads is not capped by numCPUs, and a value
// of 0 succeeds without running anything.
OfxStatus
multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* arg)
{
    Host* host = Host::current();
    // Counted before the forced status is examined, so calls that are made to fail are included.
    ++host->multiThreadCalls;
    if (host->multiThreadStatus != kOfxStatOK) {
        return host->multiThreadStatus;
    }
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < nThreads; ++i) {
        // Captures by value because i changes while earlier threads may still be starting, and
        // each one needs its own index.
        threads.emplace_back([=] {
            // Both values are set before func runs, since func may ask the suite for its index or
            // whether it is on a spawned thread.
            tSpawned = true;
            tIndex = i;
            func(i, nThreads, arg);
        });
    }
    // Joining here lets the caller keep arg on its stack. It is also required by std::thread,
    // whose destructor terminates the program if the thread is still joinable.
    for (std::thread& t : threads) {
        t.join();
    }
    return kOfxStatOK;
}
OfxStatus
multiThreadNumCPUs(unsigned int* n)
{
    *n = Host::current()->numCPUs;
    return kOfxStatOK;
}
// Gives the index multiThread assigned to the calling thread, or 0 on a thread it did not start.
// Use multiThreadIsSpawnedThread to tell that 0 from the first worker's.
OfxStatus
multiThreadIndex(unsigned int* i)
{
    *i = tIndex;
    return kOfxStatOK;
}
int
multiThreadIsSpawnedThread(void)
{
    return tSpawned ? 1 : 0;
}
OfxStatus
mutexCreate(OfxMutexHandle*, int)
{
    return kOfxStatErrUnsupported;
}
// Shared by the destroy, lock, unlock and try-lock slots, which all take just the mutex handle.
OfxStatus
mutexOp(const OfxMutexHandle)
{
    return kOfxStatErrUnsupported;
}

const OfxMultiThreadSuiteV1 kThreadSuite = {
    multiThread,
    multiThreadNumCPUs,
    multiThreadIndex,
    multiThreadIsSpawnedThread,
    mutexCreate,
    mutexOp,
    mutexOp,
    mutexOp,
    mutexOp,
};

// Accepts and discards every message without reading the format arguments.
OfxStatus
message(void*, const char*, const char*, const char*, ...)
{
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuite = { message };

} // namespace

// Makes this object the current host, replacing any earlier one, and then fills in the description
// a plugin reads through the OfxHost struct.
Host::Host()
{
    gCurrent = this;
    // The struct refers to this object's own description set, so properties added afterwards are
    // visible through the same handle, and the handle is usable only while this Host lives.
    _host.host = _description.handle();
    _host.fetchSuite = fetchSuite;

    PropSet& d = _description;
    d.setString(kOfxPropType, { kOfxTypeImageEffectHost });
    d.setString(kOfxPropName, { "test.fake.host" });
    d.setString(kOfxPropLabel, { "Fake host" });
    d.setInt(kOfxPropAPIVersion, { 1, 4 });
    // Each flag is stored as an explicit 0, because a plugin that queries an absent property would
    // get kOfxStatErrUnknown instead of a plain no.
    for (const char* flag :
        { kOfxImageEffectHostPropIsBackground, kOfxImageEffectPropSupportsOverlays,
            kOfxImageEffectPropTemporalClipAccess, kOfxImageEffectPropSupportsMultipleClipDepths,
            kOfxImageEffectPropSupportsMultipleClipPARs, kOfxImageEffectPropSetableFrameRate,
            kOfxImageEffectPropSetableFielding, kOfxParamHostPropSupportsStringAnimation,
            kOfxParamHostPropSupportsCustomInteract, kOfxParamHostPropSupportsChoiceAnimation,
            kOfxParamHostPropSupportsBooleanAnimation, kOfxParamHostPropSupportsCustomAnimation }) {
        d.setInt(flag, { 0 });
    }
    d.setInt(kOfxImageEffectPropSupportsMultiResolution, { 1 });
    d.setInt(kOfxImageEffectPropSupportsTiles, { 1 });
    d.setInt(kOfxParamHostPropMaxParameters, { -1 });
    d.setInt(kOfxParamHostPropMaxPages, { 0 });
    d.setInt(kOfxParamHostPropPageRowColumnCount, { 0, 0 });
    d.setString(kOfxImageEffectPropSupportedComponents, { kOfxImageComponentRGBA });
    d.setString(kOfxImageEffectPropSupportedContexts,
        { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral });
    d.setString(kOfxImageEffectPropSupportedPixelDepths,
        { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat });
}

Host::~Host()
{
    // Clears the pointer only if no later Host has taken over. If A is created and then B,
    // destroying A leaves B current. Destroying B sets the pointer to null and does not bring A
    // back.
    if (gCurrent == this) {
        gCurrent = nullptr;
    }
}

Host*
Host::current()
{
    return gCurrent;
}

// Returns the shared constant table for a suite name, or null if the name is unknown, the version
// is not 1, or the test listed the suite in missingSuites. The host handle is ignored in favour of
// gCurrent, which must not be null.
const void*
Host::fetchSuite(OfxPropertySetHandle, const char* name, int version)
{
    const std::string n(name);
    if (gCurrent->missingSuites.count(n) || version != 1) {
        return nullptr;
    }
    if (n == kOfxPropertySuite)
        return &kPropertySuite;
    if (n == kOfxImageEffectSuite)
        return &kEffectSuite;
    if (n == kOfxParameterSuite)
        return &kParameterSuite;
    if (n == kOfxMemorySuite)
        return &kMemorySuite;
    if (n == kOfxMultiThreadSuite)
        return &kThreadSuite;
    if (n == kOfxMessageSuite)
        return &kMessageSuite;
    return nullptr;
}

// Fills a property set with what a plugin expects of a fetched image. Each setter replaces the old
// value, so the same set can be described again for another buffer. Only the data pointer is
// stored, so the pixels must outlive the use of the set.
void
describeImage(PropSet& image, void* data, const OfxRectI& bounds, int rowBytes, const char* depth,
    const char* components)
{
    image.setString(kOfxPropType, { kOfxTypeImage });
    image.setPointer(kOfxImagePropData, { data });
    image.setInt(kOfxImagePropBounds, { bounds.x1, bounds.y1, bounds.x2, bounds.y2 });
    // The region of definition equals the bounds, so the buffer always appears to hold the
    // complete image rather than a tile. Values go in the order x1, y1, x2, y2: a 4 by 2 image at
    // the origin gives 0, 0, 4, 2.
    image.setInt(kOfxImagePropRegionOfDefinition, { bounds.x1, bounds.y1, bounds.x2, bounds.y2 });
    image.setInt(kOfxImagePropRowBytes, { rowBytes });
    image.setString(kOfxImageEffectPropPixelDepth, { depth });
    image.setString(kOfxImageEffectPropComponents, { components });
    image.setString(kOfxImageEffectPropPreMultiplication, { kOfxImagePreMultiplied });
    image.setDouble(kOfxImagePropPixelAspectRatio, { 1.0 });
    image.setString(kOfxImagePropField, { kOfxImageFieldNone });
    // The identifier is the same for every image described here, so it cannot be used to tell two
    // of them apart.
    image.setString(kOfxImagePropUniqueIdentifier, { "image-1" });
    image.setDouble(kOfxImageEffectPropRenderScale, { 1.0, 1.0 });
}

} // namespace fake
