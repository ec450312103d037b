// SPDX-License-Identifier: BSD-3-Clause
// Small plug-ins, one per part of a host's action sequence, written straight against the C API.
// Every action any of them receives is written to a trace that the binary exports
// (ConformanceTrace), so that a test can read what the plug-ins saw, unload included.
#include "ConformanceIds.h"
#include "TestPluginApi.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

using namespace conformance;

// Runs a table of small OFX plug-ins from one set of functions: each entry point is a template
// instance that logs the action and then dispatches to a shared handler taking that plug-in's
// Kind. The host has to call setHost first and then send load, which fills the suite pointers kept
// here; the other handlers go through them. Describing declares the clips and the parameter, the
// instance handlers answer questions about them, and render fetches the images, checks what it was
// handed and writes pixels. A mismatch becomes a failing status, so the caller learns of it from
// the render's result.
testplugin::Suites gSuites;
const OfxProgressSuiteV1* gProgress = nullptr;
const OfxTimeLineSuiteV1* gTimeLine = nullptr;

std::mutex gTraceMutex;
std::string gTrace;

void
trace(Kind kind, const std::string& line)
{
    std::lock_guard<std::mutex> lock(gTraceMutex);
    // The enum value indexes kIds, so the two lists must keep the same order. With Kind::Order and
    // the line "time 0 of 0..2" the trace gains "org.nerivo.conformance.order time 0 of 0..2" and
    // a newline; the test splits on the newline and strips the identifier and the one space.
    gTrace += std::string(kIds[static_cast<int>(kind)]) + " " + line + "\n";
}

