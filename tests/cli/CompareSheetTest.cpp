// SPDX-License-Identifier: BSD-3-Clause
// The compare sheet: where its panels are and what each panel's pixels are, worked out from the
// two pictures independently of how the sheet draws them.
#include "CompareSheet.h"

#include "BitmapFont.h"
#include "CliTestSupport.h"
#include "Options.h"

#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using nerivo::cli::BitmapFont;
using nerivo::cli::CliError;
using nerivo::cli::CompareOptions;
using nerivo::cli::CompareSheet;
using nerivo::cli::CropRect;
using nerivo::cli::makeCompareSheet;
using nerivo::cli::SheetColours;
using nerivo::cli::SheetFont;

// Builds small pictures from formulas, has makeCompareSheet draw them, and checks the sheet pixel
// by pixel against expectedPanelPixel, which works out each panel from straight colour and alpha.
// sourcePixel and resultPixel both fill the input buffers and supply the reference values, so
// input and expectation cannot drift apart. The parameterised test varies crop, zoom and font over
// one 12x8 pair, while the plain ones cover refused input, grey pictures, option parsing and the
// bitmap font. The last test goes through real PNG files and watches the folder for leftovers.
constexpr int kWidth = 12, kHeight = 8;

/// An RGBA float picture with associated alpha; pixel(x, y) gives straight colour and alpha.
OIIO::ImageBuf
picture(int width, int height, const std::function<std::array<float, 4>(int, int)>& pixel)
{
    OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::FLOAT);
    spec.alpha_channel = 3;
    OIIO::ImageBuf buffer(spec);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::array<float, 4> p = pixel(x, y);
            // The formulas give straight colour, so it is scaled by alpha before it is stored: (5,
            // 0) with red 0.35 and alpha 0.5 is stored with red 0.175. Where alpha is 0 the stored
            // pixel is all zeros.
            const float premultiplied[4] = { p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3] };
            buffer.setpixel(x, y, premultiplied, 4);
        }
    }
    return buffer;
}

/// A keyed subject on the left, a faint speck on the right; every pixel has its own colour so
/// that a panel showing the wrong pixel cannot pass.
std::array<float, 4>
sourcePixel(int x, int y)
{
    // Red changes with x and green with y, which makes each pixel unique. Over 12x8 the values
    // stay between 0.1 and 0.9, so clamping cannot hide a difference.
    const float r = 0.1f + 0.05f * x, g = 0.2f + 0.07f * y, b = 0.9f - 0.04f * x;
    if (x < 5)
        return { r, g, b, 1.0f };
    if (x == 5)
        return { r, g, b, 0.5f };
    if (x == 9 && y == 2)
        return { r, g, b, 0.5f };
    return { r, g, b, 0.0f };
}

/// The cleanup removed the speck, lowered one interior pixel and grew the edge by one pixel.
std::array<float, 4>
resultPixel(int x, int y)
{
    // Each change moves alpha by its own amount, so the difference panel has distinct answers: 0.5
    // lost at (9, 2), 0.75 lost at (2, 3) and 0.6 gained along column 6.
    std::array<float, 4> p = sourcePixel(x, y);
    if (x == 9 && y == 2)
        p[3] = 0;
    if (x == 2 && y == 3)
        p[3] = 0.25f;
    if (x == 6)
        p[3] = 0.6f;
    return p;
}

// Separate from the GoogleTest bases so that a parameterised fixture and a plain one can both
// inherit the pair, which the initialisers build anew for each test.
struct SheetPictures {
    OIIO::ImageBuf source = picture(kWidth, kHeight, sourcePixel);
    OIIO::ImageBuf result = picture(kWidth, kHeight, resultPixel);
};

class CompareSheetTest : public ::testing::TestWithParam<CompareOptions>, public SheetPictures { };
class CompareInputTest : public ::testing::Test, public SheetPictures { };

// ROI ends are exclusive, hence the strict comparisons: a panel ending at x = 12 and one beginning
// at 12 touch but do not overlap.
bool
overlap(const OIIO::ROI& a, const OIIO::ROI& b)
{
    return a.xbegin < b.xend && b.xbegin < a.xend && a.ybegin < b.yend && b.ybegin < a.yend;
}

