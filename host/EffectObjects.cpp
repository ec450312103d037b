// SPDX-License-Identifier: BSD-3-Clause
#include "EffectObjects.h"

#include "HostState.h"
#include "Plugin.h"
#include "ofxColour.h"
#include "ofxGPURender.h"
#include "ofxInteract.h"
#include "ofxParametricParam.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iterator>
#include <thread>

namespace nerivo::host::detail {

namespace {

using PS = PropertySet;

// Lookup table behind paramTypeInfo, which hands out pointers into it, while ParamObject keeps a
// reference to its entry; the entries must therefore outlive every parameter, as static storage
// ensures. The component count sizes the default, the limits and ParamValue::numbers. Kind None
// goes with 0 components: such a parameter exists for the interface and holds no value.
const ParamTypeInfo kParamTypes[] = {
    { kOfxParamTypeInteger, ValueKind::Int, 1 },
    { kOfxParamTypeDouble, ValueKind::Double, 1 },
    { kOfxParamTypeBoolean, ValueKind::Int, 1 },
    { kOfxParamTypeChoice, ValueKind::Int, 1 },
    { kOfxParamTypeRGBA, ValueKind::Double, 4 },
    { kOfxParamTypeRGB, ValueKind::Double, 3 },
    { kOfxParamTypeDouble2D, ValueKind::Double, 2 },
    { kOfxParamTypeInteger2D, ValueKind::Int, 2 },
    { kOfxParamTypeDouble3D, ValueKind::Double, 3 },
    { kOfxParamTypeInteger3D, ValueKind::Int, 3 },
    { kOfxParamTypeString, ValueKind::String, 1 },
    { kOfxParamTypeCustom, ValueKind::String, 1 },
    { kOfxParamTypeGroup, ValueKind::None, 0 },
    { kOfxParamTypePage, ValueKind::None, 0 },
    { kOfxParamTypePushButton, ValueKind::None, 0 },
};

// Goes through std::string so that the characters are compared; == on two const char* would
// compare addresses.
bool
is(const ParamTypeInfo& info, const char* type)
{
    return std::string(info.type) == type;
}

// Meant for types of two or more components. Whatever is neither a colour nor two-dimensional
// falls through to the three spatial labels, so a one-component type would get three;
// defineParamProps checks the count before calling.
std::vector<std::string>
dimensionLabels(const ParamTypeInfo& info)
{
    if (is(info, kOfxParamTypeRGBA))
        return { "r", "g", "b", "a" };
    if (is(info, kOfxParamTypeRGB))
        return { "r", "g", "b" };
    if (info.components == 2)
        return { "x", "y" };
    return { "x", "y", "z" };
}

// The properties every parameter descriptor starts with, with the API's defaults.
void
defineParamProps(PS& p, const std::string& name, const ParamTypeInfo& info)
{
    // Type and name are read-only to keep the property set in step with the object: findParam
    // searches by the C++ name, not by this property. The labels and the script name merely start
    // as the name and may be changed.
    p.addString(kOfxPropType, { kOfxTypeParameter }, PS::ReadOnly);
    p.addString(kOfxPropName, { name }, PS::ReadOnly);
    p.addString(kOfxParamPropType, { info.type }, PS::ReadOnly);
    p.addString(kOfxPropLabel, { name });
    p.addString(kOfxPropShortLabel, { name });
    p.addString(kOfxPropLongLabel, { name });
    p.addString(kOfxParamPropHint, { "" });
    p.addString(kOfxParamPropScriptName, { name });
    p.addInt(kOfxParamPropSecret, { 0 });
    p.addInt(kOfxParamPropEnabled, { 1 });
    p.addString(kOfxParamPropParent, { "" });
    p.addPointer(kOfxParamPropDataPtr, { nullptr });
    // Settable, so that a plug-in asking for a custom interact learns it is refused from the
    // host's description, and the host can say what was asked for.
    p.addPointer(kOfxParamPropInteractV1, { nullptr });
    p.addString(kOfxPropIcon, { "", "" });

    // Groups, pages and push buttons skip this block, so they have no default and no animation
    // properties. Code handling parameters in general has to test with has() first, as keysChanged
    // does.
    if (info.kind != ValueKind::None) {
        // The default has one entry per component: RGBA starts as four 0.0, Integer2D as two 0,
        // and a string or custom parameter as one empty text.
        const size_t n = static_cast<size_t>(info.components);
        if (info.kind == ValueKind::Double)
            p.addDouble(kOfxParamPropDefault, std::vector<double>(n, 0.0));
        else if (info.kind == ValueKind::Int)
            p.addInt(kOfxParamPropDefault, std::vector<int>(n, 0));
        else
            p.addString(kOfxParamPropDefault, { "" });
        p.addInt(kOfxParamPropAnimates, { 1 });
        p.addInt(kOfxParamPropIsAnimating, { 0 }, PS::ReadOnly);
        p.addInt(kOfxParamPropIsAutoKeying, { 0 }, PS::ReadOnly);
        p.addInt(kOfxParamPropPersistant, { 1 });
        p.addInt(kOfxParamPropEvaluateOnChange, { 1 });
        p.addInt(kOfxParamPropPluginMayWrite, { 0 });
        p.addString(kOfxParamPropCacheInvalidation, { kOfxParamInvalidateValueChange });
        p.addInt(kOfxParamPropCanUndo, { 1 });
    }

    // Booleans and choices are stored as ints but have no meaningful range, so they are left out
    // here and get neither limits nor dimension labels. The colour types do count as numeric.
    const bool numeric = info.kind == ValueKind::Double
        || (info.kind == ValueKind::Int && !is(info, kOfxParamTypeBoolean)
            && !is(info, kOfxParamTypeChoice));
    if (numeric) {
        const size_t n = static_cast<size_t>(info.components);
        // The lower limit is -DBL_MAX because DBL_MIN is the smallest positive normal double, not
        // the most negative one. For the ints below, INT_MIN really is the lowest value.
        if (info.kind == ValueKind::Double) {
            for (const char* limit : { kOfxParamPropMin, kOfxParamPropDisplayMin })
                p.addDouble(limit, std::vector<double>(n, -DBL_MAX));
            for (const char* limit : { kOfxParamPropMax, kOfxParamPropDisplayMax })
                p.addDouble(limit, std::vector<double>(n, DBL_MAX));
        } else {
            for (const char* limit : { kOfxParamPropMin, kOfxParamPropDisplayMin })
                p.addInt(limit, std::vector<int>(n, INT_MIN));
            for (const char* limit : { kOfxParamPropMax, kOfxParamPropDisplayMax })
                p.addInt(limit, std::vector<int>(n, INT_MAX));
        }
        if (info.components > 1)
            p.addString(kOfxParamPropDimensionLabel, dimensionLabels(info));
    }
    // RGB and RGBA are also of kind Double but are excluded by name. Without a default coordinate
    // system property, a colour can never be taken for a normalised default by the instance
    // constructor.
    const bool spatialDouble = is(info, kOfxParamTypeDouble) || is(info, kOfxParamTypeDouble2D)
        || is(info, kOfxParamTypeDouble3D);
    if (spatialDouble) {
        p.addDouble(kOfxParamPropIncrement, { 1.0 });
        p.addInt(kOfxParamPropDigits, { 2 });
        p.addString(kOfxParamPropDoubleType, { kOfxParamDoubleTypePlain });
        p.addString(kOfxParamPropDefaultCoordinateSystem, { kOfxParamCoordinatesCanonical });
    }
    if (is(info, kOfxParamTypeDouble))
        p.addInt(kOfxParamPropShowTimeMarker, { 0 });
    if (is(info, kOfxParamTypeChoice)) {
        // The option list starts empty and has variable length, since the number of options is
        // known only once the plug-in has set them.
        p.addString("OfxParamPropChoiceOption", {}, PS::Variable);
        // The options' order for display, which a plug-in may set beside the options (1.5).
        p.addInt("OfxParamPropChoiceOrder", {}, PS::Variable);
    }
    if (is(info, kOfxParamTypeString)) {
        p.addString("OfxParamPropStringMode", { kOfxParamStringIsSingleLine });
        p.addInt("OfxParamPropStringFilePathExists", { 1 });
    }
    if (is(info, kOfxParamTypeCustom))
        p.addPointer("OfxParamPropCustomCallbackV1", { nullptr });
    if (is(info, kOfxParamTypeGroup))
        p.addInt("OfxParamPropGroupOpen", { 1 });
    if (is(info, kOfxParamTypePage))
        p.addString(kOfxParamPropPageChild, {}, PS::Variable);
}

// Turns the default property into the form values are stored in. Ints become doubles, which
// represent every 32-bit int exactly, so nothing is lost on the way.
ParamValue
defaultValue(const PS& props, const ParamTypeInfo& info)
{
    ParamValue v;
    if (info.kind == ValueKind::Double)
        v.numbers = props.getDoubles(kOfxParamPropDefault);
    else if (info.kind == ValueKind::Int)
        for (int i : props.getInts(kOfxParamPropDefault))
            v.numbers.push_back(i);
    else if (info.kind == ValueKind::String)
        v.text = props.getString(kOfxParamPropDefault);
    // Guarantees one number per component, which valueAt, derivativeAt and integral index without
    // checking. A Double2D default of just { 0.5 } would become { 0.5, 0.0 }, and surplus numbers
    // are cut. A text parameter ends up with a single unused 0.0, and a type without a value with
    // an empty list.
    v.numbers.resize(static_cast<size_t>(info.components), 0.0);
    return v;
}

void
defineClipDescriptorProps(PS& p, const std::string& name)
{
    p.addString(kOfxPropType, { kOfxTypeClip }, PS::ReadOnly);
    p.addString(kOfxPropName, { name }, PS::ReadOnly);
    p.addString(kOfxPropLabel, { name });
    p.addString(kOfxPropShortLabel, { name });
    p.addString(kOfxPropLongLabel, { name });
    // Empty until the plug-in lists the components it accepts; the length is variable because that
    // number differs from clip to clip.
    p.addString(kOfxImageEffectPropSupportedComponents, {}, PS::Variable);
    p.addInt(kOfxImageEffectPropTemporalClipAccess, { 0 });
    p.addInt(kOfxImageEffectPropSupportsTiles, { 1 });
    p.addInt(kOfxImageClipPropOptional, { 0 });
    p.addInt(kOfxImageClipPropIsMask, { 0 });
    p.addString(kOfxImageClipPropFieldExtraction, { kOfxImageFieldDoubled });
}

// Used for descriptors alone: the EffectObject constructor calls it when there is no instance. The
// labels start as the plug-in's identifier, so there is something to show even if describe sets
// none.
void
defineEffectDescriptorProps(PS& p, const std::string& identifier, const std::string& filePath)
{
    p.addString(kOfxPropType, { kOfxTypeImageEffect }, PS::ReadOnly);
    p.addString(kOfxPropLabel, { identifier });
    p.addString(kOfxPropShortLabel, { identifier });
    p.addString(kOfxPropLongLabel, { identifier });
    p.addInt(kOfxPropVersion, { 0 }, PS::Variable);
    p.addString(kOfxPropVersionLabel, { "" });
    p.addString(kOfxPropPluginDescription, { "" });
    p.addString(kOfxPluginPropFilePath, { filePath }, PS::ReadOnly);
    p.addString(kOfxImageEffectPluginPropGrouping, { "" });
    // Contexts and pixel depths have no default: both lists stay empty until the plug-in fills
    // them in.
    p.addString(kOfxImageEffectPropSupportedContexts, {}, PS::Variable);
    p.addString(kOfxImageEffectPropSupportedPixelDepths, {}, PS::Variable);
    p.addInt(kOfxImageEffectPluginPropSingleInstance, { 0 });
    p.addString(kOfxImageEffectPluginRenderThreadSafety, { kOfxImageEffectRenderInstanceSafe });
    p.addInt(kOfxImageEffectPluginPropHostFrameThreading, { 1 });
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, { 1 });
    p.addInt(kOfxImageEffectPropSupportsTiles, { 1 });
    p.addInt(kOfxImageEffectPropTemporalClipAccess, { 0 });
    p.addInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, { 1 });
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, { 0 });
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, { 0 });
    p.addString(kOfxImageEffectPropClipPreferencesSlaveParam, {}, PS::Variable);
    p.addInt(kOfxImageEffectInstancePropSequentialRender, { 0 });
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV1, { nullptr });
    p.addPointer(kOfxImageEffectPluginPropOverlayInteractV2, { nullptr });
    p.addInt(kOfxImageEffectPluginPropObsolete, { 0 });
    p.addString(kOfxPropIcon, { "", "" });
    // What a plug-in of the newer API says it can do; this host reads none of it.
    for (const char* gpu : { kOfxImageEffectPropOpenGLRenderSupported,
             kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropCudaRenderSupported,
             kOfxImageEffectPropCudaStreamSupported, kOfxImageEffectPropMetalRenderSupported })
        p.addString(gpu, { "false" });
    p.addString(kOfxImageEffectPropColourManagementStyle, { kOfxImageEffectColourManagementNone });
}