OfxImageEffectHandle
effectOf(const void* handle)
{
    return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

OfxImageClipHandle
clip(const void* handle, const char* name)
{
    OfxImageClipHandle c = nullptr;
    gSuites.effect->clipGetHandle(effectOf(handle), name, &c, nullptr);
    return c;
}

OfxPropertySetHandle
clipProps(OfxImageClipHandle c)
{
    OfxPropertySetHandle p = nullptr;
    gSuites.effect->clipGetPropertySet(c, &p);
    return p;
}

std::string
stringOf(OfxPropertySetHandle props, const char* name)
{
    char* v = nullptr;
    return gSuites.prop->propGetString(props, name, 0, &v) == kOfxStatOK && v ? v : "";
}

double
doubleOf(OfxPropertySetHandle props, const char* name, int index = 0)
{
    double v = -1;
    gSuites.prop->propGetDouble(props, name, index, &v);
    return v;
}

// ---- describe

OfxStatus
describe(Kind kind, const void* handle)
{
    const auto& s = gSuites;
    OfxPropertySetHandle props = s.effectProps(handle);
    s.append(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
    if (kind == Kind::ByteOnly || kind == Kind::HalfOnly)
        s.append(props, kOfxImageEffectPropSupportedPixelDepths,
            kind == Kind::ByteOnly ? kOfxBitDepthByte : kOfxBitDepthHalf);
    else
        for (const char* depth : { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat })
            s.append(props, kOfxImageEffectPropSupportedPixelDepths, depth);
    // clipPreferences() later asks for a float Source while leaving the Output's depth alone, so
    // with 8-bit images the two clips differ in depth; this property announces that the plug-in
    // can take that.
    if (kind == Kind::Preferences)
        s.prop->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 1);
    return kOfxStatOK;
}

// Defines one clip and hands its property set back through props, for further settings by the
// caller. RGBA is accepted on each clip; an optional clip takes a lone alpha channel as well, so
// render() has to look at the components of a matte but may assume four for Source and Output.
OfxStatus
defineClip(const void* handle, const char* name, bool optional, OfxPropertySetHandle* props)
{
    const auto& s = gSuites;
    if (OfxStatus st = s.effect->clipDefine(effectOf(handle), name, props))
        return st;
    s.append(*props, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
    if (optional) {
        s.append(*props, kOfxImageEffectPropSupportedComponents, kOfxImageComponentAlpha);
        s.prop->propSetInt(*props, kOfxImageClipPropOptional, 0, 1);
    }
    return kOfxStatOK;
}

void
dummyInteract()
{
}

// Declares the clips and the parameter first, and only then lets the kinds that need more refuse.
// A failing status from one of the define calls ends the action at once and is passed on
// unchanged; a plain if is enough for that because kOfxStatOK is 0.
OfxStatus
describeInContext(Kind kind, const void* handle)
{
    const auto& s = gSuites;
    OfxPropertySetHandle source = nullptr, output = nullptr, matte = nullptr;
    if (OfxStatus st = defineClip(handle, kOfxImageEffectSimpleSourceClipName, false, &source))
        return st;
    if (kind == Kind::OptionalClip)
        if (OfxStatus st = defineClip(handle, kMatteClip, true, &matte))
            return st;
    if (OfxStatus st = defineClip(handle, kOfxImageEffectOutputClipName, false, &output))
        return st;
    OfxParamSetHandle params = s.paramSet(handle);
    OfxPropertySetHandle p = nullptr;
    if (OfxStatus st = s.param->paramDefine(params, kOfxParamTypeDouble, kAmountParam, &p))
        return st;
    s.prop->propSetDouble(p, kOfxParamPropDefault, 0, 1.0);

    // The plug-ins that need what this host lacks ask for it, then give up the way the API says.
    switch (kind) {
    case Kind::NeedsTemporal:
        s.prop->propSetInt(source, kOfxImageEffectPropTemporalClipAccess, 0, 1);
        return kOfxStatErrMissingHostFeature;
    case Kind::NeedsInteract:
        s.prop->propSetPointer(
            p, kOfxParamPropInteractV1, 0, reinterpret_cast<void*>(&dummyInteract));
        return kOfxStatErrMissingHostFeature;
    case Kind::NeedsParametric:
        // Unlike the two kinds above, this refusal depends on the host: the plug-in describes
        // itself successfully if the parameter type is accepted, and gives up only if the host
        // rejects it.
        return s.param->paramDefine(params, "OfxParamTypeParametric", "curve", &p) == kOfxStatOK
            ? kOfxStatOK
            : kOfxStatErrMissingHostFeature;
    default:
        return kOfxStatOK;
    }
}

// ---- instance actions

OfxStatus
clipPreferences(Kind kind, OfxPropertySetHandle outArgs)
{
    if (kind != Kind::Preferences)
        return kOfxStatReplyDefault;
    const auto& p = *gSuites.prop;
    p.propSetString(outArgs, "OfxImageClipPropDepth_Source", 0, kOfxBitDepthFloat);
    p.propSetDouble(outArgs, "OfxImageClipPropPAR_Output", 0, 2.0);
    p.propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied);
    p.propSetDouble(outArgs, kOfxImageEffectPropFrameRate, 0, 50.0);
    p.propSetInt(outArgs, kOfxImageClipPropContinuousSamples, 0, 1);
    p.propSetInt(outArgs, kOfxImageEffectFrameVarying, 0, 1);
    return kOfxStatOK;
}

OfxStatus
regionOfDefinition(
    Kind kind, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    if (kind != Kind::LargerRegion)
        return kOfxStatReplyDefault;
    OfxRectD rod {};
    if (OfxStatus st = gSuites.effect->clipGetRegionOfDefinition(
            clip(handle, kOfxImageEffectSimpleSourceClipName), doubleOf(inArgs, kOfxPropTime),
            &rod))
        return st;
    // Source's region grows by 8 on each side: a Source of 0,0 to 12,6 gives -8,-8 to 20,14,
    // stored in the order x1, y1, x2, y2. These are unscaled coordinates, so the margin does not
    // shrink with the render scale; checkHanded() applies the scale when it compares pixels.
    const double grown[4]
        = { rod.x1 - kGrowth, rod.y1 - kGrowth, rod.x2 + kGrowth, rod.y2 + kGrowth };
    return gSuites.prop->propSetDoubleN(outArgs, kOfxImageEffectPropRegionOfDefinition, 4, grown);
}

double
amountOf(const void* handle, double time)
{
    OfxParamHandle amount = nullptr;
    gSuites.param->paramGetHandle(gSuites.paramSet(handle), kAmountParam, &amount, nullptr);
    // Starts at 1 so that a value that could not be read does not look like 0, which would turn
    // the effect into an identity.
    double v = 1;
    gSuites.param->paramGetValueAtTime(amount, time, &v);
    return v;
}

OfxStatus
isIdentity(Kind kind, const void* handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    // The amount is read at the time asked about, as a parameter may vary over time. Replying
    // default means "not an identity", and the host goes on to render; naming Source in outArgs
    // makes it pass that clip through.
    if (kind != Kind::Identity || amountOf(handle, doubleOf(inArgs, kOfxPropTime)) != 0)
        return kOfxStatReplyDefault;
    return gSuites.prop->propSetString(
        outArgs, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
}

// A fetched image: its pixels as 0…1 values (floats as stored).
struct Picture {
    testplugin::ImageView view;
    bool ok = false;

    double get(int x, int y, int c, int components) const
    {
        // Rows are counted from the image's own y1 and stepped by rowBytes, in long long so that
        // the product does not overflow an int. Within a row, if the bounds start at x1 = -4,
        // component 2 of 4 of pixel x = -3 is element (-3 + 4) * 4 + 2 = 6. The range is not
        // checked here, so has() must be true first.
        const unsigned char* row
            = view.data + static_cast<long long>(y - view.bounds.y1) * view.rowBytes;
        const std::string d = view.depth;
        const int i = (x - view.bounds.x1) * components + c;
        if (d == kOfxBitDepthByte)
            return row[i] / 255.0;
        if (d == kOfxBitDepthShort)
            return reinterpret_cast<const unsigned short*>(row)[i] / 65535.0;
        return reinterpret_cast<const float*>(row)[i];
    }
    void set(int x, int y, int c, double v)
    {
        unsigned char* row = view.data + static_cast<long long>(y - view.bounds.y1) * view.rowBytes;
        const std::string d = view.depth;
        const int i = (x - view.bounds.x1) * 4 + c;
        // Integer depths are clamped and rounded to nearest: 0.5 becomes floor(127.5 + 0.5) = 128
        // in a byte, and 1.2 becomes 255. Floats are stored unclamped, so values above 1 or below
        // 0 survive.
        const double clamped = std::max(0.0, std::min(1.0, v));
        if (d == kOfxBitDepthByte)
            row[i] = static_cast<unsigned char>(std::floor(clamped * 255 + 0.5));
        else if (d == kOfxBitDepthShort)
            reinterpret_cast<unsigned short*>(row)[i]
                = static_cast<unsigned short>(std::floor(clamped * 65535 + 0.5));
        else
            reinterpret_cast<float*>(row)[i] = static_cast<float>(v);
    }
    bool has(int x, int y) const
    {
        return x >= view.bounds.x1 && x < view.bounds.x2 && y >= view.bounds.y1
            && y < view.bounds.y2;
    }
};

// Fetches (and on destruction releases) the image of a clip at time.
struct Fetch {
    Picture picture;
    OfxStatus status;
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;
    Fetch(OfxImageClipHandle c, double time)
    {
        status = gSuites.effect->clipGetImage(c, time, nullptr, &picture.view.handle);
        // ok needs both a successful fetch and readable image properties. The release depends on
        // status alone, so an image whose properties could not be read is still given back.
        picture.ok = status == kOfxStatOK && picture.view.read(*gSuites.prop);
    }
    ~Fetch()
    {
        if (status == kOfxStatOK)
            gSuites.effect->clipReleaseImage(picture.view.handle);
    }
};

// The checks a plug-in makes of what it is handed; a failed one fails the render with a status
// the test recognises.
OfxStatus
checkHanded(Kind kind, const void* handle, const Picture& src, const Picture& dst)
{
    const auto& p = *gSuites.prop;
    if (kind == Kind::ByteOnly
        && (std::string(src.view.depth) != kOfxBitDepthByte
            || std::string(dst.view.depth) != kOfxBitDepthByte))
        return kOfxStatErrImageFormat;
    if (kind == Kind::Preferences) {
        if (std::string(src.view.depth) != kOfxBitDepthFloat)
            return kOfxStatErrImageFormat;
        double par = 0;
        p.propGetDouble(dst.view.handle, kOfxImagePropPixelAspectRatio, 0, &par);
        if (par != 2.0
            || stringOf(dst.view.handle, kOfxImageEffectPropPreMultiplication)
                != kOfxImageUnPreMultiplied)
            return kOfxStatErrValue;
    }
    if (kind == Kind::LargerRegion) {
        // The output's region is the plug-in's own answer, the source's stays the frame's.
        OfxRectD out {}, in {};
        gSuites.effect->clipGetRegionOfDefinition(
            clip(handle, kOfxImageEffectOutputClipName), 0, &out);
        gSuites.effect->clipGetRegionOfDefinition(
            clip(handle, kOfxImageEffectSimpleSourceClipName), 0, &in);
        if (out.x1 != in.x1 - kGrowth || out.y2 != in.y2 + kGrowth)
            return kOfxStatErrValue;
        int rod[4] = { 0, 0, 0, 0 };
        p.propGetIntN(dst.view.handle, kOfxImagePropRegionOfDefinition, 4, rod);
        double scale[2] = { 1, 1 };
        p.propGetDoubleN(dst.view.handle, kOfxImageEffectPropRenderScale, 2, scale);
        // The image's region is in pixels, so the clip's region is scaled and rounded outwards: at
        // a scale of 0.5 the left edge -8 becomes -4 and the upper edge 14 becomes 7.
        if (rod[0] != static_cast<int>(std::floor(out.x1 * scale[0]))
            || rod[3] != static_cast<int>(std::ceil(out.y2 * scale[1])))
            return kOfxStatErrValue;
    }
    return kOfxStatOK;
}

void
reportTime(Kind kind, const void* handle)
{
    if (!gTimeLine)
        return;
    double now = -1, first = -1, last = -1;
    gTimeLine->getTime(const_cast<void*>(handle), &now);
    gTimeLine->getTimeBounds(const_cast<void*>(handle), &first, &last);
    char line[96];
    std::snprintf(line, sizeof line, "time %g of %g..%g", now, first, last);
    trace(kind, line);
}

OfxStatus
render(Kind kind, const void* handle, OfxPropertySetHandle inArgs)
{
    const double time = doubleOf(inArgs, kOfxPropTime);
    OfxRectI window {};
    gSuites.prop->propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, &window.x1);
    if (kind == Kind::Order) {
        reportTime(kind, handle);
        if (gProgress)
            gProgress->progressStart(const_cast<void*>(handle), "order");
    }
    Fetch dst(clip(handle, kOfxImageEffectOutputClipName), time);
    Fetch src(clip(handle, kOfxImageEffectSimpleSourceClipName), time);
    if (!dst.picture.ok || !src.picture.ok)
        return kOfxStatFailed;
    if (OfxStatus st = checkHanded(kind, handle, src.picture, dst.picture))
        return st;

    // The optional clip: an image when connected, "no image" (kOfxStatFailed) when not.
    OfxImageClipHandle matteClip = kind == Kind::OptionalClip ? clip(handle, kMatteClip) : nullptr;
    int connected = 0;
    if (matteClip)
        gSuites.prop->propGetInt(clipProps(matteClip), kOfxImageClipPropConnected, 0, &connected);
    std::optional<Fetch> matte;
    // The fetch is tried even for an unconnected matte, because the host's answer to it is one of
    // the things tested. emplace builds the Fetch in place, which it needs because a Fetch cannot
    // be copied.
    if (matteClip)
        matte.emplace(matteClip, time);
    if (matte && !connected
        && (matte->status != kOfxStatFailed
            || stringOf(clipProps(matteClip), kOfxImageEffectPropPixelDepth) != kOfxBitDepthNone))
        return kOfxStatErrValue;
    const bool useMatte = matte && connected && matte->picture.ok;
    // Alpha is the last component in either layout: element 0 of a one-component matte, element 3
    // of an RGBA one, which is why the lookup below uses matteComponents - 1.
    const int matteComponents
        = useMatte && std::string(matte->picture.view.components) == kOfxImageComponentAlpha ? 1
                                                                                             : 4;

    const double amount = amountOf(handle, time);
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x) {
            if (!dst.picture.has(x, y))
                continue;
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                // Where Source has no pixel the value stays 0 in all four components, except for
                // LargerRegion. Colour changes leave alpha (component 3) alone, and a matte
                // without a pixel here makes the result transparent.
                if (src.picture.has(x, y)) {
                    v = src.picture.get(x, y, c, 4);
                    if (c < 3 && kind == Kind::ByteOnly)
                        v = 1.0 - v;
                    else if (c < 3 && kind == Kind::Identity)
                        v *= amount;
                    else if (c == 3 && useMatte)
                        v = matte->picture.has(x, y)
                            ? matte->picture.get(x, y, matteComponents - 1, matteComponents)
                            : 0;
                } else if (kind == Kind::LargerRegion) {
                    v = c == 3 ? 1.0 : 0.0; // the border the larger region adds: opaque black
                }
                dst.picture.set(x, y, c, v);
            }
        }
    if (kind == Kind::Order && gProgress) {
        gProgress->progressUpdate(const_cast<void*>(handle), 0.5);
        gProgress->progressEnd(const_cast<void*>(handle));
    }
    return kOfxStatOK;
}

