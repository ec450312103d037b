// SPDX-License-Identifier: BSD-3-Clause
#include "InstanceState.h"

#include "HostState.h"
#include "Plugin.h"

namespace nerivo::host::detail {

namespace {

using PS = PropertySet;

// What an instance adds on top of a read-only copy of its context descriptor.
void
defineInstanceProps(PS& p, const PS& descriptor, const std::string& context, void* record)
{
    // The descriptor's properties go in first, as the base on which the instance's own entries are
    // then laid.
    p.copyFrom(descriptor, PS::ReadOnly);
    p.addString(kOfxPropType, { kOfxTypeImageEffectInstance }, PS::ReadOnly);
    p.addString(kOfxImageEffectPropContext, { context }, PS::ReadOnly);
    p.addPointer(kOfxPropInstanceData, { nullptr });
    p.addInt(kOfxPropIsInteractive, { 0 }, PS::ReadOnly);
    p.addPointer(kOfxImageEffectPropPluginHandle, { record }, PS::ReadOnly);
    // Starting values for the project. refreshClips replaces the size and extent with those of the
    // Source frame, unless hasProjectSize says the caller has set them.
    p.addDouble(kOfxImageEffectPropProjectSize, { 1920, 1080 }, PS::ReadOnly);
    p.addDouble(kOfxImageEffectPropProjectOffset, { 0, 0 }, PS::ReadOnly);
    p.addDouble(kOfxImageEffectPropProjectExtent, { 1920, 1080 }, PS::ReadOnly);
    p.addDouble(kOfxImageEffectPropProjectPixelAspectRatio, { 1.0 }, PS::ReadOnly);
    p.addDouble(kOfxImageEffectInstancePropEffectDuration, { 1.0 }, PS::ReadOnly);
    p.addInt(kOfxImageEffectInstancePropSequentialRender, { 0 });
    // The copy above made this property read-only. It is added again with the descriptor's value
    // but without the ReadOnly flag, as are the instance data and the sequential render entry.
    p.addInt(
        kOfxImageEffectPropSupportsTiles, { descriptor.getInt(kOfxImageEffectPropSupportsTiles) });
    p.addDouble(kOfxImageEffectPropFrameRate, { 24.0 }, PS::ReadOnly);
}

} // namespace

// ---- instances

InstanceState::InstanceState(Plugin& plugin_, const std::string& context_)
    : plugin(plugin_)
    , context(context_)
    , log(&plugin_.hostState().log)
    , threadCount(defaultThreadCount())
{
    // The context points back into this object, and clipGetImage compares its instance pointer to
    // tell whose action is running. The object must therefore stay at one address.
    actionContext.log = &log;
    actionContext.host = &plugin.hostState();
    actionContext.instance = this;
}

InstanceState::~InstanceState() = default;

void
InstanceState::addMessage(const std::string& message)
{
    {
        // The lock ends with this block, so the instance's mutex is not held while the host state
        // takes the message.
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    }
    plugin.hostState().addMessage(message);
}

// For callers that treat a missing clip as an error: it throws, where the suite functions use
// findClip and return a status. Needs the effect made by buildInstance.
ClipObject&
InstanceState::clip(const std::string& name) const
{
    if (ClipObject* c = effect->findClip(name))
        return *c;
    throw HostError(
        "plug-in " + plugin.identifier() + " defines no clip " + name + " in " + context);
}

ParamObject&
InstanceState::param(const std::string& name) const
{
    if (ParamObject* p = effect->findParam(name))
        return *p;
    throw HostError(
        "plug-in " + plugin.identifier() + " defines no parameter " + name + " in " + context);
}

OfxStatus
InstanceState::call(const char* action, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    // The mutex is not held here, because the plug-in calls back into functions such as
    // clipGetImage that lock it, and a std::mutex cannot be locked twice by one thread.
    const OfxStatus status
        = plugin.callAction(action, effect->handle(), inArgs, outArgs, actionContext);
    std::vector<std::unique_ptr<FetchedImage>> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Swapping empties the list under the lock, while the reports and the destruction of the
        // images happen outside it. All of them go when done leaves scope, released or not, so
        // image handles do not outlive their action.
        done.swap(images);
    }
    for (const auto& image : done)
        if (!image->released)
            report(&log,
                std::string(action) + ": an image of clip " + image->clip.name
                    + " was never released");
    return status;
}

