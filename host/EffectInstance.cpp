// SPDX-License-Identifier: BSD-3-Clause
#include "EffectInstance.h"

#include "InstanceState.h"
#include "Suites.h"
#include "ofxGPURender.h"
#include "ofxMessage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace nerivo::host {

using detail::ClipObject;
using detail::EffectObject;
using detail::InstanceState;
using detail::ParamObject;
using detail::ParamValue;

namespace {

// Drives one plug-in instance from the host's side: it creates it, feeds it parameters and clip
// images, sends it the OpenFX actions and destroys it. Setters store a value and may then announce
// it as a user edit; render settles the clip preferences, opens a sequence if none is open, and
// asks for the region of definition, identity and regions of interest before the render action
// itself. All of this shares one InstanceState. Its actionMutex serialises actions, its mutex
// guards clip and preference data; where both are held actionMutex comes first, and mutex is
// released before the plug-in is called.
bool
isDone(OfxStatus status)
{
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// Shared edges count as inside: a window of 0 to 10 fits bounds of 0 to 10, one of 0 to 11 does
// not.
bool
inside(const OfxRectI& inner, const OfxRectI& outer)
{
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2
        && inner.y2 <= outer.y2;
}

// Looks the parameter up and accepts it if its type matches one of the listed ones by text, not by
// pointer. The call argument only names the public method in the error. The parameter comes back
// mutable even from a const state, so both getters and setters go through here.
ParamObject&
typed(const InstanceState& st, const std::string& name, std::initializer_list<const char*> types,
    const char* call)
{
    ParamObject& p = st.param(name);
    for (const char* t : types)
        if (p.info.type == std::string(t))
            return p;
    throw HostError(std::string(call) + "(" + name + "): parameter is a " + p.info.type);
}

// Tells the plug-in that the caller changed a parameter or a clip, as a user edit, the way hosts
// do: instance changed inside a begin/end pair. What the plug-in answers changes nothing here.
void
announceChange(InstanceState& st, const char* type, const std::string& name, double time)
{
    // Held over all three calls, so that no other action can slip between the begin and the end.
    std::lock_guard<std::mutex> action(st.actionMutex);
    // Begin and end are told only why something changed; which object changed, and when, goes to
    // the middle call in inArgs.
    PropertySet reason("instance changed reason", &st.log);
    reason.addString(kOfxPropChangeReason, { kOfxChangeUserEdited });
    reason.setReadOnly(true);
    PropertySet inArgs("instance changed arguments", &st.log);
    inArgs.addString(kOfxPropType, { type });
    inArgs.addString(kOfxPropName, { name });
    inArgs.addString(kOfxPropChangeReason, { kOfxChangeUserEdited });
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { 1.0, 1.0 });
    inArgs.setReadOnly(true);
    st.time = time;
    st.call(kOfxActionBeginInstanceChanged, reason.handle(), nullptr);
    st.call(kOfxActionInstanceChanged, inArgs.handle(), nullptr);
    st.call(kOfxActionEndInstanceChanged, reason.handle(), nullptr);
}

// A parameter the plug-in named as one its clip preferences depend on.
bool
isPreferencesSlave(const InstanceState& st, const std::string& name)
{
    // Names are compared exactly, and an empty list means that no parameter affects the
    // preferences.
    const std::vector<std::string> slaves
        = st.effect->props.getStrings(kOfxImageEffectPropClipPreferencesSlaveParam);
    return std::find(slaves.begin(), slaves.end(), name) != slaves.end();
}

// Stale preferences are dropped before the announcement, so the plug-in does not see the old
// settlement while it handles the change. They are only marked invalid here; the action that
// settles them anew runs at the next settlePreferences. The inner lock must end before
// announceChange takes the action mutex, or the lock order would be reversed.
void
paramChanged(InstanceState& st, const ParamObject& p, double time)
{
    if (isPreferencesSlave(st, p.name)) {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.invalidatePreferences();
        st.refreshClips();
    }
    announceChange(st, kOfxTypeParameter, p.name, time);
}

// A constant replaces the whole animation: every key is dropped along with the old value.
void
setConstant(ParamObject& p, ParamValue v)
{
    {
        // Released before paramChanged. The mutex is not recursive, so a plug-in that reads this
        // parameter back while handling the change could otherwise block on its own thread.
        std::lock_guard<std::mutex> lock(p.mutex);
        p.value = std::move(v);
        p.keys.clear();
        p.keysChanged();
    }
    // A constant belongs to no particular time, so the change is announced at time 0, while setKey
    // announces the time of its key.
    paramChanged(*p.effect.instance, p, 0);
}

void
setKey(ParamObject& p, double t, ParamValue v)
{
    // A NaN equals no time and has no place in an ordering by time, so it is turned away before it
    // can become a key.
    if (!std::isfinite(t))
        throw HostError("key time of parameter " + p.name + " is not finite");
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // A key already at exactly this time is overwritten. Other keys and the constant in
        // p.value stay as they are.
        p.keys[t] = std::move(v);
        p.keysChanged();
    }
    paramChanged(*p.effect.instance, p, t);
}

ParamValue
numbers(std::vector<double> n)
{
    ParamValue v;
    v.numbers = std::move(n);
    return v;
}

// Hands back a copy taken under the lock, so the caller can read it while another thread sets the
// parameter.
ParamValue
valueOf(const ParamObject& p, double t)
{
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.valueAt(t);
}

} // namespace

// The clips are built and refreshed before the create action, since the plug-in may already look
// at them there. If the action fails the constructor throws, so the destructor does not run and no
// destroy action is sent for an instance that was never created; the state itself is still freed.
EffectInstance::EffectInstance(Plugin& plugin, const std::string& context)
    : _state(std::make_unique<InstanceState>(plugin, context))
{
    detail::EffectObject& descriptor = plugin.contextDescriptor(context);
    detail::buildInstance(*_state, descriptor);
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->refreshClips();
    }
    std::lock_guard<std::mutex> action(_state->actionMutex);
    const OfxStatus status = _state->call(kOfxActionCreateInstance, nullptr, nullptr);
    if (!isDone(status))
        detail::throwActionError(kOfxActionCreateInstance, status, plugin, &descriptor);
}

