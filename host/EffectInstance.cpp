// SPDX-License-Identifier: BSD-3-Clause
#include "EffectInstance.h"

#include "EffectObjects.h"
#include "Suites.h"

#include <cmath>

namespace nerivo::host {

using detail::ClipObject;
using detail::InstanceState;
using detail::ParamObject;
using detail::ParamValue;

namespace {

// kOfxStatReplyDefault means that the plug-in left the action to the host's default behaviour, so
// it counts as success here. render reports that answer separately.
bool
isDone(OfxStatus status)
{
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// Shared edges count as inside, so a window equal to the output's bounds passes.
bool
inside(const OfxRectI& inner, const OfxRectI& outer)
{
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2
        && inner.y2 <= outer.y2;
}

// Finds a parameter and insists on one of the given types, so that the callers can rely on the
// layout of its value. The call's name serves the message: setBool on a double parameter "x"
// throws "setBool(x): parameter is a OfxParamTypeDouble".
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

// Dropping the keys makes the new value hold at every time. The value, the keys and the change
// notice stay under one lock, so a reader that takes the mutex cannot see the new value with the
// old keys.
void
setConstant(ParamObject& p, ParamValue v)
{
    std::lock_guard<std::mutex> lock(p.mutex);
    p.value = std::move(v);
    p.keys.clear();
    p.keysChanged();
}

// A key at a time that already has one replaces it; the constant value is left alone. The time is
// checked first because NaN compares false with every number and cannot be put in order among the
// keys.
void
setKey(ParamObject& p, double t, ParamValue v)
{
    if (!std::isfinite(t))
        throw HostError("key time of parameter " + p.name + " is not finite");
    std::lock_guard<std::mutex> lock(p.mutex);
    p.keys[t] = std::move(v);
    p.keysChanged();
}

ParamValue
numbers(std::vector<double> n)
{
    ParamValue v;
    v.numbers = std::move(n);
    return v;
}

// Returns the value by copy, made under the parameter's mutex, so that the getters can read it
// after the lock is gone.
ParamValue
valueOf(const ParamObject& p, double t)
{
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.valueAt(t);
}

} // namespace

// The order matters: the descriptor is needed to build the parameters and clips, and the clips are
// refreshed before the plug-in sees them in its create action. If that action fails, the
// constructor throws and the destructor does not run, so no destroy action is sent for an instance
// that was not created.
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
        throw ActionError(kOfxActionCreateInstance, status, plugin.identifier());
}

// A destructor must not throw, so a failed destroy action is only written to the log.
EffectInstance::~EffectInstance()
{
    std::lock_guard<std::mutex> action(_state->actionMutex);
    const OfxStatus status = _state->call(kOfxActionDestroyInstance, nullptr, nullptr);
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

void
EffectInstance::setBool(const std::string& name, bool v)
{
    // Booleans are stored as the number 1 or 0; getBool takes anything but 0 as true.
    setConstant(
        typed(*_state, name, { kOfxParamTypeBoolean }, "setBool"), numbers({ v ? 1.0 : 0.0 }));
}

void
EffectInstance::setInt(const std::string& name, int v)
{
    // A choice is an index into the options the parameter declares: with three options 0, 1 and 2
    // pass, while 3 and -1 throw. Plain integers are stored without a range check here.
    ParamObject& p = typed(*_state, name, { kOfxParamTypeInteger, kOfxParamTypeChoice }, "setInt");
    if (p.info.type == std::string(kOfxParamTypeChoice)) {
        const int options = p.props.dimension("OfxParamPropChoiceOption");
        if (v < 0 || v >= options)
            throw HostError("setInt(" + name + "): choice " + std::to_string(v) + " of "
                + std::to_string(options) + " options");
    }
    setConstant(p, numbers({ static_cast<double>(v) }));
}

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
    // The text is accompanied by a single number 0, so the value also has a first number like
    // those of the numeric parameters.
    ParamValue value;
    value.text = v;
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
    // Values are held as doubles. A fractional value at the asked time is rounded to the nearest
    // integer, halves away from zero: 2.4 gives 2 and 2.5 gives 3.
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
    // Reads through textAt instead of valueOf, so the lock that valueOf would take is taken here.
    const ParamObject& p
        = typed(*_state, name, { kOfxParamTypeString, kOfxParamTypeCustom }, "getString");
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.textAt(t);
}

// ---- clips

void
EffectInstance::connectClip(const std::string& clip, std::shared_ptr<Image> frame)
{
    // The checks run before the lock, so a refused call changes nothing. The shared pointer keeps
    // the frame alive while it is connected. As in the other clip setters that refresh,
    // refreshClips runs under the state's mutex, in the same locked step as the change.
    ClipObject& c = _state->clip(clip);
    if (c.isOutput())
        throw HostError("connectClip(" + clip + "): the output image is handed to render()");
    if (!frame)
        throw HostError("connectClip(" + clip + "): no frame (use disconnectClip)");
    std::lock_guard<std::mutex> lock(_state->mutex);
    c.frame = std::move(frame);
    _state->refreshClips();
}

void
EffectInstance::disconnectClip(const std::string& clip)
{
    ClipObject& c = _state->clip(clip);
    std::lock_guard<std::mutex> lock(_state->mutex);
    // Gives up this instance's share of the frame; the pixels are freed only if nobody else holds
    // them.
    c.frame.reset();
    _state->refreshClips();
}

// Accepts just the three OpenFX premultiplication names, so a misspelt state is reported here and
// does not reach the clip's properties.
void
EffectInstance::setClipPremultiplication(const std::string& clip, const std::string& premult)
{
    ClipObject& c = _state->clip(clip);
    if (premult != kOfxImageOpaque && premult != kOfxImagePreMultiplied
        && premult != kOfxImageUnPreMultiplied)
        throw HostError("setClipPremultiplication(" + clip + "): unknown state " + premult);
    std::lock_guard<std::mutex> lock(_state->mutex);
    c.premultOverride = premult;
    _state->refreshClips();
}

void
EffectInstance::setClipFormat(
    const std::string& clip, const std::string& depth, const std::string& components)
{
    ClipObject& c = _state->clip(clip);
    // Depth and components are set under one lock and followed by one refresh, so the clip is not
    // refreshed with the new depth and the old components.
    std::lock_guard<std::mutex> lock(_state->mutex);
    c.depthOverride = depth;
    c.componentsOverride = components;
    _state->refreshClips();
}

void
EffectInstance::setClipRegionOfDefinition(const std::string& clip, const OfxRectD& rod)
{
    ClipObject& c = _state->clip(clip);
    // Written as a negated test so that NaN, which fails every comparison, is refused as well. An
    // empty region with equal edges is accepted.
    if (!(rod.x1 <= rod.x2 && rod.y1 <= rod.y2))
        throw HostError("setClipRegionOfDefinition(" + clip + "): x2 < x1 or y2 < y1");
    std::lock_guard<std::mutex> lock(_state->mutex);
    c.hasRodOverride = true;
    c.rodOverride = rod;
}

void
EffectInstance::clearClipRegionOfDefinition(const std::string& clip)
{
    ClipObject& c = _state->clip(clip);
    std::lock_guard<std::mutex> lock(_state->mutex);
    c.hasRodOverride = false;
}

const PropertySet&
EffectInstance::clipProperties(const std::string& clip) const
{
    return _state->clip(clip).props;
}

// Names come in the order in which the instance holds its clips, the output clip included.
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

// The same name is used to fill in the results and to read them back, so both sides must build it
// here. Clip "Source" gives "OfxImageClipPropRoI_Source".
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
    // The plug-in may read the arguments but not change them.
    inArgs.setReadOnly(true);
    PropertySet outArgs("regions of interest results", &st.log);
    // Each input starts with the requested region as its answer, so a clip the plug-in does not
    // mention, or a plug-in that leaves the action to the default, ends up with that region.
    for (const auto& c : st.effect->clips)
        if (!c->isOutput())
            outArgs.addDouble(roiName(c->name), { region.x1, region.y1, region.x2, region.y2 });