const ClipObject&
InstanceState::regionOwner(const ClipObject& c) const
{
    if (c.isOutput()) {
        const ClipObject* source = effect->findClip(kOfxImageEffectSimpleSourceClipName);
        // A Source clip with neither a frame nor a region set has nothing to report, so the Output
        // clip then answers for itself.
        if (source && (source->frame || source->hasRodOverride))
            return *source;
    }
    return c;
}

const Image*
InstanceState::regionImage(const ClipObject& owner) const
{
    // For the Output clip this is the running action's image, which is null when no output is set.
    return owner.isOutput() ? output : owner.frame.get();
}

OfxRectD
InstanceState::clipRegionOfDefinition(const ClipObject& c) const
{
    // A region the plug-in gave during the render comes first, then a region set on the owner,
    // then the owner's image, and last an empty rectangle.
    if (c.isOutput() && hasOutputRod)
        return outputRod;
    const ClipObject& owner = regionOwner(c);
    if (owner.hasRodOverride)
        return owner.rodOverride;
    const Image* image = regionImage(owner);
    if (!image)
        return { 0, 0, 0, 0 };
    // Pixels are divided by the scale to get canonical units: bounds 0 to 960 at scale 0.5 give 0
    // to 1920. The render scale must not be zero.
    const OfxRectI& b = image->bounds();
    return { b.x1 / renderScale.x, b.y1 / renderScale.y, b.x2 / renderScale.x,
        b.y2 / renderScale.y };
}

// One clip with a depth or components override is enough to switch conversion off for all clips of
// the instance.
bool
InstanceState::careless() const
{
    for (const auto& c : effect->clips)
        if (!c->depthOverride.empty() || !c->componentsOverride.empty())
            return true;
    return false;
}

const Image*
InstanceState::inputImage(ClipObject& c)
{
    const Image* frame = c.frame.get();
    if (!frame || !c.hasPrefs || careless())
        return frame;
    // When the frame already has the negotiated format it is handed out as it is, without a second
    // image.
    if (c.prefs.depth == depthString(frame->depth())
        && c.prefs.components == componentsString(frame->components()))
        return frame;
    // The conversion is done once, over the whole frame, and kept on the clip for later fetches of
    // any region. The cache does not notice a new frame or new preferences, so either change needs
    // invalidatePreferences, or fetches would keep returning the old pixels.
    if (!c.converted) {
        c.converted = std::make_shared<Image>(frame->bounds(), depthFromString(c.prefs.depth),
            componentsFromString(c.prefs.components));
        convertPixels(*frame, *c.converted, frame->bounds());
        // The new image was built from bounds, depth and components alone, so its
        // premultiplication has to be carried over separately.
        c.converted->premultiplication = frame->premultiplication;
    }
    return c.converted.get();
}

// Clears the state but not the clips' properties; those change when refreshClips next runs.
void
InstanceState::invalidatePreferences()
{
    prefsValid = false;
    for (auto& c : effect->clips) {
        c->hasPrefs = false;
        c->converted.reset();
    }
}

std::string
InstanceState::defaultOutputPremultiplication() const
{
    // A connected Source decides first, with its override ahead of its frame's own setting.
    // Without a Source frame the output image decides, and with neither the answer is
    // premultiplied.
    const ClipObject* source = effect->findClip(kOfxImageEffectSimpleSourceClipName);
    if (source && source->frame)
        return source->premultOverride.empty() ? source->frame->premultiplication
                                               : source->premultOverride;
    if (output)
        return output->premultiplication;
    return kOfxImagePreMultiplied;
}