EffectInstance::~EffectInstance()
{
    // An open sequence is ended before the instance goes away. This has to come before the lock
    // below, because endSequenceRender takes the same mutex itself.
    if (_state->sequenceOpen)
        endSequenceRender();
    std::lock_guard<std::mutex> action(_state->actionMutex);
    const OfxStatus status = _state->call(kOfxActionDestroyInstance, nullptr, nullptr);
    // A failure is only logged, since a destructor must not throw.
    if (!isDone(status))
        detail::report(&_state->log,
            std::string(kOfxActionDestroyInstance) + " failed with " + statusName(status));
}

Plugin&
EffectInstance::plugin() const
{
    return _state->plugin;
}

const std::string&
EffectInstance::context() const
{
    return _state->context;
}

const PropertySet&
EffectInstance::properties() const
{
    return _state->effect->props;
}

// ---- parameters

bool
EffectInstance::hasParam(const std::string& name) const
{
    // The way to test for a parameter by name without an exception.
    return _state->effect->findParam(name) != nullptr;
}

std::string
EffectInstance::paramType(const std::string& name) const
{
    return _state->param(name).info.type;
}

const PropertySet&
EffectInstance::paramProperties(const std::string& name) const
{
    return _state->param(name).props;
}

void
EffectInstance::setDouble(const std::string& name, double v)
{
    setConstant(typed(*_state, name, { kOfxParamTypeDouble }, "setDouble"), numbers({ v }));
}

void
EffectInstance::setDoubleAtTime(const std::string& name, double t, double v)
{
    setKey(typed(*_state, name, { kOfxParamTypeDouble }, "setDoubleAtTime"), t, numbers({ v }));
}

// Numeric parameters of every type are kept as doubles, so a bool becomes 1 or 0 and getBool
// treats any nonzero value as true.
void
EffectInstance::setBool(const std::string& name, bool v)
{
    setConstant(
        typed(*_state, name, { kOfxParamTypeBoolean }, "setBool"), numbers({ v ? 1.0 : 0.0 }));
}

void
EffectInstance::setInt(const std::string& name, int v)
{
    ParamObject& p = typed(*_state, name, { kOfxParamTypeInteger, kOfxParamTypeChoice }, "setInt");
    // A choice is an index into the plug-in's options, so with 3 options 0 to 2 pass and 3 throws.
    // Plain integers get no range check here.
    if (p.info.type == std::string(kOfxParamTypeChoice)) {
        const int options = p.props.dimension("OfxParamPropChoiceOption");
        if (v < 0 || v >= options)
            throw HostError("setInt(" + name + "): choice " + std::to_string(v) + " of "
                + std::to_string(options) + " options");
    }
    setConstant(p, numbers({ static_cast<double>(v) }));
}

// The components are stored in the order r, g, b, a, which getRGBA relies on when it reads them
// back by index.
void
EffectInstance::setRGBA(const std::string& name, double r, double g, double b, double a)
{
    setConstant(typed(*_state, name, { kOfxParamTypeRGBA }, "setRGBA"), numbers({ r, g, b, a }));
}

void
EffectInstance::setRGBAAtTime(
    const std::string& name, double t, double r, double g, double b, double a)
{
    setKey(
        typed(*_state, name, { kOfxParamTypeRGBA }, "setRGBAAtTime"), t, numbers({ r, g, b, a }));
}

void
EffectInstance::setString(const std::string& name, const std::string& v)
{
    ParamValue value;
    value.text = v;
    // One zero goes beside the text so that the numbers list is not empty for a string value
    // either.
    value.numbers.assign(1, 0.0);
    setConstant(
        typed(*_state, name, { kOfxParamTypeString, kOfxParamTypeCustom }, "setString"), value);
}

double
EffectInstance::getDouble(const std::string& name, double t) const
{
    return valueOf(typed(*_state, name, { kOfxParamTypeDouble }, "getDouble"), t).numbers[0];
}

bool
EffectInstance::getBool(const std::string& name, double t) const
{
    return valueOf(typed(*_state, name, { kOfxParamTypeBoolean }, "getBool"), t).numbers[0] != 0;
}

int
EffectInstance::getInt(const std::string& name, double t) const
{
    const ParamObject& p
        = typed(*_state, name, { kOfxParamTypeInteger, kOfxParamTypeChoice }, "getInt");
    // Rounds to the nearest integer instead of cutting off: 2.6 gives 3, and a half goes away from
    // zero, so -2.5 gives -3.
    return static_cast<int>(std::lround(valueOf(p, t).numbers[0]));
}

std::array<double, 4>
EffectInstance::getRGBA(const std::string& name, double t) const
{
    const ParamValue v = valueOf(typed(*_state, name, { kOfxParamTypeRGBA }, "getRGBA"), t);
    return { v.numbers[0], v.numbers[1], v.numbers[2], v.numbers[3] };
}

std::string
EffectInstance::getString(const std::string& name, double t) const
{
    const ParamObject& p
        = typed(*_state, name, { kOfxParamTypeString, kOfxParamTypeCustom }, "getString");
    // Text has its own lookup, textAt, so valueOf cannot be used and the lock is taken here.
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.textAt(t);
}

// ---- clips

void
EffectInstance::connectClip(const std::string& clip, std::shared_ptr<Image> frame)
{
    ClipObject& c = _state->clip(clip);
    // The output image belongs to a single render call, so it cannot be attached like an input
    // frame.
    if (c.isOutput())
        throw HostError("connectClip(" + clip + "): the output image is handed to render()");
    if (!frame)
        throw HostError("connectClip(" + clip + "): no frame (use disconnectClip)");
    {
        // The new frame and the dropped preferences appear together under one lock, so no reader
        // sees the new frame with a settlement made for the old one. The clip shares ownership of
        // the frame, which keeps it alive until it is replaced or disconnected.
        std::lock_guard<std::mutex> lock(_state->mutex);
        c.frame = std::move(frame);
        _state->invalidatePreferences();
        _state->refreshClips();
    }
    // Sent after the inner lock has ended, because the announcement takes the action mutex and
    // calls the plug-in.
    announceChange(*_state, kOfxTypeClip, clip, 0);
}

