// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsImageEffect.h"

#include "ofxsLog.h"
#include "ofxsSupportPrivate.h"

#include <cstring>
#include <new>

namespace OFX {

namespace Private {

// Bridges plugin code to an OpenFX host by wrapping the host's C function tables and property sets
// in C++ objects. gHost must be set before fetchSuites runs; that call fills the suite pointers
// below and then builds the shared host description, and dropSuites clears both. During describe,
// ImageEffectDescriptor and its ClipDescriptors write what the plugin supports into host property
// sets. At run time an ImageEffect is tied to one host instance, hands out cached clips and
// supplies neutral defaults for the actions. ClipPreferencesSetter joins the two sides, because it
// writes to properties whose names were built when the descriptor defined its clips.
OfxHost* gHost = nullptr;
OfxImageEffectSuiteV1* gEffectSuite = nullptr;
OfxPropertySuiteV1* gPropSuite = nullptr;
OfxParameterSuiteV1* gParamSuite = nullptr;
OfxMemorySuiteV1* gMemorySuite = nullptr;
OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
OfxMessageSuiteV1* gMessageSuiteV1 = nullptr;
OfxMessageSuiteV2* gMessageSuiteV2 = nullptr;
OfxProgressSuiteV1* gProgressSuiteV1 = nullptr;
OfxProgressSuiteV2* gProgressSuiteV2 = nullptr;
OfxTimeLineSuiteV1* gTimeLineSuite = nullptr;
// Kept untyped, since the code here only tests it for null to fill supportsParametricParameter.
void* gParametricParameterSuite = nullptr;
void* gInteractSuite = nullptr;

} // namespace Private

namespace {

// Goes through requireSuite on every call because the pointer is null before fetchSuites and again
// after dropSuites. Use this accessor rather than the global when calling the effect suite.
OfxImageEffectSuiteV1*
effectSuite()
{
    Private::requireSuite(Private::gEffectSuite, kOfxImageEffectSuite);
    return Private::gEffectSuite;
}

// The host returns the handle through the out parameter. A failing status becomes an exception
// before the handle is returned, so constructors can use this directly in their initialiser lists.
OfxPropertySetHandle
effectProps(OfxImageEffectHandle handle)
{
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(effectSuite()->getPropertySet(handle, &props));
    return props;
}

OfxParamSetHandle
effectParamSet(OfxImageEffectHandle handle)
{
    OfxParamSetHandle paramSet = 0;
    throwSuiteStatusException(effectSuite()->getParamSet(handle, &paramSet));
    return paramSet;
}

// Appends to a multi-valued property by writing at the index equal to its current dimension. With
// two values present, n is 2 and the new string lands at index 2; on an empty property it lands at
// index 0. Duplicates are not filtered out.
void
appendString(PropertySet& props, const char* property, const char* value)
{
    const int n = props.propGetDimension(property);
    props.propSetString(property, value, n);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Host

namespace {
// One object for the whole library. It holds default values until readHostDescription assigns to
// it and goes back to them in dropSuites.
ImageEffectHostDescription gHostDescription;
} // namespace

// The address stays the same for the life of the library, but the contents change with fetchSuites
// and dropSuites, so values read through it before fetchSuites are only defaults.
ImageEffectHostDescription*
getImageEffectHostDescription(void)
{
    return &gHostDescription;
}

// Linear search of the list copied from the host; an empty list gives false for every component.
bool
ImageEffectHostDescription::supportsPixelComponent(PixelComponentEnum component) const
{
    for (PixelComponentEnum c : _supportedComponents) {
        if (c == component) {
            return true;
        }
    }
    return false;
}

bool
ImageEffectHostDescription::supportsBitDepth(BitDepthEnum depth) const
{
    for (BitDepthEnum d : _supportedPixelDepths) {
        if (d == depth) {
            return true;
        }
    }
    return false;
}

// Answers from the cached list without asking the host, so it reflects what was reported when
// fetchSuites last ran.
bool
ImageEffectHostDescription::supportsContext(ContextEnum context) const
{
    for (ContextEnum c : _supportedContexts) {
        if (c == context) {
            return true;
        }
    }
    return false;
}

// Returns null only when optional is true. A missing host, a host without a fetchSuite entry and a
// host that does not know the suite or version are treated alike: null for an optional suite,
// HostInadequate carrying the suite name for a required one.
void*
fetchSuite(const char* suiteName, int suiteVersion, bool optional)
{
    const void* suite = nullptr;
    if (Private::gHost && Private::gHost->fetchSuite) {
        suite = Private::gHost->fetchSuite(Private::gHost->host, suiteName, suiteVersion);
    }
    if (!suite && !optional) {
        throw Exception::HostInadequate(suiteName);
    }
    // The OpenFX entry point returns a pointer to const, while the globals are declared non-const,
    // so the qualifier is dropped once here instead of in each caller.
    return const_cast<void*>(suite);
}

namespace {

// The first six suites are required, so the first one missing ends the call with an exception. The
// rest are optional and may stay null, which readHostDescription later turns into capability
// flags. The interact suite is left out because whether it is required depends on properties that
// cannot be read yet.
void
fetchHostSuites()
{
    using namespace Private;
    gEffectSuite = static_cast<OfxImageEffectSuiteV1*>(fetchSuite(kOfxImageEffectSuite, 1));
    gPropSuite = static_cast<OfxPropertySuiteV1*>(fetchSuite(kOfxPropertySuite, 1));
    gParamSuite = static_cast<OfxParameterSuiteV1*>(fetchSuite(kOfxParameterSuite, 1));
    gMemorySuite = static_cast<OfxMemorySuiteV1*>(fetchSuite(kOfxMemorySuite, 1));
    gThreadSuite = static_cast<OfxMultiThreadSuiteV1*>(fetchSuite(kOfxMultiThreadSuite, 1));
    gMessageSuiteV1 = static_cast<OfxMessageSuiteV1*>(fetchSuite(kOfxMessageSuite, 1));
    // Version 2 is requested in addition to version 1, not instead of it, so a host offering only
    // version 1 still loads and this pointer stays null.
    gMessageSuiteV2 = static_cast<OfxMessageSuiteV2*>(fetchSuite(kOfxMessageSuite, 2, true));
    gProgressSuiteV1 = static_cast<OfxProgressSuiteV1*>(fetchSuite(kOfxProgressSuite, 1, true));
    gProgressSuiteV2 = static_cast<OfxProgressSuiteV2*>(fetchSuite(kOfxProgressSuite, 2, true));
    gTimeLineSuite = static_cast<OfxTimeLineSuiteV1*>(fetchSuite(kOfxTimeLineSuite, 1, true));
    gParametricParameterSuite = fetchSuite(kOfxParametricParameterSuite, 1, true);
}

void
dropHostSuites()
{
    using namespace Private;
    gEffectSuite = nullptr;
    gPropSuite = nullptr;
    gParamSuite = nullptr;
    gMemorySuite = nullptr;
    gThreadSuite = nullptr;
    gMessageSuiteV1 = nullptr;
    gMessageSuiteV2 = nullptr;
    gProgressSuiteV1 = nullptr;
    gProgressSuiteV2 = nullptr;
    gTimeLineSuite = nullptr;
    gParametricParameterSuite = nullptr;
    gInteractSuite = nullptr;
}

// Must run after fetchHostSuites, since reading properties needs the property suite and the flags
// near the end test the optional suite pointers. Values are gathered in a local object and
// published in one assignment, so an exception during the reads leaves the previous description
// untouched.
void
readHostDescription()
{
    // gHost is not tested here: with a null host, fetchHostSuites would already have thrown on its
    // first required suite.
    PropertySet host(Private::gHost->host);
    ImageEffectHostDescription d;

    // Properties every host of the 1.0 API has are required; later additions are optional.
    d.hostName = host.propGetString(kOfxPropName);
    d.hostLabel = host.propGetString(kOfxPropLabel);
    // The dimension is checked first because older hosts may not have this property at all; in
    // that case both API version fields keep their default values.
    if (host.propGetDimension(kOfxPropAPIVersion, false) > 0) {
        d.APIVersionMajor = host.propGetInt(kOfxPropAPIVersion, 0, false);
        // A major version of 0 is read as 1, so a reported 0.0 becomes 1.0 while a reported 1.4 is
        // stored as it is.
        if (d.APIVersionMajor == 0) {
            d.APIVersionMajor = 1;
        }
        d.APIVersionMinor = host.propGetInt(kOfxPropAPIVersion, 1, false);
    }
    d.versionMajor = host.propGetInt(kOfxPropVersion, 0, false);
    d.versionMinor = host.propGetInt(kOfxPropVersion, 1, false);
    d.versionMicro = host.propGetInt(kOfxPropVersion, 2, false);
    d.versionLabel = host.propGetString(kOfxPropVersionLabel, false);
    d.hostIsBackground = host.propGetInt(kOfxImageEffectHostPropIsBackground) != 0;
    d.supportsOverlays = host.propGetInt(kOfxImageEffectPropSupportsOverlays) != 0;
    d.supportsMultiResolution = host.propGetInt(kOfxImageEffectPropSupportsMultiResolution) != 0;
    d.supportsTiles = host.propGetInt(kOfxImageEffectPropSupportsTiles) != 0;
    d.temporalClipAccess = host.propGetInt(kOfxImageEffectPropTemporalClipAccess) != 0;
    d.supportsMultipleClipDepths
        = host.propGetInt(kOfxImageEffectPropSupportsMultipleClipDepths) != 0;
    d.supportsMultipleClipPARs = host.propGetInt(kOfxImageEffectPropSupportsMultipleClipPARs) != 0;
    d.supportsSetableFrameRate = host.propGetInt(kOfxImageEffectPropSetableFrameRate) != 0;
    d.supportsSetableFielding = host.propGetInt(kOfxImageEffectPropSetableFielding) != 0;
    // Not reduced with != 0 like the flags around it, because OpenFX gives this property three
    // values, 0, 1 and 2.
    d.sequentialRender = host.propGetInt(kOfxImageEffectInstancePropSequentialRender, false);
    d.supportsStringAnimation = host.propGetInt(kOfxParamHostPropSupportsStringAnimation) != 0;
    d.supportsCustomInteract = host.propGetInt(kOfxParamHostPropSupportsCustomInteract) != 0;
    d.supportsChoiceAnimation = host.propGetInt(kOfxParamHostPropSupportsChoiceAnimation) != 0;
    d.supportsBooleanAnimation = host.propGetInt(kOfxParamHostPropSupportsBooleanAnimation) != 0;
    d.supportsCustomAnimation = host.propGetInt(kOfxParamHostPropSupportsCustomAnimation) != 0;
    d.supportsStrChoice = host.propGetInt(kOfxParamHostPropSupportsStrChoice, false) != 0;
    d.supportsStrChoiceAnimation
        = host.propGetInt(kOfxParamHostPropSupportsStrChoiceAnimation, false) != 0;
    d.supportsParametricAnimation
        = host.propGetInt(kOfxParamHostPropSupportsParametricAnimation, false) != 0;
    d.osHandle = host.propGetPointer(kOfxPropHostOSHandle, false);
    d.maxParameters = host.propGetInt(kOfxParamHostPropMaxParameters);
    d.maxPages = host.propGetInt(kOfxParamHostPropMaxPages);
    // One two-valued property holds the page layout: rows at index 0, columns at index 1.
    d.pageRowCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 0);
    d.pageColumnCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 1);

    // The dimension gives the number of entries. Each string is converted to its enum once here,
    // so the supports... queries compare enums rather than strings.
    const int nComponents = host.propGetDimension(kOfxImageEffectPropSupportedComponents);
    for (int i = 0; i < nComponents; ++i) {
        d._supportedComponents.push_back(Private::mapStrToPixelComponentEnum(
            host.propGetString(kOfxImageEffectPropSupportedComponents, i)));
    }
    const int nContexts = host.propGetDimension(kOfxImageEffectPropSupportedContexts);
    for (int i = 0; i < nContexts; ++i) {
        d._supportedContexts.push_back(Private::mapStrToContextEnum(
            host.propGetString(kOfxImageEffectPropSupportedContexts, i)));
    }
    const int nDepths = host.propGetDimension(kOfxImageEffectPropSupportedPixelDepths);
    for (int i = 0; i < nDepths; ++i) {
        d._supportedPixelDepths.push_back(Private::mapStrToBitDepthEnum(
            host.propGetString(kOfxImageEffectPropSupportedPixelDepths, i)));
    }
    d.supportsRenderQualityDraft
        = host.propGetInt(kOfxImageEffectPropRenderQualityDraft, false) != 0;
    // The property is optional, and a string matching neither constant leaves nativeOrigin at the
    // default set by the description's constructor.
    const std::string origin = host.propGetString(kOfxImageEffectHostPropNativeOrigin, false);
    if (origin == kOfxHostNativeOriginTopLeft) {
        d.nativeOrigin = eNativeOriginTopLeft;
    } else if (origin == kOfxHostNativeOriginCenter) {
        d.nativeOrigin = eNativeOriginCenter;
    }

    // Either version of the progress suite is enough for this flag, whereas the message flag below
    // stands for version 2 alone.
    d.supportsProgressSuite = Private::gProgressSuiteV1 || Private::gProgressSuiteV2;
    d.supportsTimeLineSuite = Private::gTimeLineSuite != nullptr;
    d.supportsMessageSuiteV2 = Private::gMessageSuiteV2 != nullptr;
    d.supportsParametricParameter = Private::gParametricParameterSuite != nullptr;
    gHostDescription = d;

    // A host that offers overlays or custom interacts will hand us interacts to drive.
    Private::gInteractSuite
        = fetchSuite(kOfxInteractSuite, 1, !(d.supportsOverlays || d.supportsCustomInteract));
}

} // namespace

namespace Private {

// The order matters: the description is read through the property suite that the first call
// obtains. An exception from either step passes on to the caller.
void
fetchSuites()
{
    fetchHostSuites();
    readHostDescription();
}

// Clears the description together with the pointers, so no capability flag outlives the suite it
// was derived from. gHost is left alone, which allows fetchSuites to be called again afterwards.
void
dropSuites()
{
    dropHostSuites();
    gHostDescription = ImageEffectHostDescription();
}

} // namespace Private

// ---------------------------------------------------------------------------------------------
// Descriptors

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props)
    : _clipName(name)
    , _clipProps(props)
{
}