OfxStatus
load()
{
    if (OfxStatus st = gSuites.load())
        return st;
    gProgress = static_cast<const OfxProgressSuiteV1*>(
        gSuites.host->fetchSuite(gSuites.host->host, kOfxProgressSuite, 1));
    gTimeLine = static_cast<const OfxTimeLineSuiteV1*>(
        gSuites.host->fetchSuite(gSuites.host->host, kOfxTimeLineSuite, 1));
    return kOfxStatOK;
}

// The C entry point gets no argument that says which plug-in was called, so the kind is a template
// argument and each kind has a function of its own.
template <Kind K>
OfxStatus
mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
    OfxPropertySetHandle outArgs)
{
    const std::string a = action;
    std::string line = a;
    if (a == kOfxActionInstanceChanged)
        line += " " + stringOf(inArgs, kOfxPropType) + " " + stringOf(inArgs, kOfxPropName);
    // Written before the action runs, so that a failing load or a refused describe is in the trace
    // as well, and anything the handler logs comes after it.
    trace(K, line);
    if (a == kOfxActionLoad)
        return load();
    if (a == kOfxActionDescribe)
        return describe(K, handle);
    if (a == kOfxImageEffectActionDescribeInContext)
        return describeInContext(K, handle);
    if (a == kOfxImageEffectActionGetClipPreferences)
        return clipPreferences(K, outArgs);
    if (a == kOfxImageEffectActionGetRegionOfDefinition)
        return regionOfDefinition(K, handle, inArgs, outArgs);
    if (a == kOfxImageEffectActionIsIdentity)
        return isIdentity(K, handle, inArgs, outArgs);
    if (a == kOfxImageEffectActionRender)
        return render(K, handle, inArgs);
    return kOfxStatReplyDefault;
}

