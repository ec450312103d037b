// SPDX-License-Identifier: BSD-3-Clause
// Renders with refinement and cleanup off: the matte passes through, the colour is re-weighted
// for it, and the edge cases of premultiplication, missing sources and windows beyond the source.

#include "NerivoFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace nerivo;
using host::BitDepth;
using host::Image;
using test::Rgba;

namespace {

// Builds small synthetic source images, renders them through the plugin in a test host and
// compares the output with values computed from the stored source pixels. The parameterised tests
// run once per bit depth on a fresh effect instance, whose teardown then checks that the host saw
// no violations and that fetched images were released. The plain tests make their own instances,
// because they need one particular depth or loop over settings themselves. In both kinds a source
// is connected before rendering, and expectations use the source as read back, so that rounding at
// the integer depths is not mistaken for an error of the render.
std::string
depthName(BitDepth d)
{
    return d == BitDepth::Byte ? "8bit" : d == BitDepth::Short ? "16bit" : "float";
}

// The parameter is the depth of both source and output. GoogleTest constructs the fixture anew for
// each test and depth, so parameters and clips set in one test cannot leak into another.
class PassThrough : public testing::TestWithParam<BitDepth> {
protected:
    host::EffectInstance instance { test::nerivo() };

    void TearDown() override
    {
        // The streamed front() is evaluated only when the expectation fails, that is when the list
        // has an element, so an empty list is never dereferenced.
        EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
        const auto counts = instance.counts("Source");
        // Equal counts mean that no fetched image was left unreleased, including after a test that
        // rendered several times or without a source.
        EXPECT_EQ(counts.fetched, counts.released);
        EXPECT_EQ(instance.counts("Output").fetched, instance.counts("Output").released);
    }
};

} // namespace

// Every (colour, alpha) code pair of 8-bit premultiplied pixels: unchanged wherever the colour does
// not exceed the alpha, equal to the alpha where it does.
TEST(PassThrough8Bit, PremultipliedCodesSurviveTheRoundTrip)
{
    host::EffectInstance instance(test::nerivo());
    // Column is the colour code and row is the alpha code, so one 256 by 256 frame holds all 65536
    // pairs.
    const OfxRectI bounds { 0, 0, 256, 256 };
    auto src = std::make_shared<host::Image>(bounds, BitDepth::Byte);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            unsigned char* p = src->pixel<unsigned char>(c, a);
            p[0] = p[1] = p[2] = static_cast<unsigned char>(c);
            p[3] = static_cast<unsigned char>(a);
        }
    }
    instance.connectClip("Source", src);
    const auto out = test::render(instance, bounds, BitDepth::Byte);
    ASSERT_EQ(out.status, kOfxStatOK);
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            const unsigned char* p = out.image.pixel<unsigned char>(c, a);
            // Colour 200 under alpha 100 un-premultiplies to 2, is clamped to 1 and comes back as
            // 100 once weighted by the alpha; colour 50 under alpha 100 comes back as 50. The
            // 0.0001 threshold plays no part at this depth, as the smallest non-zero alpha is
            // 1/255, about 0.0039.
            const int expected = a == 0 ? 0 : std::min(c, a);
            ASSERT_EQ(p[0], expected) << "colour " << c << " alpha " << a;
            ASSERT_EQ(p[3], a);
        }
    }
}

// 16-bit: alpha 1 to 6 does not exceed 0.0001, so those pixels lose their colour; 7 keeps it.
TEST(PassThrough16Bit, TinyAlphasLoseTheirColour)
{
    host::EffectInstance instance(test::nerivo());
    const OfxRectI bounds { 0, 0, 16, 1 };
    auto src = std::make_shared<host::Image>(bounds, BitDepth::Short);
    for (int a = 0; a < 16; ++a) {
        unsigned short* p = src->pixel<unsigned short>(a, 0);
        // With colour equal to alpha the un-premultiplied colour is 1, so a pixel that keeps its
        // colour returns its own code. Alpha 6 is 6/65535, about 0.0000916, and alpha 7 about
        // 0.0001068, on either side of the threshold.
        p[0] = p[1] = p[2] = p[3] = static_cast<unsigned short>(a);
    }
    instance.connectClip("Source", src);
    const auto out = test::render(instance, bounds, BitDepth::Short);
    ASSERT_EQ(out.status, kOfxStatOK);
    for (int a = 0; a < 16; ++a) {
        const unsigned short* p = out.image.pixel<unsigned short>(a, 0);
        EXPECT_EQ(p[0], a <= 6 ? 0 : a) << "alpha " << a;
        // The alpha must survive even where the colour is dropped: the threshold acts on the
        // colour alone.
        EXPECT_EQ(p[3], a);
    }
}

