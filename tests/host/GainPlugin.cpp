// SPDX-License-Identifier: BSD-3-Clause
// A gain effect written straight against the C API: one double parameter scales the colour of
// Source into Output, rows shared out over the host's threads. A second parameter, "margin",
// grows the region of interest so that hosts' fetch regions can be checked.
#include "TestPluginApi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace {

testplugin::Suites gSuites;

constexpr const char* kGain = "gain";
constexpr const char* kMargin = "margin";

struct InstanceData {
    OfxParamHandle gain;
    OfxParamHandle margin;
    OfxImageClipHandle source;
    OfxImageClipHandle output;
};

OfxStatus
describe(const void* handle)
{
    const auto& s = gSuites;
    OfxPropertySetHandle props = s.effectProps(handle);
    s.prop->propSetString(props, kOfxPropLabel, 0, "Test gain");
    s.prop->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Test");
    s.append(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
    s.append(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral);
    for (const char* depth : { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat })
        s.append(props, kOfxImageEffectPropSupportedPixelDepths, depth);
    s.prop->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
    s.prop->propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    s.prop->propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    return kOfxStatOK;
}

OfxStatus
describeInContext(const void* handle)
{
    const auto& s = gSuites;
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    for (const char* name :
        { kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName }) {
        OfxPropertySetHandle clip = nullptr;
        if (OfxStatus st = s.effect->clipDefine(effect, name, &clip))
            return st;
        s.append(clip, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
        s.prop->propSetInt(clip, kOfxImageEffectPropSupportsTiles, 0, 1);
    }
    OfxParamSetHandle params = s.paramSet(handle);
    OfxPropertySetHandle p = nullptr;
    if (OfxStatus st = s.param->paramDefine(params, kOfxParamTypeDouble, kGain, &p))
        return st;
    s.prop->propSetDouble(p, kOfxParamPropDefault, 0, 1.0);
    s.prop->propSetDouble(p, kOfxParamPropMin, 0, 0.0);
    s.prop->propSetDouble(p, kOfxParamPropMax, 0, 10.0);
    s.prop->propSetString(p, kOfxParamPropHint, 0, "Colour multiplier");
    if (OfxStatus st = s.param->paramDefine(params, kOfxParamTypeDouble, kMargin, &p))
        return st;
    s.prop->propSetDouble(p, kOfxParamPropDefault, 0, 0.0);
    if (OfxStatus st = s.param->paramDefine(params, kOfxParamTypePage, "Controls", &p))
        return st;
    s.append(p, kOfxParamPropPageChild, kGain);
    s.append(p, kOfxParamPropPageChild, kMargin);
    return kOfxStatOK;
}

InstanceData*
dataOf(const void* handle)
{
    void* data = nullptr;
    gSuites.prop->propGetPointer(gSuites.effectProps(handle), kOfxPropInstanceData, 0, &data);
    return static_cast<InstanceData*>(data);
}

OfxStatus
createInstance(const void* handle)
{
    const auto& s = gSuites;
    auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    void* memory = nullptr;
    if (OfxStatus st
        = s.memory->memoryAlloc(const_cast<void*>(handle), sizeof(InstanceData), &memory))
        return st;
    auto* data = static_cast<InstanceData*>(memory);
    OfxParamSetHandle params = s.paramSet(handle);
    OfxStatus st = s.param->paramGetHandle(params, kGain, &data->gain, nullptr);
    if (st == kOfxStatOK)
        st = s.param->paramGetHandle(params, kMargin, &data->margin, nullptr);
    if (st == kOfxStatOK)
        st = s.effect->clipGetHandle(
            effect, kOfxImageEffectSimpleSourceClipName, &data->source, nullptr);
    if (st == kOfxStatOK)
        st = s.effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &data->output, nullptr);
    if (st == kOfxStatOK)
        st = s.prop->propSetPointer(s.effectProps(handle), kOfxPropInstanceData, 0, data);
    if (st != kOfxStatOK)
        s.memory->memoryFree(data);
    return st;
}

OfxStatus
destroyInstance(const void* handle)
{
    InstanceData* data = dataOf(handle);
    gSuites.prop->propSetPointer(gSuites.effectProps(handle), kOfxPropInstanceData, 0, nullptr);
    return gSuites.memory->memoryFree(data);
}

OfxStatus
regionsOfInterest(const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    const auto& s = gSuites;
    double time = 0, margin = 0;
    OfxRectD region;
    s.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    s.prop->propGetDoubleN(inArgs, kOfxImageEffectPropRegionOfInterest, 4, &region.x1);
    s.param->paramGetValueAtTime(dataOf(handle)->margin, time, &margin);
    if (margin == 0)
        return kOfxStatReplyDefault;
    const double roi[4]
        = { region.x1 - margin, region.y1 - margin, region.x2 + margin, region.y2 + margin };
    return s.prop->propSetDoubleN(outArgs, "OfxImageClipPropRoI_Source", 4, roi);
}

template <class T>
T
scaled(T v, double gain)
{
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v * gain);
    } else {
        const double top = static_cast<double>(std::numeric_limits<T>::max());
        return static_cast<T>(std::min(top, v * gain + 0.5));
    }
}