// What a clip instance adds to a copy of its descriptor; all of it is the host's to write.
void
defineClipInstanceProps(PS& p, const PS& descriptor)
{
    // Copies what the plug-in described first; the properties below then come on top of it with
    // neutral values, such as no components, not connected and an empty frame range.
    p.copyFrom(descriptor);
    p.addString(kOfxImageEffectPropPixelDepth, { kOfxBitDepthNone });
    p.addString(kOfxImageEffectPropComponents, { kOfxImageComponentNone });
    p.addString(kOfxImageEffectPropPreMultiplication, { kOfxImagePreMultiplied });
    p.addInt(kOfxImageClipPropConnected, { 0 });
    p.addString(kOfxImageClipPropUnmappedPixelDepth, { kOfxBitDepthNone });
    p.addString(kOfxImageClipPropUnmappedComponents, { kOfxImageComponentNone });
    p.addDouble(kOfxImagePropPixelAspectRatio, { 1.0 });
    p.addDouble(kOfxImageEffectPropFrameRate, { 24.0 });
    p.addDouble(kOfxImageEffectPropFrameRange, { 0, 0 });
    p.addDouble(kOfxImageEffectPropUnmappedFrameRate, { 24.0 });
    p.addDouble(kOfxImageEffectPropUnmappedFrameRange, { 0, 0 });
    p.addString(kOfxImageClipPropFieldOrder, { kOfxImageFieldNone });
    p.addInt(kOfxImageClipPropContinuousSamples, { 0 });
    p.addInt(kOfxImageEffectFrameVarying, { 0 });
    // Applies to the whole set, the copied descriptor properties included. The ClipObject
    // constructor still writes the connected flag of the output clip after this, through the
    // host's own setter.
    p.setReadOnly(true);
}

