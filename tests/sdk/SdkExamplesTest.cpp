// SPDX-License-Identifier: BSD-3-Clause
// The host on the public OpenFX SDK's example plug-ins, built from an SDK checkout: each renders
// what it is written to do (an inverse, a gain, a blend, a rectangle...) at every depth it
// supports, or is refused with the host feature it needs named. None may crash, hang, report a
// breach of the API or leave a file behind.
#include "EffectInstance.h"
#include "HostError.h"
#include "HostTestSupport.h"
#include "PluginLibrary.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace hosttest;
using nerivo::host::EffectInstance;
using nerivo::host::MissingHostFeatureError;
using nerivo::host::PluginLibrary;

const char* const kSource = kOfxImageEffectSimpleSourceClipName;
const OfxRectI kFrame { 0, 0, 9, 7 };
const BitDepth kDepths[] = { BitDepth::Byte, BitDepth::Short, BitDepth::Float };

std::string
bundle(const char* name)
{
    return std::string(NERIVO_SDK_EXAMPLES_DIR) + "/Sdk" + name + ".ofx.bundle";
}

// The files of a folder, to see that nothing was left in it.
std::set<std::string>
filesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Every example runs in a scratch folder of its own as its current folder: some write logs
// there. The test's own folder must be as it was afterwards.
class SdkExample : public testing::Test {
protected:
    void SetUp() override
    {
        _before = filesIn(_home);
        std::filesystem::current_path(_scratch.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(_home);
        EXPECT_EQ(filesIn(_home), _before);
    }
    // Loads the bundle and makes an instance of plugin in context.
    EffectInstance& start(const char* name, const std::string& plugin,
        const std::string& context = kOfxImageEffectContextFilter)
    {
        _library.emplace(bundle(name));
        _instance.emplace(_library->plugin(plugin), context);
        return *_instance;
    }
    // The instance and the library go, and the breaches of the API the host reported for
    // either (the library's list holds the instance's too) are the expected ones.
    void finish(const std::vector<std::string>& expected = {})
    {
        _instance.reset();
        if (_library) {
            EXPECT_EQ(_library->violations(), expected);
            _library.reset();
        }
    }

    std::filesystem::path _home = std::filesystem::current_path();
    std::set<std::string> _before;
    ScratchFolder _scratch;
    std::optional<PluginLibrary> _library;
    std::optional<EffectInstance> _instance;
};

/// What a per-pixel example writes for component c of a source value v (as stored, at a depth
/// whose largest value is top).
using PixelRule = std::function<double(double v, int c, double top)>;

// Renders a pattern frame (its values times sourceScale, for floats) at every depth and checks
// each output component against rule: exactly for floats, within one step for integers (the
// examples truncate or round as they like).
void
expectPerPixel(EffectInstance& fx, const PixelRule& rule, const BitDepth* depths = kDepths,
    int depthCount = 3, double sourceScale = 1)
{
    for (int d = 0; d < depthCount; ++d) {
        const BitDepth depth = depths[d];
        SCOPED_TRACE(nerivo::host::depthString(depth));
        auto source = patternFrame(kFrame, depth);
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c)
                    setComponent(*source, x, y, c, component(*source, x, y, c) * sourceScale);
        fx.connectClip(kSource, source);
        Image out(kFrame, depth);
        ASSERT_EQ(fx.render(0, kFrame, { 1, 1 }, &out), kOfxStatOK);
        const double top = maxValue(depth);
        const double step = depth == BitDepth::Float ? 1e-6 : 1.0;
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c) {
                    double want = rule(component(*source, x, y, c), c, top);
                    if (depth != BitDepth::Float)
                        want = std::clamp(want, 0.0, top);
                    ASSERT_NEAR(component(out, x, y, c), want, step)
                        << "pixel " << x << "," << y << " component " << c;
                }
    }
}

double
inverse(double v, int, double top)
{
    return top - v;
}

// ---- Support library examples