struct RenderJob {
    OfxImageEffectHandle effect;
    testplugin::ImageView src, dst;
    bool haveSource;
    OfxRectI window;
    double gain;
    int bytesPerComponent;
};

template <class T>
void
renderRows(const RenderJob& job, int y1, int y2)
{
    for (int y = y1; y < y2; ++y) {
        if (gSuites.effect->abort(job.effect))
            continue;
        for (int x = job.window.x1; x < job.window.x2; ++x) {
            T* out = reinterpret_cast<T*>(job.dst.data
                + static_cast<std::ptrdiff_t>(y - job.dst.bounds.y1) * job.dst.rowBytes
                + static_cast<std::ptrdiff_t>(x - job.dst.bounds.x1) * 4 * sizeof(T));
            const bool inside = job.haveSource && x >= job.src.bounds.x1 && x < job.src.bounds.x2
                && y >= job.src.bounds.y1 && y < job.src.bounds.y2;
            if (!inside) {
                std::fill(out, out + 4, T(0));
                continue;
            }
            const T* in = reinterpret_cast<const T*>(job.src.data
                + static_cast<std::ptrdiff_t>(y - job.src.bounds.y1) * job.src.rowBytes
                + static_cast<std::ptrdiff_t>(x - job.src.bounds.x1) * 4 * sizeof(T));
            for (int c = 0; c < 3; ++c)
                out[c] = scaled(in[c], job.gain);
            out[3] = in[3];
        }
    }
}

void
renderBand(unsigned index, unsigned count, void* arg)
{
    const RenderJob& job = *static_cast<const RenderJob*>(arg);
    const int h = job.window.y2 - job.window.y1;
    const int y1 = job.window.y1 + static_cast<int>(static_cast<long long>(h) * index / count);
    const int y2
        = job.window.y1 + static_cast<int>(static_cast<long long>(h) * (index + 1) / count);
    switch (job.bytesPerComponent) {
    case 1:
        renderRows<unsigned char>(job, y1, y2);
        break;
    case 2:
        renderRows<unsigned short>(job, y1, y2);
        break;
    default:
        renderRows<float>(job, y1, y2);
        break;
    }
}

OfxStatus
render(const void* handle, OfxPropertySetHandle inArgs)
{
    const auto& s = gSuites;
    InstanceData* data = dataOf(handle);
    RenderJob job {};
    job.effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    double time = 0;
    s.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    s.prop->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, &job.window.x1);
    s.param->paramGetValueAtTime(data->gain, time, &job.gain);

    if (OfxStatus st = s.effect->clipGetImage(data->output, time, nullptr, &job.dst.handle))
        return st;
    OfxStatus st = job.dst.read(*s.prop) ? kOfxStatOK : kOfxStatFailed;
    job.haveSource = st == kOfxStatOK
        && s.effect->clipGetImage(data->source, time, nullptr, &job.src.handle) == kOfxStatOK;
    if (job.haveSource && !job.src.read(*s.prop))
        st = kOfxStatFailed;
    if (st == kOfxStatOK && job.haveSource
        && (std::strcmp(job.src.depth, job.dst.depth) != 0
            || std::strcmp(job.src.components, kOfxImageComponentRGBA) != 0))
        st = kOfxStatErrImageFormat;
    if (st == kOfxStatOK) {
        const std::string depth = job.dst.depth;
        job.bytesPerComponent = depth == kOfxBitDepthByte ? 1 : depth == kOfxBitDepthShort ? 2 : 4;
        unsigned threads = 1;
        s.thread->multiThreadNumCPUs(&threads);
        st = s.thread->multiThread(renderBand, threads, &job);
    }
    if (job.haveSource)
        s.effect->clipReleaseImage(job.src.handle);
    s.effect->clipReleaseImage(job.dst.handle);
    return st;
}

OfxStatus
mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
    OfxPropertySetHandle outArgs)
{
    const std::string a = action;
    if (a == kOfxActionLoad)
        return gSuites.load();
    if (a == kOfxActionDescribe)
        return describe(handle);
    if (a == kOfxImageEffectActionDescribeInContext)
        return describeInContext(handle);
    if (a == kOfxActionCreateInstance)
        return createInstance(handle);
    if (a == kOfxActionDestroyInstance)
        return destroyInstance(handle);
    if (a == kOfxImageEffectActionGetRegionsOfInterest)
        return regionsOfInterest(handle, inArgs, outArgs);
    if (a == kOfxImageEffectActionRender)
        return render(handle, inArgs);
    return kOfxStatReplyDefault;
}

void
setHost(OfxHost* host)
{
    gSuites.host = host;
}

OfxPlugin gPlugin
    = { kOfxImageEffectPluginApi, 1, "org.nerivo.test.gain", 2, 3, setHost, mainEntry };

} // namespace

extern "C" __attribute__((visibility("default"))) int
OfxGetNumberOfPlugins(void)
{
    return 1;
}

extern "C" __attribute__((visibility("default"))) OfxPlugin*
OfxGetPlugin(int nth)
{
    return nth == 0 ? &gPlugin : nullptr;
}
