// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <array>
#include <optional>
#include <string>

namespace nerivo::cli {

/// A part of the picture, in pixels from its top-left corner.
struct CropRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

/// How labels are drawn.
enum class SheetFont {
    Auto, ///< OpenImageIO's text (DejaVu Sans) where the font is installed, else Bundled
    Bundled, ///< a small bitmap font of the command's own: the same pixels on every machine
};

struct CompareOptions {
    std::optional<CropRect> crop; ///< empty: the whole picture
    int zoom = 1; ///< each picture pixel becomes zoom × zoom sheet pixels (nearest neighbour)
    SheetFont font = SheetFont::Auto;
};

/// The panels of a sheet, in reading order: row one the pictures, row two the alphas, and the
/// key to the difference's colours beside them.
enum SheetPanel { SourcePanel, ResultPanel, DifferencePanel, AlphaBeforePanel, AlphaAfterPanel };

/// What sits where on a sheet, for the eye and for tests.
struct SheetColours {
    static constexpr float background[3] = { 0.12f, 0.12f, 0.12f };
    static constexpr float label[3] = { 0.9f, 0.9f, 0.9f };
    static constexpr float checkerDark[3] = { 0.3f, 0.3f, 0.3f };
    static constexpr float checkerLight[3] = { 0.5f, 0.5f, 0.5f };
    /// Alpha the cleanup took away and alpha it added, full strength at a difference of 1.
    static constexpr float lost[3] = { 1.0f, 0.2f, 0.1f };
    static constexpr float gained[3] = { 0.1f, 0.6f, 1.0f };
    static constexpr int checkerSquare = 8; ///< sheet pixels, whatever the zoom
};

struct CompareSheet {
    OIIO::ImageBuf image; ///< RGB float, top row first
    /// Where each panel's pixels are in image, indexed by SheetPanel; each is the crop's size
    /// times the zoom.
    std::array<OIIO::ROI, 5> panels;
    /// Where the key to the difference's colours is drawn.
    OIIO::ROI key;
};

/// One sheet that shows what the cleanup did to a picture: the source and the result over a
/// checkerboard, the difference of their alphas (alpha lost in SheetColours::lost, alpha gained
/// in SheetColours::gained, at the strength of the change, black where nothing changed), the
/// alpha before and the alpha after as grey, each with a label above it. source and result
/// are RGBA with associated alpha, as OpenImageIO holds pictures in memory, or grey and alpha.
/// CliError when either has no alpha, when their sizes differ, when the crop does not lie
/// inside the picture, for a zoom below 1 and for a sheet wider or taller than 16384 pixels.
CompareSheet makeCompareSheet(
    const OIIO::ImageBuf& source, const OIIO::ImageBuf& result, const CompareOptions& options);

/// "x,y,w,h" with x, y ≥ 0 and w, h ≥ 1; CliError otherwise.
CropRect parseCrop(const std::string& text);
/// A whole number from 1 to 64; CliError otherwise.
int parseZoom(const std::string& text);

/// Whether OpenImageIO finds the font that SheetFont::Auto asks for.
bool haveSheetFont();

/// Reads sourcePath and resultPath, builds their sheet and writes it to sheetPath (8-bit where
/// the format allows less) under a temporary name that is renamed only once complete. CliError
/// for a file that cannot be read or written, and as makeCompareSheet.
void writeCompareSheet(const std::string& sourcePath, const std::string& resultPath,
    const std::string& sheetPath, const CompareOptions& options);

} // namespace nerivo::cli
