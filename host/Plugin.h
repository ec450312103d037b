// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// One plug-in record of a loaded library. The objects, suites and instances of the host reach
// their plug-in through this and the library's shared state (HostState.h), never through the
// library itself, so that includes point one way: state, suites, instance, library.

#include "HostError.h"
#include "PropertySet.h"
#include "ofxImageEffect.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nerivo::host {

namespace detail {
class ViolationLog;
struct ActionContext;
struct EffectObject;
struct HostState;
} // namespace detail

class PluginLibrary;

/// A clip or a parameter as the plug-in defined it in one context; props are the descriptor's
/// properties and stay valid as long as the library.
struct ClipDescription {
    std::string name;
    const PropertySet& props;
};
struct ParamDescription {
    std::string name;
    std::string type; ///< "OfxParamTypeDouble" etc.
    const PropertySet& props;
};

/// One OfxPlugin record of a library. Actions run in a host's order: load and describe once
/// (first describe()), describe in context once per context, then instances (EffectInstance).
/// Unload is sent when the library is destroyed.
class Plugin {
public:
    Plugin(PluginLibrary& library, OfxPlugin* record);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    std::string identifier() const;
    unsigned versionMajor() const;
    unsigned versionMinor() const;
    std::string api() const;
    int apiVersion() const;

    /// Sends load (once) and describe (once) and returns the effect descriptor's properties.
    /// ActionError when either fails, HostError for a plug-in of another API than image effects.
    const PropertySet& describe();
    /// Sends describe in context for context (once per context; describe() first if needed).
    /// HostError for a context that the plug-in or this host does not support (the host offers
    /// Filter and General), ActionError when the action fails.
    void describeInContext(const std::string& context = kOfxImageEffectContextFilter);
    /// The descriptor's properties in that context (describe in context run if needed).
    const PropertySet& contextProperties(const std::string& context = kOfxImageEffectContextFilter);
    /// Clips and parameters defined in that context, in definition order.
    std::vector<ClipDescription> clips(const std::string& context = kOfxImageEffectContextFilter);
    std::vector<ParamDescription> params(const std::string& context = kOfxImageEffectContextFilter);

    PluginLibrary& library() const { return _library; }
    OfxPlugin* record() const { return _record; }
    /// Host-internal: what the library's plug-ins share (its host description, logs, messages).
    detail::HostState& hostState() const { return _host; }
    /// The bundle folder (or .ofx file) the library was loaded from.
    const std::string& bundlePath() const;

    /// Host-internal: the descriptor of a context after describe in context.
    detail::EffectObject& contextDescriptor(const std::string& context);
    /// Host-internal: calls the plug-in's main entry for an action in context (where its reports
    /// go); an exception that escapes the plug-in is reported and becomes kOfxStatFailed.
    OfxStatus callAction(const char* action, const void* handle, OfxPropertySetHandle inArgs,
        OfxPropertySetHandle outArgs, const detail::ActionContext& context);
    /// Host-internal: sends unload if load was sent.
    void unload();

private:
    void load();

    PluginLibrary& _library;
    detail::HostState& _host;
    OfxPlugin* _record;
    bool _loaded = false;
    std::unique_ptr<detail::EffectObject> _descriptor;
    std::map<std::string, std::unique_ptr<detail::EffectObject>> _contexts;
};

} // namespace nerivo::host