void
ClipDescriptor::setLabel(const std::string& label)
{
    _clipProps.propSetString(kOfxPropLabel, label);
}

void
ClipDescriptor::setLabels(
    const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    _clipProps.propSetString(kOfxPropLabel, label);
    // Short and long labels are set with the failure flag off, so a host that rejects them does
    // not stop the description; the plain label above has to succeed.
    _clipProps.propSetString(kOfxPropShortLabel, shortLabel, false);
    _clipProps.propSetString(kOfxPropLongLabel, longLabel, false);
}

// Any value other than both or single selects doubled fields.
void
ClipDescriptor::setFieldExtraction(FieldExtractionEnum v)
{
    const char* s = kOfxImageFieldDoubled;
    if (v == eFieldExtractBoth) {
        s = kOfxImageFieldBoth;
    } else if (v == eFieldExtractSingle) {
        s = kOfxImageFieldSingle;
    }
    _clipProps.propSetString(kOfxImageClipPropFieldExtraction, s);
}

// A component with no string form is skipped silently, unlike in ClipPreferencesSetter, where it
// raises an exception. Calls accumulate, so each supported component needs its own call.
void
ClipDescriptor::addSupportedComponent(PixelComponentEnum v)
{
    if (const char* s = Private::mapPixelComponentEnumToStr(v)) {
        appendString(_clipProps, kOfxImageEffectPropSupportedComponents, s);
    }
}

