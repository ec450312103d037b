// SPDX-License-Identifier: BSD-3-Clause
// Smoothing, choke and feather seen through the bundle: where the 0.5 contour goes, at which
// resolution, and that tiles agree with the whole frame.

#include "NerivoFixture.h"
#include "plane/GaussianBlur.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace nerivo;
using host::BitDepth;
using test::Rgba;

namespace {

constexpr int kEdgeX = 100; // matte for x < kEdgeX: the 0.5 contour lies at kEdgeX - 0.5
// Distances are set for a 1080-line picture: frames are that tall, and strips of them rendered.
constexpr int kLines = 1080;

// A frame `height` lines tall whose matte ends at edge(y).
std::shared_ptr<host::Image>
edgeFrame(
    int width, int height, const std::function<double(int)>& edge, BitDepth depth = BitDepth::Float)
{
    return test::makeImage({ 0, 0, width, height }, depth, [&](int x, int y) -> Rgba {
        const float a = x < edge(y) ? 1.0f : 0.0f;
        return { 0.8f * a, 0.6f * a, 0.4f * a, a };
    });
}

// Mean 0.5 crossing over rows [y1, y2) of an output image.
double
meanCrossing(const host::Image& image, int y1, int y2)
{
    double sum = 0;
    for (int y = y1; y < y2; ++y) {
        sum += test::alphaCrossing(image, y);
    }
    return sum / (y2 - y1);
}

// RMS distance of the crossings from their best vertical line.
double
crossingDeviation(const host::Image& image, int y1, int y2)
{
    const double mean = meanCrossing(image, y1, y2);
    double sum = 0;
    for (int y = y1; y < y2; ++y) {
        const double d = test::alphaCrossing(image, y) - mean;
        sum += d * d;
    }
    return std::sqrt(sum / (y2 - y1));
}

struct ChokeCase {
    double choke;
    int frameHeight;
    double scale; // render scale
};

class Choke : public testing::TestWithParam<ChokeCase> { };

} // namespace

// A straight edge moves by choke × (rendered frame height / 1080) pixels: inward for positive
// values, outward for negative ones.
TEST_P(Choke, MovesAStraightEdge)
{
    const ChokeCase& c = GetParam();
    const int renderedHeight = int(c.frameHeight * c.scale);
    const int width = 400;
    host::EffectInstance instance(test::nerivo());
    instance.connectClip(
        "Source", edgeFrame(width, renderedHeight, [](int) { return kEdgeX + 100; }));
    const double pixelsMoved = c.choke * renderedHeight / 1080.0;
    for (double sign : { 1.0, -1.0 }) {
        instance.setDouble("choke", sign * c.choke);
        // A strip of rows from the middle of the frame: the distances follow the frame, not the
        // window.
        const int y1 = renderedHeight / 2 - 4;
        const auto out = test::render(
            instance, { 0, y1, width, y1 + 8 }, BitDepth::Float, { c.scale, c.scale });
        ASSERT_EQ(out.status, kOfxStatOK);
        const double moved = (kEdgeX + 100 - 0.5) - meanCrossing(out.image, y1, y1 + 8);
        // The box passes only approximate the Gaussian; below about one pixel the 3-wide box
        // quantises the level, hence the absolute part of the bound.
        EXPECT_NEAR(moved, sign * pixelsMoved, 0.3 + 0.03 * pixelsMoved)
            << "choke " << sign * c.choke << " at " << c.frameHeight << " lines, scale " << c.scale;
    }
}

INSTANTIATE_TEST_SUITE_P(Distances, Choke,
    testing::Values(ChokeCase { 0.5, 1080, 1 }, ChokeCase { 1, 1080, 1 }, ChokeCase { 3, 1080, 1 },
        ChokeCase { 10, 1080, 1 }, ChokeCase { 30, 1080, 1 }, ChokeCase { 0.5, 2160, 1 },
        ChokeCase { 1, 2160, 1 }, ChokeCase { 3, 2160, 1 }, ChokeCase { 10, 2160, 1 },
        ChokeCase { 30, 2160, 1 }, ChokeCase { 3, 2160, 0.5 }, ChokeCase { 10, 1080, 0.5 }),
    [](const testing::TestParamInfo<ChokeCase>& info) {
        return "choke" + std::to_string(int(info.param.choke * 10)) + "tenths_"
            + std::to_string(info.param.frameHeight) + "lines_scale"
            + std::to_string(int(info.param.scale * 100));
    });

TEST(Smoothing, LeavesAStraightEdgeInPlace)
{
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", edgeFrame(240, kLines, [](int) { return kEdgeX; }));
    for (double smooth : { 0.5, 2.0, 8.0, 25.0 }) {
        instance.setDouble("smooth2", smooth);
        const auto out = test::render(instance, { 0, 520, 240, 560 }, BitDepth::Float);
        ASSERT_EQ(out.status, kOfxStatOK);
        EXPECT_NEAR(meanCrossing(out.image, 520, 560), kEdgeX - 0.5, 0.05) << "smooth " << smooth;
    }
}

