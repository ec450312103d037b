// SPDX-License-Identifier: BSD-3-Clause
// What a host reports and sends that the effect must not take at face value: the frame's height
// behind every distance, parameter values beyond their declared ranges, windows far from the
// source, and tall frames cut into tiles.

#include "MattePlan.h"
#include "NerivoFixture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace nerivo;
using host::BitDepth;
using test::Rgba;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A wavy edge with a green fringe: every distance parameter changes the result.
std::shared_ptr<host::Image>
edgeFrame(const OfxRectI& frame, BitDepth depth = BitDepth::Float)
{
    return test::makeImage(frame, depth, [](int x, int y) -> Rgba {
        const double edge = 30 + 5 * std::sin(0.3 * y);
        const float a = x < edge ? 1.0f : 0.0f;
        const bool green = std::fabs(x - edge) < 3;
        return green ? Rgba { 0.1f * a, 0.9f * a, 0.1f * a, a }
                     : Rgba { 0.7f * a, 0.5f * a, 0.4f * a, a };
    });
}

// Every distance parameter times k, cleanup on.
void
setDistances(host::EffectInstance& instance, double k)
{
    instance.setDouble("choke", 8 * k);
    instance.setDouble("feather", 12 * k);
    instance.setDouble("smooth2", 8 * k);
    instance.setBool("cleanEnable", true);
    instance.setDouble("cleanProtect", 5 * k);
    instance.setDouble("cleanRange", 10 * k);
}

struct HeightCase {
    const char* name;
    OfxPointD scale;
    double projectHeight; // canonical; 0: the host's default (the Source frame)
    bool infiniteSource; // the Source clip (and so Output) reports the infinite region
    double k; // distances that give the reference's pixels
};

// The frame is 135 pixels high at every scale: a height scale of 0.125 by default, 0.25 with
// twice the project's height (both exact), so that half the distances give the same pixels.
const HeightCase kHeightCases[] = {
    { "projectTwiceTheFrame", { 1, 1 }, 270, false, 1 },
    { "projectTwiceTheFrameAtHalfScale", { 0.5, 0.5 }, 540, false, 1 },
    { "infiniteRegionKeepsTheProjectHeight", { 1, 1 }, 0, true, 2 },
    { "infiniteRegionWithAProject", { 1, 1 }, 270, true, 1 },
    { "infiniteRegionAtHalfScale", { 0.5, 0.5 }, 0, true, 2 },
};

class FrameHeight : public testing::TestWithParam<HeightCase> { };

} // namespace

// Distances follow the project's height at the render scale, whatever region the clips report.
TEST_P(FrameHeight, DistancesFollowTheProjectHeight)
{
    const HeightCase& c = GetParam();
    const OfxRectI frame { 0, 0, 64, 135 };
    host::EffectInstance reference(test::nerivo());
    reference.connectClip("Source", edgeFrame(frame));
    setDistances(reference, 2);
    const auto expected = test::render(reference, frame, BitDepth::Float, c.scale);
    ASSERT_EQ(expected.status, kOfxStatOK);

    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", edgeFrame(frame));
    if (c.projectHeight > 0) {
        instance.setProjectSize({ 64 / c.scale.x, c.projectHeight });
    }
    if (c.infiniteSource) {
        const double inf = kOfxFlagInfiniteMax, minusInf = kOfxFlagInfiniteMin;
        instance.setClipRegionOfDefinition("Source", { minusInf, minusInf, inf, inf });
    }
    setDistances(instance, c.k);
    const auto out = test::render(instance, frame, BitDepth::Float, c.scale);
    ASSERT_EQ(out.status, kOfxStatOK);
    EXPECT_EQ(test::maxDifference(out.image, expected.image), 0);
    // The two distances are far apart: the comparison sees the height.
    setDistances(instance, c.k * 2);
    EXPECT_GT(test::maxDifference(
                  test::render(instance, frame, BitDepth::Float, c.scale).image, expected.image),
        0.01);
    EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
}