TEST_F(SdkExample, SupportInvertInvertsEveryComponent)
{
    expectPerPixel(start("Invert", "net.sf.openfx.invertPlugin"), inverse);
    finish();
}

// The gain: colour by scale times the component's own scale, alpha by its scale alone.
TEST_F(SdkExample, SupportBasicScalesTheComponents)
{
    EffectInstance& fx = start("Basic", "net.sf.openfx.basicPlugin");
    fx.setDouble("scale", 0.5);
    fx.setDouble("scaleR", 1.5);
    fx.setDouble("scaleA", 0.25);
    const double scales[] = { 0.75, 0.5, 0.5, 0.25 };
    expectPerPixel(fx, [&](double v, int c, double) { return v * scales[c]; });
    finish();
}

// The generic tester's render is an inverse; its many parameters are only defined.
TEST_F(SdkExample, SupportTesterInverts)
{
    EffectInstance& fx = start("Tester", "net.sf.openfx.GenericTestPlugin");
    EXPECT_TRUE(fx.hasParam("widgetPos"));
    expectPerPixel(fx, inverse);
    finish();
}

// Red by its first choice (none, some, lots), green by its out-of-order options, blue by the
// string choice the host offers, alpha kept.
TEST_F(SdkExample, SupportChoiceParamsScaleByTheChoices)
{
    EffectInstance& fx = start("ChoiceParams", "org.openeffects.support.choiceParamsPlugin");
    fx.setInt("red_choice", 1); // "red: some"
    fx.setInt("green_choice", 2); // "green: some", value 1 at index 2
    const double scales[] = { 0.5, 0.5, 1.0, 1.0 };
    expectPerPixel(fx, [&](double v, int c, double) { return v * scales[c]; });
    finish();
}

// A field-less host renders whole frames: the inverse.
TEST_F(SdkExample, SupportFieldInvertsWholeFrames)
{
    expectPerPixel(start("Field", "net.sf.openfx.fieldPlugin"), inverse);
    finish();
}

// Uniform noise from 0 to the level times the largest value, the same on every render (it is
// seeded per row band).
TEST_F(SdkExample, SupportNoiseStaysInItsRange)
{
    EffectInstance& fx = start("Noise", "net.sf.openfx.noisePlugin", kOfxImageEffectContextGeneral);
    fx.setDouble("Noise", 0.5);
    fx.setThreadCount(1);
    for (BitDepth depth : kDepths) {
        SCOPED_TRACE(nerivo::host::depthString(depth));
        Image out(kFrame, depth), again(kFrame, depth);
        ASSERT_EQ(fx.render(0, kFrame, { 1, 1 }, &out), kOfxStatOK);
        ASSERT_EQ(fx.render(0, kFrame, { 1, 1 }, &again), kOfxStatOK);
        std::set<double> values;
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double v = component(out, x, y, c);
                    ASSERT_GE(v, 0);
                    ASSERT_LE(v, 0.5 * maxValue(depth));
                    ASSERT_EQ(component(again, x, y, c), v);
                    values.insert(v);
                }
        EXPECT_GT(values.size(), 50u) << "noise, not a constant";
    }
    finish();
}

// Needs frames at other times than the one rendered; this host gives one frame for all.
TEST_F(SdkExample, SupportRetimerIsRefusedForTemporalClipAccess)
{
    try {
        start("Retimer", "net.sf.openfx.retimer");
        FAIL() << "loaded";
    } catch (const MissingHostFeatureError& e) {
        EXPECT_EQ(e.action, kOfxActionLoad);
        EXPECT_NE(std::string(e.what()).find("no temporal clip access"), std::string::npos)
            << e.what();
    }
    finish();
}