    // Set before the call so that the state already holds this action's time and scale while the
    // plug-in runs.
    st.time = time;
    st.renderScale = scale;
    const OfxStatus status
        = st.call(kOfxImageEffectActionGetRegionsOfInterest, inArgs.handle(), outArgs.handle());
    // The map is emptied and refilled whatever the status, so callers must look at the returned
    // status before they trust the regions.
    rois.clear();
    for (const auto& c : st.effect->clips)
        if (!c->isOutput()) {
            const std::vector<double> r = outArgs.getDoubles(roiName(c->name));
            rois[c->name] = { r[0], r[1], r[2], r[3] };
        }
    return status;
}

// NaN fails the comparison with 0 and infinity fails isfinite. render divides by the scale, so
// neither may pass.
void
checkScale(OfxPointD scale)
{
    if (!(scale.x > 0 && scale.y > 0 && std::isfinite(scale.x) && std::isfinite(scale.y)))
        throw HostError("render scale must be positive");
}

} // namespace

// Only asks and hands the answer back; unlike render, it does not store the regions on the clips.
OfxStatus
EffectInstance::regionsOfInterest(double time, OfxPointD renderScale, const OfxRectD& region,
    std::map<std::string, OfxRectD>& rois)
{
    checkScale(renderScale);
    std::lock_guard<std::mutex> action(_state->actionMutex);
    return askRegions(*_state, time, renderScale, region, rois);
}