INSTANTIATE_TEST_SUITE_P(Hosts, FrameHeight, testing::ValuesIn(kHeightCases),
    [](const testing::TestParamInfo<HeightCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

namespace {

struct LimitCase {
    const char* name;
    const char* param;
    double sent;
    double meant; // what the effect must render with instead
};

const LimitCase kLimitCases[] = {
    { "featherHuge", "feather", 1e9, 100 },
    { "featherInfinite", "feather", kInf, 100 },
    { "featherNegative", "feather", -7, 0 },
    { "featherNaN", "feather", kNaN, 0 },
    { "chokeHugelyNegative", "choke", -1e300, -50 },
    { "chokeInfinite", "choke", kInf, 50 },
    { "chokeNaN", "choke", kNaN, 0 },
    { "smoothHuge", "smooth2", 1e12, 25 },
    { "smoothNaN", "smooth2", kNaN, 0 },
    { "protectMinusInfinity", "cleanProtect", -kInf, 0 },
    { "protectNaN", "cleanProtect", kNaN, 10 },
    { "rangeHugelyNegative", "cleanRange", -1.5e298, 0 },
    { "rangeHuge", "cleanRange", 1e9, 200 },
    { "rangeNaN", "cleanRange", kNaN, 20 },
    { "toleranceAboveOne", "cleanTolerance", 5, 1 },
    { "toleranceNaN", "cleanTolerance", kNaN, 0.3 },
    { "strengthNegative", "cleanStrength", -1, 0 },
    { "strengthNaN", "cleanStrength", kNaN, 1 },
};

class ParameterLimits : public testing::TestWithParam<LimitCase> { };

} // namespace

// A value beyond the declared range renders as the range's end, NaN as the default: no value
// costs more than the range's maximum, and the regions of interest agree with the render.
TEST_P(ParameterLimits, ValuesBeyondTheRangeActAsItsEnd)
{
    const LimitCase& c = GetParam();
    // Tall enough that each parameter's range end differs from its middle.
    const OfxRectI frame { 0, 0, 64, 540 };
    auto instanceWith = [&](double value) {
        auto instance = std::make_unique<host::EffectInstance>(test::nerivo());
        instance->connectClip("Source", edgeFrame(frame));
        setDistances(*instance, 0.5);
        instance->setDouble(c.param, value);
        return instance;
    };
    auto sent = instanceWith(c.sent);
    auto meant = instanceWith(c.meant);
    const auto out = test::render(*sent, frame, BitDepth::Float);
    const auto expected = test::render(*meant, frame, BitDepth::Float);
    ASSERT_EQ(out.status, kOfxStatOK);
    ASSERT_EQ(expected.status, kOfxStatOK);
    EXPECT_EQ(test::maxDifference(out.image, expected.image), 0);

    std::map<std::string, OfxRectD> sentRois, meantRois;
    const OfxRectD region { 0, 0, 64, 40 };
    ASSERT_EQ(sent->regionsOfInterest(0, { 1, 1 }, region, sentRois), kOfxStatOK);
    ASSERT_EQ(meant->regionsOfInterest(0, { 1, 1 }, region, meantRois), kOfxStatOK);
    EXPECT_EQ(sentRois["Source"].x1, meantRois["Source"].x1);
    EXPECT_EQ(sentRois["Source"].y2, meantRois["Source"].y2);
}

INSTANTIATE_TEST_SUITE_P(Values, ParameterLimits, testing::ValuesIn(kLimitCases),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Both cleanup distances far below their range once made a working margin beyond any integer.
TEST(ParameterLimits, HugelyNegativeCleanupDistancesActAsZero)
{
    const OfxRectI frame { 0, 0, 64, 40 };
    auto renderWith = [&](double distance) {
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", edgeFrame(frame));
        setDistances(instance, 0.5);
        instance.setDouble("cleanProtect", distance);
        instance.setDouble("cleanRange", distance);
        return test::render(instance, frame, BitDepth::Float);
    };
    EXPECT_EQ(test::maxDifference(renderWith(-1.5e298).image, renderWith(0).image), 0);
}

TEST(ParameterLimits, ColourIsDefinedForEveryValue)
{
    const OfxRectI frame { 0, 0, 64, 40 };
    auto renderWith = [&](double r, double g, double b) {
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", edgeFrame(frame));
        setDistances(instance, 0.5);
        instance.setRGBA("cleanColor", r, g, b, 1);
        return test::render(instance, frame, BitDepth::Float);
    };
    EXPECT_EQ(
        test::maxDifference(renderWith(kNaN, kNaN, kNaN).image, renderWith(0, 1, 0).image), 0);
    // Beyond the float range: as far from every colour as the range's end.
    const double most = std::numeric_limits<float>::max();
    EXPECT_EQ(
        test::maxDifference(renderWith(1e300, -kInf, 0).image, renderWith(most, -most, 0).image),
        0);
}

// ---------------------------------------------------------------------------------------------

namespace {

struct MarginCase {
    const char* name;
    double choke, feather, smooth;
    bool clean;
    double protect, range;
    int margin;
};

const MarginCase kMarginCases[] = {
    { "nothing", 0, 0, 0, false, 10, 20, 4 },
    { "feather10", 0, 10, 0, false, 10, 20, 19 },
    { "chokeMinus3", -3, 0, 0, false, 10, 20, 10 },
    { "smoothHalf", 0, 0, 0.5, false, 10, 20, 6 },
    { "cleanup", 0, 0, 0, true, 10, 20, 26 },
    { "together", 3, 2, 2, true, 10, 20, 38 },
    { "cleanupHugelyNegative", 0, 0, 0, true, -1.5e298, -1.5e298, 0 },
    { "cleanupSlightlyNegative", 0, 0, 0, true, -4, -5, 2 },
    { "featherNaN", 0, kNaN, 0, false, 0, 0, 4 },
    { "rangeNaN", 0, 0, 0, true, 0, kNaN, 4096 },
    { "featherInfinite", 0, kInf, 0, false, 0, 0, 4096 },
    { "chokeHuge", -1e300, 0, 0, false, 0, 0, 4096 },
};

class WorkingMargin : public testing::TestWithParam<MarginCase> { };

} // namespace

// Any distances, however wrong, give a margin between 0 and 4096 without an out-of-range
// conversion.
TEST_P(WorkingMargin, IsDefinedForEveryValue)
{
    const MarginCase& c = GetParam();
    MatteSettings settings;
    settings.choke = c.choke;
    settings.feather = c.feather;
    settings.smooth = c.smooth;
    settings.cleanEnable = c.clean;
    settings.cleanProtect = c.protect;
    settings.cleanRange = c.range;
    EXPECT_EQ(planMatte(settings).margin, c.margin);
}

INSTANTIATE_TEST_SUITE_P(Settings, WorkingMargin, testing::ValuesIn(kMarginCases),
    [](const testing::TestParamInfo<MarginCase>& info) { return std::string(info.param.name); });

// A window beside the source, farther than the working margin but within the region of
// interest, repeats the source's edge column without addressing outside its rows (the sanitizer
// build checks the pointers).
TEST(FarWindow, BesideTheSourceRepeatsItsEdge)
{
    const OfxRectI frame { 0, 0, 16, 16 };
    auto src = test::makeImage(frame, BitDepth::Float, [](int x, int) -> Rgba {
        const float a = x == 0 ? 0.25f : (x == 15 ? 0.75f : 0.5f);
        return { a, a, a, a };
    });
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", src);
    for (const auto& [window, alpha] : { std::pair { OfxRectI { -40, 0, -30, 16 }, 0.25f },
             std::pair { OfxRectI { 60, 0, 70, 16 }, 0.75f } }) {
        const auto out = test::render(instance, window, BitDepth::Float);
        ASSERT_EQ(out.status, kOfxStatOK);
        ASSERT_EQ(instance.counts("Source").lastFetchBounds.x2, 16) << "no source to address";
        for (int y = window.y1; y < window.y2; ++y) {
            for (int x = window.x1; x < window.x2; ++x) {
                ASSERT_EQ(test::readPixel(out.image, x, y), (Rgba { 0, 0, 0, alpha }))
                    << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

struct TallCase {
    const char* name;
    int lines;
    double choke, feather, smooth;
    bool clean;
    double range;
};

// The regions of interest grow with the distances, so tiles see the context the whole frame
// sees at every height. What differs is float rounding in running sums over boxes hundreds of
// pixels wide (measured: at most 8.4e-6); too little context shows as 1e-3 and more.
const TallCase kTallCases[] = {
    { "feather8640", 8640, 0, 100, 0, false, 20 },
    { "everything8640", 8640, -20, 100, 10, true, 50 },
    { "feather16384", 16384, 0, 30, 0, false, 20 },
};

class TallFrame : public testing::TestWithParam<TallCase> { };

} // namespace

TEST_P(TallFrame, TilesEqualTheWholeFrame)
{
    const TallCase& c = GetParam();
    const OfxRectI frame { 0, 0, 40, c.lines };
    // Bands of matte a few hundred lines high, with a wavy edge.
    auto src = test::makeImage(frame, BitDepth::Float, [](int x, int y) -> Rgba {
        const bool band = (y / 700) % 2 == 0;
        const double edge = 20 + 6 * std::sin(0.01 * y);
        const float a = band && x < edge ? 1.0f : 0.0f;
        const bool green = std::fabs(x - edge) < 2;
        return green ? Rgba { 0.1f * a, 0.9f * a, 0.1f * a, a }
                     : Rgba { 0.7f * a, 0.5f * a, 0.4f * a, a };
    });
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", src);
    instance.setDouble("choke", c.choke);
    instance.setDouble("feather", c.feather);
    instance.setDouble("smooth2", c.smooth);
    instance.setBool("cleanEnable", c.clean);
    instance.setDouble("cleanRange", c.range);
    const auto whole = test::render(instance, frame, BitDepth::Float);
    ASSERT_EQ(whole.status, kOfxStatOK);
    const auto tiled = test::renderTiled(instance, frame, BitDepth::Float, 40, 1024);
    ASSERT_EQ(tiled.status, kOfxStatOK);
    EXPECT_LE(test::maxDifference(whole.image, tiled.image), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Heights, TallFrame, testing::ValuesIn(kTallCases),
    [](const testing::TestParamInfo<TallCase>& info) { return std::string(info.param.name); });