// The transition's blend: From × (1 − t) + To × t.
TEST_F(SdkExample, SupportCrossFadeBlendsItsInputs)
{
    EffectInstance& fx
        = start("CrossFade", "net.sf.openfx.crossFade", kOfxImageEffectContextGeneral);
    fx.setDouble("Transition", 0.25);
    for (BitDepth depth : kDepths) {
        SCOPED_TRACE(nerivo::host::depthString(depth));
        auto from = patternFrame(kFrame, depth);
        auto to = std::make_shared<Image>(kFrame, depth);
        fill(*to, maxValue(depth) / 2);
        fx.connectClip(kOfxImageEffectTransitionSourceFromClipName, from);
        fx.connectClip(kOfxImageEffectTransitionSourceToClipName, to);
        Image out(kFrame, depth);
        ASSERT_EQ(fx.render(0, kFrame, { 1, 1 }, &out), kOfxStatOK);
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double a = component(*from, x, y, c), b = component(*to, x, y, c);
                    ASSERT_NEAR(component(out, x, y, c), a + (b - a) * 0.25,
                        depth == BitDepth::Float ? 1e-6 : 1.0)
                        << x << "," << y << " " << c;
                }
    }
    finish();
}

// One binary, two plug-ins: a gamma on colour (the stored value to the power of the scale, so
// meant for floats from 0 to 1) and a dot generator.
TEST_F(SdkExample, SupportMultiBundleGamma)
{
    EffectInstance& fx = start("MultiBundle", "net.sf.openfx.gammaexample");
    fx.setDouble("scale", 0.5);
    fx.setDouble("scaleA", 1); // its default, 0, makes alpha 1
    const BitDepth floats[] = { BitDepth::Float };
    expectPerPixel(
        fx, [](double v, int c, double) { return c == 3 ? v : std::sqrt(v); }, floats, 1, 0.5);
    finish();
}

// The dot's default position is the frame's centre, given in normalised coordinates; its
// radius, set here, is canonical: 1 − d²/r² inside, 0 outside, of every component.
TEST_F(SdkExample, SupportMultiBundleDot)
{
    EffectInstance& fx
        = start("MultiBundle", "net.sf.openfx.dotexample", kOfxImageEffectContextGeneral);
    const OfxRectI frame { 0, 0, 60, 40 };
    fx.connectClip(kSource, std::make_shared<Image>(frame, BitDepth::Float));
    fx.setDouble("radius", 10);
    Image out(frame, BitDepth::Float);
    ASSERT_EQ(fx.render(0, frame, { 1, 1 }, &out), kOfxStatOK);
    for (int y = frame.y1; y < frame.y2; ++y)
        for (int x = frame.x1; x < frame.x2; ++x) {
            const double d = ((x - 30.0) * (x - 30.0) + (y - 20.0) * (y - 20.0)) / 100.0;
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(component(out, x, y, c), d < 1 ? 1 - d : 0, 1e-6)
                    << x << "," << y << " " << c;
        }
    finish();
}

// ---- C API examples

// It never releases its output image (a local shadows the handle it releases); the host
// reports that and takes the image back.
TEST_F(SdkExample, CInvertInvertsEightBitFrames)
{
    const BitDepth bytes[] = { BitDepth::Byte };
    expectPerPixel(start("CInvert", "uk.co.thefoundry.OfxInvertExample"), inverse, bytes, 1);
    finish({ "OfxImageEffectActionRender: an image of clip Output was never released" });
}

// The C gain multiplies every component, alpha included, by the scale.
TEST_F(SdkExample, CBasicScalesTheComponents)
{
    EffectInstance& fx = start("CBasic", "uk.co.thefoundry.BasicGainPlugin");
    fx.setDouble("scale", 0.5);
    fx.setBool("scaleComponents", true);
    fx.setDouble("scaleR", 1.5);
    const double scales[] = { 0.75, 0.5, 0.5, 0.5 };
    expectPerPixel(fx, [&](double v, int c, double) { return v * scales[c]; });
    finish();
}

TEST_F(SdkExample, CChoiceParamsScaleByTheChoices)
{
    EffectInstance& fx = start("CChoiceParams", "org.openfx.ChoiceParamPlugin");
    fx.setInt("red_choice", 2); // lots
    fx.setInt("green_choice", 1); // lots, value 1
    const double scales[] = { 1.0, 1.0, 1.0, 1.0 };
    expectPerPixel(fx, [&](double v, int c, double) { return v * scales[c]; });
    fx.setInt("red_choice", 1);
    fx.setInt("green_choice", 0);
    const double half[] = { 0.5, 0.0, 1.0, 1.0 };
    expectPerPixel(fx, [&](double v, int c, double) { return v * half[c]; });
    // It asks for its string choice, which it defines only on hosts that offer those.
    finish({ "paramGetHandle(blue_choice): no such parameter was defined" });
}