TEST(Smoothing, EvensOutStaircasesAndNoise)
{
    std::mt19937 rng(7);
    std::vector<int> noise(kLines);
    for (int& n : noise) {
        n = int(rng() % 5) - 2;
    }
    const std::function<double(int)> edges[] = {
        [](int y) { return kEdgeX + ((y / 4) % 2) * 3; }, // staircase, 3 px steps every 4 rows
        [&](int y) { return kEdgeX + noise[size_t(y)]; }, // ragged edge
    };
    for (const auto& edge : edges) {
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", edgeFrame(240, kLines, edge));
        const auto before = test::render(instance, { 0, 440, 240, 640 }, BitDepth::Float);
        instance.setDouble("smooth2", 6);
        const auto after = test::render(instance, { 0, 440, 240, 640 }, BitDepth::Float);
        ASSERT_EQ(after.status, kOfxStatOK);
        const double rough = crossingDeviation(before.image, 440, 640);
        const double smooth = crossingDeviation(after.image, 440, 640);
        EXPECT_GT(rough, 1.0);
        EXPECT_LT(smooth, 0.4 * rough) << "before " << rough << " after " << smooth;
        // Evened out around where the edge was on average, not moved away from it.
        EXPECT_NEAR(meanCrossing(after.image, 440, 640), meanCrossing(before.image, 440, 640), 0.5);
    }
}

TEST(Feather, IsAPureBlurThatKeepsTheEdge)
{
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", edgeFrame(240, kLines, [](int) { return kEdgeX; }));
    instance.setDouble("feather", 10);
    const auto out = test::render(instance, { 0, 520, 240, 540 }, BitDepth::Float);
    ASSERT_EQ(out.status, kOfxStatOK);
    // Symmetric ramp about the old edge: a(edge - 1 - d) + a(edge + d) = 1, monotone, within 0..1.
    for (int d = 0; d < 30; ++d) {
        const float inner = test::readPixel(out.image, kEdgeX - 1 - d, 530)[3];
        const float outer = test::readPixel(out.image, kEdgeX + d, 530)[3];
        EXPECT_NEAR(inner + outer, 1.0f, 1e-5f) << d;
        EXPECT_GE(inner, 0.5f);
        EXPECT_LE(inner, 1.0f);
    }
    const float near = test::readPixel(out.image, kEdgeX, 530)[3];
    EXPECT_GT(near, 0.3f);
    EXPECT_LT(near, 0.5f);
    // And nothing but the blur: the same Gaussian over the working window (the render window
    // grown by ⌈3σ⌉ + 4 = 19 pixels, the frame's edge pixels repeated beyond it) gives the output
    // alpha bit for bit.
    const int margin = 19;
    const int workX1 = -margin, workY1 = 520 - margin;
    const int workWidth = 240 + 2 * margin, workHeight = 20 + 2 * margin;
    std::vector<float> plane(size_t(workWidth) * workHeight), scratch(plane.size());
    for (int r = 0; r < workHeight; ++r) {
        for (int c = 0; c < workWidth; ++c) {
            plane[size_t(r) * workWidth + c] = workX1 + c < kEdgeX ? 1.0f : 0.0f;
        }
    }
    nerivo::plane::gaussianBlur(plane.data(), scratch.data(), workWidth, workHeight, 5.0);
    for (int y = 520; y < 540; ++y) {
        for (int x = 0; x < 240; ++x) {
            const float expected = plane[size_t(y - workY1) * workWidth + (x - workX1)];
            ASSERT_EQ(test::readPixel(out.image, x, y)[3], std::clamp(expected, 0.0f, 1.0f))
                << x << "," << y;
        }
    }
    // Small feathers (σ up to 1/√3) leave the matte as it is.
    instance.setDouble("feather", 1.1);
    const auto sharp = test::render(instance, { 0, 520, 240, 540 }, BitDepth::Float);
    EXPECT_EQ(test::readPixel(sharp.image, kEdgeX - 1, 530)[3], 1.0f);
    EXPECT_EQ(test::readPixel(sharp.image, kEdgeX, 530)[3], 0.0f);
}

