// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Bundle.h"
#include "Plugin.h"
#include "PropertySet.h"

#include <memory>
#include <string>
#include <vector>

namespace nerivo::host {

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
