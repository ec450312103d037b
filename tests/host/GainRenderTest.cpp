// SPDX-License-Identifier: BSD-3-Clause
// The gain plug-in driven through a whole instance life: parameters, clips, regions of interest
// and renders at every depth, tiled and with top-down images.
#include "EffectInstance.h"
#include "HostError.h"
#include "HostTestSupport.h"
#include "InstanceState.h"
#include "PluginLibrary.h"
#include "Suites.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using nerivo::host::EffectInstance;
using nerivo::host::HostError;
using nerivo::host::PluginLibrary;

// What the gain plug-in writes for one stored component.
double
expectedGain(double stored, double gain, BitDepth depth)
{
    if (depth == BitDepth::Float)
        return static_cast<float>(static_cast<float>(stored) * gain);
    return std::floor(std::min(maxValue(depth), stored * gain + 0.5));
}

void
expectGained(const Image& out, const Image& source, const OfxRectI& window, double gain)
{
    for (int y = window.y1; y < window.y2; ++y)
        for (int x = window.x1; x < window.x2; ++x)
            for (int c = 0; c < 4; ++c) {
                const double in = component(source, x, y, c);
                const double want = c == 3 ? in : expectedGain(in, gain, source.depth());
                ASSERT_EQ(component(out, x, y, c), want)
                    << "pixel " << x << "," << y << " component " << c;
            }
}

class GainTest : public testing::Test {
protected:
    static void SetUpTestSuite() { library = new PluginLibrary(kGainBundle); }
    static void TearDownTestSuite()
    {
        delete library;
        library = nullptr;
    }
    void TearDown() override
    {
        EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
    }

    static PluginLibrary* library;
    EffectInstance instance { library->plugin(kGainId) };
};

PluginLibrary* GainTest::library = nullptr;

struct DepthCase {
    BitDepth depth;
    bool topDown;
    int rowPadding;
    const char* name;
};

void
PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

const DepthCase kDepths[] = {
    { BitDepth::Byte, false, 0, "Byte" },
    { BitDepth::Short, false, 0, "Short" },
    { BitDepth::Float, false, 0, "Float" },
    { BitDepth::Byte, true, 3, "ByteTopDownPadded" },
    { BitDepth::Short, true, 0, "ShortTopDown" },
    { BitDepth::Float, true, 8, "FloatTopDownPadded" },
};

class GainDepthTest : public GainTest, public testing::WithParamInterface<DepthCase> { };

TEST_P(GainDepthTest, RendersEveryPixelOfTheWindow)
{
    const DepthCase& c = GetParam();
    const OfxRectI bounds { -3, 2, 34, 25 };
    auto source = patternFrame(bounds, c.depth, c.topDown, c.rowPadding);
    Image output(bounds, c.depth, 4, c.topDown, c.rowPadding);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    instance.setDouble("gain", 1.5);
    EXPECT_EQ(instance.clipProperties(kOfxImageEffectOutputClipName)
                  .getString(kOfxImageEffectPropPixelDepth),
        nerivo::host::depthString(c.depth));

    ASSERT_EQ(instance.render(0, bounds, { 1, 1 }, &output), kOfxStatOK);
    expectGained(output, *source, bounds, 1.5);
    for (const char* clip :
        { kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName }) {
        const EffectInstance::ClipCounts n = instance.counts(clip);
        EXPECT_EQ(n.fetched, 1) << clip;
        EXPECT_EQ(n.released, 1) << clip;
        EXPECT_EQ(n.largestFetchPixels, 37 * 23) << clip;
    }
}

TEST_P(GainDepthTest, TilesTogetherEqualTheFullFrame)
{
    const DepthCase& c = GetParam();
    const OfxRectI bounds { 0, 0, 29, 19 };
    auto source = patternFrame(bounds, c.depth, c.topDown, c.rowPadding);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    instance.setDouble("gain", 0.75);
    Image full(bounds, c.depth, 4, c.topDown, c.rowPadding);
    ASSERT_EQ(instance.render(0, bounds, { 1, 1 }, &full), kOfxStatOK);
    for (int y = 0; y < bounds.y2; y += 8)
        for (int x = 0; x < bounds.x2; x += 8) {
            const OfxRectI tile { x, y, std::min(x + 8, bounds.x2), std::min(y + 8, bounds.y2) };
            Image out(tile, c.depth, 4, c.topDown);
            ASSERT_EQ(instance.render(0, tile, { 1, 1 }, &out), kOfxStatOK);
            for (int ty = tile.y1; ty < tile.y2; ++ty)
                for (int tx = tile.x1; tx < tile.x2; ++tx)
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(component(out, tx, ty, k), component(full, tx, ty, k))
                            << tx << "," << ty;
        }
}

