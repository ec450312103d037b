// SPDX-License-Identifier: BSD-3-Clause
#include "HostFaults.h"

#include "ReplacedAllocation.h"
#include "Suites.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace nerivo::test {

HostFaults&
hostFaults()
{
    static HostFaults faults;
    return faults;
}

namespace {

const OfxPropertySuiteV1* g_props = nullptr;
const OfxImageEffectSuiteV1* g_effects = nullptr;
const OfxParameterSuiteV1* g_params = nullptr;
const OfxMultiThreadSuiteV1* g_threads = nullptr;
const void* (*g_fetchSuite)(OfxPropertySetHandle, const char*, int) = nullptr;

// Images handed out with their data pointer hidden, until released.
std::mutex g_mutex;
std::set<OfxPropertySetHandle> g_hiddenData;

std::string
clipName(OfxImageClipHandle clip)
{
    OfxPropertySetHandle props = nullptr;
    char* name = nullptr;
    if (g_effects->clipGetPropertySet(clip, &props) != kOfxStatOK
        || g_props->propGetString(props, kOfxPropName, 0, &name) != kOfxStatOK || !name) {
        return {};
    }
    return name;
}

OfxStatus
clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
    OfxPropertySetHandle* props)
{
    if (name && hostFaults().nullClipHandle == name) {
        *clip = nullptr;
        if (props) {
            *props = nullptr;
        }
        return kOfxStatOK;
    }
    return g_effects->clipGetHandle(effect, name, clip, props);
}

OfxStatus
clipGetImage(
    OfxImageClipHandle clip, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image)
{
    const std::string name = clipName(clip);
    const HostFaults& faults = hostFaults();
    if (auto it = faults.fetchStatus.find(name); it != faults.fetchStatus.end()) {
        return it->second;
    }
    if (faults.nullImageHandle.count(name)) {
        *image = nullptr;
        return kOfxStatOK;
    }
    const OfxStatus status = g_effects->clipGetImage(clip, time, region, image);
    if (status == kOfxStatOK && faults.nullPixelData.count(name)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hiddenData.insert(*image);
    }
    return status;
}

OfxStatus
clipReleaseImage(OfxPropertySetHandle image)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_hiddenData.erase(image);
    }
    return g_effects->clipReleaseImage(image);
}

OfxStatus
propGetPointer(OfxPropertySetHandle props, const char* property, int index, void** value)
{
    if (property && std::strcmp(property, kOfxImagePropData) == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_hiddenData.count(props)) {
            *value = nullptr;
            return kOfxStatOK;
        }
    }
    return g_props->propGetPointer(props, property, index, value);
}

bool
projectProperty(const char* property)
{
    return hostFaults().noProjectSize && property
        && std::strncmp(property, "OfxImageEffectPropProject", 25) == 0;
}

OfxStatus
propGetDouble(OfxPropertySetHandle props, const char* property, int index, double* value)
{
    return projectProperty(property) ? kOfxStatErrUnknown
                                     : g_props->propGetDouble(props, property, index, value);
}

OfxStatus
propGetDoubleN(OfxPropertySetHandle props, const char* property, int count, double* value)
{
    return projectProperty(property) ? kOfxStatErrUnknown
                                     : g_props->propGetDoubleN(props, property, count, value);
}

OfxStatus
paramGetHandle(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
    OfxPropertySetHandle* props)
{
    if (name && hostFaults().nullParamHandle == name) {
        *param = nullptr;
        if (props) {
            *props = nullptr;
        }
        return kOfxStatOK;
    }
    return g_params->paramGetHandle(paramSet, name, param, props);
}

OfxStatus
multiThread(OfxThreadFunctionV1 func, unsigned int threads, void* arg)
{
    const OfxStatus status = hostFaults().multiThreadStatus;
    return status == kOfxStatOK ? g_threads->multiThread(func, threads, arg) : status;
}

const void*
fetchSuite(OfxPropertySetHandle host, const char* name, int version)
{
    const void* suite = g_fetchSuite(host, name, version);
    if (!suite || version != 1) {
        return suite;
    }
    const std::string n = name;
    if (n == kOfxPropertySuite) {
        static OfxPropertySuiteV1 wrapped = *static_cast<const OfxPropertySuiteV1*>(suite);
        g_props = static_cast<const OfxPropertySuiteV1*>(suite);
        wrapped.propGetPointer = propGetPointer;
        wrapped.propGetDouble = propGetDouble;
        wrapped.propGetDoubleN = propGetDoubleN;
        return &wrapped;
    }
    if (n == kOfxImageEffectSuite) {
        static OfxImageEffectSuiteV1 wrapped = *static_cast<const OfxImageEffectSuiteV1*>(suite);
        g_effects = static_cast<const OfxImageEffectSuiteV1*>(suite);
        wrapped.clipGetHandle = clipGetHandle;
        wrapped.clipGetImage = clipGetImage;
        wrapped.clipReleaseImage = clipReleaseImage;
        return &wrapped;
    }
    if (n == kOfxParameterSuite) {
        static OfxParameterSuiteV1 wrapped = *static_cast<const OfxParameterSuiteV1*>(suite);
        g_params = static_cast<const OfxParameterSuiteV1*>(suite);
        wrapped.paramGetHandle = paramGetHandle;
        return &wrapped;
    }
    if (n == kOfxMultiThreadSuite) {
        static OfxMultiThreadSuiteV1 wrapped = *static_cast<const OfxMultiThreadSuiteV1*>(suite);
        g_threads = static_cast<const OfxMultiThreadSuiteV1*>(suite);
        wrapped.multiThread = multiThread;
        return &wrapped;
    }
    return suite;
}

// ---- large allocations

std::atomic<bool> g_counting { false };
std::atomic<std::size_t> g_threshold { 0 };
std::atomic<long> g_count { 0 };
std::atomic<long> g_failAt { 0 };
std::atomic<std::size_t> g_largest { 0 };

} // namespace

host::Plugin&
faultyNerivo()
{
    static host::Plugin& plugin = []() -> host::Plugin& {
        // The plug-in fetches its suites on load, which the first describe sends.
        OfxHost& host = library().state().host;
        g_fetchSuite = host.fetchSuite;
        host.fetchSuite = fetchSuite;
        return nerivo();
    }();
    return plugin;
}

LargeAllocations::LargeAllocations(std::size_t bytes)
{
    g_threshold = bytes;
    g_count = 0;
    g_failAt = 0;
    g_largest = 0;
    g_counting = true;
}

LargeAllocations::~LargeAllocations()
{
    g_counting = false;
    g_failAt = 0;
}

void
LargeAllocations::failAt(long n)
{
    g_count = 0;
    g_failAt = n;
}

long
LargeAllocations::count() const
{
    return g_count.load();
}

std::size_t
LargeAllocations::largest() const
{
    return g_largest.load();
}

} // namespace nerivo::test

// Every allocation of the process, the plug-in's included, passes through here.
void
nerivo::test::beforeAllocation(std::size_t size)
{
    if (g_counting.load() && size >= g_threshold.load()) {
        const long n = ++g_count;
        std::size_t seen = g_largest.load();
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) { }
        if (n == g_failAt.load()) {
            throw std::bad_alloc();
        }
    }
}
