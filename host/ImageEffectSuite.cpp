// SPDX-License-Identifier: BSD-3-Clause
// The image-effect suite: effect, clip and image handles as the plug-in sees them.
#include "InstanceState.h"
#include "Suites.h"
#include "ofxGPURender.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace nerivo::host::detail {

namespace {

// Implements the OFX calls through which a plug-in defines and looks up clips, fetches and
// releases images, and asks about regions and aborts. Opaque handles are first turned back into
// host objects, and a bad one ends the call. Clips are defined on a descriptor, then fetched by
// name from an instance, and images are fetched inside an action of that instance. clipGetImage
// stores the image it hands out in the instance's list, clipReleaseImage marks it, and
// InstanceState::call empties the list after the action. The instance mutex guards that list and
// the fetch counts.
EffectObject*
effectOf(OfxImageEffectHandle handle, const char* function)
{
    return liveHandle<EffectObject>(handle, HandleKind::Effect, function, "image effect");
}

ClipObject*
clipOf(OfxImageClipHandle handle, const char* function)
{
    return liveHandle<ClipObject>(handle, HandleKind::Clip, function, "clip");
}

// Reports and returns the status in one step, so callers can leave with a single return. The
// caller picks the log: the effect's for calls that also work on descriptors, the instance's once
// one is known.
OfxStatus
nullResult(ViolationLog* log, const char* function)
{
    report(log, std::string(function) + ": NULL result pointer");
    return kOfxStatErrValue;
}

// Hands out the effect's own property set, so the handle is good for as long as the effect and the
// plug-in has nothing to free.
OfxStatus
getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* propHandle)
{
    EffectObject* e = effectOf(effect, "getPropertySet");
    if (!e)
        return kOfxStatErrBadHandle;
    if (!propHandle)
        return nullResult(&e->log, "getPropertySet");
    *propHandle = e->props.handle();
    return kOfxStatOK;
}

OfxStatus
getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* paramSet)
{
    EffectObject* e = effectOf(effect, "getParamSet");
    if (!e)
        return kOfxStatErrBadHandle;
    if (!paramSet)
        return nullResult(&e->log, "getParamSet");
    *paramSet = e->paramSet.handle();
    return kOfxStatOK;
}

OfxStatus
clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* propertySet)
{
    EffectObject* e = effectOf(effect, "clipDefine");
    if (!e)
        return kOfxStatErrBadHandle;
    // Clips can be added only while the descriptor is open for definition. Instances get theirs
    // from buildInstance, which copies the descriptor's list.
    if (!e->defining) {
        report(&e->log,
            std::string("clipDefine(") + (name ? name : "NULL")
                + "): clips are defined on the descriptor during describe in context");
        return kOfxStatErrBadHandle;
    }
    if (!name || !*name) {
        report(&e->log, "clipDefine: no clip name");
        return kOfxStatErrValue;
    }
    // Defining a name twice is no error: the second call returns the existing clip's properties.
    // paramDefine differs and refuses a duplicate.
    ClipObject* c = e->findClip(name);
    if (!c) {
        // The list holds unique_ptrs, so a ClipObject keeps its address when the vector grows and
        // handles given out earlier stay good.
        e->clips.push_back(std::make_unique<ClipObject>(*e, name));
        c = e->clips.back().get();
    }
    if (propertySet)
        *propertySet = c->props.handle();
    return kOfxStatOK;
}

OfxStatus
clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
    OfxPropertySetHandle* propertySet)
{
    EffectObject* e = effectOf(effect, "clipGetHandle");
    if (!e)
        return kOfxStatErrBadHandle;
    const std::string where = std::string("clipGetHandle(") + (name ? name : "NULL") + ")";
    if (!e->instance) {
        report(&e->log, where + ": clips are fetched from an instance, not a descriptor");
        return kOfxStatErrBadHandle;
    }
    // The null test comes first because a std::string cannot be built from a null pointer; a null
    // name then ends as an unknown clip.
    ClipObject* c = name ? e->findClip(name) : nullptr;
    if (!c) {
        report(&e->log, where + ": no such clip was defined");
        return kOfxStatErrUnknown;
    }
    if (!clip)
        return nullResult(&e->log, "clipGetHandle");
    *clip = c->handle();
    if (propertySet)
        *propertySet = c->props.handle();
    return kOfxStatOK;
}

// There is no instance check here, so the call serves descriptor clips as well as instance clips.
OfxStatus
clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle)
{
    ClipObject* c = clipOf(clip, "clipGetPropertySet");
    if (!c)
        return kOfxStatErrBadHandle;
    if (!propHandle)
        return nullResult(&c->effect.log, "clipGetPropertySet");
    *propHandle = c->props.handle();
    return kOfxStatOK;
}