// Passes the text through unchecked, which makes it possible to declare components that have no
// enum value.
void
ClipDescriptor::addSupportedComponent(const std::string& comp)
{
    appendString(_clipProps, kOfxImageEffectPropSupportedComponents, comp.c_str());
}

void
ClipDescriptor::setTemporalClipAccess(bool v)
{
    _clipProps.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}

void
ClipDescriptor::setOptional(bool v)
{
    _clipProps.propSetInt(kOfxImageClipPropOptional, v ? 1 : 0);
}

void
ClipDescriptor::setSupportsTiles(bool v)
{
    _clipProps.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0);
}

void
ClipDescriptor::setIsMask(bool v)
{
    _clipProps.propSetInt(kOfxImageClipPropIsMask, v ? 1 : 0);
}

ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle)
    : _effectHandle(handle)
    , _effectProps(effectProps(handle))
{
    // The parameter set has a handle of its own in the host, separate from the effect handle, and
    // must be bound before parameters are defined through this object.
    setParamSetHandle(effectParamSet(handle));
}

// Owns the clip descriptors made by defineClip, so pointers returned from there become invalid
// here.
ImageEffectDescriptor::~ImageEffectDescriptor()
{
    for (auto& entry : _definedClips) {
        delete entry.second;
    }
}

void
ImageEffectDescriptor::setLabel(const std::string& label)
{
    _effectProps.propSetString(kOfxPropLabel, label);
}