// Renders one window in two actions: it first asks which region of each input is needed, stores
// the answers on the clips, then sends the render action. Bad arguments throw before any lock is
// taken, while the plug-in's own failures come back as a status. A window with equal edges passes
// the checks, and a null output skips the bounds test.
OfxStatus
EffectInstance::render(double time, const OfxRectI& window, OfxPointD renderScale, Image* output)
{
    checkScale(renderScale);
    if (window.x2 < window.x1 || window.y2 < window.y1)
        throw HostError("render window with x2 < x1 or y2 < y1");
    if (output && !_state->acceptSmallOutput && !inside(window, output->bounds()))
        throw HostError("render window is not inside the output image");
    InstanceState& st = *_state;
    // The action mutex is held for the whole call, so the actions of one instance run one after
    // another. The state's mutex is taken inside it for short stretches and released before the
    // plug-in is called. Code that needs both must take them in this order, or two threads could
    // block each other.
    std::lock_guard<std::mutex> action(st.actionMutex);
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        st.output = output;
        st.refreshClips();
    }
    // Undoes the setup on each way out, including the early return and exceptions. It is declared
    // after the action lock and so destroyed before it: no other action can start while the clips
    // still point at this caller's output or carry this render's regions.
    struct Reset {
        InstanceState& st;
        ~Reset()
        {
            std::lock_guard<std::mutex> lock(st.mutex);
            st.output = nullptr;
            for (auto& c : st.effect->clips)
                c->hasRoi = false;
            st.refreshClips();
        }
    } reset { st };

    // The window is in pixels at the render scale, the regions are in full-scale coordinates. At
    // scale 0.5 the window 0,0 to 960,540 asks for 0,0 to 1920,1080.
    const OfxRectD canonical { window.x1 / renderScale.x, window.y1 / renderScale.y,
        window.x2 / renderScale.x, window.y2 / renderScale.y };
    std::map<std::string, OfxRectD> rois;
    const OfxStatus roiStatus = askRegions(st, time, renderScale, canonical, rois);
    // A failed regions action ends the render here: its status is returned and the render action
    // is not sent.
    if (!isDone(roiStatus))
        return roiStatus;
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        for (auto& c : st.effect->clips)
            if (!c->isOutput()) {
                // From here until Reset runs, each input clip carries the region the plug-in asked
                // for.
                c->hasRoi = true;
                c->roi = rois[c->name];
            }
    }

    // Describes a final-quality render of a whole frame: no separate fields, and not part of a
    // sequential, interactive or draft run.
    PropertySet inArgs("render arguments", &st.log);
    inArgs.addDouble(kOfxPropTime, { time });
    inArgs.addString(kOfxImageEffectPropFieldToRender, { kOfxImageFieldNone });
    inArgs.addInt(kOfxImageEffectPropRenderWindow, { window.x1, window.y1, window.x2, window.y2 });
    inArgs.addDouble(kOfxImageEffectPropRenderScale, { renderScale.x, renderScale.y });
    inArgs.addInt(kOfxImageEffectPropSequentialRenderStatus, { 0 });
    inArgs.addInt(kOfxImageEffectPropInteractiveRenderStatus, { 0 });
    inArgs.addInt(kOfxImageEffectPropRenderQualityDraft, { 0 });
    inArgs.setReadOnly(true);
    st.time = time;
    st.renderScale = renderScale;
    const OfxStatus status = st.call(kOfxImageEffectActionRender, inArgs.handle(), nullptr);
    // The odd answer is logged, but the status is still returned unchanged, so the caller sees it
    // too.
    if (status == kOfxStatReplyDefault)
        detail::report(&st.log,
            std::string(kOfxImageEffectActionRender)
                + ": kOfxStatReplyDefault is no answer to render");
    return status;
}

