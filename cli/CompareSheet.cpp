// SPDX-License-Identifier: BSD-3-Clause
#include "CompareSheet.h"

#include "BitmapFont.h"
#include "FileIdentity.h"
#include "ImageIo.h"
#include "Options.h"

#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace nerivo::cli {

namespace {

namespace IBA = OIIO::ImageBufAlgo;

// Sheet geometry in sheet pixels. A cell is never narrower than its label needs.
constexpr int kMargin = 8;
constexpr int kLabelHeight = 22;
constexpr int kMinCellWidth = 190;
constexpr int kFontSize = 14;
// At this scale a bitmap glyph is 7 × 2 = 14 pixels tall, so it fits in the 22-pixel label strip.
constexpr int kBundledScale = 2;
// Sides are checked after zooming and before the sheet is allocated. With three cells and four
// margins across, a panel can be at most 5450 pixels wide (3 × 5450 + 32 = 16382); with two rows
// down, at most 8158 tall.
constexpr int kMaxSheetSide = 16384;
constexpr const char* kFontName = "DejaVuSans";

// Indexed in step with the panels array in makeCompareSheet: reorder one and the other must
// follow, or pictures get the wrong captions.
const char* const kPanelLabels[] = { "source over checkerboard", "result over checkerboard",
    "alpha difference", "alpha before", "alpha after" };

// Turns a failed OpenImageIO call into a CliError. The buffer must be the one the operation wrote
// to, since that is where the library leaves its message; it is taken by reference, so the message
// is read after the operation in the first argument has run.
void
check(bool ok, const OIIO::ImageBuf& buffer, const char* what)
{
    if (!ok)
        throw CliError(
            std::string("cannot draw the compare sheet (") + what + "): " + buffer.geterror());
}

/// The picture as float RGBA, associated alpha, top-left at (0, 0).
OIIO::ImageBuf
asRgba(const OIIO::ImageBuf& picture, const char* which)
{
    const OIIO::ImageSpec& spec = picture.spec();
    OIIO::ImageBuf rgba;
    bool ok = false;
    // Channels beyond the fourth are dropped. Grey and alpha is spread to RGBA by using channel 0
    // three times, so the later steps can rely on alpha being channel 3.
    if (spec.nchannels >= 4 && spec.alpha_channel == 3)
        ok = IBA::channels(rgba, picture, 4, { 0, 1, 2, 3 });
    else if (spec.nchannels == 2 && spec.alpha_channel == 1)
        ok = IBA::channels(rgba, picture, 4, { 0, 0, 0, 1 });
    else
        throw CliError(std::string("the ") + which + " has no alpha channel to compare (need "
            + "RGBA or grey and alpha)");
    check(ok, rgba, "channels");
    // Pasting into a fresh buffer moves the data window to the origin: a picture whose pixels
    // start at (100, 50) ends up starting at (0, 0). Crop coordinates are therefore counted from
    // the first stored pixel.
    OIIO::ImageBuf result(OIIO::ImageSpec(spec.width, spec.height, 4, OIIO::TypeDesc::FLOAT));
    check(IBA::paste(result, 0, 0, 0, 0, rgba), result, "paste");
    return result;
}

/// The crop of picture, each pixel repeated zoom × zoom times.
OIIO::ImageBuf
zoomed(const OIIO::ImageBuf& picture, const CropRect& crop, int zoom)
{
    // The cut piece is repositioned to the origin, so it covers the same window as the unzoomed
    // result below.
    OIIO::ImageBuf part = IBA::cut(
        picture, OIIO::ROI(crop.x, crop.x + crop.width, crop.y, crop.y + crop.height, 0, 1, 0, 4));
    check(!part.has_error(), part, "crop");
    OIIO::ImageBuf result(
        OIIO::ImageSpec(crop.width * zoom, crop.height * zoom, 4, OIIO::TypeDesc::FLOAT));
    // Interpolation is off, so pixels are repeated and not blended: a 10 × 5 crop at zoom 3
    // becomes 30 × 15 with hard 3 × 3 blocks, and the alpha values shown are ones the picture
    // really holds.
    check(IBA::resample(result, part, false), result, "zoom");
    return result;
}

// Expects associated alpha and an already zoomed picture. The squares are measured in sheet
// pixels, so their size doesn't change with zoom, and as the board is opaque the composite is too.
OIIO::ImageBuf
overCheckerboard(const OIIO::ImageBuf& picture)
{
    const OIIO::ROI roi = picture.roi();
    const float dark[4] = { SheetColours::checkerDark[0], SheetColours::checkerDark[1],
        SheetColours::checkerDark[2], 1 };
    const float light[4] = { SheetColours::checkerLight[0], SheetColours::checkerLight[1],
        SheetColours::checkerLight[2], 1 };
    const int square = SheetColours::checkerSquare;
    OIIO::ImageBuf board = IBA::checker(square, square, 1, dark, light, 0, 0, 0, roi);
    check(!board.has_error(), board, "checkerboard");
    OIIO::ImageBuf composite = IBA::over(picture, board);
    check(!composite.has_error(), composite, "over");
    return composite;
}

/// Alpha as grey, with an opaque alpha of its own.
OIIO::ImageBuf
alphaAsGrey(const OIIO::ImageBuf& picture)
{
    // Index -1 reads no source channel and takes the constant from the second list, here 1 for
    // alpha.
    OIIO::ImageBuf grey = IBA::channels(picture, 4, { 3, 3, 3, -1 }, { 0, 0, 0, 1 });
    check(!grey.has_error(), grey, "alpha");
    return grey;
}

/// Lost alpha in one colour, gained alpha in the other, each at the strength of the change.
OIIO::ImageBuf
alphaDifference(const OIIO::ImageBuf& before, const OIIO::ImageBuf& after)
{
    const OIIO::ImageBuf a0 = IBA::channels(before, 1, { 3 });
    const OIIO::ImageBuf a1 = IBA::channels(after, 1, { 3 });
    // Clamping splits the signed change in two, so at most one side is non-zero at a pixel. Alpha
    // going from 0.8 to 0.3 gives lost 0.5 and gained 0 (from -0.5), which draws the lost colour
    // at half strength.
    const OIIO::ImageBuf lost = IBA::clamp(IBA::sub(a0, a1), 0.0f, 1.0f);
    const OIIO::ImageBuf gained = IBA::clamp(IBA::sub(a1, a0), 0.0f, 1.0f);
    const float lostColour[4]
        = { SheetColours::lost[0], SheetColours::lost[1], SheetColours::lost[2], 0 };
    const float gainedColour[4]
        = { SheetColours::gained[0], SheetColours::gained[1], SheetColours::gained[2], 0 };
    const OIIO::ImageBuf lostRgb
        = IBA::mul(IBA::channels(lost, 4, { 0, 0, 0, 0 }), OIIO::cspan<float>(lostColour));
    const OIIO::ImageBuf gainedRgb
        = IBA::mul(IBA::channels(gained, 4, { 0, 0, 0, 0 }), OIIO::cspan<float>(gainedColour));
    OIIO::ImageBuf sum = IBA::add(lostRgb, gainedRgb);
    check(!sum.has_error(), sum, "difference");
    // Opaque: what is black is unchanged, not missing.
    OIIO::ImageBuf opaque = IBA::channels(sum, 4, { 0, 1, 2, -1 }, { 0, 0, 0, 1 });
    check(!opaque.has_error(), opaque, "difference");
    return opaque;
}

void
drawLabel(OIIO::ImageBuf& sheet, const OIIO::ROI& strip, const std::string& text, bool useFont)
{
    // Text never spills out of its strip onto a panel or into the next label.
    if (useFont) {
        // The baseline sits 15 rows below the top of the strip, leaving 7 rows for descenders.
        const int baseline = strip.ybegin + kLabelHeight - 7;
        check(IBA::render_text(sheet, strip.xbegin, baseline, text, kFontSize, kFontName,
                  SheetColours::label, IBA::TextAlignX::Left, IBA::TextAlignY::Baseline, 0, strip),
            sheet, "label");
    } else {
        // Centres the 14-pixel glyphs in 22 rows, then lifts them by one: they start 3 rows below
        // the top of the strip.
        const int top
            = strip.ybegin + (kLabelHeight - BitmapFont::glyphHeight * kBundledScale) / 2 - 1;
        BitmapFont::draw(sheet, strip.xbegin, top, text, kBundledScale, SheetColours::label, strip);
    }
}

std::string
describeView(const CropRect& crop, int zoom)
{
    // Five ints of at most 11 characters and 15 fixed characters make 70, so the text is not cut
    // short.
    char text[128];
    std::snprintf(text, sizeof text, "crop %d,%d %dx%d, zoom %d", crop.x, crop.y, crop.width,
        crop.height, zoom);
    return text;
}

// The whole text has to be consumed: "12px" stops at the p and is refused, as are an empty string,
// a leading space or plus sign, and a value too large for int. A minus sign is accepted, so
// callers check the range themselves.
int
wholeNumber(const std::string& text, const std::string& what)
{
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        throw CliError("not a whole number in " + what + ": '" + text + "'");
    return value;
}

} // namespace

