// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "EffectTypes.h"
#include "HostError.h"
#include "Image.h"
#include "Plugin.h"
#include "PropertySet.h"
#include "ofxImageEffect.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nerivo::host {

namespace detail {
struct InstanceState;
}

/// One instance of a plug-in in one context, from create instance (constructor) to destroy
/// instance (destructor). Actions on one instance are serialised; different instances may run
/// at the same time on different threads.
///
/// The host sends the actions in the order a host application does:
/// - get clip preferences before the first render (or query below) after anything it depends on
///   changed: a clip connected or disconnected, a clip-preferences slave parameter set, the
///   output image's format. It runs lazily, not right after create instance, so that the plug-in
///   sees the connections the caller makes after construction. Its answers are honoured: the
///   clips report the negotiated depth, components and pixel aspect ratio, the Output clip the
///   premultiplication, frame rate, field order, continuous samples and frame varying.
/// - depth negotiation: by default every clip gets its image's depth (the Output the output
///   image's, or the Source frame's without one); a plug-in that does not support multiple clip
///   depths gets every input at the Output's depth, as this host does not support mixed depths
///   either. A depth the plug-in does not support is replaced by the deepest one it supports of
///   float, 16 and 8 bits (deepest: nothing is lost that a shallower depth could keep). Inputs
///   are converted once per connection, the output is rendered into a scratch image and
///   converted into the caller's over the render window (see convertPixels). A plug-in that
///   supports none of the three depths, or a clip that supports no components this host has,
///   is refused with a HostError naming them. Components are converted the same way.
/// - per render: get region of definition (pre-filled with the host's default: the Source
///   clip's region in the filter context, the union of the connected inputs' in the general
///   one), then is identity (when the plug-in names a clip, its frame is copied into the output
///   over the window, transparent black outside that frame, and render is not called), then
///   get regions of interest and render. The plug-in's region of definition is what the Output
///   clip and its images report; the window is rendered as the caller asks, also where it
///   reaches beyond that region (the caller chooses what to render, e.g. from
///   regionOfDefinition()).
/// - begin and end sequence render around a run of frames (beginSequenceRender /
///   endSequenceRender); a render outside an open sequence gets a pair of its own around it.
/// - instance changed, inside begin and end instance changed (reason "user edited"), whenever the
///   caller sets a parameter or connects or disconnects a clip.
///
/// - destroy instance from the destructor (an open sequence is ended first); unload when the
///   PluginLibrary goes.
///
/// What else a real host leaves open, and what this one chooses:
/// - every time shows the same frame, so an identity at another time passes the same frame on;
/// - progress: the suite (V1 and V2) is offered, its calls reach setProgressObserver, and an
///   update answers "abort" when the abort query does, so that one "stop" reaches plug-ins that
///   watch either;
/// - time line: its bounds are the open (or last) sequence's frame range, its time the latest
///   action's; gotoTime within the bounds only changes what getTime answers until the next
///   action, as nobody watches a batch host's time line;
/// - GPU rendering, colour management, interacts, temporal clip access and parametric
///   parameters are not offered; the host description says so with the API's "false"/"none"
///   values, and a plug-in that gives up for one of them (kOfxStatErrMissingHostFeature) gets a
///   MissingHostFeatureError naming it (describe, describe in context, create instance) or, for
///   a render, the same text on stderr and in messages().
///
/// setClipFormat is the way of a careless host: while any clip has a format set, clip
/// preferences are still asked and reported but no depth is negotiated and no image converted.
/// Pixel aspect ratios are reported, never resampled.
///
/// Parameters hold the descriptor's defaults until set; a spatial double's default given in
/// normalised coordinates (kOfxParamPropDefaultCoordinateSystem) reads as the canonical value of
/// the project as it is at the time. Values are constant over time unless keys
/// are set with the *AtTime forms: doubles interpolate linearly between keys and hold the first
/// and last key's value outside them; other types step to the value of the latest key at or
/// before the time (the first key before it).
class EffectInstance {
public:
    /// Runs describe in context for context if it has not run yet, then create instance.
    /// ActionError when create instance fails, HostError when the context is not supported.
    explicit EffectInstance(
        Plugin& plugin, const std::string& context = kOfxImageEffectContextFilter);
    /// Sends destroy instance; images and memory the plug-in still holds are reclaimed.
    ~EffectInstance();
    EffectInstance(const EffectInstance&) = delete;
    EffectInstance& operator=(const EffectInstance&) = delete;

    Plugin& plugin() const;
    const std::string& context() const;
    /// The instance's property set as the plug-in sees it.
    const PropertySet& properties() const;

    // ---- parameters. HostError for a name the plug-in did not define or a call that does not
    //      fit the parameter's type (setDouble on a boolean, getRGBA on a double, ...).
    bool hasParam(const std::string& name) const;
    std::string paramType(const std::string& name) const;
    const PropertySet& paramProperties(const std::string& name) const;
    void setDouble(const std::string& name, double v);
    void setDoubleAtTime(const std::string& name, double t, double v);
    void setBool(const std::string& name, bool v);
    void setInt(const std::string& name, int v); ///< integer and choice parameters
    void setRGBA(const std::string& name, double r, double g, double b, double a);
    void setRGBAAtTime(const std::string& name, double t, double r, double g, double b, double a);
    void setString(const std::string& name, const std::string& v); ///< string parameters
    double getDouble(const std::string& name, double t = 0) const;
    bool getBool(const std::string& name, double t = 0) const;
    int getInt(const std::string& name, double t = 0) const;
    std::array<double, 4> getRGBA(const std::string& name, double t = 0) const;
    std::string getString(const std::string& name, double t = 0) const;

    // ---- clips. HostError for a clip the plug-in did not define in this context.
    /// Connects an input clip to a whole frame at the render scale. The clip then reports the
    /// frame's depth, components and premultiplication (unless set below), its region of
    /// definition is the frame's bounds divided by the render scale (canonical), and during a
    /// render a fetch of the clip returns a view of the frame over (the clip's region of interest
    /// for the render window, from the plug-in's own answer, or the region the plug-in passes to
    /// the fetch) ∩ frame bounds, rounded outward to pixels. The same frame serves every time.
    void connectClip(const std::string& clip, std::shared_ptr<Image> frame);
    /// The clip then reports depth and components "None" and answers fetches with kOfxStatFailed.
    void disconnectClip(const std::string& clip);
    /// What the clip reports as premultiplication (sticky, until changed again).
    void setClipPremultiplication(const std::string& clip, const std::string& premult);
    /// What the clip reports as depth and components (sticky; e.g. Output as Alpha), whatever its
    /// images are. Images handed out keep their true format.
    void setClipFormat(
        const std::string& clip, const std::string& depth, const std::string& components);
    /// What the clip reports as its region of definition (canonical), instead of the connected
    /// frame's bounds divided by the render scale. Any rectangle is accepted, the infinite one
    /// (kOfxFlagInfinite bounds) included, as a generator upstream would give. Sticky until
    /// clearClipRegionOfDefinition(clip). The Output clip's region stays the Source clip's, so
    /// setting Source's region also moves Output's.
    void setClipRegionOfDefinition(const std::string& clip, const OfxRectD& rod);
    void clearClipRegionOfDefinition(const std::string& clip);
    const PropertySet& clipProperties(const std::string& clip) const;
    /// Clip names in definition order.
    std::vector<std::string> clipNames() const;