INSTANTIATE_TEST_SUITE_P(Depths, GainDepthTest, testing::ValuesIn(kDepths),
    [](const testing::TestParamInfo<DepthCase>& info) { return info.param.name; });

struct FetchCase {
    double margin;
    OfxPointD scale;
    OfxRectI frame, window, fetched;
    const char* name;
};

void
PrintTo(const FetchCase& c, std::ostream* os)
{
    *os << c.name;
}

// The region the plug-in asks for is canonical; the host scales it and rounds outward.
const FetchCase kFetches[] = {
    { 0, { 1, 1 }, { 0, 0, 40, 30 }, { 10, 5, 20, 15 }, { 10, 5, 20, 15 }, "DefaultIsTheWindow" },
    { 3, { 1, 1 }, { 0, 0, 40, 30 }, { 10, 5, 20, 15 }, { 7, 2, 23, 18 }, "GrownByTheMargin" },
    { 3, { 1, 1 }, { 0, 0, 40, 30 }, { 1, 1, 39, 28 }, { 0, 0, 40, 30 }, "ClippedToTheFrame" },
    { 3, { 0.5, 0.5 }, { 0, 0, 20, 15 }, { 5, 2, 10, 8 }, { 3, 0, 12, 10 },
        "HalfScaleRoundsOutward" },
};

class GainFetchTest : public GainTest, public testing::WithParamInterface<FetchCase> { };