// A font that can't be loaded yields an undefined region, which is how its absence is detected.
bool
haveSheetFont()
{
    return IBA::text_size("Ag", kFontSize, kFontName).defined();
}

// Brings both pictures to one layout, validates crop and zoom, works out the sheet size, and only
// then allocates and draws. The sheet is a grid of three by two cells: five labelled panels and,
// in the last cell, the key. The returned regions say where the panels and the key lie in the
// image.
CompareSheet
makeCompareSheet(
    const OIIO::ImageBuf& source, const OIIO::ImageBuf& result, const CompareOptions& options)
{
    const OIIO::ImageBuf before = asRgba(source, "source");
    const OIIO::ImageBuf after = asRgba(result, "result");
    const int width = before.spec().width;
    const int height = before.spec().height;
    if (after.spec().width != width || after.spec().height != height)
        throw CliError("the source is " + std::to_string(width) + "x" + std::to_string(height)
            + " but the result is " + std::to_string(after.spec().width) + "x"
            + std::to_string(after.spec().height) + ": they must be the same size to compare");

    const CropRect crop = options.crop.value_or(CropRect { 0, 0, width, height });
    // The size is tested first and then subtracted from the picture's side; adding it to the
    // corner instead could overflow int for a huge x or y.
    if (crop.x < 0 || crop.y < 0 || crop.width < 1 || crop.height < 1 || crop.x > width - crop.width
        || crop.y > height - crop.height)
        throw CliError("the crop " + std::to_string(crop.x) + "," + std::to_string(crop.y) + ","
            + std::to_string(crop.width) + "," + std::to_string(crop.height)
            + " does not lie inside the " + std::to_string(width) + "x" + std::to_string(height)
            + " picture");
    if (options.zoom < 1)
        throw CliError("the zoom must be at least 1");

    // Computed in 64 bits because zoom has no upper limit here: a 3840-pixel crop at zoom 1000000
    // is already beyond int. Once the side limit below has passed, the casts back to int lose
    // nothing.
    const long long panelWidth = static_cast<long long>(crop.width) * options.zoom;
    const long long panelHeight = static_cast<long long>(crop.height) * options.zoom;
    const long long cellWidth = std::max<long long>(panelWidth, kMinCellWidth);
    const long long cellHeight = kLabelHeight + panelHeight;
    // A 400 × 300 crop at zoom 2 gives 800 × 600 panels in 800 × 622 cells, and a sheet of 2432 ×
    // 1268.
    const long long sheetWidth = 3 * cellWidth + 4 * kMargin;
    const long long sheetHeight = 2 * cellHeight + 3 * kMargin;
    if (sheetWidth > kMaxSheetSide || sheetHeight > kMaxSheetSide)
        throw CliError("the compare sheet would be " + std::to_string(sheetWidth) + "x"
            + std::to_string(sheetHeight) + " pixels (at most " + std::to_string(kMaxSheetSide)
            + " a side): choose a smaller crop or zoom");

    CompareSheet sheet;
    sheet.image.reset(OIIO::ImageSpec(
        static_cast<int>(sheetWidth), static_cast<int>(sheetHeight), 3, OIIO::TypeDesc::FLOAT));
    check(IBA::fill(sheet.image, SheetColours::background), sheet.image, "fill");

    const OIIO::ImageBuf zoomedBefore = zoomed(before, crop, options.zoom);
    const OIIO::ImageBuf zoomedAfter = zoomed(after, crop, options.zoom);
    const OIIO::ImageBuf panels[] = { overCheckerboard(zoomedBefore), overCheckerboard(zoomedAfter),
        alphaDifference(zoomedBefore, zoomedAfter), alphaAsGrey(zoomedBefore),
        alphaAsGrey(zoomedAfter) };

    // Decided once, so that all labels on a sheet share one typeface.
    const bool useFont = options.font == SheetFont::Auto && haveSheetFont();
    // Cells run row by row: 0 to 2 on top, 3 to 5 below.
    auto cell = [&](int index) {
        const int x = kMargin + (index % 3) * static_cast<int>(cellWidth + kMargin);
        const int y = kMargin + (index / 3) * static_cast<int>(cellHeight + kMargin);
        return std::make_pair(x, y);
    };
    auto strip = [&](int x, int y) {
        return OIIO::ROI(x, x + static_cast<int>(cellWidth), y, y + kLabelHeight, 0, 1, 0, 3);
    };
    for (int k = 0; k < 5; ++k) {
        const auto [x, y] = cell(k);
        // Uses the panel's width, not the cell's: a panel narrower than 190 pixels sits at the
        // left of its cell with background beside it.
        sheet.panels[k] = OIIO::ROI(x, x + static_cast<int>(panelWidth), y + kLabelHeight,
            y + kLabelHeight + static_cast<int>(panelHeight), 0, 1, 0, 3);
        // Only three channels are copied, as the sheet has no alpha. The panels are opaque by now,
        // so their colours stand on their own.
        check(IBA::paste(sheet.image, x, y + kLabelHeight, 0, 0, panels[k],
                  OIIO::ROI(0, static_cast<int>(panelWidth), 0, static_cast<int>(panelHeight), 0, 1,
                      0, 3)),
            sheet.image, "paste");
        drawLabel(sheet.image, strip(x, y), kPanelLabels[k], useFont);
    }

    // The key: a swatch of each difference colour, named, and the part of the picture shown.
    const auto [keyX, keyY] = cell(5);
    sheet.key = OIIO::ROI(keyX, keyX + static_cast<int>(cellWidth), keyY,
        keyY + static_cast<int>(cellHeight), 0, 1, 0, 3);
    const std::pair<const float*, const char*> entries[]
        = { { SheetColours::lost, "alpha lost" }, { SheetColours::gained, "alpha gained" } };
    int lineY = keyY;
    for (const auto& [colour, name] : entries) {
        const int swatch = kLabelHeight - 8;
        const OIIO::ROI box(keyX, keyX + swatch, lineY + 4, lineY + 4 + swatch, 0, 1, 0, 3);
        check(IBA::fill(sheet.image, { colour, 3 }, box), sheet.image, "key");
        OIIO::ROI text = strip(keyX + swatch + 6, lineY);
        // The strip is a full cell wide but starts 20 pixels in, so its end is pulled back to the
        // key's edge; otherwise it would run past the right side of the sheet.
        text.xend = sheet.key.xend;
        drawLabel(sheet.image, text, name, useFont);
        lineY += kLabelHeight;
    }
    // A third line needs 66 rows and the cell has 22 plus the panel's height, so the view is left
    // out when panels are under 44 pixels tall.
    if (lineY + kLabelHeight <= sheet.key.yend)
        drawLabel(sheet.image, strip(keyX, lineY), describeView(crop, options.zoom), useFont);
    return sheet;
}