void
EffectInstance::disconnectClip(const std::string& clip)
{
    ClipObject& c = _state->clip(clip);
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        // Gives up this clip's share of the frame. The preferences are dropped as well, since a
        // clip without a frame is settled as having no depth and no components.
        c.frame.reset();
        _state->invalidatePreferences();
        _state->refreshClips();
    }
    announceChange(*_state, kOfxTypeClip, clip, 0);
}

void
EffectInstance::setClipPremultiplication(const std::string& clip, const std::string& premult)
{
    ClipObject& c = _state->clip(clip);
    // Checked before anything is stored, so a rejected state leaves the clip as it was.
    if (premult != kOfxImageOpaque && premult != kOfxImagePreMultiplied
        && premult != kOfxImageUnPreMultiplied)
        throw HostError("setClipPremultiplication(" + clip + "): unknown state " + premult);
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Unlike connecting a frame, an override is not announced to the plug-in as a change; dropping
    // the preferences makes the next action that needs them ask again.
    c.premultOverride = premult;
    _state->invalidatePreferences();
    _state->refreshClips();
}

void
EffectInstance::setClipFormat(
    const std::string& clip, const std::string& depth, const std::string& components)
{
    ClipObject& c = _state->clip(clip);
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Both strings are stored as given, without a check against the formats this host knows.
    c.depthOverride = depth;
    c.componentsOverride = components;
    _state->invalidatePreferences();
    _state->refreshClips();
}

void
EffectInstance::setClipRegionOfDefinition(const std::string& clip, const OfxRectD& rod)
{
    ClipObject& c = _state->clip(clip);
    // Written as a negated test so that a NaN edge fails too. Equal edges pass and give an empty
    // region.
    if (!(rod.x1 <= rod.x2 && rod.y1 <= rod.y2))
        throw HostError("setClipRegionOfDefinition(" + clip + "): x2 < x1 or y2 < y1");
    std::lock_guard<std::mutex> lock(_state->mutex);
    // The preferences stay valid, since a region has no part in a clip's format. With an override
    // set, defaultRegionOfDefinition counts the clip even when it has no frame.
    c.hasRodOverride = true;
    c.rodOverride = rod;
}

void
EffectInstance::clearClipRegionOfDefinition(const std::string& clip)
{
    ClipObject& c = _state->clip(clip);
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Only the flag is cleared; the rectangle left in rodOverride means nothing while the flag is
    // off.
    c.hasRodOverride = false;
}

const PropertySet&
EffectInstance::clipProperties(const std::string& clip) const
{
    return _state->clip(clip).props;
}

// Lists the clips in the order the effect holds them, the output clip included.
std::vector<std::string>
EffectInstance::clipNames() const
{
    std::vector<std::string> names;
    for (const auto& c : _state->effect->clips)
        names.push_back(c->name);
    return names;
}

// ---- actions

namespace {

// Regions are passed in one property per clip, so for a clip named Source this gives
// OfxImageClipPropRoI_Source.
std::string
roiName(const std::string& clip)
{
    return "OfxImageClipPropRoI_" + clip;
}

// Runs the regions-of-interest action; the caller holds the action mutex.
OfxStatus
askRegions(InstanceState& st, double time, OfxPointD scale, const OfxRectD& region,
    std::map<std::string, OfxRectD>& rois)
{
    PropertySet inArgs("regions of interest arguments", &st.log);
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { scale.x, scale.y });
    inArgs.addDouble(
        kOfxImageEffectPropRegionOfInterest, { region.x1, region.y1, region.x2, region.y2 });
    inArgs.setReadOnly(true);
    PropertySet outArgs("regions of interest results", &st.log);
    // Each input starts out with the requested region itself. A plug-in that replies default, or
    // that sets only some clips, therefore asks for exactly that region on the others.
    for (const auto& c : st.effect->clips)
        if (!c->isOutput())
            outArgs.addDouble(roiName(c->name), { region.x1, region.y1, region.x2, region.y2 });

    st.time = time;
    {
        // The scale and the clip properties that refreshClips updates change together, before the
        // plug-in can read either.
        std::lock_guard<std::mutex> lock(st.mutex);
        st.renderScale = scale;
        st.refreshClips();
    }
    const OfxStatus status
        = st.call(kOfxImageEffectActionGetRegionsOfInterest, inArgs.handle(), outArgs.handle());
    // Filled whatever the status is, so the caller has to check the status before using the
    // regions. Entries from an earlier call are removed first.
    rois.clear();
    for (const auto& c : st.effect->clips)
        if (!c->isOutput()) {
            const std::vector<double> r = outArgs.getDoubles(roiName(c->name));
            rois[c->name] = { r[0], r[1], r[2], r[3] };
        }
    return status;
}

// Both axes must be above zero, since renderFrame divides the window by the scale. A NaN fails the
// comparisons, and infinity is caught by isfinite.
void
checkScale(OfxPointD scale)
{
    if (!(scale.x > 0 && scale.y > 0 && std::isfinite(scale.x) && std::isfinite(scale.y)))
        throw HostError("render scale must be positive");
}

// Only reversed edges are refused; a window with x1 equal to x2 is empty and passes.
void
checkWindow(const OfxRectI& window)
{
    if (window.x2 < window.x1 || window.y2 < window.y1)
        throw HostError("render window with x2 < x1 or y2 < y1");
}

// Ordered from deepest to shallowest. negotiateDepth takes the first match, so the order is the
// preference and not just a list.
const char* const kHostDepths[] = { kOfxBitDepthFloat, kOfxBitDepthShort, kOfxBitDepthByte };
// The fallback order for components: a plug-in clip that takes only Alpha and RGB gets Alpha when
// the wanted layout is not possible.
const char* const kHostComponents[]
    = { kOfxImageComponentRGBA, kOfxImageComponentAlpha, kOfxImageComponentRGB };