std::string
describeEffect(const Plugin& plugin, const std::string& what)
{
    return what + " " + plugin.identifier();
}

} // namespace

// Matches the exact type string by linear search. A nullptr covers both names the API does not
// know and the types isUnsupportedParamType lists, so callers must test the result before using
// it.
const ParamTypeInfo*
paramTypeInfo(const std::string& type)
{
    for (const ParamTypeInfo& info : kParamTypes)
        if (type == info.type)
            return &info;
    return nullptr;
}

// None of these three types is in kParamTypes, so paramTypeInfo returns nullptr for them as well.
// This test is what tells a type the host declines from a name that means nothing.
bool
isUnsupportedParamType(const std::string& type)
{
    return type == kOfxParamTypeStrChoice || type == kOfxParamTypeBytes
        || type == kOfxParamTypeParametric;
}

// ---- parameters

ParamObject::ParamObject(
    EffectObject& effect_, const std::string& name_, const ParamTypeInfo& info_)
    : effect(effect_)
    , name(name_)
    , info(info_)
    , props("parameter " + name_ + " (descriptor)", &effect_.log)
{
    defineParamProps(props, name, info);
    // Registration comes last: if filling the properties throws, the destructor does not run, and
    // a handle registered earlier would stay behind for an object that no longer exists. The other
    // constructors here keep the same order.
    registerHandle(this, HandleKind::Param);
}