// Checks only what the text alone can tell; whether the crop fits the picture is checked in
// makeCompareSheet, where the size is known.
CropRect
parseCrop(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        // Empty parts are kept, so "1,,3,4" has four parts and fails as a number, while "1,2,3,4,"
        // has five and fails the count.
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    const std::string what = "--crop '" + text + "' (expected x,y,w,h)";
    if (parts.size() != 4)
        throw CliError("--crop takes four numbers x,y,w,h, not '" + text + "'");
    CropRect crop { wholeNumber(parts[0], what), wholeNumber(parts[1], what),
        wholeNumber(parts[2], what), wholeNumber(parts[3], what) };
    if (crop.x < 0 || crop.y < 0)
        throw CliError("the corner of " + what + " must not be negative");
    if (crop.width < 1 || crop.height < 1)
        throw CliError("the size of " + what + " must be at least 1x1");
    return crop;
}

int
parseZoom(const std::string& text)
{
    const int zoom = wholeNumber(text, "--zoom");
    if (zoom < 1 || zoom > 64)
        throw CliError("--zoom must be a whole number from 1 to 64, not '" + text + "'");
    return zoom;
}

void
writeCompareSheet(const std::string& sourcePath, const std::string& resultPath,
    const std::string& sheetPath, const CompareOptions& options)
{
    // Nothing is read before the sheet is known not to replace a picture it shows, and to be
    // writable.
    refuseWritingInputs(sheetPath, "the sheet", { sourcePath, resultPath });
    checkWritable(sheetPath);
    PendingFile pending(sheetPath);
    // Read as a render's input is, so that a damaged file is refused the same way.
    auto read = [](const std::string& path) { return readFloatPicture(path); };
    // The two reads are arguments of one call, so their order is unspecified: if both files are
    // bad, either may be the one reported.
    const CompareSheet sheet = makeCompareSheet(read(sourcePath), read(resultPath), options);

    // Drawing is done in float and converted once at the end. The copy owns the pixels handed to
    // writePixels, so it must outlive that call.
    const OIIO::ImageBuf eightBit = sheet.image.copy(OIIO::TypeDesc::UINT8);
    writePixels(pending, eightBit.spec(), OIIO::TypeDesc::UINT8, eightBit.localpixels());
}

} // namespace nerivo::cli