TEST_P(PassThrough, PremultipliedColourIsReweighted)
{
    const BitDepth depth = GetParam();
    const OfxRectI bounds { 0, 0, 8, 4 };
    // Row 0: alpha 0 with stored colour; row 1: colour above alpha; rows 2, 3: ordinary.
    auto src = test::makeImage(bounds, depth, [](int x, int y) -> Rgba {
        // From row 1 up the alpha runs from 0.25 at x = 0 to 0.90625 at x = 7, so it stays below
        // the colour of 1 stored in row 1.
        const float a = y == 0 ? 0.0f : 0.25f + 0.09375f * x;
        const float c = y == 1 ? 1.0f : 0.5f * a;
        // Halving the second component puts it on both sides of the alpha in row 1: 0.5 exceeds
        // the alpha up to x = 2 (0.4375) and lies below it from x = 3 (0.53125).
        return { c, c * 0.5f, 0.0f, a };
    });
    instance.connectClip("Source", src);
    const auto out = test::render(instance, bounds, depth);
    ASSERT_EQ(out.status, kOfxStatOK);
    // The integer tolerances admit a difference of one code but not two: a step is about 1.53e-5
    // at 16 bits and 3.92e-3 at 8 bits. Float only has to absorb the rounding of a division and a
    // multiplication.
    const float tolerance = depth == BitDepth::Float ? 1e-6f
        : depth == BitDepth::Short                   ? 2e-5f
                                                     : 4e-3f;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const Rgba in = test::readPixel(*src, x, y);
            const Rgba o = test::readPixel(out.image, x, y);
            // Alpha is compared exactly, without the tolerance, because it passes through with no
            // weighting applied to it.
            EXPECT_EQ(o[3], in[3]) << x << "," << y;
            for (int c = 0; c < 3; ++c) {
                const float expected = in[3] == 0 ? 0.0f : std::min(in[c], in[3]);
                EXPECT_NEAR(o[c], expected, tolerance) << x << "," << y << " c" << c;
            }
        }
    }
}

TEST_P(PassThrough, UnpremultipliedKeepsItsColour)
{
    const BitDepth depth = GetParam();
    const OfxRectI bounds { 0, 0, 6, 2 };
    auto src = test::makeImage(
        bounds, depth,
        [](int x, int y) -> Rgba {
            // Column 0 has alpha 0 under a non-zero colour, which would vanish if the colour were
            // weighted by the alpha. The third component lies outside 0..1 in both rows, so that
            // float also exercises the clamp.
            return { 0.9f, 0.1f * x, y ? 1.7f : -0.3f, 0.2f * x };
        },
        kOfxImageUnPreMultiplied);
    instance.connectClip("Source", src);
    const auto out = test::render(instance, bounds, depth);
    ASSERT_EQ(out.status, kOfxStatOK);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 6; ++x) {
            const Rgba in = test::readPixel(*src, x, y);
            const Rgba o = test::readPixel(out.image, x, y);
            for (int c = 0; c < 4; ++c) {
                // Exact equality is possible here because unpremultiplied colour is neither
                // divided nor multiplied by alpha; clamping is the only change expected.
                EXPECT_EQ(o[c], std::clamp(in[c], 0.0f, 1.0f)) << x << "," << y << " c" << c;
            }
        }
    }
}