// Builds the instance from the descriptor's finished properties, so whatever the plug-in set while
// describing, its default above all, carries over. Later changes to the instance's properties do
// not reach the descriptor.
ParamObject::ParamObject(EffectObject& effect_, const ParamObject& descriptor)
    : effect(effect_)
    , name(descriptor.name)
    , info(descriptor.info)
    , props("parameter " + descriptor.name, &effect_.log)
{
    props.copyFrom(descriptor.props);
    // Must follow copyFrom, which brings along the descriptor's type string.
    props.setString(kOfxPropType, kOfxTypeParameterInstance);
    value = defaultValue(props, info);
    // The property exists for Double, Double2D and Double3D alone, so has() guards the read and
    // the flag stays false for other types. It is settled here once; the conversion itself waits
    // until valueAt is called.
    normalisedDefault = props.has(kOfxParamPropDefaultCoordinateSystem)
        && props.getString(kOfxParamPropDefaultCoordinateSystem) == kOfxParamCoordinatesNormalised;
    registerHandle(this, HandleKind::Param);
}

namespace {

// A normalised value of a spatial double parameter in canonical coordinates: sizes scale by the
// project's size, positions (the absolute types) also move by its offset. Other types are kept.
ParamValue
canonicalFromNormalised(ParamValue v, const std::string& doubleType, const PS& effect)
{
    const std::vector<double> size = effect.getDoubles(kOfxImageEffectPropProjectSize);
    const std::vector<double> offset = effect.getDoubles(kOfxImageEffectPropProjectOffset);
    // Without both a width and a height, and both offsets, there is nothing to scale by; the value
    // is returned unchanged instead of indexing past the end.
    if (size.size() < 2 || offset.size() < 2)
        return v;
    // The axis of each component, and whether the type is a position.
    std::vector<int> axes;
    // Types not named here, the plain one among them, leave axes empty, so the loop below does
    // nothing and the value passes through as it is.
    if (doubleType == kOfxParamDoubleTypeX || doubleType == kOfxParamDoubleTypeXAbsolute)
        axes = { 0 };
    else if (doubleType == kOfxParamDoubleTypeY || doubleType == kOfxParamDoubleTypeYAbsolute)
        axes = { 1 };
    else if (doubleType == kOfxParamDoubleTypeXY || doubleType == kOfxParamDoubleTypeXYAbsolute)
        axes = { 0, 1 };
    const bool absolute = doubleType == kOfxParamDoubleTypeXAbsolute
        || doubleType == kOfxParamDoubleTypeYAbsolute
        || doubleType == kOfxParamDoubleTypeXYAbsolute;
    // Component i uses project axis axes[i], so a Y type scales its component 0 by the height.
    // With a project of 1920 by 1080 at offset (0, 100), { 0.5, 0.5 } as XY gives { 960, 540 },
    // and as XYAbsolute { 960, 640 }.
    for (size_t i = 0; i < axes.size() && i < v.numbers.size(); ++i) {
        const size_t a = static_cast<size_t>(axes[i]);
        v.numbers[i] = v.numbers[i] * size[a] + (absolute ? offset[a] : 0.0);
    }
    return v;
}

} // namespace