void
ImageEffectDescriptor::setLabels(
    const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    _effectProps.propSetString(kOfxPropLabel, label);
    _effectProps.propSetString(kOfxPropShortLabel, shortLabel, false);
    _effectProps.propSetString(kOfxPropLongLabel, longLabel, false);
}

void
ImageEffectDescriptor::setVersion(
    int major, int minor, int micro, int build, const std::string& versionLabel)
{
    // Only as many parts as carry information, so 1.2 is not announced as 1.2.0.0.
    _effectProps.propSetInt(kOfxPropVersion, major, 0, false);
    if (minor || micro || build) {
        _effectProps.propSetInt(kOfxPropVersion, minor, 1, false);
    }
    if (micro || build) {
        _effectProps.propSetInt(kOfxPropVersion, micro, 2, false);
    }
    if (build) {
        _effectProps.propSetInt(kOfxPropVersion, build, 3, false);
    }
    if (!versionLabel.empty()) {
        _effectProps.propSetString(kOfxPropVersionLabel, versionLabel, false);
    }
}

void
ImageEffectDescriptor::setPluginGrouping(const std::string& group)
{
    _effectProps.propSetString(kOfxImageEffectPluginPropGrouping, group);
}

void
ImageEffectDescriptor::setPluginDescription(const std::string& description)
{
    _effectProps.propSetString(kOfxPropPluginDescription, description, false);
}