bool
contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Gives "none" for an empty list so that the error messages still read as sentences.
std::string
joined(const std::vector<std::string>& list)
{
    std::string text;
    for (const auto& item : list)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

// The depth clip is handed at: the one asked for when the plug-in and this host both have it,
// otherwise the deepest one they both have.
std::string
negotiateDepth(const InstanceState& st, const ClipObject& c, const std::string& wanted)
{
    const std::vector<std::string> supported
        = st.effect->props.getStrings(kOfxImageEffectPropSupportedPixelDepths);
    const bool hostHas = std::any_of(
        std::begin(kHostDepths), std::end(kHostDepths), [&](const char* d) { return wanted == d; });
    // An empty list from the plug-in is taken as no restriction, so any depth the host has is then
    // granted.
    if (hostHas && (supported.empty() || contains(supported, wanted)))
        return wanted;
    // Reached when the wanted depth is not possible. Asked for byte, a plug-in that lists short
    // and float gets float, since that comes first in kHostDepths.
    for (const char* d : kHostDepths)
        if (contains(supported, d))
            return d;
    throw HostError("plug-in " + st.plugin.identifier() + " supports the pixel depths "
        + joined(supported) + " only, clip " + c.name + " asks for " + wanted
        + "; this host gives 8-bit, 16-bit and float images");
}

std::string
negotiateComponents(const InstanceState& st, const ClipObject& c, const std::string& wanted)
{
    // Works like negotiateDepth, except that the list comes from the clip: components are declared
    // per clip, depths for the whole effect.
    const std::vector<std::string> supported
        = c.props.getStrings(kOfxImageEffectPropSupportedComponents);
    const bool hostHas = std::any_of(std::begin(kHostComponents), std::end(kHostComponents),
        [&](const char* k) { return wanted == k; });
    if (hostHas && (supported.empty() || contains(supported, wanted)))
        return wanted;
    for (const char* k : kHostComponents)
        if (contains(supported, k))
            return k;
    throw HostError("clip " + c.name + " of plug-in " + st.plugin.identifier()
        + " supports the components " + joined(supported) + " only, it asks for " + wanted
        + "; this host has RGBA, RGB and Alpha images");
}

// Depth and components in one string, used to compare formats at a glance. No image gives an empty
// string, which matches no real format.
std::string
formatOf(const Image* image)
{
    return image
        ? std::string(depthString(image->depth())) + "/" + componentsString(image->components())
        : std::string();
}

// The image whose format the Output clip gets by default: the caller's output image, else the
// Source frame, else the first connected input's.
const Image*
outputLike(const InstanceState& st)
{
    if (st.output)
        return st.output;
    const ClipObject* source = st.effect->findClip(kOfxImageEffectSimpleSourceClipName);
    if (source && source->frame)
        return source->frame.get();
    for (const auto& c : st.effect->clips)
        if (c->frame)
            return c->frame.get();
    return nullptr;
}

// Runs get clip preferences when what it depends on changed, and settles every clip's format.
// Caller holds the action mutex; st.output is the caller's output image (or nullptr).
OfxStatus
settlePreferences(InstanceState& st)
{
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        // Valid preferences are reused only while the output's format is the same. Rendering to a
        // byte image after a float one therefore asks the plug-in again, even though no clip has
        // changed.
        if (st.prefsValid && st.prefsOutputFormat == formatOf(outputLike(st)))
            return kOfxStatOK;
        st.invalidatePreferences();
        st.refreshClips();
    }
    EffectObject& e = *st.effect;
    const Image* outputImage = outputLike(st);
    // Tells whether the plug-in accepts clips of different depths. If it does not, every connected
    // input is offered the depth of the output image instead of its own.
    const bool mixedDepths = e.props.getInt(kOfxImageEffectPropSupportsMultipleClipDepths) != 0;
    const double par = e.props.getDouble(kOfxImageEffectPropProjectPixelAspectRatio);

    PropertySet out("clip preferences results", &st.log);
    for (const auto& c : e.clips) {
        const Image* image = c->isOutput() ? outputImage : c->frame.get();
        std::string depth = kOfxBitDepthNone, components = kOfxImageComponentNone;
        if (image) {
            // With a float output and a byte Source, a plug-in without mixed depths is offered
            // float for Source. outputImage is not null here: an input only gets this far with a
            // frame, and outputLike falls back to any connected frame. Components are taken from
            // the clip's own image in either case.
            depth = depthString((mixedDepths || c->isOutput() ? image : outputImage)->depth());
            components = componentsString(image->components());
        }
        out.addString("OfxImageClipPropDepth_" + c->name, { depth });
        out.addString("OfxImageClipPropComponents_" + c->name, { components });
        out.addDouble("OfxImageClipPropPAR_" + c->name, { par });
    }
    out.addDouble(
        kOfxImageEffectPropFrameRate, { e.props.getDouble(kOfxImageEffectPropFrameRate) });
    out.addString(kOfxImageClipPropFieldOrder, { kOfxImageFieldNone });
    {
        // Taken just for this read; holding it to the end would keep it locked during the plug-in
        // call below.
        std::lock_guard<std::mutex> lock(st.mutex);
        out.addString(
            kOfxImageEffectPropPreMultiplication, { st.defaultOutputPremultiplication() });
    }
    out.addInt(kOfxImageClipPropContinuousSamples, { 0 });
    out.addInt(kOfxImageEffectFrameVarying, { 0 });

    const OfxStatus status
        = st.call(kOfxImageEffectActionGetClipPreferences, nullptr, out.handle());
    // The plug-in's failure goes back to the caller before anything from this round is stored.
    if (status != kOfxStatOK && status != kOfxStatReplyDefault)
        return status;

    // Collected in a local first. The negotiation below can throw, and the state must not be left
    // holding half a settlement.
    ClipPreferences prefs;
    // When this is true the plug-in's answers for depth and components are kept without
    // negotiation, and renderFrame makes no scratch image either.
    const bool careless = st.careless();
    for (const auto& c : e.clips) {
        ClipPreferences::Clip clip;
        clip.depth = out.getString("OfxImageClipPropDepth_" + c->name);
        clip.components = out.getString("OfxImageClipPropComponents_" + c->name);
        clip.pixelAspect = out.getDouble("OfxImageClipPropPAR_" + c->name);
        // The output counts as connected even without an image. Its depth may then start as none,
        // which negotiateDepth turns into the deepest one both sides have.
        const bool connected = c->isOutput() || c->frame;
        if (!connected) {
            // Whatever the plug-in answered for a clip without a frame is overwritten, since there
            // is no image to give a format to.
            clip.depth = kOfxBitDepthNone;
            clip.components = kOfxImageComponentNone;
        } else if (!careless) {
            clip.depth = negotiateDepth(st, *c, clip.depth);
            clip.components = negotiateComponents(st, *c, clip.components);
        }
        // The negated test also catches NaN. A bad ratio is logged and replaced by the project's,
        // so one wrong answer does not fail the whole action.
        if (!(clip.pixelAspect > 0 && std::isfinite(clip.pixelAspect))) {
            detail::report(&st.log,
                std::string(kOfxImageEffectActionGetClipPreferences) + ": pixel aspect ratio of "
                    + c->name + " is not positive");
            clip.pixelAspect = par;
        }
        prefs.clips[c->name] = clip;
    }
    prefs.frameRate = out.getDouble(kOfxImageEffectPropFrameRate);
    prefs.fieldOrder = out.getString(kOfxImageClipPropFieldOrder);
    prefs.premultiplication = out.getString(kOfxImageEffectPropPreMultiplication);
    const std::string premults[]
        = { kOfxImageOpaque, kOfxImagePreMultiplied, kOfxImageUnPreMultiplied };
    // An unknown state is logged and replaced by the default that was offered to the plug-in, so
    // the settled value is one of the three valid ones or that default.
    if (std::find(std::begin(premults), std::end(premults), prefs.premultiplication)
        == std::end(premults)) {
        detail::report(&st.log,
            std::string(kOfxImageEffectActionGetClipPreferences)
                + ": unknown output premultiplication " + prefs.premultiplication);
        std::lock_guard<std::mutex> lock(st.mutex);
        prefs.premultiplication = st.defaultOutputPremultiplication();
    }
    prefs.continuousSamples = out.getInt(kOfxImageClipPropContinuousSamples) != 0;
    prefs.frameVarying = out.getInt(kOfxImageEffectFrameVarying) != 0;

    // The results go out under one lock: first a copy to each clip, then the whole set is moved
    // into st.prefs, so the loop has to come before the move.
    std::lock_guard<std::mutex> lock(st.mutex);
    for (auto& c : e.clips) {
        c->prefs = prefs.clips[c->name];
        c->hasPrefs = true;
        // Anything converted under the previous settlement may have the wrong format now and has
        // to be made again.
        c->converted.reset();
    }
    st.prefs = std::move(prefs);
    st.prefsValid = true;
    // The key the early return at the top compares with. It is taken from the same image the
    // defaults were built from.
    st.prefsOutputFormat = formatOf(outputImage);
    st.refreshClips();
    return status;
}