ParamObject::~ParamObject()
{
    unregisterHandle(this);
}

// Without keys this is the stored value. With keys, the first and last ones are held outside their
// range; between keys, doubles are interpolated linearly, and ints and texts keep the earlier
// key's value.
ParamValue
ParamObject::valueAt(double time) const
{
    // Converted on each call and never stored, so the answer follows the project size and offset
    // as they change. The stored value stays normalised until keysChanged clears the flag.
    if (normalisedDefault && keys.empty())
        return canonicalFromNormalised(
            value, props.getString(kOfxParamPropDoubleType), effect.props);
    if (keys.empty())
        return value;
    auto after = keys.upper_bound(time); // first key strictly after time
    // Before the first key its value is held. This test also protects std::prev below, which is
    // undefined on begin().
    if (after == keys.begin())
        return after->second;
    auto before = std::prev(after);
    // Past the last key, after is end() and must not be dereferenced, so this test comes first. A
    // time exactly on a key returns the key's value without any rounding.
    if (after == keys.end() || info.kind != ValueKind::Double || before->first == time)
        return before->second;
    // Map keys are distinct and ascending, so the divisor is above zero. With 2.0 at time 10 and
    // 6.0 at time 20, time 15 gives f = 0.5 and the value 2.0 + 0.5 * 4.0 = 4.0.
    const double f = (time - before->first) / (after->first - before->first);
    ParamValue v = before->second;
    for (size_t i = 0; i < v.numbers.size(); ++i)
        v.numbers[i] += f * (after->second.numbers[i] - before->second.numbers[i]);
    return v;
}

// Steps like valueAt does for texts, but returns a reference into value or keys where valueAt
// returns a copy. That gives callers a string that outlives the call; changing or erasing the key
// it came from ends its validity.
const std::string&
ParamObject::textAt(double time) const
{
    if (keys.empty())
        return value.text;
    auto after = keys.upper_bound(time);
    return after == keys.begin() ? after->second.text : std::prev(after)->second.text;
}