// Appends to the list of contexts, and a value with no string form is ignored without an error.
void
ImageEffectDescriptor::addSupportedContext(ContextEnum v)
{
    if (const char* s = Private::mapContextEnumToStr(v)) {
        appendString(_effectProps, kOfxImageEffectPropSupportedContexts, s);
    }
}

void
ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum v)
{
    if (const char* s = Private::mapBitDepthEnumToStr(v)) {
        appendString(_effectProps, kOfxImageEffectPropSupportedPixelDepths, s);
    }
}

void
ImageEffectDescriptor::setSingleInstance(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPluginPropSingleInstance, v ? 1 : 0);
}

void
ImageEffectDescriptor::setHostFrameThreading(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v ? 1 : 0);
}

void
ImageEffectDescriptor::setSupportsMultiResolution(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v ? 1 : 0);
}

void
ImageEffectDescriptor::setSupportsTiles(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPropSupportsTiles, v ? 1 : 0);
}

void
ImageEffectDescriptor::setTemporalClipAccess(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPropTemporalClipAccess, v ? 1 : 0);
}

void
ImageEffectDescriptor::setRenderTwiceAlways(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v ? 1 : 0);
}

void
ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v ? 1 : 0);
}

void
ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v)
{
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v ? 1 : 0);
}

// Values other than unsafe and fully safe are announced as instance safe.
void
ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum v)
{
    const char* s = kOfxImageEffectRenderInstanceSafe;
    if (v == eRenderUnsafe) {
        s = kOfxImageEffectRenderUnsafe;
    } else if (v == eRenderFullySafe) {
        s = kOfxImageEffectRenderFullySafe;
    }
    _effectProps.propSetString(kOfxImageEffectPluginRenderThreadSafety, s);
}