// The smallest rectangle around both: (0, 0, 10, 10) with (5, -5, 20, 8) gives (0, -5, 20, 10).
OfxRectD
unite(const OfxRectD& a, const OfxRectD& b)
{
    return { std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2),
        std::max(a.y2, b.y2) };
}

// What the host answers for the output's region when the plug-in replies default: the Source
// clip's region in the filter context, otherwise the union of the connected inputs' regions (the
// project's extent when none is connected).
OfxRectD
defaultRegionOfDefinition(InstanceState& st)
{
    std::lock_guard<std::mutex> lock(st.mutex);
    // A filter's region follows Source even when nothing is connected to it. In the other contexts
    // Source decides only if it has a frame; otherwise the union below applies.
    if (const ClipObject* source = st.effect->findClip(kOfxImageEffectSimpleSourceClipName))
        if (st.context == kOfxImageEffectContextFilter || source->frame)
            return st.clipRegionOfDefinition(*source);
    // Starts empty and not as a zero rectangle, which would pull the origin into every union.
    std::optional<OfxRectD> all;
    for (const auto& c : st.effect->clips)
        if (!c->isOutput() && (c->frame || c->hasRodOverride)) {
            const OfxRectD r = st.clipRegionOfDefinition(*c);
            all = all ? unite(*all, r) : r;
        }
    if (all)
        return *all;
    // The project's extent is stored as its top right corner, not as a size, so it can be used
    // directly as x2 and y2.
    const std::vector<double> offset
        = st.effect->props.getDoubles(kOfxImageEffectPropProjectOffset);
    const std::vector<double> extent
        = st.effect->props.getDoubles(kOfxImageEffectPropProjectExtent);
    return { offset[0], offset[1], extent[0], extent[1] };
}

// Caller holds the action mutex. replied: whether the plug-in gave a region of its own.
OfxStatus
askRegionOfDefinition(InstanceState& st, double time, OfxPointD scale, OfxRectD& rod)
{
    // Worked out before the call because it serves twice: as the value the plug-in finds in the
    // results, and as the answer when it replies default or gives an unusable region.
    const OfxRectD fallback = defaultRegionOfDefinition(st);
    PropertySet inArgs("region of definition arguments", &st.log);
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { scale.x, scale.y });
    inArgs.setReadOnly(true);
    PropertySet outArgs("region of definition results", &st.log);
    outArgs.addDouble(kOfxImageEffectPropRegionOfDefinition,
        { fallback.x1, fallback.y1, fallback.x2, fallback.y2 });
    st.time = time;
    st.renderScale = scale;
    const OfxStatus status
        = st.call(kOfxImageEffectActionGetRegionOfDefinition, inArgs.handle(), outArgs.handle());
    rod = fallback;
    if (status == kOfxStatOK) {
        const std::vector<double> r = outArgs.getDoubles(kOfxImageEffectPropRegionOfDefinition);
        // Equal edges are accepted as an empty region. A NaN fails the comparison and leads to the
        // fallback, and the status stays kOfxStatOK even then.
        if (r[0] <= r[2] && r[1] <= r[3])
            rod = { r[0], r[1], r[2], r[3] };
        else
            detail::report(&st.log,
                std::string(kOfxImageEffectActionGetRegionOfDefinition)
                    + ": a region with x2 < x1 or y2 < y1 (the host's default is used)");
    }
    return status;
}