TEST_P(GainFetchTest, SourceFetchCoversTheRegionOfInterest)
{
    const FetchCase& c = GetParam();
    auto source = patternFrame(c.frame, BitDepth::Float);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    instance.setDouble("margin", c.margin);
    Image output(c.frame, BitDepth::Float);
    ASSERT_EQ(instance.render(0, c.window, c.scale, &output), kOfxStatOK);
    const OfxRectI got = instance.counts(kOfxImageEffectSimpleSourceClipName).lastFetchBounds;
    EXPECT_EQ(got.x1, c.fetched.x1);
    EXPECT_EQ(got.y1, c.fetched.y1);
    EXPECT_EQ(got.x2, c.fetched.x2);
    EXPECT_EQ(got.y2, c.fetched.y2);
    // The Output image is handed over whole.
    const OfxRectI out = instance.counts(kOfxImageEffectOutputClipName).lastFetchBounds;
    EXPECT_EQ(out.x2 - out.x1, c.frame.x2 - c.frame.x1);
    expectGained(output, *source, c.window, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Regions, GainFetchTest, testing::ValuesIn(kFetches),
    [](const testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

TEST_F(GainTest, RegionsOfInterestArePrefilledWithTheRegion)
{
    instance.connectClip(
        kOfxImageEffectSimpleSourceClipName, patternFrame({ 0, 0, 8, 8 }, BitDepth::Byte));
    const OfxRectD region { 1, 2, 30, 40 };
    std::map<std::string, OfxRectD> rois;
    EXPECT_EQ(instance.regionsOfInterest(0, { 1, 1 }, region, rois), kOfxStatReplyDefault);
    ASSERT_EQ(rois.size(), 1u) << "Output is no input";
    EXPECT_EQ(rois.at(kOfxImageEffectSimpleSourceClipName).x2, 30);
    instance.setDouble("margin", 2.5);
    EXPECT_EQ(instance.regionsOfInterest(0, { 0.5, 0.5 }, region, rois), kOfxStatOK);
    const OfxRectD r = rois.at(kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(r.x1, -1.5);
    EXPECT_EQ(r.y2, 42.5);
}

TEST_F(GainTest, KeyedValuesInterpolateAtTheRenderTime)
{
    const OfxRectI bounds { 0, 0, 6, 4 };
    auto source = patternFrame(bounds, BitDepth::Float);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    instance.setDoubleAtTime("gain", 0, 1.0);
    instance.setDoubleAtTime("gain", 10, 3.0);
    EXPECT_EQ(instance.getDouble("gain", 5), 2.0);
    EXPECT_EQ(instance.getDouble("gain", -4), 1.0);
    EXPECT_EQ(instance.getDouble("gain", 12), 3.0);
    Image output(bounds, BitDepth::Float);
    ASSERT_EQ(instance.render(5, bounds, { 1, 1 }, &output), kOfxStatOK);
    expectGained(output, *source, bounds, 2.0);
    instance.setDouble("gain", 0.5); // a plain value replaces the keys
    ASSERT_EQ(instance.render(10, bounds, { 1, 1 }, &output), kOfxStatOK);
    expectGained(output, *source, bounds, 0.5);
}

TEST_F(GainTest, DisconnectedSourceYieldsNoImage)
{
    instance.connectClip(
        kOfxImageEffectSimpleSourceClipName, patternFrame({ 0, 0, 5, 5 }, BitDepth::Short));
    instance.disconnectClip(kOfxImageEffectSimpleSourceClipName);
    const auto& source = instance.clipProperties(kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(source.getInt(kOfxImageClipPropConnected), 0);
    EXPECT_EQ(source.getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthNone);
    Image output({ 0, 0, 5, 5 }, BitDepth::Short);
    fill(output, 9);
    ASSERT_EQ(instance.render(0, { 0, 0, 5, 5 }, { 1, 1 }, &output), kOfxStatOK);
    EXPECT_EQ(component(output, 4, 4, 3), 0);
    EXPECT_EQ(instance.counts(kOfxImageEffectSimpleSourceClipName).fetched, 0);
}

TEST_F(GainTest, NoOutputImageFailsTheRenderWithoutThrowing)
{
    instance.connectClip(
        kOfxImageEffectSimpleSourceClipName, patternFrame({ 0, 0, 5, 5 }, BitDepth::Byte));
    EXPECT_EQ(instance.render(0, { 0, 0, 5, 5 }, { 1, 1 }, nullptr), kOfxStatFailed);
}

TEST_F(GainTest, AbortLeavesRowsAsTheyWere)
{
    const OfxRectI bounds { 0, 0, 7, 9 };
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, patternFrame(bounds, BitDepth::Byte));
    instance.setAbortQuery([] { return true; });
    Image output(bounds, BitDepth::Byte);
    fill(output, 77);
    ASSERT_EQ(instance.render(0, bounds, { 1, 1 }, &output), kOfxStatOK);
    for (int y = 0; y < 9; ++y)
        ASSERT_EQ(component(output, 3, y, 1), 77) << y;
}

TEST_F(GainTest, ClipsReportWhatTheHostSays)
{
    auto source = patternFrame({ 0, 0, 4, 4 }, BitDepth::Short);
    source->premultiplication = kOfxImageOpaque;
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    const auto& out = instance.clipProperties(kOfxImageEffectOutputClipName);
    // The output follows the source until an image or an override says otherwise.
    EXPECT_EQ(out.getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthShort);
    EXPECT_EQ(out.getString(kOfxImageEffectPropPreMultiplication), kOfxImageOpaque);
    instance.setClipFormat(
        kOfxImageEffectOutputClipName, kOfxBitDepthFloat, kOfxImageComponentAlpha);
    instance.setClipPremultiplication(
        kOfxImageEffectSimpleSourceClipName, kOfxImageUnPreMultiplied);
    EXPECT_EQ(out.getString(kOfxImageEffectPropComponents), kOfxImageComponentAlpha);
    EXPECT_EQ(out.getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
    EXPECT_EQ(out.getString(kOfxImageEffectPropPreMultiplication), kOfxImageUnPreMultiplied);
    EXPECT_EQ(instance.properties().getDoubles(kOfxImageEffectPropProjectSize),
        (std::vector<double> { 4, 4 }));
}

// What the image-effect suite answers the plug-in for a clip's region of definition.
OfxRectD
clipRegion(EffectInstance& instance, const char* clip)
{
    const OfxImageEffectSuiteV1& suite = *nerivo::host::detail::imageEffectSuite();
    OfxImageClipHandle handle = nullptr;
    EXPECT_EQ(
        suite.clipGetHandle(instance.state().effect->handle(), clip, &handle, nullptr), kOfxStatOK);
    OfxRectD rod { -1, -1, -1, -1 };
    EXPECT_EQ(suite.clipGetRegionOfDefinition(handle, 0, &rod), kOfxStatOK);
    return rod;
}

std::vector<double>
corners(const OfxRectD& r)
{
    return { r.x1, r.y1, r.x2, r.y2 };
}

TEST_F(GainTest, ProjectSizeAndClipRegionsAreWhatTheCallerSets)
{
    instance.connectClip(
        kOfxImageEffectSimpleSourceClipName, patternFrame({ 2, 3, 10, 7 }, BitDepth::Byte));
    const auto& props = instance.properties();
    instance.setProjectSize({ 1920, 1080 }, { 8, 4 }, 2.0);
    instance.connectClip(
        kOfxImageEffectSimpleSourceClipName, patternFrame({ 0, 0, 4, 4 }, BitDepth::Byte));
    EXPECT_EQ(
        props.getDoubles(kOfxImageEffectPropProjectSize), (std::vector<double> { 1920, 1080 }))
        << "sticky over a new source frame";
    EXPECT_EQ(props.getDoubles(kOfxImageEffectPropProjectOffset), (std::vector<double> { 8, 4 }));
    EXPECT_EQ(
        props.getDoubles(kOfxImageEffectPropProjectExtent), (std::vector<double> { 1928, 1084 }));
    EXPECT_EQ(props.getDouble(kOfxImageEffectPropProjectPixelAspectRatio), 2.0);
    EXPECT_THROW(instance.setProjectSize({ 0, 10 }), HostError);

    const OfxRectD infinite { kOfxFlagInfiniteMin, kOfxFlagInfiniteMin, kOfxFlagInfiniteMax,
        kOfxFlagInfiniteMax };
    const OfxRectD shifted { -5.5, -2, 30, 12.25 };
    for (const OfxRectD& rod : { infinite, shifted }) {
        instance.setClipRegionOfDefinition(kOfxImageEffectSimpleSourceClipName, rod);
        EXPECT_EQ(corners(clipRegion(instance, kOfxImageEffectSimpleSourceClipName)), corners(rod));
        EXPECT_EQ(corners(clipRegion(instance, kOfxImageEffectOutputClipName)), corners(rod))
            << "the output's region is the source's";
    }
    instance.clearClipRegionOfDefinition(kOfxImageEffectSimpleSourceClipName);
    EXPECT_EQ(corners(clipRegion(instance, kOfxImageEffectOutputClipName)),
        (std::vector<double> { 0, 0, 4, 4 }))
        << "back to the frame's bounds";
    EXPECT_THROW(
        instance.setClipRegionOfDefinition(kOfxImageEffectSimpleSourceClipName, { 4, 0, 0, 4 }),
        HostError);
}

TEST_F(GainTest, MisuseOfTheHostApiIsAHostError)
{
    EXPECT_THROW(instance.setDouble("nosuch", 1), HostError);
    EXPECT_THROW(instance.setBool("gain", true), HostError);
    EXPECT_THROW(instance.getRGBA("gain"), HostError);
    EXPECT_THROW(
        instance.connectClip("Matte", patternFrame({ 0, 0, 2, 2 }, BitDepth::Byte)), HostError);
    EXPECT_THROW(instance.connectClip(
                     kOfxImageEffectOutputClipName, patternFrame({ 0, 0, 2, 2 }, BitDepth::Byte)),
        HostError);
    EXPECT_THROW(instance.counts("Matte"), HostError);
    Image output({ 0, 0, 4, 4 }, BitDepth::Byte);
    EXPECT_THROW(instance.render(0, { 0, 0, 5, 4 }, { 1, 1 }, &output), HostError);
    EXPECT_THROW(instance.render(0, { 0, 0, 4, 4 }, { 0, 1 }, &output), HostError);
    EXPECT_EQ(instance.getDouble("gain"), 1.0) << "the descriptor's default";
}

} // namespace