// A rectangle of its colour between its corners, the source elsewhere.
TEST_F(SdkExample, CRectangleDrawsItsRectangle)
{
    EffectInstance& fx = start("Rectangle", "uk.co.thefoundry.GeneratorExample");
    const OfxRectI frame { 0, 0, 20, 10 };
    auto source = patternFrame(frame, BitDepth::Float);
    fx.connectClip(kSource, source);
    Image out(frame, BitDepth::Float);
    ASSERT_EQ(fx.render(0, frame, { 1, 1 }, &out), kOfxStatOK);
    // Default corners 0.4 and 0.6 of the frame: x 8…12, y 4…6; colour opaque black.
    for (int y = frame.y1; y < frame.y2; ++y)
        for (int x = frame.x1; x < frame.x2; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 4 && y < 6;
            for (int c = 0; c < 4; ++c) {
                const double want = inside ? (c == 3 ? 1.0 : 0.0) : component(*source, x, y, c);
                ASSERT_EQ(component(out, x, y, c), want) << x << "," << y << " " << c;
            }
        }
    finish();
}

// Its first choice converts to 8 bits, which the host brings back to the caller's depth; an
// 8-bit frame is an identity. Its conversion addresses the source by component, not by pixel
// (pixel x of a row is read from that row's component x on), so that is what is checked.
TEST_F(SdkExample, CDepthConverterConvertsToItsChosenDepth)
{
    EffectInstance& fx = start("DepthConverter", "uk.co.thefoundry.DepthConverterExample");
    for (BitDepth depth : kDepths) {
        SCOPED_TRACE(nerivo::host::depthString(depth));
        auto source = patternFrame(kFrame, depth);
        fx.connectClip(kSource, source);
        Image out(kFrame, depth), bytes(kFrame, BitDepth::Byte), want(kFrame, depth);
        ASSERT_EQ(fx.render(0, kFrame, { 1, 1 }, &out), kOfxStatOK);
        EXPECT_EQ(fx.lastIdentityClip(), depth == BitDepth::Byte ? kSource : "");
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c) {
                    const int at = depth == BitDepth::Byte ? x * 4 + c : x + c;
                    const double v = component(*source, at / 4, y, at % 4);
                    // Integer sources scale in integers, floats in float; both truncate.
                    const double b = depth == BitDepth::Short ? std::floor(v * 255 / 65535)
                        : depth == BitDepth::Float
                        ? std::clamp(double(std::floor(float(v) * 255.0f)), 0.0, 255.0)
                        : v;
                    setComponent(bytes, x, y, c, b);
                }
        nerivo::host::convertPixels(bytes, want, kFrame);
        for (int y = kFrame.y1; y < kFrame.y2; ++y)
            for (int x = kFrame.x1; x < kFrame.x2; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(component(out, x, y, c), component(want, x, y, c))
                        << x << "," << y << " " << c;
    }
    finish();
}

// The property test checks the host's properties and logs what it finds into ofxTestLog.txt in
// the current folder: the scratch one.
TEST_F(SdkExample, CPropertyTestRunsInItsFolder)
{
    start("PropertyTest", "net.sf.openfx:PropertyTestPlugin");
    // It defines no clips, the filter context's included.
    finish({ "OfxImageEffectActionDescribeInContext (OfxImageEffectContextFilter): no clip "
             "Output defined",
        "OfxImageEffectActionDescribeInContext (OfxImageEffectContextFilter): no clip Source "
        "defined" });
    EXPECT_TRUE(std::filesystem::exists(_scratch.path() / "ofxTestLog.txt"));
}

} // namespace