TEST_P(PassThrough, OpaqueGivesFullAlphaWhateverTheParameters)
{
    const BitDepth depth = GetParam();
    const OfxRectI bounds { 0, 0, 12, 12 };
    auto src = test::makeImage(
        bounds, depth,
        [](int x, int y) -> Rgba {
            // The stored alphas 0 and 0.4 must be ignored for an opaque source. If they were used,
            // the colour of the left half would go to 0 and the output alpha would not be 1.
            return { 0.1f * x, 0.05f * y, 0.5f, x < 6 ? 0.0f : 0.4f };
        },
        kOfxImageOpaque);
    instance.connectClip("Source", src);
    instance.setDouble("choke", 3);
    instance.setDouble("feather", 4);
    instance.setDouble("smooth2", 2);
    instance.setBool("cleanEnable", true);
    // The window reaches two pixels past the source on all sides, where the alpha must still be 1
    // although the colour is 0.
    const auto out = test::render(instance, { -2, -2, 14, 14 }, depth);
    ASSERT_EQ(out.status, kOfxStatOK);
    for (int y = -2; y < 14; ++y) {
        for (int x = -2; x < 14; ++x) {
            const Rgba o = test::readPixel(out.image, x, y);
            EXPECT_EQ(o[3], 1.0f);
            const bool inside = x >= 0 && x < 12 && y >= 0 && y < 12;
            const Rgba in = inside ? test::readPixel(*src, x, y) : Rgba { 0, 0, 0, 0 };
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(o[c], std::clamp(in[c], 0.0f, 1.0f)) << x << "," << y;
            }
        }
    }
}

TEST_P(PassThrough, MissingSourceGivesTransparentBlack)
{
    const BitDepth depth = GetParam();
    auto frame = test::makeImage({ 0, 0, 8, 8 }, depth, [](int, int) -> Rgba {
        return { 1, 1, 1, 1 };
    });
    instance.connectClip("Source", frame);
    // Connecting first and disconnecting afterwards also shows that nothing of the earlier source
    // remains in the render.
    instance.disconnectClip("Source");
    host::Image out({ 0, 0, 8, 8 }, depth);
    // Start from a non-zero picture so that every written pixel shows.
    auto filled = test::makeImage({ 0, 0, 8, 8 }, depth, [](int, int) -> Rgba {
        return { 1, 1, 1, 1 };
    });
    out = *filled;
    // Called directly rather than through test::render, which returns an image of its own, because
    // the output has to be the prefilled one.
    ASSERT_EQ(instance.render(0, { 0, 0, 8, 8 }, { 1, 1 }, &out), kOfxStatOK);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(test::readPixel(out, x, y), (Rgba { 0, 0, 0, 0 }));
        }
    }
}

// Beyond the source the colour is 0 and the alpha repeats the nearest edge pixel's.
TEST_P(PassThrough, WindowBeyondTheSource)
{
    const BitDepth depth = GetParam();
    const OfxRectI srcBounds { 10, 20, 18, 26 };
    auto src = test::makeImage(srcBounds, depth, [](int x, int y) -> Rgba {
        // Alpha differs between columns and is twice as high in the first and last rows as between
        // them: at x = 17 it is 1 in row 20 and 0.5 in row 21. Repeating the wrong row or column
        // beyond the edge therefore gives a different value.
        const float a = 0.125f * (x - 9) * (y == 20 || y == 25 ? 1.0f : 0.5f);
        return { a * 0.5f, a, 0, a };
    });
    instance.connectClip("Source", src);
    // The margins are unequal, 4 columns left and right but 3 rows below and 4 above, so that
    // swapped or shifted offsets do not cancel out.
    const OfxRectI window { 6, 17, 22, 30 };
    const auto out = test::render(instance, window, depth, { 1, 1 }, 1.0f);
    ASSERT_EQ(out.status, kOfxStatOK);
    for (int y = window.y1; y < window.y2; ++y) {
        for (int x = window.x1; x < window.x2; ++x) {
            const bool inside
                = x >= srcBounds.x1 && x < srcBounds.x2 && y >= srcBounds.y1 && y < srcBounds.y2;
            // The upper bounds are exclusive, hence the minus 1: x = 21 maps to column 17 and y =
            // 29 to row 25.
            const int cx = std::clamp(x, srcBounds.x1, srcBounds.x2 - 1);
            const int cy = std::clamp(y, srcBounds.y1, srcBounds.y2 - 1);
            const Rgba edge = test::readPixel(*src, cx, cy);
            const Rgba o = test::readPixel(out.image, x, y);
            EXPECT_EQ(o[3], edge[3]) << x << "," << y;
            if (!inside) {
                EXPECT_EQ(o[0], 0.0f) << x << "," << y;
                EXPECT_EQ(o[1], 0.0f) << x << "," << y;
            }
        }
    }
}