void
InstanceState::refreshClips()
{
    ClipObject* source = effect->findClip(kOfxImageEffectSimpleSourceClipName);
    const Image* sourceFrame = source ? source->frame.get() : nullptr;
    for (auto& c : effect->clips) {
        // The Output clip describes the running action's image, or the Source frame while there is
        // none.
        const Image* image = c->isOutput() ? (output ? output : sourceFrame) : c->frame.get();
        std::string depth = kOfxBitDepthNone, components = kOfxImageComponentNone;
        if (image) {
            depth = depthString(image->depth());
            components = componentsString(image->components());
        }
        // The unmapped properties hold the image's real format, before preferences and overrides.
        // For a byte frame with float preferences, unmapped depth is byte and pixel depth is
        // float; a depth override would replace the float but leave the unmapped value alone.
        c->props.setString(kOfxImageClipPropUnmappedPixelDepth, depth);
        c->props.setString(kOfxImageClipPropUnmappedComponents, components);
        if (c->hasPrefs) {
            depth = c->prefs.depth;
            components = c->prefs.components;
        }
        c->props.setString(
            kOfxImageEffectPropPixelDepth, c->depthOverride.empty() ? depth : c->depthOverride);
        c->props.setString(kOfxImageEffectPropComponents,
            c->componentsOverride.empty() ? components : c->componentsOverride);
        c->props.setDouble(kOfxImagePropPixelAspectRatio, c->hasPrefs ? c->prefs.pixelAspect : 1.0);
        std::string premult = kOfxImagePreMultiplied;
        if (!c->isOutput() && c->frame)
            premult = c->frame->premultiplication;
        else if (c->isOutput())
            premult = prefsValid ? prefs.premultiplication : defaultOutputPremultiplication();
        c->props.setString(kOfxImageEffectPropPreMultiplication,
            c->premultOverride.empty() ? premult : c->premultOverride);
        // The Output clip counts as connected even when no output image is set.
        c->props.setInt(kOfxImageClipPropConnected, c->isOutput() || c->frame ? 1 : 0);
        // These four are written only from valid preferences; otherwise they keep the values they
        // had.
        if (c->isOutput() && prefsValid) {
            c->props.setDouble(kOfxImageEffectPropFrameRate, prefs.frameRate);
            c->props.setString(kOfxImageClipPropFieldOrder, prefs.fieldOrder);
            c->props.setInt(kOfxImageClipPropContinuousSamples, prefs.continuousSamples ? 1 : 0);
            c->props.setInt(kOfxImageEffectFrameVarying, prefs.frameVarying ? 1 : 0);
        }
    }
    if (sourceFrame && !hasProjectSize) {
        // Canonical, like the clip's region of definition: the frame is at the render scale.
        const double w = sourceFrame->width() / renderScale.x;
        const double h = sourceFrame->height() / renderScale.y;
        effect->props.setDoubles(kOfxImageEffectPropProjectSize, { w, h });
        effect->props.setDoubles(kOfxImageEffectPropProjectExtent, { w, h });
    }
}

void
buildInstance(InstanceState& state, EffectObject& descriptor)
{
    // Passing the state is what makes this effect an instance: the suite functions test that
    // pointer to tell instances from descriptors.
    auto effect = std::make_unique<EffectObject>(
        state.plugin, *state.actionContext.host, state.log, "image effect instance", &state);
    effect->context = state.context;
    defineInstanceProps(effect->props, descriptor.props, state.context, state.plugin.record());
    effect->paramSet.props.copyFrom(descriptor.paramSet.props);
    // Each clip and parameter is a new object that belongs to the new effect, in the descriptor's
    // order; the descriptor keeps its own.
    for (auto& c : descriptor.clips)
        effect->clips.push_back(std::make_unique<ClipObject>(*effect, *c));
    for (auto& p : descriptor.params)
        effect->params.push_back(std::make_unique<ParamObject>(*effect, *p));
    // The effect is stored only once it is complete. Any earlier effect is destroyed here, and its
    // handles end with it.
    state.effect = std::move(effect);
}
} // namespace nerivo::host::detail
