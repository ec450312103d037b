// SPDX-License-Identifier: BSD-3-Clause
// The Support library inside a real bundle: the gain effect, built on ofx/ alone, loaded by the
// host library with dlopen and driven through its actions on real threads.
#include "EffectInstance.h"
#include "HostError.h"
#include "Image.h"
#include "PluginLibrary.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using nerivo::host::BitDepth;
using nerivo::host::EffectInstance;
using nerivo::host::Image;
using nerivo::host::PluginLibrary;

// Loads the gain bundle through the host library and checks it from the host's side: what the
// description actions wrote, the regions of interest, the rendered pixels and the statuses that
// failures turn into. Tests take plugin 0 from the fixture's library, and those that run an action
// build an EffectInstance on it, connect images and set parameters first. Expected pixels are
// computed here a second time from the source, so a change to the effect's formula has to be made
// in both places. Fetch and release counts per clip show whether images were given back.
constexpr const char* kGainId = "test.nerivo.support.gain";

class GainBundle : public testing::Test {
protected:
    GainBundle()
        : _library(NERIVO_TEST_SUPPORT_GAIN_BUNDLE)
    {
    }

    void TearDown() override
    {
        // Runs after every test, so a violation noted by the library fails even a test whose own
        // checks passed. The message is evaluated only on failure, which is why front() is not
        // reached with an empty list.
        EXPECT_TRUE(_library.violations().empty()) << _library.violations().front();
    }

    PluginLibrary _library;
};

template <class T>
std::vector<std::string>
strings(const T& props, const char* name)
{
    return props.getStrings(name);
}