// Lone alphas blur exactly as the same Gaussian over the working window, wherever they lie in
// their rows: in any column, in the frame's last few (past its rows' last vector group), with
// whole blocks of rows alike so that one row decides where a group of rows has content, and
// with windows that start the rows' groups at each column of four.
TEST(Feather, LoneAlphasInAnyColumnBlurAsTheWholePlane)
{
    for (const int width : { 243, 246 }) {
        auto speckAt = [&](int y) {
            const int block = y / 16;
            return block % 3 == 2 ? width - 1 - block / 3 % 3 : block * 11 % width;
        };
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source",
            test::makeImage({ 0, 0, width, kLines }, BitDepth::Float, [&](int x, int y) -> Rgba {
                const float a = x == speckAt(y) ? 0.25f : 0.0f;
                return { 0.5f * a, 0.5f * a, 0.5f * a, a };
            }));
        instance.setDouble("feather", 4);
        for (int x1 = 0; x1 < 4; ++x1) {
            const OfxRectI window { x1, 0, width, kLines };
            const auto out = test::render(instance, window, BitDepth::Float);
            ASSERT_EQ(out.status, kOfxStatOK);
            // σ 2: the window grown by ⌈3σ⌉ + 4 = 10 pixels, the frame's edge pixels repeated
            // there.
            const int margin = 10;
            const int workX1 = x1 - margin;
            const int workWidth = width - workX1 + margin, workHeight = kLines + 2 * margin;
            std::vector<float> plane(size_t(workWidth) * workHeight), scratch(plane.size());
            for (int r = 0; r < workHeight; ++r) {
                const int y = std::clamp(r - margin, 0, kLines - 1);
                for (int c = 0; c < workWidth; ++c) {
                    const int x = std::clamp(workX1 + c, 0, width - 1);
                    plane[size_t(r) * workWidth + c] = x == speckAt(y) ? 0.25f : 0.0f;
                }
            }
            nerivo::plane::gaussianBlur(plane.data(), scratch.data(), workWidth, workHeight, 2.0);
            for (int y = 0; y < kLines; ++y) {
                for (int x = x1; x < width; ++x) {
                    const float expected = plane[size_t(y + margin) * workWidth + (x - workX1)];
                    ASSERT_EQ(test::readPixel(out.image, x, y)[3], std::clamp(expected, 0.0f, 1.0f))
                        << width << " from " << x1 << ": " << x << "," << y;
                }
            }
        }
    }
}

namespace {

struct TileCase {
    const char* name;
    BitDepth depth;
    double smooth, choke, feather;
    bool clean;
    double protect, range;
    double bound; // stored units
};

// Within a tile the running sums start at the tile's own working-window border, so the last bits
// of float results may differ from the whole frame's (measured: at most 1.4e-6); integer outputs
// by one code at most (measured: 16-bit 1, 8-bit 0). A margin or region of interest that is too
// small shows as differences far above these along the tile borders.
const TileCase kTileCases[] = {
    { "float_moderate", BitDepth::Float, 2, 3, 5, false, 10, 20, 4e-6 },
    { "float_largest", BitDepth::Float, 25, -50, 100, false, 10, 20, 4e-6 },
    { "short_moderate", BitDepth::Short, 2, 3, 5, false, 10, 20, 1 },
    { "byte_largest", BitDepth::Byte, 25, 50, 100, false, 10, 20, 1 },
    { "float_cleanup", BitDepth::Float, 2, 3, 5, true, 10, 20, 4e-6 },
    { "float_cleanup_largest", BitDepth::Float, 0, 0, 0, true, 50, 200, 4e-6 },
    { "byte_cleanup", BitDepth::Byte, 2, 3, 5, true, 30, 100, 1 },
};

class TiledRefinement : public testing::TestWithParam<TileCase> { };

} // namespace

TEST_P(TiledRefinement, MatchesTheWholeFrame)
{
    const TileCase& c = GetParam();
    const OfxRectI frame { 0, 0, 256, kLines };
    std::mt19937 rng(11);
    std::vector<float> specks(size_t(256 * kLines));
    for (float& s : specks) {
        s = (rng() % 97 == 0) ? 1.0f : 0.0f;
    }
    auto src = test::makeImage(frame, c.depth, [&](int x, int y) -> Rgba {
        const double d = std::hypot(x - 128.0, y - 540.0);
        const double wobble = 6 * std::sin(0.7 * y) + 4 * std::cos(0.45 * x);
        float a = d + wobble < 70 ? 1.0f : 0.0f;
        const bool speck = specks[size_t(y * 256 + x)] > 0 && d > 75;
        if (speck) {
            a = 0.8f;
        }
        // Screen green in the specks and a green fringe, a warm subject elsewhere.
        const bool green = speck || std::fabs(d + wobble - 68) < 2;
        return green ? Rgba { 0.1f * a, 0.9f * a, 0.1f * a, a }
                     : Rgba { 0.7f * a, 0.5f * a, 0.4f * a, a };
    });
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", src);
    instance.setDouble("smooth2", c.smooth);
    instance.setDouble("choke", c.choke);
    instance.setDouble("feather", c.feather);
    instance.setBool("cleanEnable", c.clean);
    instance.setDouble("cleanProtect", c.protect);
    instance.setDouble("cleanRange", c.range);

    const auto whole = test::render(instance, frame, c.depth);
    ASSERT_EQ(whole.status, kOfxStatOK);
    for (auto [w, h] : { std::pair { 96, 200 }, std::pair { 256, 77 }, std::pair { 61, 1080 } }) {
        const auto tiled = test::renderTiled(instance, frame, c.depth, w, h);
        ASSERT_EQ(tiled.status, kOfxStatOK);
        EXPECT_LE(test::maxDifference(whole.image, tiled.image), c.bound) << w << "x" << h;
    }
    EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
}

INSTANTIATE_TEST_SUITE_P(Settings, TiledRefinement, testing::ValuesIn(kTileCases),
    [](const testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });
