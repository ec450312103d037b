// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: what only an effect instance holds, on top of the objects behind its handles
// (EffectObjects.h): its clips' frames and negotiated formats, its images, messages and action
// sequence.

#include "EffectObjects.h"
#include "EffectTypes.h"
#include "Handles.h"
#include "Image.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nerivo::host {
class Plugin;
namespace detail {

struct InstanceState {
    InstanceState(Plugin& plugin, const std::string& context);
    ~InstanceState();

    /// Runs an action on this instance; afterwards images the plug-in kept are reported and
    /// reclaimed. Caller holds actionMutex.
    OfxStatus call(const char* action, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
    /// Brings every clip's reported format, premultiplication and connection up to date.
    /// Caller holds mutex.
    void refreshClips();
    /// True while any clip has a format set (setClipFormat): nothing is negotiated or converted.
    bool careless() const;
    /// The image a fetch of input clip c hands out: its frame, or the frame converted to what
    /// clip preferences settled. Caller holds mutex.
    const Image* inputImage(ClipObject& c);
    /// Clip preferences must run again before the next render; clips report their images'
    /// formats until then. Caller holds mutex.
    void invalidatePreferences();
    /// The Output clip's premultiplication when clip preferences have not said otherwise.
    std::string defaultOutputPremultiplication() const;
    /// The clip whose region of definition c reports: the Output clip reports the Source clip's
    /// (when that is connected or has a region set), every other clip its own.
    const ClipObject& regionOwner(const ClipObject& c) const;
    /// The image whose bounds give owner's region when none is set (nullptr: none).
    const Image* regionImage(const ClipObject& owner) const;
    /// c's region of definition (canonical) at the running action's render scale. Caller holds
    /// mutex.
    OfxRectD clipRegionOfDefinition(const ClipObject& c) const;
    void addMessage(const std::string& message);
    ClipObject& clip(const std::string& name) const;
    ParamObject& param(const std::string& name) const;

    Plugin& plugin;
    std::string context;
    ViolationLog log;
    ActionContext actionContext;
    std::unique_ptr<EffectObject> effect;

    std::mutex actionMutex; ///< one action at a time
    std::mutex mutex; ///< images, counts, clip data, messages
    std::vector<std::unique_ptr<FetchedImage>> images;
    std::vector<std::string> messages;
    std::function<bool()> abortQuery;
    bool acceptSmallOutput = false; ///< hand an output image smaller than the window
    std::atomic<unsigned> threadCount;
    unsigned long long imageSerial = 0;
    bool hasProjectSize = false; ///< set by the caller; otherwise the Source frame's size

    // The action sequence (guarded by actionMutex unless said otherwise).
    bool prefsValid = false; ///< guarded by mutex
    std::string prefsOutputFormat; ///< the output image format the preferences were made for
    ClipPreferences prefs;
    bool hasOutputRod = false; ///< during a render: the plug-in's region of definition
    OfxRectD outputRod { 0, 0, 0, 0 };
    bool sequenceOpen = false;
    OfxRangeD sequenceRange { 0, 0 };
    double sequenceStep = 1;
    OfxPointD sequenceScale { 1, 1 };
    std::string lastIdentityClip;
    std::function<void(const ProgressEvent&)> progressObserver;

    // The running action's time, scale and output image.
    double time = 0;
    OfxPointD renderScale { 1, 1 };
    Image* output = nullptr;
};

/// Gives state a fresh instance object built from the context descriptor: instance properties,
/// clips and parameters holding the descriptor's defaults.
void buildInstance(InstanceState& state, EffectObject& descriptor);

} // namespace detail
} // namespace nerivo::host