    // ---- actions. Both return the plug-in's status and never throw for a plug-in failure.
    /// Regions of interest for region (canonical) at time and renderScale. rois receives, for every
    /// input clip name, its out-argument "OfxImageClipPropRoI_<clip>" after the action; the host
    /// pre-fills each with region, so kOfxStatReplyDefault leaves region everywhere.
    OfxStatus regionsOfInterest(double time, OfxPointD renderScale, const OfxRectD& region,
        std::map<std::string, OfxRectD>& rois);
    /// Renders window (pixels) of the frame at time. First asks the plug-in for its regions of
    /// interest over the window (canonical), which decide what input fetches deliver; a failure
    /// there is returned without rendering. output is the image handed to the plug-in for the
    /// Output clip (any bounds, e.g. whole frame or one tile) and must contain window (HostError
    /// otherwise); nullptr makes the Output fetch fail (no image). The Output clip reports the
    /// output image's depth and components (or the Source frame's when there is none) and the
    /// Source clip's region of definition. Images the plug-in did not release by the end of the
    /// action are reported and reclaimed.
    OfxStatus render(double time, const OfxRectI& window, OfxPointD renderScale, Image* output);

    /// Runs get clip preferences if anything it depends on changed and returns what was settled.
    /// HostError when negotiation fails (see above).
    const ClipPreferences& clipPreferences();
    /// Sends get region of definition at time and renderScale; rod receives the plug-in's answer
    /// or, for kOfxStatReplyDefault, the host's default (canonical).
    OfxStatus regionOfDefinition(double time, OfxPointD renderScale, OfxRectD& rod);
    /// Sends is identity for window (pixels): kOfxStatOK with clip and identityTime set when the
    /// plug-in is an identity there, kOfxStatReplyDefault when it must render.
    OfxStatus isIdentity(double time, const OfxRectI& window, OfxPointD renderScale,
        std::string& clip, double& identityTime);
    /// Opens a sequence of frames first…last (step apart) at renderScale: renders until
    /// endSequenceRender() belong to it. HostError when one is open already.
    OfxStatus beginSequenceRender(
        double first, double last, double step = 1.0, OfxPointD renderScale = { 1, 1 });
    /// Closes the open sequence (HostError when none is). The destructor closes one left open.
    OfxStatus endSequenceRender();
    bool sequenceOpen() const;
    /// The clip the last render passed through because the plug-in was an identity ("" when the
    /// plug-in rendered).
    std::string lastIdentityClip() const;
    /// Called for every progress-suite call the plug-in makes for this instance, from the thread
    /// it makes it on. progressUpdate answers "abort" (kOfxStatReplyNo) when the abort query does.
    void setProgressObserver(std::function<void(const ProgressEvent&)> observer);

    /// What the image-effect suite's abort answers (called from many threads at once); none set
    /// means never abort.
    void setAbortQuery(std::function<bool()> query);
    /// Lets render() hand over an output image that does not contain the whole render window, as
    /// a careless host might, to see what a plug-in writes then. Off by default (HostError).
    void setAcceptOutputSmallerThanWindow(bool accept);
    /// Threads the multi-thread suite reports (default: hardware concurrency, at least 1).
    void setThreadCount(unsigned n);
    unsigned threadCount() const;

    using ClipCounts = host::ClipCounts;
    ClipCounts counts(const std::string& clip) const;
    void resetCounts();

    /// Strictness reports of this instance (they also go to the library's list).
    const std::vector<std::string>& violations() const;
    /// Messages the plug-in sent through the message suite for this instance, each as
    /// "<messageType>: <text>" (also printed to stderr).
    const std::vector<std::string>& messages() const;

    /// Project size and offset (canonical coordinates) and project pixel aspect ratio that the
    /// instance reports (kOfxImageEffectPropProjectSize, ...ProjectOffset, ...ProjectExtent =
    /// offset + size, ...ProjectPixelAspectRatio). Sticky once set. Until set: the connected
    /// Source frame's full size (its region of definition).
    void setProjectSize(OfxPointD size, OfxPointD offset = { 0, 0 }, double pixelAspect = 1.0);

    /// Host-internal.
    detail::InstanceState& state() const { return *_state; }

private:
    std::unique_ptr<detail::InstanceState> _state;
};

} // namespace nerivo::host