// Pixels of a canonical rectangle at scale, rounded outward, clipped to bounds.
OfxRectI
toPixels(const OfxRectD& r, OfxPointD scale, const OfxRectI& bounds)
{
    // Clamping happens while the value is still a double, since converting a double outside the
    // int range to int is undefined.
    auto clampTo = [](double v, int lo, int hi) {
        return static_cast<int>(std::max<double>(lo, std::min<double>(hi, v)));
    };
    OfxRectI p;
    // Low edges round down and high edges round up, so partly covered pixels are included. With x
    // from 10.2 to 20.1 at scale 0.5, the edges 5.1 and 10.05 become 5 and 11. A region wholly
    // outside bounds collapses onto one edge: 200 to 300 against bounds 0 to 100 gives 100 to 100,
    // an empty width.
    p.x1 = clampTo(std::floor(r.x1 * scale.x), bounds.x1, bounds.x2);
    p.y1 = clampTo(std::floor(r.y1 * scale.y), bounds.y1, bounds.y2);
    p.x2 = clampTo(std::ceil(r.x2 * scale.x), bounds.x1, bounds.x2);
    p.y2 = clampTo(std::ceil(r.y2 * scale.y), bounds.y1, bounds.y2);
    return p;
}

// A canonical region of definition in pixels, rounded outward; the infinite region (and any
// beyond the int range) saturates at kOfxFlagInfiniteMin/Max.
OfxRectI
rodPixels(const OfxRectD& r, OfxPointD scale)
{
    return toPixels(r, scale,
        { kOfxFlagInfiniteMin, kOfxFlagInfiniteMin, kOfxFlagInfiniteMax, kOfxFlagInfiniteMax });
}

void
describeImage(FetchedImage& f, const InstanceState& st, const OfxRectI& rod)
{
    PropertySet& p = f.props;
    const Image& v = f.view;
    const OfxRectI& b = v.bounds();
    p.addString(kOfxPropType, { kOfxTypeImage });
    p.addPointer(kOfxImagePropData, { const_cast<void*>(v.data()) });
    p.addInt(kOfxImagePropBounds, { b.x1, b.y1, b.x2, b.y2 });
    p.addInt(kOfxImagePropRowBytes, { static_cast<int>(v.rowBytes()) });
    p.addInt(kOfxImagePropRegionOfDefinition, { rod.x1, rod.y1, rod.x2, rod.y2 });
    p.addString(kOfxImageEffectPropPixelDepth, { depthString(v.depth()) });
    p.addString(kOfxImageEffectPropComponents, { componentsString(v.components()) });
    // Premultiplication and pixel aspect come from the clip's properties, which refreshClips
    // writes, so those must be up to date before a fetch.
    p.addString(kOfxImageEffectPropPreMultiplication,
        { f.clip.props.getString(kOfxImageEffectPropPreMultiplication) });
    p.addDouble(
        kOfxImagePropPixelAspectRatio, { f.clip.props.getDouble(kOfxImagePropPixelAspectRatio) });
    p.addString(kOfxImagePropField, { kOfxImageFieldNone });
    // The serial is counted per instance and raised before this call, so two fetches of the same
    // clip get different identifiers, such as Source#1 and Source#2.
    p.addString(
        kOfxImagePropUniqueIdentifier, { f.clip.name + "#" + std::to_string(st.imageSerial) });
    p.addDouble(kOfxImageEffectPropRenderScale, { st.renderScale.x, st.renderScale.y });
    // Host memory only: no OpenCL image stands behind it.
    p.addPointer(kOfxImageEffectPropOpenCLImage, { nullptr });
    // Comes last, after the whole set has been filled in.
    p.setReadOnly(true);
}