// Each call adds one more parameter name to the list, so several parameters can be registered as
// affecting clip preferences.
void
ImageEffectDescriptor::addClipPreferencesSlaveParam(ParamDescriptor& p)
{
    appendString(_effectProps, kOfxImageEffectPropClipPreferencesSlaveParam, p.getName().c_str());
}

// Calling this twice with the same name returns the first descriptor and does not define the clip
// in the host again. The descriptor keeps ownership of the result, so callers must not delete it.
ClipDescriptor*
ImageEffectDescriptor::defineClip(const std::string& name)
{
    auto it = _definedClips.find(name);
    if (it != _definedClips.end()) {
        return it->second;
    }
    OfxPropertySetHandle props = 0;
    // A failure throws before any map is changed, so a rejected clip leaves no entry behind.
    throwSuiteStatusException(effectSuite()->clipDefine(_effectHandle, name.c_str(), &props));
    ClipDescriptor* clip = new ClipDescriptor(name, props);
    _definedClips[name] = clip;
    // Per-clip properties are named by a fixed prefix plus the clip name, so a clip called Source
    // gets OfxImageClipPropComponents_Source. Building the names here lets later actions look them
    // up; all five maps must gain an entry for each clip, or those lookups fail for it.
    _clipComponentsPropNames[name] = "OfxImageClipPropComponents_" + name;
    _clipDepthPropNames[name] = "OfxImageClipPropDepth_" + name;
    _clipPARPropNames[name] = "OfxImageClipPropPAR_" + name;
    _clipROIPropNames[name] = "OfxImageClipPropRoI_" + name;
    _clipFrameRangePropNames[name] = "OfxImageClipPropFrameRange_" + name;
    return clip;
}

// ---------------------------------------------------------------------------------------------
// Clip preferences

ClipPreferencesSetter::ClipPreferencesSetter(
    OfxPropertySetHandle outArgs, const ImageEffectDescriptor& descriptor)
    : _outArgs(outArgs)
    , _descriptor(descriptor)
    , _doneSomething(false)
{
}

// Finds the host property name for a clip in one of the descriptor's maps. A clip that was never
// passed to defineClip has no entry and raises PropertyUnknownToHost. The result refers into the
// given map, so that map must outlive its use.
const std::string&
ClipPreferencesSetter::propNameFor(
    const std::map<std::string, std::string>& names, const Clip& clip) const
{
    auto it = names.find(clip.name());
    if (it == names.end()) {
        throw Exception::PropertyUnknownToHost(clip.name().c_str());
    }
    return it->second;
}

