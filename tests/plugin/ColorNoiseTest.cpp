// SPDX-License-Identifier: BSD-3-Clause
// Colour-noise cleanup seen through the bundle: its three weights on single pixels beside a
// straight matte edge, and the shapes it removes or keeps.

#include "NerivoFixture.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace nerivo;
using host::BitDepth;
using test::PixelFunction;
using test::Rgba;

namespace {

// Distances are set for a 1080-line picture, so the frames are 1080 lines tall and only a strip
// around their middle row is rendered.
constexpr int kLines = 1080;
constexpr int kRow = 540;
constexpr int kSize = 48;
constexpr int kEdge = 24; // matte (alpha 1) for x < kEdge, nothing (alpha 0) beyond

struct CleanCase {
    const char* name;
    int dx; // probe at (kEdge + dx, row 24): dx >= 0 lies outside the matte, dx < 0 inside
    Rgba probe; // straight colour and alpha of the probe pixel
    double tolerance, strength, protect, range;
    const char* premult;
    float expectedAlpha;
};

// With the default tolerance 0.3 a colour matches fully up to a distance of 0.2598 from the key
// and not at all from 0.5196; partial in between, (0.3 - d/√3) / 0.15.
const float kPartial39 = float((1 - (0.3 - 0.39 * 0.57735026) / 0.15) * 0.4);

const CleanCase kCleanCases[] = {
    // colour weight (probe just outside the matte, alpha 0.4)
    { "exactKeyRemoved", 0, { 0, 1, 0, 0.4f }, 0.3, 1, 10, 20, kOfxImageUnPreMultiplied, 0.0f },
    { "withinToleranceRemoved", 0, { 0, 0.8f, 0.1f, 0.4f }, 0.3, 1, 10, 20,
        kOfxImageUnPreMultiplied, 0.0f },
    { "partialMatch", 0, { 0, 0.61f, 0, 0.4f }, 0.3, 1, 10, 20, kOfxImageUnPreMultiplied,
        kPartial39 },
    { "beyondToleranceKept", 0, { 0, 0.4f, 0, 0.4f }, 0.3, 1, 10, 20, kOfxImageUnPreMultiplied,
        0.4f },
    { "warmColourKept", 0, { 0.8f, 0.5f, 0.4f, 0.4f }, 0.3, 1, 10, 20, kOfxImageUnPreMultiplied,
        0.4f },
    { "toleranceZeroActsAsOnePercentFull", 0, { 0, 0.995f, 0, 0.4f }, 0, 1, 10, 20,
        kOfxImageUnPreMultiplied, 0.0f },
    { "toleranceZeroActsAsOnePercentNone", 0, { 0, 0.982f, 0, 0.4f }, 0, 1, 10, 20,
        kOfxImageUnPreMultiplied, 0.4f },
    // strength
    { "strengthZeroKeeps", 0, { 0, 1, 0, 0.4f }, 0.3, 0, 10, 20, kOfxImageUnPreMultiplied, 0.4f },
    { "strengthHalf", 0, { 0, 1, 0, 0.4f }, 0.3, 0.5, 10, 20, kOfxImageUnPreMultiplied, 0.2f },
    // depth inside the matte (probe opaque green at depth -dx)
    { "depthWithinProtection", -1, { 0, 1, 0, 1 }, 0.3, 1, 2, 20, kOfxImageUnPreMultiplied, 0.0f },
    { "depthInProtectionBorder", -3, { 0, 1, 0, 1 }, 0.3, 1, 2, 20, kOfxImageUnPreMultiplied,
        0.5f },
    { "depthBeyondProtection", -5, { 0, 1, 0, 1 }, 0.3, 1, 2, 20, kOfxImageUnPreMultiplied, 1.0f },
    { "protectZeroDepthOne", -1, { 0, 1, 0, 1 }, 0.3, 1, 0, 20, kOfxImageUnPreMultiplied, 0.5f },
    // distance outside the matte
    { "distanceWithinRange", 1, { 0, 1, 0, 0.4f }, 0.3, 1, 10, 3, kOfxImageUnPreMultiplied, 0.0f },
    { "distanceInRangeBorder", 3, { 0, 1, 0, 0.4f }, 0.3, 1, 10, 3, kOfxImageUnPreMultiplied,
        0.2f },
    { "distanceBeyondRange", 5, { 0, 1, 0, 0.4f }, 0.3, 1, 10, 3, kOfxImageUnPreMultiplied, 0.4f },
    // how the colour is read
    { "premultipliedIsDivided", 0, { 0, 1, 0, 0.4f }, 0.3, 1, 10, 20, kOfxImagePreMultiplied,
        0.0f },
    { "floatUnclampedPartial", 0, { 0.2f, 1.3f, -0.1f, 0.4f }, 0.3, 1, 10, 20,
        kOfxImageUnPreMultiplied, float((1 - (0.3 - std::sqrt(0.14) * 0.57735026) / 0.15) * 0.4) },
};

class ColorNoise : public testing::TestWithParam<CleanCase> { };

std::shared_ptr<host::Image>
edgeWithProbe(const CleanCase& c)
{
    const bool premultiplied = std::string(c.premult) == kOfxImagePreMultiplied;
    return test::makeImage(
        { 0, 0, kSize, kLines }, BitDepth::Float,
        [&](int x, int y) -> Rgba {
            Rgba p = x < kEdge ? Rgba { 0.8f, 0.5f, 0.4f, 1 } : Rgba { 0, 1, 0, 0 };
            if (x == kEdge + c.dx && y == kRow) {
                p = c.probe;
            }
            if (premultiplied) {
                for (int i = 0; i < 3; ++i) {
                    p[i] *= p[3];
                }
            }
            return p;
        },
        c.premult);
}

} // namespace