// Caller holds the action mutex.
OfxStatus
askIdentity(InstanceState& st, double time, const OfxRectI& window, OfxPointD scale,
    std::string& clip, double& identityTime)
{
    PropertySet inArgs("is identity arguments", &st.log);
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addString(kOfxImageEffectPropFieldToRender, { kOfxImageFieldNone });
    inArgs.addInt(kOfxImageEffectPropRenderWindow, { window.x1, window.y1, window.x2, window.y2 });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { scale.x, scale.y });
    inArgs.setReadOnly(true);
    PropertySet outArgs("is identity results", &st.log);
    // The name starts empty, so a plug-in that replies OK without naming a clip can be told apart
    // from one that names a source.
    outArgs.addString(kOfxPropName, { "" });
    outArgs.addDouble(kOfxPropTime, { time });
    st.time = time;
    st.renderScale = scale;
    const OfxStatus status
        = st.call(kOfxImageEffectActionIsIdentity, inArgs.handle(), outArgs.handle());
    // The results are read only on kOfxStatOK. With any other status the clip is empty and the
    // time is the one asked for.
    clip = status == kOfxStatOK ? outArgs.getString(kOfxPropName) : std::string();
    identityTime = status == kOfxStatOK ? outArgs.getDouble(kOfxPropTime) : time;
    return status;
}

// Caller holds the action mutex.
OfxStatus
sendSequence(InstanceState& st, const char* action)
{
    PropertySet inArgs("sequence render arguments", &st.log);
    // Range, step and scale come from the state and not from arguments, so the end action repeats
    // exactly what the begin action announced.
    inArgs.addDouble(kOfxImageEffectPropFrameRange, { st.sequenceRange.min, st.sequenceRange.max });
    inArgs.addDouble(kOfxImageEffectPropFrameStep, { st.sequenceStep });
    inArgs.addInt(kOfxPropIsInteractive, { 0 });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { st.sequenceScale.x, st.sequenceScale.y });
    inArgs.addInt(kOfxImageEffectPropSequentialRenderStatus, { 0 });
    inArgs.addInt(kOfxImageEffectPropInteractiveRenderStatus, { 0 });
    detail::addCpuOnlyRenderArgs(inArgs);
    inArgs.setReadOnly(true);
    return st.call(action, inArgs.handle(), nullptr);
}

OfxStatus
openSequence(InstanceState& st, double first, double last, double step, OfxPointD scale)
{
    // Stored before the call because sendSequence reads them from the state.
    st.sequenceRange = { first, last };
    st.sequenceStep = step;
    st.sequenceScale = scale;
    const OfxStatus status = sendSequence(st, kOfxImageEffectActionBeginSequenceRender);
    // A sequence the plug-in refused does not count as open, so no end action follows it.
    st.sequenceOpen = isDone(status);
    return status;
}

OfxStatus
closeSequence(InstanceState& st)
{
    // Cleared before the call, so an end action that fails is not sent a second time by a later
    // render or the destructor.
    st.sequenceOpen = false;
    return sendSequence(st, kOfxImageEffectActionEndSequenceRender);
}

// The pass-through of an identity: clip's frame into the caller's output over window.
bool
passThrough(InstanceState& st, const std::string& clip, const OfxRectI& window, Image* output)
{
    // An unknown name or the output itself cannot be passed through. Returning false makes
    // renderFrame go on to a normal render instead of failing.
    ClipObject* c = st.effect->findClip(clip);
    if (!c || c->isOutput()) {
        detail::report(&st.log,
            std::string(kOfxImageEffectActionIsIdentity) + ": names clip \"" + clip
                + "\", which is no input clip (the host renders instead)");
        return false;
    }
    // Recorded even when there is no output image, so that lastIdentityClip reports the outcome
    // either way.
    st.lastIdentityClip = clip;
    if (!output)
        return true;
    std::lock_guard<std::mutex> lock(st.mutex);
    // Cleared first, so a named clip without a frame leaves an empty window and not whatever the
    // caller's image held before.
    clearPixels(*output, window);
    if (c->frame)
        convertPixels(*c->frame, *output, window);
    return true;
}

} // namespace

OfxStatus
EffectInstance::regionsOfInterest(double time, OfxPointD renderScale, const OfxRectD& region,
    std::map<std::string, OfxRectD>& rois)
{
    // The arguments are checked before locking, so a bad scale fails at once and does not wait for
    // a running render.
    checkScale(renderScale);
    std::lock_guard<std::mutex> action(_state->actionMutex);
    return askRegions(*_state, time, renderScale, region, rois);
}

// Runs the action only if the stored answer is out of date. A failure is thrown here, while the
// other queries return it as a status. The reference points at the live record, whose contents are
// replaced by the next settlement.
const ClipPreferences&
EffectInstance::clipPreferences()
{
    std::lock_guard<std::mutex> action(_state->actionMutex);
    const OfxStatus status = settlePreferences(*_state);
    if (!isDone(status))
        throw ActionError(
            kOfxImageEffectActionGetClipPreferences, status, _state->plugin.identifier());
    return _state->prefs;
}

OfxStatus
EffectInstance::regionOfDefinition(double time, OfxPointD renderScale, OfxRectD& rod)
{
    checkScale(renderScale);
    std::lock_guard<std::mutex> action(_state->actionMutex);
    // The preferences are settled first, as the clips' formats must be known before the plug-in is
    // asked about regions. If that fails, its status is returned and rod is left untouched.
    const OfxStatus prefs = settlePreferences(*_state);
    if (!isDone(prefs))
        return prefs;
    return askRegionOfDefinition(*_state, time, renderScale, rod);
}