void
EffectInstance::setProjectSize(OfxPointD size, OfxPointD offset, double pixelAspect)
{
    // Finiteness is tested apart from the sign because NaN would slip through a "<= 0" test.
    // Offsets may be negative.
    const bool finite = std::isfinite(size.x) && std::isfinite(size.y) && std::isfinite(offset.x)
        && std::isfinite(offset.y);
    if (!finite || size.x <= 0 || size.y <= 0 || !(pixelAspect > 0 && std::isfinite(pixelAspect)))
        throw HostError("project size and pixel aspect ratio must be positive and finite");
    std::lock_guard<std::mutex> lock(_state->mutex);
    PropertySet& p = _state->effect->props;
    p.setDoubles(kOfxImageEffectPropProjectSize, { size.x, size.y });
    p.setDoubles(kOfxImageEffectPropProjectOffset, { offset.x, offset.y });
    // The extent is the far corner, not a size: 1920x1080 at offset 0,100 gives 1920,1180.
    p.setDoubles(kOfxImageEffectPropProjectExtent, { offset.x + size.x, offset.y + size.y });
    p.setDoubles(kOfxImageEffectPropProjectPixelAspectRatio, { pixelAspect });
    _state->hasProjectSize = true;
}

void
EffectInstance::setAbortQuery(std::function<bool()> query)
{
    // Waits for a running action to end, so the query is not replaced while a render may be
    // calling it. For the same reason it must not be called from inside an action of this
    // instance: the mutex is not recursive and the thread would wait for itself.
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
    // The counts are copied under the lock, so the caller gets one consistent set even if a render
    // is adding to them.
    std::lock_guard<std::mutex> lock(_state->mutex);
    return c.counts;
}

void
EffectInstance::resetCounts()
{
    // One lock covers the whole loop, so the counts of all clips start again together.
    std::lock_guard<std::mutex> lock(_state->mutex);
    for (auto& c : _state->effect->clips)
        c->counts = ClipCounts {};
}

const std::vector<std::string>&
EffectInstance::violations() const
{
    // Refers to the instance's own log rather than a copy, so it must not be used after the
    // instance is gone.
    return _state->log.entries();
}

const std::vector<std::string>&
EffectInstance::messages() const
{
    return _state->messages;
}

} // namespace nerivo::host