TEST_P(ColorNoise, WeighsColourDepthAndDistance)
{
    const CleanCase& c = GetParam();
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", edgeWithProbe(c));
    instance.setBool("cleanEnable", true);
    instance.setDouble("cleanTolerance", c.tolerance);
    instance.setDouble("cleanStrength", c.strength);
    instance.setDouble("cleanProtect", c.protect);
    instance.setDouble("cleanRange", c.range);
    const auto out = test::render(instance, { 0, kRow - 20, kSize, kRow + 20 }, BitDepth::Float);
    ASSERT_EQ(out.status, kOfxStatOK);
    EXPECT_NEAR(test::readPixel(out.image, kEdge + c.dx, kRow)[3], c.expectedAlpha, 2e-6f);
    // The rest of the subject is warm and stays; the empty background stays empty.
    EXPECT_EQ(test::readPixel(out.image, 2, kRow - 10)[3], 1.0f);
    EXPECT_EQ(test::readPixel(out.image, kSize - 2, kRow - 10)[3], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Weights, ColorNoise, testing::ValuesIn(kCleanCases),
    [](const testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

namespace {

struct Scene {
    std::shared_ptr<host::Image> frame;
    // Renders rows [y1, y2) of the frame.
    host::Image render(double protect, double range, int y1, int y2, double feather = 0) const
    {
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", frame);
        instance.setBool("cleanEnable", true);
        instance.setDouble("cleanProtect", protect);
        instance.setDouble("cleanRange", range);
        instance.setDouble("feather", feather);
        const OfxRectI window { frame->bounds().x1, y1, frame->bounds().x2, y2 };
        auto out = test::render(instance, window, BitDepth::Float);
        EXPECT_EQ(out.status, kOfxStatOK);
        return out.image;
    }
};

const Rgba kGreen { 0.05f, 0.95f, 0.05f, 1 };
const Rgba kWarm { 0.8f, 0.5f, 0.4f, 1 };

} // namespace

// A screen-coloured island narrower than the protection has no protected pixel and goes whole;
// a green square deep inside a warm subject is never touched.
TEST(ColorNoiseShapes, IslandsVanishInteriorsSurvive)
{
    const Scene scene { test::makeImage(
        { 0, 0, 120, kLines }, BitDepth::Float, [](int x, int y) -> Rgba {
            y -= kRow - 60;
            const bool island = x >= 100 && x < 107 && y >= 50 && y < 57;
            const bool subject = std::hypot(x - 45.0, y - 60.0) < 40;
            const bool deepGreen = std::abs(x - 45) < 10 && std::abs(y - 60) < 10;
            if (island) {
                return kGreen;
            }
            if (subject) {
                return deepGreen ? kGreen : kWarm;
            }
            return { 0, 0, 0, 0 };
        }) };
    const int y0 = kRow - 60;
    const host::Image out = scene.render(10, 80, y0, y0 + 120);
    for (int y = 50; y < 57; ++y) {
        for (int x = 100; x < 107; ++x) {
            ASSERT_EQ(test::readPixel(out, x, y0 + y)[3], 0.0f) << x << "," << y;
        }
    }
    for (int y = 51; y < 70; ++y) {
        for (int x = 36; x < 55; ++x) {
            ASSERT_EQ(test::readPixel(out, x, y0 + y)[3], 1.0f) << x << "," << y;
        }
    }
}

TEST(ColorNoiseShapes, NoMatteOrAllMatteLeavesThePlane)
{
    for (float a : { 0.3f, 0.8f }) {
        SCOPED_TRACE(a);
        const Scene scene { test::makeImage(
            { 0, 0, 32, kLines }, BitDepth::Float, [&](int, int) -> Rgba {
                return { 0, a, 0, a };
            }) };
        const host::Image out = scene.render(10, 20, kRow, kRow + 32);
        for (int y = kRow; y < kRow + 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                ASSERT_EQ(test::readPixel(out, x, y)[3], a);
            }
        }
    }
}

// A pixel whose alpha does not exceed 0.0001 is left alone without its colour being looked at: a
// NaN colour there would otherwise poison its alpha.
TEST(ColorNoiseShapes, NearlyTransparentPixelsAreNeverRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Scene scene { test::makeImage(
        { 0, 0, 32, kLines }, BitDepth::Float,
        [&](int x, int y) -> Rgba {
            if (x == 17 && y == kRow) {
                return { nan, nan, nan, 0.0001f };
            }
            return x < 16 ? kWarm : Rgba { 0, 1, 0, 0.00005f };
        },
        kOfxImageUnPreMultiplied) };
    const host::Image out = scene.render(10, 20, kRow - 8, kRow + 8);
    EXPECT_EQ(test::readPixel(out, 17, kRow)[3], 0.0001f);
    EXPECT_EQ(test::readPixel(out, 20, kRow)[3], 0.00005f);
}

// Where the matte's edges are few, distances are worked out pixel by pixel; a picture full of
// them is transformed whole instead. Either way a pixel's weights depend only on what lies
// within reach of it: the same subject gives the same bits beside a far-off field of noise (which
// makes the render take the transforms) as alone. Subjects: a disc with flecks, specks and a
// fringe; and mattes and fringes along the frame's sides (which repeat into the margins), ending
// in other columns row by row, in a frame whose width is no multiple of 4. Plain and feathered.
TEST(ColorNoiseShapes, FarNoiseLeavesTheSubjectsBitsAsTheyWere)
{
    constexpr int kWidth = 403;
    const Rgba fringe { 0.05f, 0.9f, 0.05f, 0.3f };
    auto disc = [&](int x, int y) -> Rgba {
        y -= kRow - 100;
        const double d = std::hypot(x - 80.0, y - 45.0);
        if (d < 30) {
            return (x + y) % 7 == 0 ? kGreen : kWarm; // green flecks inside, near the edge too
        }
        if (d < 38 && (x * 31 + y * 17) % 23 == 0) {
            return { 0.1f, 0.9f, 0.1f, 0.6f }; // specks around it
        }
        if (d < 34) {
            return fringe;
        }
        return { 0, 0, 0, 0 };
    };
    auto sides = [&](int x, int y) -> Rgba {
        const bool side = x < 3 || x >= kWidth - 3;
        const int block = y / 40 % 3; // blocks of rows taller than the reaches
        if (side && block == 0) {
            return fringe; // the margins a fringe within range of the matte
        }
        if (side && block == 1) {
            // The margins matte, the frame's own edge column alone, within protection of the
            // empty columns beside it.
            return x == 0 || x == kWidth - 1 ? kGreen : Rgba { 0, 0, 0, 0 };
        }
        const int leftEnd = 14 + y % 7; // deeper than the protection from the inside
        const int rightStart = kWidth - 14 - y % 6;
        if (x < leftEnd || x >= rightStart) {
            return (x + y) % 5 == 0 ? kWarm : kGreen;
        }
        if (x < leftEnd + 4 || x >= rightStart - 4) {
            return fringe;
        }
        return x % 61 == y % 61 ? kGreen : Rgba { 0, 0, 0, 0 }; // lone matte pixels
    };
    for (const PixelFunction& subject : { PixelFunction(disc), PixelFunction(sides) }) {
        const Scene alone { test::makeImage({ 0, 0, kWidth, kLines }, BitDepth::Float, subject) };
        const Scene withNoise { test::makeImage(
            { 0, 0, kWidth, kLines }, BitDepth::Float, [&](int x, int y) -> Rgba {
                if (y < kRow + 30) {
                    return subject(x, y);
                }
                const unsigned h = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
                const float a = (h >> 7) % 9 == 0 ? 1.0f : 0.3f; // faint, with matte specks
                return { 0.05f, 0.9f, 0.05f, a };
            }) };
        // Also feathered, which spreads the weighed alphas of the margins into the frame.
        for (const double feather : { 0.0, 4.0 }) {
            const host::Image a = alone.render(10, 20, kRow - 100, kRow + 100, feather);
            const host::Image b = withNoise.render(10, 20, kRow - 100, kRow + 100, feather);
            bool cleaned = false;
            for (int y = kRow - 100; y < kRow - 10; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const float got = test::readPixel(b, x, y)[3];
                    const float expected = test::readPixel(a, x, y)[3];
                    ASSERT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0)
                        << feather << ": " << x << "," << y;
                    cleaned = cleaned || expected != subject(x, y)[3];
                }
            }
            EXPECT_TRUE(cleaned);
        }
    }
}