// Gives the slope of the segment containing time, and zero where the curve is held flat. On a key
// before the last one, upper_bound picks the segment to the right. With 0 at 0, 5 at 10 and 25 at
// 20: time 0 gives 0.5, time 10 gives 2, time 20 gives 2 and time 21 gives 0.
std::vector<double>
ParamObject::derivativeAt(double time) const
{
    std::vector<double> d(static_cast<size_t>(info.components), 0.0);
    if (keys.size() < 2)
        return d;
    auto after = keys.upper_bound(time);
    if (after == keys.begin())
        return d;
    if (after == keys.end()) {
        // At the last key the curve is seen from its left; beyond it it is flat.
        if (std::prev(after)->first != time)
            return d;
        // Steps back to the last key, so that the segment measured is the one ending there. At
        // least two keys exist at this point, so a key before it can be found.
        after = std::prev(after);
    }
    auto before = std::prev(after);
    const double dt = after->first - before->first;
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = (after->second.numbers[i] - before->second.numbers[i]) / dt;
    return d;
}

// Integrates by way of valueAt, so held ends and a normalised default count just as they are read.
// With 0 at 0 and 10 at 10, the range 5 to 15 is cut at 10: 0.5 * (5 + 10) * 5 = 37.5 plus 0.5 *
// (10 + 10) * 5 = 50 gives 87.5.
std::vector<double>
ParamObject::integral(double t1, double t2) const
{
    const size_t n = static_cast<size_t>(info.components);
    std::vector<double> sum(n, 0.0);
    // Reversed limits negate the result, as usual for an integral: the pieces are summed from the
    // lower to the higher time and the sign is applied at the end.
    const double sign = t2 < t1 ? -1.0 : 1.0;
    const double a = std::min(t1, t2), b = std::max(t1, t2);
    // The curve is linear between consecutive breakpoints (the keys), so the trapezoid rule over
    // each piece is exact.
    std::vector<double> cuts { a };
    // The map yields keys in ascending order, so cuts is sorted without further work. Keys lying
    // on a or b are skipped because the limits themselves are already cuts.
    for (const auto& key : keys)
        if (key.first > a && key.first < b)
            cuts.push_back(key.first);
    cuts.push_back(b);
    // Equal limits leave a single piece of zero width, which gives a sum of 0.
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const ParamValue v0 = valueAt(cuts[c]), v1 = valueAt(cuts[c + 1]);
        for (size_t i = 0; i < n; ++i)
            sum[i] += 0.5 * (v0.numbers[i] + v1.numbers[i]) * (cuts[c + 1] - cuts[c]);
    }
    for (double& s : sum)
        s *= sign;
    return sum;
}

// To be called after the parameter's value or keys change. Clearing the flag keeps valueAt from
// scaling a value that is no longer the plug-in's default; since it is not set again, removing the
// last key later does not bring the conversion back.
void
ParamObject::keysChanged()
{
    normalisedDefault = false;
    if (props.has(kOfxParamPropIsAnimating))
        props.setInt(kOfxParamPropIsAnimating, keys.empty() ? 0 : 1);
}

// Runs while the enclosing EffectObject is still being constructed, as paramSet is one of its
// members. It may bind the reference to effect_ but must not use members declared after paramSet,
// such as clips and params.
ParamSetObject::ParamSetObject(EffectObject& effect_, const std::string& what, ViolationLog& log)
    : effect(effect_)
    , props("parameter set of " + what, &log)
{
    props.addInt(kOfxPropParamSetNeedsSyncing, { 0 });
    props.addString(kOfxPluginPropParamPageOrder, {}, PS::Variable);
    registerHandle(this, HandleKind::ParamSet);
}

ParamSetObject::~ParamSetObject()
{
    unregisterHandle(this);
}

// ---- clips

ClipObject::ClipObject(EffectObject& effect_, const std::string& name_)
    : effect(effect_)
    , name(name_)
    , props("clip " + name_ + " (descriptor)", &effect_.log)
{
    defineClipDescriptorProps(props, name);
    registerHandle(this, HandleKind::Clip);
}

ClipObject::ClipObject(EffectObject& effect_, const ClipObject& descriptor)
    : effect(effect_)
    , name(descriptor.name)
    , props("clip " + descriptor.name, &effect_.log)
{
    defineClipInstanceProps(props, descriptor.props);
    // The output has no source that could be connected later, so it counts as connected from the
    // start. Other clips keep the 0 from defineClipInstanceProps.
    if (isOutput())
        props.setInt(kOfxImageClipPropConnected, 1);
    registerHandle(this, HandleKind::Clip);
}

ClipObject::~ClipObject()
{
    unregisterHandle(this);
}

// ---- effects

