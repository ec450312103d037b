// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: the objects behind the handles of the image-effect and parameter suites, which
// descriptors and instances share. What only an instance holds is in InstanceState.h, so that the
// library's descriptors are built without it.

#include "EffectTypes.h"
#include "Handles.h"
#include "Image.h"
#include "PropertySet.h"
#include "ofxImageEffect.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nerivo::host {
class Plugin;
namespace detail {

struct EffectObject;
struct HostState;
struct InstanceState;

enum class ValueKind { None, Int, Double, String };

struct ParamTypeInfo {
    const char* type;
    ValueKind kind;
    int components;
};

/// What this host knows of a parameter type; nullptr for one it cannot define.
const ParamTypeInfo* paramTypeInfo(const std::string& type);
/// Types the API defines but this host does not offer (they get kOfxStatErrUnsupported).
bool isUnsupportedParamType(const std::string& type);

struct ParamValue {
    std::vector<double> numbers; ///< one per component, integers and booleans included
    std::string text;
};

struct ParamObject {
    ParamObject(EffectObject& effect, const std::string& name, const ParamTypeInfo& info);
    /// An instance of descriptor within effect, holding the descriptor's default.
    ParamObject(EffectObject& effect, const ParamObject& descriptor);
    ~ParamObject();
    ParamObject(const ParamObject&) = delete;
    ParamObject& operator=(const ParamObject&) = delete;

    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    /// Value at time (see EffectInstance for the interpolation); caller holds mutex.
    ParamValue valueAt(double time) const;
    /// Text at time, stable until the parameter changes; caller holds mutex.
    const std::string& textAt(double time) const;
    /// d value / dt and ∫ value dt of each component (double parameters); caller holds mutex.
    std::vector<double> derivativeAt(double time) const;
    std::vector<double> integral(double t1, double t2) const;
    void keysChanged();

    EffectObject& effect;
    std::string name;
    const ParamTypeInfo& info;
    PropertySet props;
    mutable std::mutex mutex;
    ParamValue value;
    std::map<double, ParamValue> keys;
    /// The value is still a default the plug-in gave in normalised coordinates
    /// (kOfxParamPropDefaultCoordinateSystem): valueAt answers it in canonical ones, of the
    /// project as it is then, until anything sets the parameter.
    bool normalisedDefault = false;
};

struct ParamSetObject {
    ParamSetObject(EffectObject& effect, const std::string& what, ViolationLog& log);
    ~ParamSetObject();
    ParamSetObject(const ParamSetObject&) = delete;
    ParamSetObject& operator=(const ParamSetObject&) = delete;

    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }

    EffectObject& effect;
    PropertySet props;
    bool editing = false;
};

struct ClipObject {
    ClipObject(EffectObject& effect, const std::string& name);
    ClipObject(EffectObject& effect, const ClipObject& descriptor);
    ~ClipObject();
    ClipObject(const ClipObject&) = delete;
    ClipObject& operator=(const ClipObject&) = delete;

    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    bool isOutput() const { return name == kOfxImageEffectOutputClipName; }

    EffectObject& effect;
    std::string name;
    PropertySet props;
    // Instance side; guarded by the instance's mutex.
    std::shared_ptr<Image> frame;
    std::string depthOverride, componentsOverride, premultOverride;
    bool hasRodOverride = false;
    OfxRectD rodOverride { 0, 0, 0, 0 };
    // What clip preferences settled (hasPrefs) and the frame converted to it, made on first need.
    bool hasPrefs = false;
    ClipPreferences::Clip prefs;
    std::shared_ptr<Image> converted;
    bool hasRoi = false;
    OfxRectD roi { 0, 0, 0, 0 };
    ClipCounts counts;
};

/// A descriptor (instance == nullptr) or an instance of an image effect.
struct EffectObject {
    EffectObject(Plugin& plugin, HostState& host, ViolationLog& log, const std::string& what,
        InstanceState* instance);
    ~EffectObject();
    EffectObject(const EffectObject&) = delete;
    EffectObject& operator=(const EffectObject&) = delete;

    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    ClipObject* findClip(const std::string& name);
    ParamObject* findParam(const std::string& name);

    Plugin& plugin;
    HostState& host; ///< of the plug-in's library
    ViolationLog& log;
    InstanceState* instance;
    std::string context;
    /// Clips and parameters may be defined only while describe in context runs.
    bool defining = false;
    PropertySet props;
    ParamSetObject paramSet;
    std::vector<std::unique_ptr<ClipObject>> clips;
    std::vector<std::unique_ptr<ParamObject>> params;
    /// Host features the plug-in asked for and was refused while describing (names as in
    /// MissingHostFeatureError).
    std::vector<std::string> refusedFeatures;
};

/// An image handed to the plug-in: its property set is the handle.
struct FetchedImage {
    FetchedImage(ClipObject& clip, Image view, ViolationLog& log);
    ~FetchedImage();
    FetchedImage(const FetchedImage&) = delete;
    FetchedImage& operator=(const FetchedImage&) = delete;

    ClipObject& clip;
    Image view;
    PropertySet props;
    bool released = false;
};

/// What a plug-in that failed for a missing host feature showed it wanted, seen on descriptor
/// (a descriptor or an instance; may be nullptr) and in the suites it fetched.
std::vector<std::string> askedFeatures(const Plugin& plugin, const EffectObject* descriptor);

/// Throws the error for action failing with status: MissingHostFeatureError naming what the
/// plug-in asked for (seen on descriptor, which may be nullptr, and in the suites it fetched),
/// ActionError for any other status.
[[noreturn]] void throwActionError(
    const char* action, OfxStatus status, Plugin& plugin, const EffectObject* descriptor);

} // namespace detail
} // namespace nerivo::host