void
setHost(OfxHost* host)
{
    // Must run before the load action, since load() fetches its suites through this pointer. It is
    // shared by the whole table of plug-ins, so each call replaces the host set before.
    gSuites.host = host;
}

template <Kind K>
OfxPlugin
record()
{
    return { kOfxImageEffectPluginApi, 1, kIds[static_cast<int>(K)], 1, 0, setHost, mainEntry<K> };
}

OfxPlugin gPlugins[] = {
    record<Kind::Order>(),
    record<Kind::Preferences>(),
    record<Kind::ByteOnly>(),
    record<Kind::HalfOnly>(),
    record<Kind::Identity>(),
    record<Kind::LargerRegion>(),
    record<Kind::OptionalClip>(),
    record<Kind::NeedsTemporal>(),
    record<Kind::NeedsInteract>(),
    record<Kind::NeedsParametric>(),
};

} // namespace

extern "C" __attribute__((visibility("default"))) int
OfxGetNumberOfPlugins(void)
{
    return static_cast<int>(sizeof gPlugins / sizeof gPlugins[0]);
}

extern "C" __attribute__((visibility("default"))) OfxPlugin*
OfxGetPlugin(int nth)
{
    return nth >= 0 && nth < OfxGetNumberOfPlugins() ? &gPlugins[nth] : nullptr;
}

/// Every action the plug-ins of this binary received, one "<identifier> <action>" a line; the
/// test's own copy (it keeps the binary loaded) outlives the host's unload.
extern "C" __attribute__((visibility("default"))) const char*
ConformanceTrace(void)
{
    std::lock_guard<std::mutex> lock(gTraceMutex);
    // The static copy keeps the returned pointer unaffected by later appends to gTrace, which may
    // move its buffer. The next call overwrites it, so a caller has to use or copy the text before
    // then.
    static std::string copy;
    copy = gTrace;
    return copy.c_str();
}

extern "C" __attribute__((visibility("default"))) void
ConformanceClearTrace(void)
{
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace.clear();
}