void
ClipPreferencesSetter::setClipComponents(Clip& clip, PixelComponentEnum comps)
{
    const char* s = Private::mapPixelComponentEnumToStr(comps);
    if (!s) {
        // The error status makes this call throw, so a null string never reaches the property set.
        throwSuiteStatusException(kOfxStatErrUnsupported);
    }
    _outArgs.propSetString(propNameFor(_descriptor.getClipComponentPropNames(), clip).c_str(), s);
    // Set only after the write has succeeded; if the lookup or the write throws, the flag keeps
    // its earlier value. The other setters follow the same order.
    _doneSomething = true;
}

void
ClipPreferencesSetter::setClipBitDepth(Clip& clip, BitDepthEnum bitDepth)
{
    const char* s = Private::mapBitDepthEnumToStr(bitDepth);
    if (!s) {
        throwSuiteStatusException(kOfxStatErrUnsupported);
    }
    _outArgs.propSetString(propNameFor(_descriptor.getClipDepthPropNames(), clip).c_str(), s);
    _doneSomething = true;
}

// Unlike components and depth, the ratio needs no conversion and is passed on without a range
// check; only the clip lookup or the host can reject it.
void
ClipPreferencesSetter::setPixelAspectRatio(Clip& clip, double PAR)
{
    _outArgs.propSetDouble(propNameFor(_descriptor.getClipPARPropNames(), clip).c_str(), PAR);
    _doneSomething = true;
}

// The output settings from here on use fixed property names, so they need no clip lookup and do
// not depend on the descriptor.
void
ClipPreferencesSetter::setOutputFrameRate(double v)
{
    _outArgs.propSetDouble(kOfxImageEffectPropFrameRate, v);
    _doneSomething = true;
}

void
ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum v)
{
    _outArgs.propSetString(
        kOfxImageEffectPropPreMultiplication, Private::mapPreMultiplicationEnumToStr(v));
    _doneSomething = true;
}

void
ClipPreferencesSetter::setOutputHasContinousSamples(bool v)
{
    _outArgs.propSetInt(kOfxImageClipPropContinuousSamples, v ? 1 : 0);
    _doneSomething = true;
}

void
ClipPreferencesSetter::setOutputFrameVarying(bool v)
{
    _outArgs.propSetInt(kOfxImageEffectFrameVarying, v ? 1 : 0);
    _doneSomething = true;
}

void
ClipPreferencesSetter::setOutputFielding(FieldEnum v)
{
    _outArgs.propSetString(kOfxImageClipPropFieldOrder, Private::mapFieldEnumToStr(v));
    _doneSomething = true;
}

// ---------------------------------------------------------------------------------------------
// Effect instances

ImageEffect::ImageEffect(OfxImageEffectHandle handle)
    : _effectHandle(handle)
    , _effectProps(effectProps(handle))
    , _context(eContextNone)
{
    // The context is read from the instance, replacing the eContextNone placeholder. This and the
    // parameter set lookup come before the pointer is stored below, so if either throws, the host
    // is not left with a pointer to an object that was never completed.
    _context = Private::mapStrToContextEnum(_effectProps.propGetString(kOfxImageEffectPropContext));
    setParamSetHandle(effectParamSet(handle));
    // Every later action finds this object again through the instance's own property set.
    _effectProps.propSetPointer(kOfxPropInstanceData, this);
}

ImageEffect::~ImageEffect()
{
    // Removes the host's link to this object before its clips go away. The failure flag is off
    // because an exception leaving a destructor would end the process.
    _effectProps.propSetPointer(kOfxPropInstanceData, nullptr, false);
    for (auto& entry : _fetchedClips) {
        delete entry.second;
    }
}