TEST_P(PassThrough, TiledEqualsWholeFrameBitForBit)
{
    const BitDepth depth = GetParam();
    // Neither side is a multiple of the 32 by 16 tile, so the last tile is a remnant of 1 by 13
    // pixels starting at (96, 48).
    const OfxRectI frame { 0, 0, 97, 61 };
    auto src = test::makeImage(frame, depth, [](int x, int y) -> Rgba {
        const float a = 0.5f + 0.5f * std::sin(0.3f * x + 0.17f * y);
        return { a * 0.3f, a * 0.6f, a * 0.9f, a };
    });
    instance.connectClip("Source", src);
    const auto whole = test::render(instance, frame, depth);
    // Must stay after the whole-frame render, since the fetch bounds read below are those of the
    // most recent fetch.
    const auto tiled = test::renderTiled(instance, frame, depth, 32, 16);
    ASSERT_EQ(whole.status, kOfxStatOK);
    ASSERT_EQ(tiled.status, kOfxStatOK);
    EXPECT_EQ(test::maxDifference(whole.image, tiled.image), 0.0);
    // The last tile's source fetch covered its region of interest (the tile grown by 48 with
    // everything off) within the frame, not the whole frame.
    const OfxRectI last = instance.counts("Source").lastFetchBounds;
    // Only this bound tells the region from the whole frame: 96 - 48 = 48, while the lower row
    // bound comes to 0 and the upper bounds are cut to the frame's 97 and 61.
    EXPECT_EQ(last.x1, 96 - 48);
    EXPECT_EQ(last.y1, 48 - 48);
    EXPECT_EQ(last.x2, 97);
    EXPECT_EQ(last.y2, 61);
}

// Hosts may store rows top-down (negative row bytes) and pad them; the result must not depend on
// the layout, with refinement and cleanup on as well.
TEST_P(PassThrough, RowLayoutDoesNotChangeTheResult)
{
    const BitDepth depth = GetParam();
    const OfxRectI frame { -5, 3, 90, 70 };
    auto pixel = [](int x, int y) -> Rgba {
        const float a
            = std::hypot(x - 40.0f, y - 35.0f) < 22 ? 1.0f : 0.1f * float((x * 7 + y) % 5);
        return { a * 0.2f, a * 0.9f, a * 0.3f, a };
    };
    auto bottomUp = test::makeImage(frame, depth, pixel);
    auto topDown
        = std::make_shared<host::Image>(frame, depth, 4, true, 2 * host::bytesPerComponent(depth));
    for (int y = frame.y1; y < frame.y2; ++y) {
        for (int x = frame.x1; x < frame.x2; ++x) {
            // Copied pixel by pixel because the rows of the two images run in opposite directions.
            // Copying stored bytes, not converted values, guarantees identical input.
            std::memcpy(topDown->pixelAddress(x, y), bottomUp->pixelAddress(x, y),
                size_t(bottomUp->bytesPerPixel()));
        }
    }
    // Guards the premise: if the image were not stored top-down, the comparison would pass without
    // testing anything.
    ASSERT_LT(topDown->rowBytes(), 0);
    instance.setDouble("choke", 2);
    instance.setDouble("feather", 3);
    instance.setBool("cleanEnable", true);

    instance.connectClip("Source", bottomUp);
    const auto reference = test::render(instance, frame, depth);
    ASSERT_EQ(reference.status, kOfxStatOK);

    instance.connectClip("Source", topDown);
    // The output is top-down as well, but with a padding of 3 components where the source has 2,
    // so using the source's row stride for the output would show.
    host::Image out(frame, depth, 4, true, 3 * host::bytesPerComponent(depth));
    ASSERT_EQ(instance.render(0, frame, { 1, 1 }, &out), kOfxStatOK);
    EXPECT_EQ(test::maxDifference(reference.image, out), 0.0);
}

// The generated name becomes part of the test name, which must be unique and made of letters and
// digits, as the three depth names are.
INSTANTIATE_TEST_SUITE_P(Depths, PassThrough,
    testing::Values(BitDepth::Byte, BitDepth::Short, BitDepth::Float),
    [](const testing::TestParamInfo<BitDepth>& info) { return depthName(info.param); });