OfxStatus
EffectInstance::isIdentity(double time, const OfxRectI& window, OfxPointD renderScale,
    std::string& clip, double& identityTime)
{
    checkScale(renderScale);
    checkWindow(window);
    std::lock_guard<std::mutex> action(_state->actionMutex);
    const OfxStatus prefs = settlePreferences(*_state);
    if (!isDone(prefs))
        return prefs;
    return askIdentity(*_state, time, window, renderScale, clip, identityTime);
}

OfxStatus
EffectInstance::beginSequenceRender(double first, double last, double step, OfxPointD renderScale)
{
    checkScale(renderScale);
    // A single frame with first equal to last is allowed. The negated form also refuses a NaN
    // step, for which step > 0 is false.
    if (!(std::isfinite(first) && std::isfinite(last) && first <= last && step > 0))
        throw HostError("a sequence needs finite first <= last and a positive step");
    std::lock_guard<std::mutex> action(_state->actionMutex);
    // Sequences do not nest; the open one has to be ended first. Renders made in between use it
    // and do not open their own.
    if (_state->sequenceOpen)
        throw HostError("beginSequenceRender: a sequence is open already");
    return openSequence(*_state, first, last, step, renderScale);
}

OfxStatus
EffectInstance::endSequenceRender()
{
    std::lock_guard<std::mutex> action(_state->actionMutex);
    if (!_state->sequenceOpen)
        throw HostError("endSequenceRender: no sequence is open");
    return closeSequence(*_state);
}

bool
EffectInstance::sequenceOpen() const
{
    // Waits for a running action to finish, so this must not be called on a thread that is already
    // inside one, for example from a callback made during a render.
    std::lock_guard<std::mutex> action(_state->actionMutex);
    return _state->sequenceOpen;
}

// Empty unless the last render was passed through, because each render clears the name when it
// starts.
std::string
EffectInstance::lastIdentityClip() const
{
    std::lock_guard<std::mutex> action(_state->actionMutex);
    return _state->lastIdentityClip;
}

void
EffectInstance::setProgressObserver(std::function<void(const ProgressEvent&)> observer)
{
    // Setting the observer waits for the action in progress, so a render keeps the same observer
    // from start to end.
    std::lock_guard<std::mutex> action(_state->actionMutex);
    _state->progressObserver = std::move(observer);
}

namespace {

// The actions of one render; the caller holds the action mutex.
OfxStatus
renderFrame(
    InstanceState& st, double time, const OfxRectI& window, OfxPointD renderScale, Image* output)
{
    {
        // The output is published before the preferences are settled, because its format is part
        // of what decides whether they are still valid.
        std::lock_guard<std::mutex> lock(st.mutex);
        st.output = output;
        st.lastIdentityClip.clear();
        st.renderScale = renderScale;
        st.refreshClips();
    }
    struct Reset {
        InstanceState& st;
        // Runs on every way out, early returns and exceptions included. The output image is the
        // caller's and the regions hold for this render only, so neither may stay in the state.
        ~Reset()
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            st.output = nullptr;
            st.hasOutputRod = false;
            for (auto& c : st.effect->clips)
                c->hasRoi = false;
            st.refreshClips();
        }
    } reset { st };

    const OfxStatus prefsStatus = settlePreferences(st);
    if (!isDone(prefsStatus))
        return prefsStatus;

    // A single render is a sequence of one frame.
    struct Sequence {
        InstanceState& st;
        // True only when no sequence was open on entry. A sequence the caller began is left for
        // the caller to end.
        bool own;
        ~Sequence()
        {
            // sequenceOpen is tested too, since a refused begin leaves nothing to end.
            if (own && st.sequenceOpen)
                closeSequence(st);
        }
    } sequence { st, !st.sequenceOpen };
    if (sequence.own) {
        const OfxStatus begun = openSequence(st, time, time, 1.0, renderScale);
        if (!isDone(begun))
            return begun;
    }

    OfxRectD rod {};
    const OfxStatus rodStatus = askRegionOfDefinition(st, time, renderScale, rod);
    if (!isDone(rodStatus))
        return rodStatus;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        // A default answer in the filter context is the Source clip's region, which the Output
        // clip reports already (from the frame's own pixel bounds, with no rounding).
        st.hasOutputRod = rodStatus == kOfxStatOK || st.context != kOfxImageEffectContextFilter;
        // Later actions of this render read the output's region from here; hasOutputRod says
        // whether it applies.
        st.outputRod = rod;
    }

    std::string identityClip;
    double identityTime = time;
    const OfxStatus identity
        = askIdentity(st, time, window, renderScale, identityClip, identityTime);
    if (!isDone(identity))
        return identity;
    // An identity needs all three: an OK status, a clip name and a successful copy. It then ends
    // the render without a render action. If one is missing, the frame is rendered as usual.
    if (identity == kOfxStatOK && !identityClip.empty()
        && passThrough(st, identityClip, window, output))
        return kOfxStatOK;

    // The window is in pixels at the render scale, while regions are in full-size coordinates. At
    // scale 0.5, a window from 0 to 960 becomes a region from 0 to 1920.
    const OfxRectD canonical { window.x1 / renderScale.x, window.y1 / renderScale.y,
        window.x2 / renderScale.x, window.y2 / renderScale.y };
    std::map<std::string, OfxRectD> rois;
    const OfxStatus roiStatus = askRegions(st, time, renderScale, canonical, rois);
    if (!isDone(roiStatus))
        return roiStatus;

    // The plug-in renders into an image of the format it settled for; the caller's gets the
    // converted window afterwards.
    std::optional<Image> scratch;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        for (auto& c : st.effect->clips)
            if (!c->isOutput()) {
                // From here until the guard resets it, the clip carries the region the plug-in
                // asked for on this input.
                c->hasRoi = true;
                c->roi = rois[c->name];
            }
        const ClipObject* out = st.effect->findClip(kOfxImageEffectOutputClipName);
        // A scratch image is needed only when the settled format differs from the caller's, such
        // as a float-only plug-in writing to a byte image. When they match, the plug-in writes to
        // the caller's image directly.
        if (output && out && out->hasPrefs && !st.careless()
            && formatOf(output) != out->prefs.depth + "/" + out->prefs.components) {
            // Has the same bounds as the caller's image, so the render window means the same
            // pixels in both.
            scratch.emplace(output->bounds(), depthFromString(out->prefs.depth),
                componentsFromString(out->prefs.components));
            scratch->premultiplication = output->premultiplication;
            st.output = &*scratch;
            st.refreshClips();
        }
    }

    PropertySet inArgs("render arguments", &st.log);
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addString(kOfxImageEffectPropFieldToRender, { kOfxImageFieldNone });
    inArgs.addInt(kOfxImageEffectPropRenderWindow, { window.x1, window.y1, window.x2, window.y2 });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { renderScale.x, renderScale.y });
    inArgs.addInt(kOfxImageEffectPropSequentialRenderStatus, { 0 });
    inArgs.addInt(kOfxImageEffectPropInteractiveRenderStatus, { 0 });
    inArgs.addInt(kOfxImageEffectPropRenderQualityDraft, { 0 });
    detail::addCpuOnlyRenderArgs(inArgs);
    inArgs.setReadOnly(true);
    st.time = time;
    st.renderScale = renderScale;
    const OfxStatus status = st.call(kOfxImageEffectActionRender, inArgs.handle(), nullptr);
    // The odd reply is logged, but still returned unchanged for the caller to judge.
    if (status == kOfxStatReplyDefault)
        detail::report(&st.log,
            std::string(kOfxImageEffectActionRender)
                + ": kOfxStatReplyDefault is no answer to render");
    // Converted only after a successful render. With a scratch image in use, a failed render
    // therefore leaves the caller's pixels alone.
    if (status == kOfxStatOK && scratch)
        convertPixels(*scratch, *output, window);
    return status;
}

} // namespace

