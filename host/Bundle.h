// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <string>
#include <vector>

namespace nerivo::host {

/// Architecture folder inside a bundle's Contents for this build ("Linux-x86-64" on x86-64 Linux).
const char* bundleArchitecture();

/// Folders searched for bundles by name, in order: every entry of OFX_PLUGIN_PATH (':'-separated,
/// empty entries dropped), then the standard folder /usr/OFX/Plugins.
std::vector<std::string> pluginSearchPath();

/// Resolves what the user named to something PluginLibrary can load.
/// - An existing path (a "Name.ofx.bundle" folder or a ".ofx" file) is returned unchanged.
/// - Otherwise nameOrPath is a bundle name ("Nerivo" or "Nerivo.ofx.bundle"), looked for in
///   pluginSearchPath() first to last, each folder searched recursively in name order; folders and
///   bundles whose name starts with '@' are skipped, and a bundle's own inside is not searched.
///   The first matching bundle folder is returned.
/// Throws HostError "cannot find OpenFX bundle <name> ..." when nothing matches.
std::string findBundle(const std::string& nameOrPath);

/// The shared library inside a bundle: "<bundle>/Contents/<arch>/<Name>.ofx" for a folder
/// "<Name>.ofx.bundle"; a path that is a regular file is returned as it is.
/// Throws HostError when the binary does not exist.
std::string bundleBinary(const std::string& bundleOrBinaryPath);

/// One loaded plug-in binary: dlopen on construction, dlclose on destruction. Knows nothing of
/// OpenFX beyond looking symbols up. The code stays mapped after dlclose (RTLD_NODELETE), since
/// the libraries a plug-in pulls in may keep threads alive (the OpenMP runtime does); opening the
/// same binary again therefore finds its static data as the last user left it.
class Bundle {
public:
    /// Loads bundleBinary(bundleOrBinaryPath) with RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    /// HostError with the loader's message on failure.
    explicit Bundle(const std::string& bundleOrBinaryPath);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    /// Address of an exported symbol, or nullptr when the library does not export it.
    void* symbol(const char* name) const;
    /// What the bundle was opened from, and the binary actually loaded.
    const std::string& path() const { return _path; }
    const std::string& binaryPath() const { return _binary; }

private:
    std::string _path;
    std::string _binary;
    void* _handle = nullptr;
};

} // namespace nerivo::host