// Clips are created on first request and cached by name, so repeated calls return the same
// pointer. The effect owns them and deletes them in its destructor; callers must not.
Clip*
ImageEffect::fetchClip(const std::string& name)
{
    auto it = _fetchedClips.find(name);
    if (it != _fetchedClips.end()) {
        return it->second;
    }
    OfxImageClipHandle clip = 0;
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(
        effectSuite()->clipGetHandle(_effectHandle, name.c_str(), &clip, &props));
    // Both handles are checked even after a good status, so a host that reports success without
    // filling them in still causes an exception instead of a Clip built on null handles.
    if (!clip || !props) {
        throwSuiteStatusException(kOfxStatErrBadHandle);
    }
    Clip* c = new Clip(this, name, clip, props);
    _fetchedClips[name] = c;
    return c;
}

// Asks the host afresh on each call and caches nothing, so a long render has to poll it to notice
// a cancellation.
bool
ImageEffect::abort(void) const
{
    return effectSuite()->abort(_effectHandle) != 0;
}

namespace {

// Reads a two-valued property as a point, x from index 0 and y from index 1.
OfxPointD
pointProperty(const PropertySet& props, const char* name)
{
    return { props.propGetDouble(name, 0), props.propGetDouble(name, 1) };
}

} // namespace

OfxPointD
ImageEffect::getProjectSize(void) const
{
    return pointProperty(_effectProps, kOfxImageEffectPropProjectSize);
}

OfxPointD
ImageEffect::getProjectOffset(void) const
{
    return pointProperty(_effectProps, kOfxImageEffectPropProjectOffset);
}

OfxPointD
ImageEffect::getProjectExtent(void) const
{
    return pointProperty(_effectProps, kOfxImageEffectPropProjectExtent);
}

double
ImageEffect::getProjectPixelAspectRatio(void) const
{
    return _effectProps.propGetDouble(kOfxImageEffectPropProjectPixelAspectRatio);
}

// From here on are the default actions, which an effect overrides as needed. Those with an empty
// body leave their setter arguments untouched and so request nothing from the host.
void
ImageEffect::purgeCaches(void)
{
}

void
ImageEffect::syncPrivateData(void)
{
}

void
ImageEffect::beginSequenceRender(const BeginSequenceRenderArguments& /*args*/)
{
}

void
ImageEffect::endSequenceRender(const EndSequenceRenderArguments& /*args*/)
{
}

// False means the effect has to be rendered; the clip and time outputs are not written, so they
// carry no meaning in that case.
bool
ImageEffect::isIdentity(
    const IsIdentityArguments& /*args*/, Clip*& /*identityClip*/, double& /*identityTime*/)
{
    return false;
}

// False signals that rod was not filled in. An override must both write the rectangle and return
// true for its result to count.
bool
ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments& /*args*/, OfxRectD& /*rod*/)
{
    return false;
}

void
ImageEffect::getRegionsOfInterest(
    const RegionsOfInterestArguments& /*args*/, RegionOfInterestSetter& /*rois*/)
{
}

void
ImageEffect::getFramesNeeded(const FramesNeededArguments& /*args*/, FramesNeededSetter& /*frames*/)
{
}

void
ImageEffect::getClipPreferences(ClipPreferencesSetter& /*clipPreferences*/)
{
}

void
ImageEffect::beginEdit(void)
{
}

void
ImageEffect::endEdit(void)
{
}

void
ImageEffect::beginChanged(InstanceChangeReason /*reason*/)
{
}

void
ImageEffect::changedParam(const InstanceChangedArgs& /*args*/, const std::string& /*paramName*/)
{
}

void
ImageEffect::changedClip(const InstanceChangedArgs& /*args*/, const std::string& /*clipName*/)
{
}

void
ImageEffect::endChanged(InstanceChangeReason /*reason*/)
{
}

// Holds the first value for the whole interval: between values "a" and "b" the result is "a" at
// any time. Override it for custom parameters that should blend.
std::string
ImageEffect::interpolateCustomParam(
    const InterpolateCustomArgs& args, const std::string& /*paramName*/)
{
    return args.value1;
}

// As with the region of definition, false means range was left unset.
bool
ImageEffect::getTimeDomain(OfxRangeD& /*range*/)
{
    return false;
}

} // namespace OFX