// px and py count sheet pixels from the panel's own corner, so the checkerboard starts with a dark
// square in each panel and its squares keep their size at any zoom. before and after hold straight
// colour, hence the multiplication by alpha.
std::array<float, 3>
expectedPanelPixel(int panel, const std::array<float, 4>& before, const std::array<float, 4>& after,
    int px, int py)
{
    const bool light
        = ((px / SheetColours::checkerSquare) + (py / SheetColours::checkerSquare)) % 2;
    const float* board = light ? SheetColours::checkerLight : SheetColours::checkerDark;
    std::array<float, 3> e {};
    for (int c = 0; c < 3; ++c) {
        // At most one of the two is above zero. At (2, 3) alpha goes from 1 to 0.25, so lost is
        // 0.75 and gained 0; in column 6 it goes from 0 to 0.6, so only gained counts. Equal alpha
        // gives black.
        const float lost = std::max(0.0f, before[3] - after[3]);
        const float gained = std::max(0.0f, after[3] - before[3]);
        switch (panel) {
        case nerivo::cli::SourcePanel:
            e[c] = before[c] * before[3] + (1 - before[3]) * board[c];
            break;
        case nerivo::cli::ResultPanel:
            e[c] = after[c] * after[3] + (1 - after[3]) * board[c];
            break;
        case nerivo::cli::DifferencePanel:
            e[c] = lost * SheetColours::lost[c] + gained * SheetColours::gained[c];
            break;
        case nerivo::cli::AlphaBeforePanel:
            e[c] = before[3];
            break;
        case nerivo::cli::AlphaAfterPanel:
            e[c] = after[3];
            break;
        }
    }
    return e;
}

// Geometry is asserted before content: a panel of the wrong size or outside the sheet ends the
// test before its pixels are read.
TEST_P(CompareSheetTest, EveryPanelShowsItsPixelsAtTheZoom)
{
    const CompareOptions& options = GetParam();
    const CompareSheet sheet = makeCompareSheet(source, result, options);
    const CropRect crop = options.crop.value_or(CropRect { 0, 0, kWidth, kHeight });
    const OIIO::ROI all = sheet.image.roi();
    ASSERT_EQ(sheet.image.nchannels(), 3);

    for (int panel = 0; panel < 5; ++panel) {
        const OIIO::ROI roi = sheet.panels[panel];
        ASSERT_EQ(roi.width(), crop.width * options.zoom);
        ASSERT_EQ(roi.height(), crop.height * options.zoom);
        ASSERT_TRUE(all.contains(roi));
        ASSERT_GE(roi.ybegin, 20); // room for the label above
        for (int other = 0; other < 5; ++other) {
            EXPECT_TRUE(other == panel || !overlap(roi, sheet.panels[other]));
        }
        EXPECT_FALSE(overlap(roi, sheet.key));

        for (int py = 0; py < roi.height(); ++py) {
            for (int px = 0; px < roi.width(); ++px) {
                // Integer division repeats each picture pixel over a block of zoom by zoom. With
                // crop 4,1,7,5 and zoom 2 a panel is 14x10, and px = 13 maps to x = 4 + 6 = 10,
                // the crop's last column.
                const int x = crop.x + px / options.zoom, y = crop.y + py / options.zoom;
                const std::array<float, 3> e
                    = expectedPanelPixel(panel, sourcePixel(x, y), resultPixel(x, y), px, py);
                float got[3];
                sheet.image.getpixel(roi.xbegin + px, roi.ybegin + py, got, 3);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(got[c], e[c], 1e-5f)
                        << "panel " << panel << " at " << px << "," << py << " channel " << c;
            }
        }
    }

    // The sheet's frame around the panels is background, and each label strip holds text.
    float corner[3];
    sheet.image.getpixel(0, 0, corner, 3);
    EXPECT_EQ(std::vector<float>(corner, corner + 3),
        std::vector<float>(SheetColours::background, SheetColours::background + 3));
    for (int panel = 0; panel < 5; ++panel) {
        const OIIO::ROI& roi = sheet.panels[panel];
        // With a 1x1 crop at zoom 5 the panel is only 5 pixels wide, so the strip runs up to 150
        // pixels from its left edge, cut at the sheet's right border. The earlier check that
        // ybegin is at least 20 keeps the strip's top from going negative.
        const OIIO::ROI strip(roi.xbegin, std::min(all.xend, roi.xbegin + 150), roi.ybegin - 20,
            roi.ybegin, 0, 1, 0, 3);
        const auto stats = OIIO::ImageBufAlgo::computePixelStats(sheet.image, strip);
        EXPECT_GT(stats.max[0], 0.5f) << "no label above panel " << panel;
    }
}

