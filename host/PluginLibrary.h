// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Bundle.h"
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
    OfxPlugin* _record;
    bool _loaded = false;
    std::unique_ptr<detail::EffectObject> _descriptor;
    std::map<std::string, std::unique_ptr<detail::EffectObject>> _contexts;
};

/// A loaded .ofx binary and the host it is given: the host description, the suites and the
/// violation log shared by every object made for its plug-ins.
class PluginLibrary {
public:
    /// Loads a bundle folder, a .ofx file, or a bundle found by name (see findBundle); calls
    /// OfxSetHost when the library exports it, then OfxGetNumberOfPlugins and OfxGetPlugin(i),
    /// and gives every record the host (setHost). HostError when any of this fails.
    explicit PluginLibrary(const std::string& bundleOrBinaryPath);
    /// Sends unload to every plug-in that was loaded, then unloads the binary. Every
    /// EffectInstance of its plug-ins must be destroyed before.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    int pluginCount() const { return static_cast<int>(_plugins.size()); }
    /// HostError for an index out of range or an identifier that no record carries.
    Plugin& plugin(int index);
    Plugin& plugin(const std::string& identifier);

    /// Strictness reports of every object of this library (descriptors, instances, images, host
    /// description) in the order they happened.
    const std::vector<std::string>& violations() const;
    /// Messages the plug-ins sent through the message suite, instances' included, each as
    /// "<messageType>: <text>".
    const std::vector<std::string>& messages() const;
    /// Suites the plug-ins asked for that this host does not offer, as "name vN", each once.
    /// Asking for a suite the API defines but the host lacks is allowed (the plug-in must cope
    /// with NULL); asking for a suite the API does not define is also a violation.
    const std::vector<std::string>& missingSuites() const;
    /// The host description handed to the plug-ins (OfxHost::host).
    const PropertySet& hostProperties() const;
    /// What was loaded: the bundle (or file) and the binary.
    const Bundle& bundle() const { return *_bundle; }

    /// Host-internal.
    detail::ViolationLog& log() const;
    detail::HostState& state() const { return *_state; }

private:
    std::unique_ptr<detail::HostState> _state;
    std::unique_ptr<Bundle> _bundle;
    std::vector<std::unique_ptr<Plugin>> _plugins;
};

} // namespace nerivo::host
