// SPDX-License-Identifier: BSD-3-Clause
// Plug-ins that misuse the API on purpose, each fault chosen by the "fault" parameter (or, for
// descriptor faults, made during describe), and report the status they were given as a message
// "status=<n>" so that a test can check both sides: what the plug-in saw and what the host logged.
#include "ProbeFaults.h"
#include "TestPluginApi.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

testplugin::Suites gSuites;

OfxImageEffectHandle
effectOf(const void* handle)
{
    return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

void
say(void* handle, const char* format, const char* name, int value)
{
    gSuites.message->message(handle, kOfxMessageLog, "probe", format, name, value);
}

OfxStatus
describeFilter(const void* handle)
{
    OfxPropertySetHandle props = gSuites.effectProps(handle);
    gSuites.append(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
    for (const char* depth : { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat })
        gSuites.append(props, kOfxImageEffectPropSupportedPixelDepths, depth);
    return kOfxStatOK;
}

OfxStatus
describeInContext(const void* handle)
{
    const auto& s = gSuites;
    for (const char* name :
        { kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName }) {
        OfxPropertySetHandle clip = nullptr;
        s.effect->clipDefine(effectOf(handle), name, &clip);
        s.append(clip, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
    }
    OfxParamSetHandle params = s.paramSet(handle);
    OfxPropertySetHandle p = nullptr;
    s.param->paramDefine(params, kOfxParamTypeInteger, probe::kFaultParam, &p);
    s.param->paramDefine(params, kOfxParamTypeRGBA, "colour", &p);
    // A size and a position whose defaults are fractions of the project.
    const std::pair<const char*, const char*> normalised[]
        = { { probe::kWidthParam, kOfxParamDoubleTypeX },
              { probe::kLeftParam, kOfxParamDoubleTypeXAbsolute } };
    for (auto [name, type] : normalised) {
        s.param->paramDefine(params, kOfxParamTypeDouble, name, &p);
        s.prop->propSetString(p, kOfxParamPropDoubleType, 0, type);
        s.prop->propSetString(
            p, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised);
        s.prop->propSetDouble(p, kOfxParamPropDefault, 0, 0.25);
    }
    s.param->paramDefine(params, kOfxParamTypePage, "Controls", &p);
    s.append(p, kOfxParamPropPageChild, probe::kFaultParam);
    return kOfxStatOK;
}

std::atomic<OfxStatus> gNestedStatus { kOfxStatOK };

void
nested(unsigned, unsigned, void*)
{
    gNestedStatus = gSuites.thread->multiThread([](unsigned, unsigned, void*) {}, 2, nullptr);
}

enum class Kind { Int, Double, String, Pointer };

struct Expected {
    const char* name;
    Kind kind;
    int dimension;
};

// Reads every value of every expected property with the getter of its type; the first status
// that is not OK, or kOfxStatErrBadIndex for a dimension other than expected.
OfxStatus
readAll(OfxPropertySetHandle props, std::initializer_list<Expected> expected)
{
    const auto& p = *gSuites.prop;
    for (const Expected& e : expected) {
        int n = 0;
        if (OfxStatus st = p.propGetDimension(props, e.name, &n))
            return st;
        if (n != e.dimension)
            return kOfxStatErrBadIndex;
        for (int i = 0; i < n; ++i) {
            int iv;
            double dv;
            char* sv;
            void* pv;
            OfxStatus st = kOfxStatOK;
            switch (e.kind) {
            case Kind::Int:
                st = p.propGetInt(props, e.name, i, &iv);
                break;
            case Kind::Double:
                st = p.propGetDouble(props, e.name, i, &dv);
                break;
            case Kind::String:
                st = p.propGetString(props, e.name, i, &sv);
                break;
            case Kind::Pointer:
                st = p.propGetPointer(props, e.name, i, &pv);
                break;
            }
            if (st)
                return st;
        }
    }
    return kOfxStatOK;
}

// What a render may read: its arguments, the Source clip and image, and the Output clip.
OfxStatus
readRenderInputs(OfxPropertySetHandle inArgs, OfxImageClipHandle source, OfxPropertySetHandle image)
{
    const auto I = Kind::Int, D = Kind::Double, S = Kind::String, P = Kind::Pointer;
    OfxPropertySetHandle clip = nullptr;
    gSuites.effect->clipGetPropertySet(source, &clip);
    OfxStatus st = readAll(inArgs,
        { { kOfxPropTime, D, 1 }, { kOfxImageEffectPropFieldToRender, S, 1 },
            { kOfxImageEffectPropRenderWindow, I, 4 }, { kOfxImageEffectPropRenderScale, D, 2 },
            { kOfxImageEffectPropSequentialRenderStatus, I, 1 },
            { kOfxImageEffectPropInteractiveRenderStatus, I, 1 },
            { kOfxImageEffectPropRenderQualityDraft, I, 1 } });
    if (st == kOfxStatOK)
        st = readAll(image,
            { { kOfxPropType, S, 1 }, { kOfxImagePropData, P, 1 }, { kOfxImagePropBounds, I, 4 },
                { kOfxImagePropRowBytes, I, 1 }, { kOfxImagePropRegionOfDefinition, I, 4 },
                { kOfxImageEffectPropPixelDepth, S, 1 }, { kOfxImageEffectPropComponents, S, 1 },
                { kOfxImageEffectPropPreMultiplication, S, 1 },
                { kOfxImagePropPixelAspectRatio, D, 1 }, { kOfxImagePropField, S, 1 },
                { kOfxImagePropUniqueIdentifier, S, 1 },
                { kOfxImageEffectPropRenderScale, D, 2 } });
    if (st == kOfxStatOK)
        st = readAll(clip,
            { { kOfxPropType, S, 1 }, { kOfxPropName, S, 1 },
                { kOfxImageEffectPropPixelDepth, S, 1 }, { kOfxImageEffectPropComponents, S, 1 },
                { kOfxImageEffectPropPreMultiplication, S, 1 },
                { kOfxImageClipPropConnected, I, 1 }, { kOfxImageClipPropUnmappedPixelDepth, S, 1 },
                { kOfxImageClipPropUnmappedComponents, S, 1 },
                { kOfxImagePropPixelAspectRatio, D, 1 }, { kOfxImageEffectPropFrameRate, D, 1 },
                { kOfxImageEffectPropFrameRange, D, 2 },
                { kOfxImageEffectPropUnmappedFrameRate, D, 1 },
                { kOfxImageEffectPropUnmappedFrameRange, D, 2 },
                { kOfxImageClipPropFieldOrder, S, 1 }, { kOfxImageClipPropContinuousSamples, I, 1 },
                { kOfxImageEffectPropSupportedComponents, S, 1 },
                { kOfxImageClipPropOptional, I, 1 } });
    return st;
}

// Commits fault f during a render and returns the status the host answered.
OfxStatus
commit(probe::Fault f, const void* handle, double time, OfxPropertySetHandle inArgs)
{
    using namespace probe;
    const auto& s = gSuites;
    OfxImageEffectHandle effect = effectOf(handle);
    OfxPropertySetHandle props = s.effectProps(handle);
    OfxParamSetHandle params = s.paramSet(handle);
    OfxImageClipHandle source = nullptr;
    s.effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &source, nullptr);
    OfxPropertySetHandle image = nullptr;
    int i = 0;
    double d = 0, rgba[4];
    switch (f) {
    case Fault::None: {
        if (OfxStatus st = s.effect->clipGetImage(source, time, nullptr, &image))
            return st;
        const OfxStatus st = readRenderInputs(inArgs, source, image);
        s.effect->clipReleaseImage(image);
        return st;
    }
    case Fault::WrongType:
        return s.prop->propSetInt(props, kOfxPropInstanceData, 0, 1);
    case Fault::IndexBeyondDimension: {
        if (OfxStatus st = s.effect->clipGetImage(source, time, nullptr, &image))
            return st;
        const OfxStatus st = s.prop->propGetInt(image, kOfxImagePropBounds, 4, &i);
        s.effect->clipReleaseImage(image);
        return st;
    }
    case Fault::UnknownProperty:
        return s.prop->propGetInt(props, "OfxNoSuchProperty", 0, &i);
    case Fault::ReadOnlyProperty:
        return s.prop->propSetString(props, kOfxPropType, 0, "mine");
    case Fault::BadPropertyHandle:
        return s.prop->propGetInt(reinterpret_cast<OfxPropertySetHandle>(&i), kOfxPropType, 0, &i);
    case Fault::UndefinedParam: {
        OfxParamHandle param = nullptr;
        return s.param->paramGetHandle(params, "noSuchParam", &param, nullptr);
    }
    case Fault::UndefinedClip: {
        OfxImageClipHandle clip = nullptr;
        return s.effect->clipGetHandle(effect, "Matte", &clip, nullptr);
    }
    case Fault::ValueOfPage: {
        OfxParamHandle page = nullptr;
        s.param->paramGetHandle(params, "Controls", &page, nullptr);
        return s.param->paramGetValue(page, &d);
    }
    case Fault::NullValuePointer: {
        OfxParamHandle colour = nullptr;
        s.param->paramGetHandle(params, "colour", &colour, nullptr);
        return s.param->paramGetValueAtTime(
            colour, time, &rgba[0], &rgba[1], static_cast<double*>(nullptr), &rgba[3]);
    }
    case Fault::UnknownSuite:
        return s.host->fetchSuite(s.host->host, "OfxNoSuchSuite", 1) ? kOfxStatOK : kOfxStatFailed;
    case Fault::OptionalSuite:
        return s.host->fetchSuite(s.host->host, "OfxInteractSuite", 1) ? kOfxStatOK
                                                                       : kOfxStatFailed;
    case Fault::ReleaseTwice:
        if (OfxStatus st = s.effect->clipGetImage(source, time, nullptr, &image))
            return st;
        s.effect->clipReleaseImage(image);
        return s.effect->clipReleaseImage(image);
    case Fault::ReleaseNonImage:
        return s.effect->clipReleaseImage(props);
    case Fault::NeverRelease:
        return s.effect->clipGetImage(source, time, nullptr, &image);
    case Fault::NestedMultiThread: {
        const OfxStatus outer = s.thread->multiThread(nested, 2, nullptr);
        return outer == kOfxStatOK ? gNestedStatus.load() : outer;
    }
    case Fault::ThreadCount: {
        unsigned n = 0;
        s.thread->multiThreadNumCPUs(&n);
        return static_cast<OfxStatus>(n);
    }
    }
    return kOfxStatErrUnknown;
}

OfxStatus
render(const void* handle, OfxPropertySetHandle inArgs)
{
    double time = 0;
    gSuites.prop->propGetDouble(inArgs, kOfxPropTime, 0, &time);
    OfxParamHandle fault = nullptr;
    gSuites.param->paramGetHandle(gSuites.paramSet(handle), probe::kFaultParam, &fault, nullptr);
    int f = 0;
    gSuites.param->paramGetValueAtTime(fault, time, &f);
    const OfxStatus st = commit(static_cast<probe::Fault>(f), handle, time, inArgs);
    say(const_cast<void*>(handle), "%s=%d", "status", st);
    return kOfxStatOK;
}

OfxStatus
probeEntry(
    const char* action, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle)
{
    const std::string a = action;
    if (a == kOfxActionLoad)
        return gSuites.load();
    if (a == kOfxActionDescribe)
        return describeFilter(handle);
    if (a == kOfxImageEffectActionDescribeInContext)
        return describeInContext(handle);
    if (a == kOfxImageEffectActionRender)
        return render(handle, inArgs);
    return kOfxStatReplyDefault;
}

// Every descriptor fault at once, each outcome reported with no handle (so to the library).
OfxStatus
badDescriptorEntry(
    const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    const std::string a = action;
    if (a == kOfxActionLoad)
        return gSuites.load();
    if (a == kOfxImageEffectActionDescribeInContext)
        return kOfxStatOK; // and defines none of the clips the context needs
    if (a != kOfxActionDescribe)
        return kOfxStatReplyDefault;
    const auto& p = *gSuites.prop;
    OfxPropertySetHandle props = gSuites.effectProps(handle);
    say(nullptr, "%s=%d", "wrongType",
        p.propSetInt(props, kOfxImageEffectPluginPropGrouping, 0, 1));
    say(nullptr, "%s=%d", "skipIndex",
        p.propSetString(
            props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextFilter));
    say(nullptr, "%s=%d", "append",
        p.propSetString(
            props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter));
    say(nullptr, "%s=%d", "unknown", p.propSetInt(props, "OfxNoSuchProperty", 0, 1));
    say(nullptr, "%s=%d", "readOnly", p.propSetString(props, kOfxPropType, 0, "mine"));
    say(nullptr, "%s=%d", "fixedDimension", p.propSetString(props, kOfxPropIcon, 2, "x.png"));
    OfxPropertySetHandle clip = nullptr;
    say(nullptr, "%s=%d", "clipInDescribe",
        gSuites.effect->clipDefine(effectOf(handle), kOfxImageEffectSimpleSourceClipName, &clip));
    return kOfxStatOK;
}

OfxStatus
failDescribeEntry(const char* action, const void*, OfxPropertySetHandle, OfxPropertySetHandle)
{
    const std::string a = action;
    if (a == kOfxActionLoad)
        return gSuites.load();
    return a == kOfxActionDescribe ? kOfxStatErrMissingHostFeature : kOfxStatReplyDefault;
}

void
setHost(OfxHost* host)
{
    gSuites.host = host;
}

OfxPlugin gPlugins[] = {
    { kOfxImageEffectPluginApi, 1, probe::kProbeId, 1, 0, setHost, probeEntry },
    { kOfxImageEffectPluginApi, 1, probe::kBadDescriptorId, 1, 0, setHost, badDescriptorEntry },
    { kOfxImageEffectPluginApi, 1, probe::kFailDescribeId, 1, 0, setHost, failDescribeEntry },
    { "OfxSomeOtherAPI", 1, probe::kOtherApiId, 1, 0, setHost, failDescribeEntry },
};

} // namespace

extern "C" __attribute__((visibility("default"))) int
OfxGetNumberOfPlugins(void)
{
    return static_cast<int>(sizeof(gPlugins) / sizeof(gPlugins[0]));
}

extern "C" __attribute__((visibility("default"))) OfxPlugin*
OfxGetPlugin(int nth)
{
    return nth >= 0 && nth < OfxGetNumberOfPlugins() ? &gPlugins[nth] : nullptr;
}