OfxStatus
EffectInstance::render(double time, const OfxRectI& window, OfxPointD renderScale, Image* output)
{
    checkScale(renderScale);
    checkWindow(window);
    // A null output passes, since there is nothing to overrun. With acceptSmallOutput set, the
    // window may reach beyond the image.
    if (output && !_state->acceptSmallOutput && !inside(window, output->bounds()))
        throw HostError("render window is not inside the output image");
    InstanceState& st = *_state;
    std::lock_guard<std::mutex> action(st.actionMutex);
    const OfxStatus status = renderFrame(st, time, window, renderScale, output);
    if (status == kOfxStatErrMissingHostFeature) {
        // The caller sees a status only; say here which feature it was, as far as the host can
        // tell.
        const MissingHostFeatureError e("a render action", st.plugin.identifier(),
            detail::askedFeatures(st.plugin, st.effect.get()));
        std::fprintf(stderr, "%s\n", e.what());
        // Also stored with the messages, so a program that does not watch stderr can find the
        // reason.
        st.addMessage(std::string(kOfxMessageError) + ": " + e.what());
    }
    return status;
}

void
EffectInstance::setProjectSize(OfxPointD size, OfxPointD offset, double pixelAspect)
{
    const bool finite = std::isfinite(size.x) && std::isfinite(size.y) && std::isfinite(offset.x)
        && std::isfinite(offset.y);
    // The offset may be negative or zero, but the size and the pixel aspect ratio must be above
    // zero.
    if (!finite || size.x <= 0 || size.y <= 0 || !(pixelAspect > 0 && std::isfinite(pixelAspect)))
        throw HostError("project size and pixel aspect ratio must be positive and finite");
    std::lock_guard<std::mutex> lock(_state->mutex);
    PropertySet& p = _state->effect->props;
    p.setDoubles(kOfxImageEffectPropProjectSize, { size.x, size.y });
    p.setDoubles(kOfxImageEffectPropProjectOffset, { offset.x, offset.y });
    // The extent is offset plus size: an offset of (100, 50) and a size of (1920, 1080) give
    // (2020, 1130). defaultRegionOfDefinition relies on this form.
    p.setDoubles(kOfxImageEffectPropProjectExtent, { offset.x + size.x, offset.y + size.y });
    p.setDoubles(kOfxImageEffectPropProjectPixelAspectRatio, { pixelAspect });
    _state->hasProjectSize = true;
}

void
EffectInstance::setAbortQuery(std::function<bool()> query)
{
    // Taken so that the query is not swapped while an action may be calling it.
    std::lock_guard<std::mutex> action(_state->actionMutex);
    _state->abortQuery = std::move(query);
}

void
EffectInstance::setAcceptOutputSmallerThanWindow(bool accept)
{
    std::lock_guard<std::mutex> action(_state->actionMutex);
    _state->acceptSmallOutput = accept;
}

void
EffectInstance::setThreadCount(unsigned n)
{
    // Zero is refused here and not read as a request for an automatic count.
    if (n == 0)
        throw HostError("thread count must be at least 1");
    _state->threadCount = n;
}

unsigned
EffectInstance::threadCount() const
{
    return _state->threadCount;
}

EffectInstance::ClipCounts
EffectInstance::counts(const std::string& clip) const
{
    ClipObject& c = _state->clip(clip);
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Returned by value while the lock is held, so the caller gets a snapshot that later fetches
    // do not change.
    return c.counts;
}

void
EffectInstance::resetCounts()
{
    // One lock covers all clips, the output too, so a reader cannot find some counts reset and
    // others not.
    std::lock_guard<std::mutex> lock(_state->mutex);
    for (auto& c : _state->effect->clips)
        c->counts = ClipCounts {};
}

// The log collects what the property sets and the checks here report about the plug-in. The
// reference is to the live list, which can grow with later actions.
const std::vector<std::string>&
EffectInstance::violations() const
{
    return _state->log.entries();
}

const std::vector<std::string>&
EffectInstance::messages() const
{
    return _state->messages;
}

} // namespace nerivo::host