EffectObject::EffectObject(Plugin& plugin_, HostState& host_, ViolationLog& log_,
    const std::string& what, InstanceState* instance_)
    : plugin(plugin_)
    , host(host_)
    , log(log_)
    , instance(instance_)
    , props(describeEffect(plugin_, what), &log_)
    , paramSet(*this, describeEffect(plugin_, what), log_)
{
    // An instance gets no properties here: its set starts out empty, and whoever creates it has to
    // define them.
    if (!instance)
        defineEffectDescriptorProps(props, plugin.identifier(), plugin.bundlePath());
    registerHandle(this, HandleKind::Effect);
}

EffectObject::~EffectObject()
{
    // Runs before the members are destroyed, so the effect's handle goes first. The parameters,
    // clips and parameter set then unregister their own handles.
    unregisterHandle(this);
}

// Exact match on the name, nullptr if there is none. The clip stays owned by clips, so the pointer
// must not be deleted or kept beyond the effect.
ClipObject*
EffectObject::findClip(const std::string& name)
{
    for (auto& c : clips)
        if (c->name == name)
            return c.get();
    return nullptr;
}

// Works like findClip: nullptr for an unknown name, and the parameter remains owned by params.
ParamObject*
EffectObject::findParam(const std::string& name)
{
    for (auto& p : params)
        if (p->name == name)
            return p.get();
    return nullptr;
}

// ---- images

FetchedImage::FetchedImage(ClipObject& clip_, Image view_, ViolationLog& log)
    : clip(clip_)
    , view(std::move(view_))
    , props("image of clip " + clip_.name, &log)
{
    registerHandle(this, HandleKind::Image);
    // The plug-in receives the property set as its image handle, not this object, so the set needs
    // a pointer back to the FetchedImage it belongs to.
    props.setOwner(this);
}

FetchedImage::~FetchedImage()
{
    unregisterHandle(this);
}

namespace {

// Keeps the order of first appearance, so the list reads in the order the checks were made.
void
addOnce(std::vector<std::string>& list, const std::string& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

} // namespace

// Collects features from the strongest evidence to the weakest: refusals recorded while
// describing, then what the properties show, then the suites it failed to get. The result may be
// empty, and with a null descriptor the suites alone are considered.
std::vector<std::string>
askedFeatures(const Plugin& plugin, const EffectObject* descriptor)
{
    std::vector<std::string> features;
    if (descriptor) {
        for (const auto& f : descriptor->refusedFeatures)
            addOnce(features, f);
        const PS& p = descriptor->props;
        // Temporal access can be asked for on the effect or on any one clip; either way it is
        // reported once.
        bool temporal = p.getInt(kOfxImageEffectPropTemporalClipAccess) != 0;
        for (const auto& c : descriptor->clips)
            temporal = temporal || c->props.getInt(kOfxImageEffectPropTemporalClipAccess) != 0;
        if (temporal)
            addOnce(features, "temporal clip access");
        // Both pointers start as nullptr in the descriptor, so a non-null one means the plug-in
        // set it.
        if (p.getPointer(kOfxImageEffectPluginPropOverlayInteractV1)
            || p.getPointer(kOfxImageEffectPluginPropOverlayInteractV2))
            addOnce(features, "overlay interacts");
        for (const auto& param : descriptor->params)
            if (param->props.getPointer(kOfxParamPropInteractV1))
                addOnce(features, "custom parameter interacts");
    }
    // A missing parametric suite names nothing: Support libraries ask for it, as for every
    // optional suite, on load, whatever their plug-in needs. A parametric parameter it defined
    // is named above.
    for (const auto& suite : plugin.hostState().missingSuites) {
        // rfind with position 0 tests for a prefix, so a suite name with something appended, such
        // as a version, matches too. A missing suite is a weak hint and is used only if nothing
        // else was found, which also keeps it from being added beside a more precise name.
        if (suite.rfind(kOfxInteractSuite, 0) == 0 && features.empty())
            addOnce(features, "interacts");
    }
    return features;
}

void
throwActionError(
    const char* action, OfxStatus status, Plugin& plugin, const EffectObject* descriptor)
{
    // The feature list is gathered for this one status; any other goes straight to ActionError
    // with the status itself. Both paths throw, as [[noreturn]] in the declaration promises.
    if (status == kOfxStatErrMissingHostFeature)
        throw MissingHostFeatureError(
            action, plugin.identifier(), askedFeatures(plugin, descriptor));
    throw ActionError(action, status, plugin.identifier());
}

} // namespace nerivo::host::detail