// Crop 4,1,7,5 takes in both edge columns and the speck. Crop 11,7,1,1 is the last pixel, where 11
// + 1 and 7 + 1 just meet the 12x8 bounds.
INSTANTIATE_TEST_SUITE_P(Views, CompareSheetTest,
    ::testing::Values(CompareOptions {}, CompareOptions { std::nullopt, 3, SheetFont::Bundled },
        CompareOptions { CropRect { 4, 1, 7, 5 }, 2 },
        CompareOptions { CropRect { 11, 7, 1, 1 }, 5, SheetFont::Bundled },
        CompareOptions { CropRect { 0, 0, kWidth, kHeight }, 20 }));

TEST_F(CompareInputTest, RefusesWhatItCannotCompare)
{
    OIIO::ImageBuf rgb(OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::FLOAT));
    OIIO::ImageBuf smaller = picture(kWidth, kHeight - 1, sourcePixel);
    struct Case {
        const OIIO::ImageBuf* a;
        const OIIO::ImageBuf* b;
        CompareOptions options;
        const char* message;
    };
    // Crop 6,0,7,8 ends at 13, past the width of 12, and 0,8,1,1 starts one row after the last.
    // Zoom 2000 is at least 1 but would make each panel 24000x16000 pixels, so it has to be
    // refused for size.
    const Case cases[] = {
        { &rgb, &result, {}, "the source has no alpha" },
        { &source, &rgb, {}, "the result has no alpha" },
        { &source, &smaller, {}, "must be the same size" },
        { &source, &result, { CropRect { 6, 0, 7, 8 } }, "does not lie inside the 12x8" },
        { &source, &result, { CropRect { 0, 8, 1, 1 } }, "does not lie inside" },
        { &source, &result, { CropRect { -1, 0, 2, 2 } }, "does not lie inside" },
        { &source, &result, { std::nullopt, 0 }, "zoom must be at least 1" },
        { &source, &result, { std::nullopt, 2000 }, "choose a smaller crop or zoom" },
    };
    for (const Case& c : cases) {
        // ADD_FAILURE is reached only when the call returns, and the loop then goes on to the next
        // case. An exception of another type is not caught here and fails the test.
        try {
            makeCompareSheet(*c.a, *c.b, c.options);
            ADD_FAILURE() << "drew a sheet for: " << c.message;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST_F(CompareInputTest, GreyAndAlphaCompareLikeRgba)
{
    OIIO::ImageSpec spec(kWidth, kHeight, 2, OIIO::TypeDesc::FLOAT);
    // Marks the second channel as alpha. The grey beside it is stored already multiplied, so its
    // straight value is 0.5.
    spec.alpha_channel = 1;
    OIIO::ImageBuf grey(spec);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float a = sourcePixel(x, y)[3];
            const float p[2] = { 0.5f * a, a };
            grey.setpixel(x, y, p, 2);
        }
    const CompareSheet sheet = makeCompareSheet(grey, result, {});
    float got[3];
    // The offsets are picture coordinates, which fits an uncropped sheet at zoom 1. At (1, 1) the
    // source is opaque, so its grey must come through without any checkerboard, in blue as well as
    // red.
    const OIIO::ROI& diff = sheet.panels[nerivo::cli::DifferencePanel];
    sheet.image.getpixel(diff.xbegin + 9, diff.ybegin + 2, got, 3); // the speck, lost
    EXPECT_NEAR(got[0], 0.5f * SheetColours::lost[0], 1e-6f);
    const OIIO::ROI& src = sheet.panels[nerivo::cli::SourcePanel];
    sheet.image.getpixel(src.xbegin + 1, src.ybegin + 1, got, 3);
    EXPECT_NEAR(got[0], 0.5f, 1e-6f);
    EXPECT_NEAR(got[2], 0.5f, 1e-6f);
}

TEST(CompareOptionsTest, ParsesCropAndZoom)
{
    const CropRect crop = nerivo::cli::parseCrop("10,20,300,40");
    EXPECT_EQ(std::vector<int>({ crop.x, crop.y, crop.width, crop.height }),
        std::vector<int>({ 10, 20, 300, 40 }));
    EXPECT_EQ(nerivo::cli::parseZoom("4"), 4);
    for (const char* bad :
        { "", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,0,4", "-1,2,3,4", "1,2,3,", "1, 2,3,4" })
        EXPECT_THROW(nerivo::cli::parseCrop(bad), CliError) << bad;
    // 65 is a well-formed number, so the parser has to check a range and not just the digits.
    for (const char* bad : { "", "0", "65", "-2", "1.5", "x" })
        EXPECT_THROW(nerivo::cli::parseZoom(bad), CliError) << bad;
}

TEST(BitmapFontTest, DrawsGlyphsInsideTheClipOnly)
{
    // Both cases of a letter share a glyph, and '~' falls back to the question mark. Two letters
    // at scale 2 take 22 pixels, that is 11 font columns.
    EXPECT_EQ(BitmapFont::glyph('a'), BitmapFont::glyph('A'));
    EXPECT_EQ(BitmapFont::glyph('~'), BitmapFont::glyph('?'));
    EXPECT_EQ(BitmapFont::textWidth("AB", 2), 22);
    EXPECT_EQ(BitmapFont::textWidth("", 2), 0);

    // "I" at scale 1: its top bar is columns 1-3 of row 0, its stem column 2.
    OIIO::ImageBuf canvas(OIIO::ImageSpec(8, 8, 1, OIIO::TypeDesc::FLOAT));
    OIIO::ImageBufAlgo::zero(canvas);
    const float white = 1.0f;
    // Drawing at x = 1 moves the bar to canvas columns 2-4 and the stem to column 3. The clip ends
    // before row 4, so nothing may appear below although the canvas has room.
    BitmapFont::draw(canvas, 1, 0, "I", 1, &white, OIIO::ROI(0, 8, 0, 4));
    std::vector<std::string> rows;
    for (int y = 0; y < 8; ++y) {
        std::string row;
        for (int x = 0; x < 8; ++x)
            row += canvas.getchannel(x, y, 0, 0) > 0 ? '#' : '.';
        rows.push_back(row);
    }
    EXPECT_EQ(rows,
        std::vector<std::string>({ "..###...", "...#....", "...#....", "...#....", "........",
            "........", "........", "........" }));
}

class CompareFileTest : public clitest::ScratchTest { };

TEST_F(CompareFileTest, WritesTheSheetAndNothingElse)
{
    const std::vector<float> before = clitest::samplePixels(64, 36, false);
    std::vector<float> after = before;
    // Starting at 3 and stepping by 4 touches only the alpha of the interleaved RGBA. Partly
    // covered pixels become fully on or off while their colours stay as they were.
    for (std::size_t i = 3; i < after.size(); i += 4)
        after[i] = after[i] > 0.5f ? 1.0f : 0.0f;
    clitest::writePicture(path("in.png"), 64, 36, before.data(), OIIO::TypeDesc::UINT8, true);
    clitest::writePicture(path("out.png"), 64, 36, after.data(), OIIO::TypeDesc::UINT8, true);

    nerivo::cli::writeCompareSheet(path("in.png"), path("out.png"), path("sheet.png"), {});
    const clitest::Picture sheet = clitest::readPicture(path("sheet.png"));
    const CompareSheet expected
        = makeCompareSheet(OIIO::ImageBuf(path("in.png")), OIIO::ImageBuf(path("out.png")), {});
    EXPECT_EQ(sheet.width, expected.image.spec().width);
    EXPECT_EQ(sheet.height, expected.image.spec().height);
    EXPECT_EQ(sheet.format, OIIO::TypeDesc::UINT8);
    // Listed here and again after the failing calls, so that a leftover of the successful write is
    // told apart from one left by a failure.
    EXPECT_EQ(clitest::listFolder(dir()),
        (std::vector<std::string> { "in.png", "out.png", "sheet.png" }));

    EXPECT_THROW(nerivo::cli::writeCompareSheet(
                     path("missing.png"), path("out.png"), path("sheet2.png"), {}),
        CliError);
    EXPECT_THROW(nerivo::cli::writeCompareSheet(
                     path("in.png"), path("out.png"), path("nofolder/sheet.png"), {}),
        CliError);
    EXPECT_EQ(clitest::listFolder(dir()),
        (std::vector<std::string> { "in.png", "out.png", "sheet.png" }));
}

} // namespace