TEST_F(GainBundle, RecordCarriesTheFactoryIdentity)
{
    // Fatal, because everything below indexes plugin 0. The count is 1 because getPluginIDs() adds
    // a single factory.
    ASSERT_EQ(_library.pluginCount(), 1);
    nerivo::host::Plugin& plugin = _library.plugin(0);
    EXPECT_EQ(plugin.identifier(), kGainId);
    EXPECT_EQ(plugin.api(), "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin.apiVersion(), 1);
    EXPECT_EQ(plugin.versionMajor(), 1u);
    EXPECT_EQ(plugin.versionMinor(), 2u);
}

TEST_F(GainBundle, DescribeWritesWhatTheFactorySet)
{
    const nerivo::host::PropertySet& desc = _library.plugin(0).describe();
    EXPECT_EQ(desc.getString(kOfxPropLabel), "Support gain");
    EXPECT_EQ(desc.getString(kOfxPropShortLabel), "Gain");
    EXPECT_EQ(desc.getString(kOfxPropLongLabel), "Support library gain");
    EXPECT_EQ(desc.getString(kOfxImageEffectPluginPropGrouping), "Test");
    // Vector equality also checks order, which is the order of the addSupported calls in the
    // factory's describe().
    EXPECT_EQ(strings(desc, kOfxImageEffectPropSupportedContexts),
        (std::vector<std::string> { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }));
    EXPECT_EQ(strings(desc, kOfxImageEffectPropSupportedPixelDepths),
        (std::vector<std::string> { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat }));
    EXPECT_EQ(desc.getInt(kOfxImageEffectPropSupportsTiles), 1);
    EXPECT_EQ(desc.getInt(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(desc.getInt("OfxImageEffectPropMultipleClipDepths"), 0);
    EXPECT_EQ(
        desc.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderFullySafe);
}

TEST_F(GainBundle, DescribeInContextDefinesClipsPageAndParamsInOrder)
{
    nerivo::host::Plugin& plugin = _library.plugin(0);
    std::vector<std::string> clipNames;
    for (const auto& clip : plugin.clips()) {
        clipNames.push_back(clip.name);
        EXPECT_EQ(strings(clip.props, kOfxImageEffectPropSupportedComponents),
            (std::vector<std::string> { kOfxImageComponentRGBA, kOfxImageComponentAlpha }));
    }
    EXPECT_EQ(clipNames, (std::vector<std::string> { "Source", "Output" }));

    std::vector<std::string> paramNames;
    // A branch for a missing parameter would simply not run, so the name list compared after the
    // loop is what guarantees that these checks took place.
    for (const auto& param : plugin.params()) {
        paramNames.push_back(param.name);
        if (param.name == "Controls") {
            EXPECT_EQ(param.type, kOfxParamTypePage);
            EXPECT_EQ(strings(param.props, kOfxParamPropPageChild),
                (std::vector<std::string> {
                    "gain", "invertAlpha", "offset", "margin", "failure" }));
        } else if (param.name == "gain") {
            EXPECT_EQ(param.type, kOfxParamTypeDouble);
            EXPECT_EQ(param.props.getDouble(kOfxParamPropDefault), 1.0);
            EXPECT_EQ(param.props.getDouble(kOfxParamPropMax), 10.0);
            EXPECT_EQ(param.props.getDouble(kOfxParamPropDisplayMax), 4.0);
            EXPECT_EQ(param.props.getDouble(kOfxParamPropIncrement), 0.05);
            EXPECT_EQ(param.props.getInt(kOfxParamPropDigits), 3);
            EXPECT_EQ(param.props.getString(kOfxParamPropHint), "Factor for every component");
        } else if (param.name == "invertAlpha") {
            EXPECT_EQ(param.type, kOfxParamTypeBoolean);
            EXPECT_EQ(param.props.getInt(kOfxParamPropDefault), 0);
            EXPECT_EQ(param.props.getInt(kOfxParamPropAnimates), 0);
        }
    }
    EXPECT_EQ(paramNames,
        (std::vector<std::string> {
            "Controls", "gain", "invertAlpha", "offset", "margin", "failure" }));
}

// ---------------------------------------------------------------------------------------------
// Rendering

struct RenderCase {
    const char* name;
    BitDepth depth;
    int components;
    bool topDown;
    int padding; ///< bytes after every row, a multiple of the component size
    OfxRectI window;
    unsigned threads;
};

double
maxOf(BitDepth depth)
{
    return depth == BitDepth::Byte ? 255.0 : depth == BitDepth::Short ? 65535.0 : 1.0;
}

double
component(const Image& image, int x, int y, int c)
{
    const void* p = image.pixelAddress(x, y);
    switch (image.depth()) {
    case BitDepth::Byte:
        return static_cast<const unsigned char*>(p)[c];
    case BitDepth::Short:
        return static_cast<const unsigned short*>(p)[c];
    case BitDepth::Float:
        return static_cast<const float*>(p)[c];
    }
    return 0;
}

// The integer casts truncate, so the caller has to pass a value already rounded and within the
// range of the depth.
void
setComponent(Image& image, int x, int y, int c, double v)
{
    void* p = image.pixelAddress(x, y);
    switch (image.depth()) {
    case BitDepth::Byte:
        static_cast<unsigned char*>(p)[c] = static_cast<unsigned char>(v);
        break;
    case BitDepth::Short:
        static_cast<unsigned short*>(p)[c] = static_cast<unsigned short>(v);
        break;
    case BitDepth::Float:
        static_cast<float*>(p)[c] = static_cast<float>(v);
        break;
    }
}

class GainRender : public GainBundle, public testing::WithParamInterface<RenderCase> { };

TEST_P(GainRender, WindowIsSourceTimesGainPlusOffsetAndNothingElse)
{
    const RenderCase& c = GetParam();
    const OfxRectI frame { -3, -2, 13, 9 };
    const double max = maxOf(c.depth);
    auto source = std::make_shared<Image>(frame, c.depth, c.components, c.topDown, c.padding);
    for (int y = frame.y1; y < frame.y2; ++y) {
        for (int x = frame.x1; x < frame.x2; ++x) {
            for (int k = 0; k < c.components; ++k) {
                // A repeatable pattern from 0 to 1 in steps of 1/63. One step in x adds 7, in y 13
                // and in component 29, modulo 64, so swapped neighbours, rows or channels change
                // the result. Pixel (-2, -2) red gets 7/63, stored as 28 in a byte image.
                const double v = ((x - frame.x1) * 7 + (y - frame.y1) * 13 + k * 29) % 64 / 63.0;
                setComponent(
                    *source, x, y, k, c.depth == BitDepth::Float ? v : std::round(v * max));
            }
        }
    }
    // Opposite row order and four more padding bytes than the source, so an effect that used one
    // image's row step for the other would fail. Four is a multiple of all three component sizes.
    Image output(frame, c.depth, c.components, !c.topDown, c.padding + 4);

    EffectInstance instance(_library.plugin(0));
    instance.setThreadCount(c.threads);
    instance.connectClip("Source", source);
    instance.setDouble("gain", 0.5);
    instance.setRGBA("offset", 0.25, 0.0, 0.125, 0.0);
    instance.setBool("invertAlpha", true);
    ASSERT_EQ(instance.render(0, c.window, OfxPointD { 1, 1 }, &output), kOfxStatOK);

    const double offset[4] = { 0.25, 0.0, 0.125, 0.0 };
    for (int y = frame.y1; y < frame.y2; ++y) {
        for (int x = frame.x1; x < frame.x2; ++x) {
            const bool inside
                = x >= c.window.x1 && x < c.window.x2 && y >= c.window.y1 && y < c.window.y2;
            for (int k = 0; k < c.components; ++k) {
                // Outside the window the expected value stays 0, so the test counts on a new Image
                // being zeroed and catches writes beyond the window.
                double expected = 0;
                if (inside) {
                    const bool alpha = k == c.components - 1;
                    // Keep these operations in the processor's order. At gain 0.5 with no offset
                    // an odd byte such as 117 lands on 58.5, where a formula that differs in its
                    // last bit could round to the neighbouring integer. A single-component image
                    // is alpha and takes the fourth offset.
                    double v = component(*source, x, y, k) / max * 0.5
                        + offset[c.components == 1 ? 3 : k];
                    if (alpha) {
                        v = 1.0 - v;
                    }
                    // Integer depths clamp and round to nearest, float does neither. For the red
                    // byte 28, 28/255 · 0.5 + 0.25 scales back to 77.75, and floor(78.25) gives
                    // 78.
                    expected = c.depth == BitDepth::Float
                        ? v
                        : std::floor(std::min(1.0, std::max(0.0, v)) * max + 0.5);
                }
                // The tolerance is there for float storage; integer depths have to match exactly.
                // Being fatal, the check stops at the first wrong pixel.
                ASSERT_NEAR(component(output, x, y, k), expected, 1e-6)
                    << "pixel " << x << "," << y << " component " << k;
            }
        }
    }
    const auto counts = instance.counts("Source");
    // One fetch serves the whole render, however many threads took part.
    EXPECT_EQ(counts.fetched, 1);
    EXPECT_EQ(counts.released, 1);
    EXPECT_TRUE(instance.violations().empty());
}

const RenderCase kRenderCases[] = {
    { "ByteFullFrame", BitDepth::Byte, 4, false, 0, { -3, -2, 13, 9 }, 4 },
    { "ShortTopDownTile", BitDepth::Short, 4, true, 0, { 0, 1, 7, 6 }, 3 },
    { "FloatPaddedTile", BitDepth::Float, 4, false, 12, { -1, -2, 4, 3 }, 2 },
    { "FloatAlphaTopDown", BitDepth::Float, 1, true, 4, { -3, 0, 13, 9 }, 5 },
    // More host threads than rows: some bands are empty, the picture is still whole.
    { "ManyThreadsFewRows", BitDepth::Byte, 4, true, 1, { 2, 3, 9, 6 }, 8 },
    { "SingleThread", BitDepth::Short, 4, false, 6, { -3, -2, 13, 9 }, 1 },
};

INSTANTIATE_TEST_SUITE_P(Layouts, GainRender, testing::ValuesIn(kRenderCases),
    [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

TEST_F(GainBundle, RegionOfInterestIsSetOnTheSourceClip)
{
    EffectInstance instance(_library.plugin(0));
    instance.setDouble("margin", 7);
    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(instance.regionsOfInterest(0, OfxPointD { 1, 1 }, OfxRectD { 0, 10, 20, 30 }, rois),
        kOfxStatOK);
    // Checked first, because rois["Source"] would insert a zeroed rectangle for a missing clip.
    ASSERT_EQ(rois.count("Source"), 1u);
    // The rectangle grows by the margin of 7 on each side: 0 - 7, 10 - 7, 20 + 7 and 30 + 7.
    EXPECT_EQ(rois["Source"].x1, -7);
    EXPECT_EQ(rois["Source"].y1, 3);
    EXPECT_EQ(rois["Source"].x2, 27);
    EXPECT_EQ(rois["Source"].y2, 37);
}

TEST_F(GainBundle, SourceAndOutputOfDifferentComponentsAreRefused)
{
    const OfxRectI frame { 0, 0, 4, 4 };
    auto source = std::make_shared<Image>(frame, BitDepth::Float, 4);
    Image output(frame, BitDepth::Float, 1);
    EffectInstance instance(_library.plugin(0));
    instance.connectClip("Source", source);
    EXPECT_EQ(instance.render(0, frame, OfxPointD { 1, 1 }, &output), kOfxStatErrFormat);
    EXPECT_EQ(instance.counts("Source").released, instance.counts("Source").fetched);
}

TEST_F(GainBundle, NoSourceImageRendersBlack)
{
    const OfxRectI frame { 0, 0, 3, 2 };
    Image output(frame, BitDepth::Float, 4);
    // A non-zero mark, so that the 0 read back below proves the pixel was written and not just
    // left alone.
    static_cast<float*>(output.pixelAddress(1, 1))[0] = 9;
    EffectInstance instance(_library.plugin(0));
    instance.disconnectClip("Source");
    ASSERT_EQ(instance.render(0, frame, OfxPointD { 1, 1 }, &output), kOfxStatOK);
    EXPECT_EQ(static_cast<const float*>(output.pixelAddress(1, 1))[0], 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Exceptions thrown by the effect reach the host as statuses, and images are still released.

struct FailureCase {
    int failure;
    OfxStatus status;
};

class GainFailure : public GainBundle, public testing::WithParamInterface<FailureCase> { };

TEST_P(GainFailure, RenderAnswersTheMappedStatus)
{
    const OfxRectI frame { 0, 0, 4, 4 };
    auto source = std::make_shared<Image>(frame, BitDepth::Byte, 4);
    Image output(frame, BitDepth::Byte, 4);
    EffectInstance instance(_library.plugin(0));
    instance.connectClip("Source", source);
    instance.setDouble("failure", GetParam().failure);
    EXPECT_EQ(instance.render(0, frame, OfxPointD { 1, 1 }, &output), GetParam().status);
    for (const char* clip : { "Source", "Output" }) {
        // Exactly one fetch shows that the failure came after both images were held; one release
        // shows that unwinding gave them back.
        EXPECT_EQ(instance.counts(clip).fetched, 1) << clip;
        EXPECT_EQ(instance.counts(clip).released, 1) << clip;
    }
}

// 0 is the control case that renders normally. A suite status comes through unchanged (1),
// bad_alloc becomes a memory error (2), and runtime_error and TypeRequest end as a plain failure
// (3 and 6). An unknown property and an inadequate host share one status (4 and 5).
const FailureCase kFailureCases[] = {
    { 0, kOfxStatOK },
    { 1, kOfxStatErrFormat },
    { 2, kOfxStatErrMemory },
    { 3, kOfxStatFailed },
    { 4, kOfxStatErrMissingHostFeature },
    { 5, kOfxStatErrMissingHostFeature },
    { 6, kOfxStatFailed },
};

INSTANTIATE_TEST_SUITE_P(Exceptions, GainFailure, testing::ValuesIn(kFailureCases));

} // namespace