TEST(PassThroughFloat, AlphaOutsideTheUnitRangeIsClampedOnOutput)
{
    host::EffectInstance instance(test::nerivo());
    const OfxRectI bounds { 0, 0, 3, 1 };
    auto src = test::makeImage(
        bounds, BitDepth::Float,
        [](int x, int) -> Rgba {
            // Pixel 0 also shows that the colour is not multiplied by the alpha: its 0.5 stays 0.5
            // under an alpha of 1.5.
            return x == 0 ? Rgba { 2.5f, 0.5f, 0, 1.5f }
                : x == 1  ? Rgba { 0.5f, 0.5f, 0.5f, -0.2f }
                          : Rgba { 3, 0.2f, 0, 1 };
        },
        kOfxImageUnPreMultiplied);
    instance.connectClip("Source", src);
    const auto out = test::render(instance, bounds, BitDepth::Float);
    ASSERT_EQ(out.status, kOfxStatOK);
    EXPECT_EQ(test::readPixel(out.image, 0, 0), (Rgba { 1, 0.5f, 0, 1 }));
    EXPECT_EQ(test::readPixel(out.image, 1, 0)[3], 0.0f);
    EXPECT_EQ(test::readPixel(out.image, 2, 0)[0], 1.0f);
}

// An output image that is not cleared first (as the command makes one) is safe only if a render
// whose windows cover it writes every byte: rendered over two different byte patterns, whole and
// in tiles, the results must be identical. Odd sizes, every depth and premultiplication state,
// with and without the plane stages.
TEST(RenderWindow, EveryByteOfTheWindowIsWritten)
{
    struct Settings {
        const char* name;
        bool process;
    };
    const OfxRectI frame { 0, 0, 37, 23 };
    for (BitDepth depth : { BitDepth::Byte, BitDepth::Short, BitDepth::Float }) {
        for (const char* premult :
            { kOfxImagePreMultiplied, kOfxImageUnPreMultiplied, kOfxImageOpaque }) {
            for (const Settings settings :
                { Settings { "defaults", false }, Settings { "complete", true } }) {
                SCOPED_TRACE(depthName(depth) + " " + premult + " " + settings.name);
                host::EffectInstance instance(test::nerivo());
                if (settings.process) {
                    instance.setDouble("smooth2", 2);
                    instance.setDouble("choke", 1);
                    instance.setDouble("feather", 2);
                    instance.setBool("cleanEnable", true);
                }
                // The source is smaller than the frame, so that windows also reach pixels that
                // have no source pixel under them.
                auto src = test::makeImage(
                    { 2, 1, 33, 21 }, depth,
                    [](int x, int y) -> Rgba {
                        const float a = ((x * 7 + y * 3) % 11) / 10.0f;
                        return { a * 0.9f, a * ((x % 3) / 2.0f), a * 0.2f, a };
                    },
                    premult);
                instance.connectClip("Source", src);
                std::vector<std::vector<unsigned char>> results;
                // With the poison loop outside, the results are ordered whole and tiles over 0x00,
                // then whole and tiles over 0xa5. The comparisons at the end depend on this order.
                for (const unsigned char poison : { 0x00, 0xa5 }) {
                    for (const int tile : { 0, 8 }) {
                        Image out = Image::uninitialised(frame, depth);
                        const size_t bytes = size_t(out.rowBytes()) * size_t(out.height());
                        std::memset(out.data(), poison, bytes);
                        // Tile 0 stands for the whole frame: the step is then the frame size and
                        // each loop runs once. Tile 8 gives windows 8 wide and 11 high, with
                        // remnants 5 wide (32 to 37) and 1 high (22 to 23).
                        for (int y = 0; y < frame.y2; y += tile ? tile + 3 : frame.y2) {
                            for (int x = 0; x < frame.x2; x += tile ? tile : frame.x2) {
                                const OfxRectI window { x, y,
                                    tile ? std::min(x + tile, frame.x2) : frame.x2,
                                    tile ? std::min(y + tile + 3, frame.y2) : frame.y2 };
                                // The view lets the window be rendered in place within the larger
                                // image, so the tiles together fill the one buffer that is
                                // compared.
                                Image view = out.view(window);
                                ASSERT_EQ(instance.render(0, window, { 1, 1 }, &view), kOfxStatOK);
                            }
                        }
                        const auto* p = static_cast<const unsigned char*>(out.data());
                        results.emplace_back(p, p + bytes);
                    }
                }
                // A byte that no render wrote still holds 0x00 in one result and 0xa5 in the
                // other. Whole is compared with whole and tiles with tiles, because the plane
                // stages may differ in the last bits between the two. A failed render leaves the
                // test at once, so four results exist here.
                EXPECT_EQ(results[0], results[2]) << "whole frame";
                EXPECT_EQ(results[1], results[3]) << "tiles";
            }
        }
    }
}