OfxStatus
clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
    OfxPropertySetHandle* imageHandle)
{
    (void)time; // every time shows the same frame
    ClipObject* c = clipOf(clip, "clipGetImage");
    if (!c)
        return kOfxStatErrBadHandle;
    const std::string where = "clipGetImage(" + c->name + ")";
    InstanceState* st = c->effect.instance;
    if (!st) {
        report(&c->effect.log, where + ": images come from instance clips, not descriptors");
        return kOfxStatErrBadHandle;
    }
    if (!imageHandle)
        return nullResult(&st->log, "clipGetImage");
    const ActionContext* action = currentAction();
    // The running action must belong to this clip's own instance; an action of another instance
    // does not count.
    if (!action || action->instance != st) {
        report(&st->log, where + ": called outside an action of its instance");
        return kOfxStatFailed;
    }

    std::lock_guard<std::mutex> lock(st->mutex);
    // A placeholder that both branches below replace before it is used.
    Image view = Image({ 0, 0, 0, 0 }, BitDepth::Byte);
    OfxRectI rod;
    if (c->isOutput()) {
        if (!st->output)
            return kOfxStatFailed;
        view = *st->output;
    } else {
        const Image* input = st->inputImage(*c);
        if (!input)
            return kOfxStatFailed;
        const Image& frame = *input;
        // For an input, the plug-in's explicit region wins over the clip's stored region of
        // interest, and with neither the whole frame is used. The Output branch above ignores the
        // region and hands out the whole output image.
        OfxRectI pixels = frame.bounds();
        if (region)
            pixels = toPixels(*region, st->renderScale, frame.bounds());
        else if (c->hasRoi)
            pixels = toPixels(c->roi, st->renderScale, frame.bounds());
        view = frame.view(pixels);
    }
    // A set region is canonical and converted; a frame's own bounds are taken as they are, so
    // that no rounding of bounds / scale * scale can move them.
    const ClipObject& owner = st->regionOwner(*c);
    // The order of cases matches InstanceState::clipRegionOfDefinition, so that an image and its
    // clip agree on the region. A change to one needs the same change in the other.
    if (c->isOutput() && st->hasOutputRod)
        rod = rodPixels(st->outputRod, st->renderScale);
    else if (owner.hasRodOverride)
        rod = rodPixels(owner.rodOverride, st->renderScale);
    else if (const Image* image = st->regionImage(owner))
        rod = image->bounds();
    else
        rod = { 0, 0, 0, 0 };
    ++st->imageSerial;
    auto fetched = std::make_unique<FetchedImage>(*c, view, st->log);
    describeImage(*fetched, *st, rod);
    const OfxRectI& b = fetched->view.bounds();
    ++c->counts.fetched;
    // The product is formed in 64 bits and capped at INT_MAX before it is stored as an int. A
    // 65536 by 65536 image would overflow a 32-bit product.
    const long long pixels = static_cast<long long>(b.x2 - b.x1) * (b.y2 - b.y1);
    c->counts.largestFetchPixels = static_cast<int>(
        std::max<long long>(c->counts.largestFetchPixels, std::min<long long>(pixels, INT_MAX)));
    c->counts.lastFetchBounds = b;
    *imageHandle = fetched->props.handle();
    // The instance owns the image from here on. The handle is read before the move, because
    // fetched is null afterwards.
    st->images.push_back(std::move(fetched));
    return kOfxStatOK;
}

OfxStatus
clipReleaseImage(OfxPropertySetHandle imageHandle)
{
    PropertySet* props = PropertySet::fromHandle(imageHandle);
    // Any property set handle may arrive here, so the set's owner must prove to be an image before
    // it is treated as one.
    FetchedImage* f = props ? handleTo<FetchedImage>(props->owner(), HandleKind::Image) : nullptr;
    if (!f) {
        report(props ? props->log() : nullptr,
            "clipReleaseImage: not an image handle (never fetched, or released in an earlier "
            "action)");
        return kOfxStatErrBadHandle;
    }
    // clipGetImage makes images only for clips that have an instance, so the pointer is used
    // without a test.
    InstanceState* st = f->clip.effect.instance;
    std::lock_guard<std::mutex> lock(st->mutex);
    if (f->released) {
        report(&st->log, "clipReleaseImage: an image of clip " + f->clip.name + " released twice");
        return kOfxStatErrBadHandle;
    }
    // The image is marked, not destroyed. It stays in the instance's list until the action ends,
    // which is how a second release within the same action is recognised.
    f->released = true;
    ++f->clip.counts.released;
    return kOfxStatOK;
}

OfxStatus
clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds)
{
    (void)time;
    ClipObject* c = clipOf(clip, "clipGetRegionOfDefinition");
    if (!c)
        return kOfxStatErrBadHandle;
    InstanceState* st = c->effect.instance;
    if (!st) {
        report(&c->effect.log,
            "clipGetRegionOfDefinition(" + c->name
                + "): regions belong to instance clips, not descriptors");
        return kOfxStatErrBadHandle;
    }
    if (!bounds)
        return nullResult(&st->log, "clipGetRegionOfDefinition");
    std::lock_guard<std::mutex> lock(st->mutex);
    *bounds = st->clipRegionOfDefinition(*c);
    return kOfxStatOK;
}

// The result is a flag and not a status, so a bad handle or a descriptor answers 0, meaning carry
// on.
int
abortQuery(OfxImageEffectHandle effect)
{
    EffectObject* e = effectOf(effect, "abort");
    if (!e)
        return 0;
    if (!e->instance) {
        report(&e->log, "abort: asked of a descriptor");
        return 0;
    }
    const std::function<bool()>& query = e->instance->abortQuery;
    // The callback is optional, and calling an empty std::function would throw, so it is tested
    // first.
    return query && query() ? 1 : 0;
}

// The entries are matched to the struct by position. Some share a signature, such as
// imageMemoryFree and imageMemoryUnlock, so swapping them would still compile.
const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,
    getParamSet,
    clipDefine,
    clipGetHandle,
    clipGetPropertySet,
    clipGetImage,
    clipReleaseImage,
    clipGetRegionOfDefinition,
    abortQuery,
    imageMemoryAlloc,
    imageMemoryFree,
    imageMemoryLock,
    imageMemoryUnlock,
};

} // namespace

// Points to a constant with static lifetime, so the caller never frees it.
const OfxImageEffectSuiteV1*
imageEffectSuite()
{
    return &kImageEffectSuite;
}

} // namespace nerivo::host::detail
