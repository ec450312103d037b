// SPDX-License-Identifier: BSD-3-Clause
#include "Bundle.h"

#include "HostError.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <system_error>

namespace fs = std::filesystem;

namespace nerivo::host {

namespace {

// Resolves an OpenFX plug-in named by the user to a loadable binary and holds that binary open
// while a Bundle lives. A name goes from findBundle through the folders of pluginSearchPath to a
// recursive searchFolder, which yields a bundle folder; bundleBinary then maps that folder to the
// file for the current architecture. The Bundle constructor does this last step itself and loads
// the result, so it takes a path and not a bare name. Failed lookups and loads surface as
// HostError.
constexpr const char* kBundleSuffix = ".ofx.bundle";
#if defined(_WIN32)
constexpr const char* kStandardFolder = "C:/Program Files/Common Files/OFX/Plugins";
constexpr char kPathSeparator = ';';
#else
constexpr const char* kStandardFolder = "/usr/OFX/Plugins";
constexpr char kPathSeparator = ':';
#endif
// Deep enough for any real plug-in tree, shallow enough to stop a symlink loop.
constexpr int kMaxSearchDepth = 16;

// The size test comes first because s.size() - suffix.size() is unsigned and would wrap around for
// a string shorter than the suffix.
bool
endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size()
        && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Depth-first, entries in name order, so that the first match does not depend on the file system.
std::string
searchFolder(const fs::path& folder, const std::string& bundleName, int depth)
{
    if (depth > kMaxSearchDepth)
        return {};
    // File system errors land in ec instead of being thrown, so a folder that is missing or cannot
    // be read just contributes no entries and the search moves on.
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
        const std::string name = entry.filename().string();
        // is_directory follows symbolic links, so linked plug-in folders are searched too; that is
        // why a depth limit is needed.
        if (name.empty() || name[0] == '@' || !fs::is_directory(entry, ec))
            continue;
        if (name == bundleName)
            return entry.string();
        // Another bundle is passed over without entering it, so nothing nested inside it can
        // match.
        if (endsWith(name, kBundleSuffix))
            continue;
        std::string found = searchFolder(entry, bundleName, depth + 1);
        if (!found.empty())
            return found;
    }
    return {};
}

} // namespace

const char*
bundleArchitecture()
{
#if defined(_WIN64)
    return "Win64";
#elif defined(_WIN32)
    return "Win32";
#elif defined(__x86_64__)
    return "Linux-x86-64";
#elif defined(__i386__)
    return "Linux-x86";
#elif defined(__aarch64__)
    return "Linux-aarch64";
#else
    return "Linux-unknown";
#endif
}

std::vector<std::string>
pluginSearchPath()
{
    std::vector<std::string> folders;
    if (const char* env = std::getenv("OFX_PLUGIN_PATH")) {
        std::string all = env;
        size_t start = 0;
        // The bound is <= so that the piece after the last separator is handled as well. With
        // ":/a" on Linux, the first round finds end 0 and pushes nothing, the second starts at 1,
        // runs to the end and pushes "/a", and start becomes 4, past the size of 3.
        while (start <= all.size()) {
            size_t end = all.find(kPathSeparator, start);
            if (end == std::string::npos)
                end = all.size();
            if (end > start)
                folders.push_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    folders.push_back(kStandardFolder);
    return folders;
}

std::string
findBundle(const std::string& nameOrPath)
{
    std::error_code ec;
#if defined(_WIN32)
    const bool hasSlash = nameOrPath.find_first_of("/\\") != std::string::npos;
#else
    const bool hasSlash = nameOrPath.find('/') != std::string::npos;
#endif
    // A bare word is a bundle name even if the current folder happens to hold something of
    // that name, unless it is a bundle or a binary itself.
    if (!nameOrPath.empty() && fs::exists(nameOrPath, ec)
        && (hasSlash || endsWith(nameOrPath, kBundleSuffix) || fs::is_regular_file(nameOrPath, ec)))
        return nameOrPath;
    // A name with a slash that does not exist is a mistyped path: the search folders are not
    // tried, and the error says so.
    const bool isName = !nameOrPath.empty() && !hasSlash;
    if (isName) {
        const std::string bundleName
            = endsWith(nameOrPath, kBundleSuffix) ? nameOrPath : nameOrPath + kBundleSuffix;
        for (const std::string& folder : pluginSearchPath()) {
            std::string found = searchFolder(folder, bundleName, 0);
            if (!found.empty())
                return found;
        }
    }
    throw HostError("cannot find OpenFX bundle " + nameOrPath
        + (isName ? " (searched OFX_PLUGIN_PATH and " + std::string(kStandardFolder) + ")"
                  : std::string(" (no such file)")));
}

std::string
bundleBinary(const std::string& bundleOrBinaryPath)
{
    std::error_code ec;
    const fs::path path(bundleOrBinaryPath);
    if (fs::is_regular_file(path, ec))
        return bundleOrBinaryPath;
    if (!fs::is_directory(path, ec))
        throw HostError("cannot find OpenFX bundle " + bundleOrBinaryPath + " (no such file)");
    // A path with a trailing slash, such as "/x/Foo.ofx.bundle/", has an empty last component, so
    // the name is taken from its parent instead.
    std::string name = path.filename().string();
    if (name.empty())
        name = path.parent_path().filename().string();
    if (endsWith(name, kBundleSuffix))
        name.resize(name.size() - std::string(kBundleSuffix).size());
    // For Foo.ofx.bundle on x86-64 Linux this gives Foo.ofx.bundle/Contents/Linux-x86-64/Foo.ofx.
    // A folder without the suffix is accepted too, and its whole name is used.
    const fs::path binary = path / "Contents" / bundleArchitecture() / (name + ".ofx");
    if (!fs::is_regular_file(binary, ec))
        throw HostError("OpenFX bundle " + bundleOrBinaryPath + " holds no " + binary.string());
    return binary.string();
}

// When loading throws, the destructor does not run, and no handle is left to release. RTLD_NOW
// makes unresolved functions fail here and not in the middle of a later call, and RTLD_LOCAL keeps
// one plug-in's symbols from resolving another's.
Bundle::Bundle(const std::string& bundleOrBinaryPath)
    : _path(bundleOrBinaryPath)
    , _binary(bundleBinary(bundleOrBinaryPath))
{
#if defined(_WIN32)
    // The wide-character path, so that a folder name outside the ANSI code page loads too.
    HMODULE module = LoadLibraryW(fs::path(_binary).wstring().c_str());
    if (!module)
        throw HostError("cannot load " + _binary + ": Windows error "
            + std::to_string(static_cast<unsigned long>(GetLastError())));
    _handle = reinterpret_cast<void*>(module);
#else
    // RTLD_NODELETE: a plug-in's runtime libraries may leave threads behind (OpenMP parks its
    // workers), and unmapping their code under them crashes the process after dlclose.
    _handle = dlopen(_binary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!_handle) {
        const char* why = dlerror();
        throw HostError("cannot load " + _binary + ": " + (why ? why : "unknown reason"));
    }
#endif
}

Bundle::~Bundle()
{
#if defined(_WIN32)
    if (_handle)
        FreeLibrary(reinterpret_cast<HMODULE>(_handle));
#else
    if (_handle)
        dlclose(_handle);
#endif
}

// The address is only good for as long as this Bundle lives, so keep the Bundle longer than
// whatever uses its symbols.
void*
Bundle::symbol(const char* name) const
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(_handle), name));
#else
    return dlsym(_handle, name);
#endif
}

} // namespace nerivo::host
