// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nerivo::cli {

/// Anything the user got wrong or the command could not do. main prints what() as the one line
/// "nerivo: error: <what>" and exits non-zero; no other exception type needs special treatment.
struct CliError : std::runtime_error {
    using runtime_error::runtime_error;
};

struct Size {
    int width = 0;
    int height = 0;
};

/// How the Source clip presents its alpha, and so how the image file is read and written. Auto
/// takes each file's own convention: straight where its reader says the file stores unassociated
/// alpha (PNG, TGA, TIFF with unassociated alpha...), premultiplied otherwise (EXR...).
enum class AlphaMode { Auto, Premultiplied, Unpremultiplied, Opaque };

/// The channel format of the output file: the input's, or one for every channel.
enum class DataFormat { AsInput, UInt8, UInt16, Half, Float };

/// The largest width × height of an image that the command reads unless told otherwise: a
/// 16384 × 16384 frame (4 GiB as float RGBA).
constexpr std::uint64_t kDefaultMaxPixels = 16384ull * 16384ull;

/// NAME=VALUE as given to --set (or built from a named option such as --choke).
struct Assignment {
    std::string name;
    std::string value;
};

/// What `render` writes: the effect's result, or where its cleanup acts (see ZoneView.h).
enum class RenderView { Result, Zones };

struct RenderOptions {
    std::string input;
    std::string output;
    std::string bundle; ///< empty: the default bundle (see resolveBundle)
    host::BitDepth depth = host::BitDepth::Float;
    AlphaMode alpha = AlphaMode::Auto;
    double scale = 1.0;
    std::optional<Size> tile;
    DataFormat format = DataFormat::AsInput;
    bool dropAlpha = false;
    std::uint64_t maxPixels = kDefaultMaxPixels;
    /// In the order they take effect: a later assignment of the same name wins.
    std::vector<Assignment> assignments;
    RenderView view = RenderView::Result;
};

/// A whole-string decimal number (leading/trailing blanks and anything after it refused);
/// nullopt for text that is not one, and for inf and nan.
std::optional<double> parseNumber(const std::string& text);

/// "WxH" (also "WXH") with two positive integers; CliError naming option otherwise.
Size parseSize(const std::string& text, const std::string& option);
/// "8", "16" or "float" (also "32"); CliError otherwise.
host::BitDepth parseDepth(const std::string& text);
/// "auto", "premultiplied", "unpremultiplied" or "opaque"; CliError otherwise.
AlphaMode parseAlphaMode(const std::string& text);
/// "uint8", "uint16", "half" or "float" (oiiotool's -d spelling); CliError otherwise.
DataFormat parseDataFormat(const std::string& text);
/// "result" or "zones"; CliError otherwise.
RenderView parseView(const std::string& text);
/// A positive whole number (at most 2^62); CliError naming --max-pixels otherwise.
std::uint64_t parseMaxPixels(const std::string& text);
/// Bytes: a positive whole number with an optional K, M, G or T (powers of 1024); CliError
/// naming --max-memory otherwise.
std::uint64_t parseMemory(const std::string& text);
/// Seconds, more than 0; CliError naming --read-timeout otherwise.
double parseReadTimeout(const std::string& text);
/// A number in (0, 1]; CliError otherwise.
double parseScale(const std::string& text);
/// A whole number from 1 to 64 (frames in flight); CliError naming --jobs otherwise.
int parseJobs(const std::string& text);
/// Seconds, 0 or more; CliError naming --progress-interval otherwise.
double parseInterval(const std::string& text);
/// "NAME=VALUE" with a non-empty name; the value may be empty (and is then refused by the
/// parameter's own parsing). CliError without '='.
Assignment parseAssignment(const std::string& text);

/// The shortest decimal text that reads back as value ("0.1", "-50", "1e-07").
std::string formatNumber(double value);

/// The OpenFX premultiplication string that the Source clip reports for mode.
const char* premultiplicationString(AlphaMode mode);
/// The mode whose premultiplication string is premultiplication (premultiplied for any other).
AlphaMode alphaModeOf(const std::string& premultiplication);

/// The bundle to load. A non-empty name is resolved with the host's findBundle (a path as it is,
/// a name through the plug-in search path). Empty means Nerivo: a Nerivo.ofx.bundle beside this
/// executable or one folder up (where a build tree puts it), else findBundle("Nerivo.ofx.bundle").
/// CliError when nothing is found.
std::string resolveBundle(const std::string& nameOrPath);

/// Where the default bundle is looked for, as --help, the README and the error say it.
inline const std::string kDefaultBundlePlaces = "beside the command (or one folder up), then in "
                                                "the folders of OFX_PLUGIN_PATH, then in "
                                                "/usr/OFX/Plugins";

} // namespace nerivo::cli
