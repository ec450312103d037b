// SPDX-License-Identifier: BSD-3-Clause
// The host against its conformance plug-ins: one row of the table per plug-in, each checking one
// part of the action sequence from both sides (what the plug-in saw in the trace it exports, and
// what the caller gets).
#include "Bundle.h"
#include "ConformanceIds.h"
#include "EffectInstance.h"
#include "HostError.h"
#include "HostTestSupport.h"
#include "PluginLibrary.h"
#include "Suites.h"
#include "ofxColour.h"
#include "ofxGPURender.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

using namespace hosttest;
using conformance::Kind;
using nerivo::host::ClipPreferences;
using nerivo::host::EffectInstance;
using nerivo::host::MissingHostFeatureError;
using nerivo::host::PluginLibrary;
using nerivo::host::ProgressEvent;

// Drives the host with each conformance plug-in and compares two records: the lines the plug-in
// binary logged, and the results, images and errors the host returned. Each parameterised test
// builds a run, which opens the binary for its trace before the host's library loads it, and
// passes it to the row's function. That function starts the instance, renders small pattern images
// where the plug-in allows it, and calls finish, which destroys the instance and then the library.
// One further test needs no instance and looks at how the host describes itself.
const char* const kConformanceBundle = NERIVO_TEST_CONFORMANCE_BUNDLE;
const char* const kSource = kOfxImageEffectSimpleSourceClipName;
const char* const kOutput = kOfxImageEffectOutputClipName;

// The binary's own trace, read through a handle of the test's own: the binary stays loaded after
// the host unloads it, so unload is in the trace too.
class Trace {
public:
    Trace()
    {
        const std::string binary = nerivo::host::Bundle(kConformanceBundle).binaryPath();
        // Opening the same binary twice in a process gives one mapped image, so the test and the
        // host see one set of globals, gTrace among them. The loader counts the opens: the host's
        // unload only lowers the count, and the trace stays readable.
        _library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!_library)
            throw std::runtime_error(dlerror());
        _read = reinterpret_cast<const char* (*)()>(dlsym(_library, "ConformanceTrace"));
        _clear = reinterpret_cast<void (*)()>(dlsym(_library, "ConformanceClearTrace"));
        if (!_read || !_clear)
            throw std::runtime_error("the conformance binary exports no trace");
        _clear();
    }
    ~Trace() { dlclose(_library); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    /// What the plug-in of kind received, in order.
    std::vector<std::string> of(Kind kind) const
    {
        // The trailing space ends the identifier, so a longer identifier that merely begins with
        // this one does not match. From "org.nerivo.conformance.order OfxActionLoad" the text kept
        // is "OfxActionLoad".
        const std::string prefix = std::string(conformance::kIds[static_cast<int>(kind)]) + " ";
        std::vector<std::string> lines;
        std::istringstream in(_read());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        return lines;
    }
    int count(Kind kind, const std::string& action) const
    {
        const auto lines = of(kind);
        return static_cast<int>(std::count(lines.begin(), lines.end(), action));
    }

private:
    void* _library = nullptr;
    const char* (*_read)() = nullptr;
    void (*_clear)() = nullptr;
};

// One row's run: a library, an instance of the row's plug-in, and the trace.
struct RowRun {
    Kind kind;
    // The order of these members matters. The trace is opened and cleared before the library loads
    // the plug-ins, so load is recorded; destruction runs the other way, instance first, then
    // library, then trace, also when a failed assertion leaves a row early and finish() is not
    // reached.
    Trace trace;
    std::optional<PluginLibrary> library;
    std::optional<EffectInstance> instance;

    explicit RowRun(Kind k)
        : kind(k)
    {
        library.emplace(kConformanceBundle);
    }
    EffectInstance& start()
    {
        instance.emplace(library->plugin(conformance::kIds[static_cast<int>(kind)]));
        return *instance;
    }
    /// Destroys the instance and unloads the plug-in.
    void finish()
    {
        // A row whose start() threw has no instance. The violations are read before the reset
        // because the list belongs to the object being destroyed, and front() is evaluated only
        // when the check fails, so an empty list is not asked for its first entry. A reference
        // obtained from start() dangles afterwards.
        if (instance) {
            EXPECT_TRUE(instance->violations().empty()) << instance->violations().front();
        }
        instance.reset();
        EXPECT_TRUE(library->violations().empty()) << library->violations().front();
        library.reset();
    }
};

// Compares each component exactly, floats included, over a half-open region. The first mismatch
// ends this function only, and the calling row goes on. The number of components is taken from
// want.
void
expectSame(const Image& got, const Image& want, const OfxRectI& region)
{
    for (int y = region.y1; y < region.y2; ++y)
        for (int x = region.x1; x < region.x2; ++x)
            for (int c = 0; c < want.components(); ++c)
                ASSERT_EQ(component(got, x, y, c), component(want, x, y, c))
                    << "pixel " << x << "," << y << " component " << c;
}

// Connects a pattern frame of out's bounds and depth to Source and renders all of out.
std::shared_ptr<Image>
connectAndRender(EffectInstance& fx, Image& out)
{
    auto source = patternFrame(out.bounds(), out.depth());
    fx.connectClip(kSource, source);
    EXPECT_EQ(fx.render(0, out.bounds(), { 1, 1 }, &out), kOfxStatOK);
    return source;
}

// ---- the rows

void
orderOfActions(RowRun& run)
{
    EffectInstance& fx = run.start();
    const OfxRectI frame { 0, 0, 8, 6 };
    std::vector<ProgressEvent> progress;
    fx.setProgressObserver([&](const ProgressEvent& e) { progress.push_back(e); });
    Image out(frame, BitDepth::Byte);
    auto source = connectAndRender(fx, out);
    expectSame(out, *source, frame);

    fx.setDouble(conformance::kAmountParam, 0.5);
    // ReplyDefault is the plug-in's own answer, as mainEntry() has no case for sequence actions.
    // The second begin must throw without reaching the plug-in: the expected trace has a single
    // begin for the three renders that follow.
    ASSERT_EQ(fx.beginSequenceRender(0, 2), kOfxStatReplyDefault);
    EXPECT_THROW(fx.beginSequenceRender(0, 2), nerivo::host::HostError);
    for (double t : { 0.0, 1.0, 2.0 })
        ASSERT_EQ(fx.render(t, frame, { 1, 1 }, &out), kOfxStatOK);
    fx.endSequenceRender();
    run.finish();

    const std::vector<std::string> perFrame { kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionIsIdentity, kOfxImageEffectActionGetRegionsOfInterest,
        kOfxImageEffectActionRender };
    // The lone first render is expected to be wrapped in a begin and an end of its own, with 0..0
    // as the time bounds; the three renders in the open sequence share one pair and report 0..2.
    // Clip preferences appear once, since a change of the amount is not expected to ask for them
    // again.
    std::vector<std::string> want { kOfxActionLoad, kOfxActionDescribe,
        kOfxImageEffectActionDescribeInContext, kOfxActionCreateInstance,
        kOfxActionBeginInstanceChanged,
        std::string(kOfxActionInstanceChanged) + " " + kOfxTypeClip + " " + kSource,
        kOfxActionEndInstanceChanged, kOfxImageEffectActionGetClipPreferences,
        kOfxImageEffectActionBeginSequenceRender };
    want.insert(want.end(), perFrame.begin(), perFrame.end());
    want.insert(want.end(),
        { "time 0 of 0..0", kOfxImageEffectActionEndSequenceRender, kOfxActionBeginInstanceChanged,
            std::string(kOfxActionInstanceChanged) + " " + kOfxTypeParameter + " "
                + conformance::kAmountParam,
            kOfxActionEndInstanceChanged, kOfxImageEffectActionBeginSequenceRender });
    for (int t = 0; t < 3; ++t) {
        want.insert(want.end(), perFrame.begin(), perFrame.end());
        want.push_back("time " + std::to_string(t) + " of 0..2");
    }
    want.insert(want.end(),
        { kOfxImageEffectActionEndSequenceRender, kOfxActionDestroyInstance, kOfxActionUnload });
    EXPECT_EQ(run.trace.of(run.kind), want);

    ASSERT_EQ(progress.size(), 12u) << "start, update and end in each of four renders";
    EXPECT_EQ(progress[0].kind, ProgressEvent::Start);
    EXPECT_EQ(progress[0].label, "order");
    EXPECT_EQ(progress[1].kind, ProgressEvent::Update);
    EXPECT_EQ(progress[1].fraction, 0.5);
    EXPECT_EQ(progress[2].kind, ProgressEvent::End);
}

void
preferencesHonoured(RowRun& run)
{
    EffectInstance& fx = run.start();
    const OfxRectI frame { 0, 0, 6, 4 };
    Image out(frame, BitDepth::Byte);
    // The plug-in fails the render unless Source comes as float and the output image says PAR 2
    // and unpremultiplied.
    auto source = connectAndRender(fx, out);
    expectSame(out, *source, frame); // 8 bits to float and back is exact

    const ClipPreferences& prefs = fx.clipPreferences();
    EXPECT_EQ(prefs.clips.at(kSource).depth, kOfxBitDepthFloat);
    // The plug-in asked for a depth on Source only, so the Output keeps the 8 bits of the image
    // the caller renders into.
    EXPECT_EQ(prefs.clips.at(kOutput).depth, kOfxBitDepthByte);
    EXPECT_EQ(prefs.clips.at(kOutput).pixelAspect, 2.0);
    EXPECT_EQ(prefs.premultiplication, kOfxImageUnPreMultiplied);
    EXPECT_EQ(prefs.frameRate, 50.0);
    EXPECT_TRUE(prefs.continuousSamples);
    EXPECT_TRUE(prefs.frameVarying);
    const auto& src = fx.clipProperties(kSource);
    EXPECT_EQ(src.getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
    EXPECT_EQ(src.getString(kOfxImageClipPropUnmappedPixelDepth), kOfxBitDepthByte);
    const auto& dst = fx.clipProperties(kOutput);
    EXPECT_EQ(dst.getDouble(kOfxImagePropPixelAspectRatio), 2.0);
    EXPECT_EQ(dst.getString(kOfxImageEffectPropPreMultiplication), kOfxImageUnPreMultiplied);
    EXPECT_EQ(dst.getDouble(kOfxImageEffectPropFrameRate), 50.0);
    EXPECT_EQ(dst.getInt(kOfxImageClipPropContinuousSamples), 1);
    EXPECT_EQ(run.trace.count(run.kind, kOfxImageEffectActionGetClipPreferences), 1)
        << "asked once: nothing changed since";
    run.finish();
}

void
eightBitOnly(RowRun& run)
{
    EffectInstance& fx = run.start();
    const OfxRectI frame { 0, 0, 7, 5 };
    for (BitDepth depth : { BitDepth::Short, BitDepth::Float, BitDepth::Byte }) {
        SCOPED_TRACE(nerivo::host::depthString(depth));
        Image out(frame, depth);
        // The plug-in refuses any image but 8-bit ones (kOfxStatErrImageFormat).
        auto source = connectAndRender(fx, out);
        EXPECT_EQ(
            fx.clipProperties(kSource).getString(kOfxImageEffectPropPixelDepth), kOfxBitDepthByte);
        // What the plug-in computes at 8 bits, brought back to the caller's depth.
        Image bytes(frame, BitDepth::Byte), want(frame, depth);
        // The expectation takes the same path as the render: to bytes, invert, and back. Precision
        // lost in the step to 8 bits is lost in want too, so the comparison can be exact. Alpha is
        // not inverted, hence c < 3; a colour byte of 200 becomes 55.
        nerivo::host::convertPixels(*source, bytes, frame);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 3; ++c)
                    setComponent(bytes, x, y, c, 255 - component(bytes, x, y, c));
        nerivo::host::convertPixels(bytes, want, frame);
        expectSame(out, want, frame);
    }
    run.finish();
}

void
noDepthInCommon(RowRun& run)
{
    EffectInstance& fx = run.start();
    fx.connectClip(kSource, patternFrame({ 0, 0, 2, 2 }, BitDepth::Float));
    Image out({ 0, 0, 2, 2 }, BitDepth::Float);
    try {
        fx.render(0, out.bounds(), { 1, 1 }, &out);
        FAIL() << "rendered";
    } catch (const nerivo::host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("supports the pixel depths OfxBitDepthHalf only"),
            std::string::npos)
            << e.what();
    }
    EXPECT_EQ(run.trace.count(run.kind, kOfxImageEffectActionRender), 0);
    run.finish();
}

void
identityForSomeValues(RowRun& run)
{
    EffectInstance& fx = run.start();
    const OfxRectI frame { 0, 0, 8, 8 }, window { 2, 1, 6, 7 };
    auto source = patternFrame(frame, BitDepth::Short);
    fx.connectClip(kSource, source);
    Image out(frame, BitDepth::Short);
    fill(out, 77);
    fx.setDouble(conformance::kAmountParam, 0);
    ASSERT_EQ(fx.render(0, window, { 1, 1 }, &out), kOfxStatOK);
    // With amount 0 the plug-in names Source, and the host fills the window itself without a
    // render action. The count after the second render below is therefore 1, not 2.
    EXPECT_EQ(fx.lastIdentityClip(), kSource);
    EXPECT_EQ(run.trace.count(run.kind, kOfxImageEffectActionRender), 0);
    expectSame(out, *source, window);
    EXPECT_EQ(component(out, 0, 0, 0), 77) << "outside the window nothing is written";

    fx.setDouble(conformance::kAmountParam, 0.5);
    ASSERT_EQ(fx.render(0, window, { 1, 1 }, &out), kOfxStatOK);
    EXPECT_EQ(fx.lastIdentityClip(), "");
    EXPECT_EQ(run.trace.count(run.kind, kOfxImageEffectActionRender), 1);
    // The plug-in halves the value as a fraction of 65535 and rounds to nearest when storing it;
    // in whole steps, a component of 1000 gives floor(500 + 0.5) = 500.
    EXPECT_EQ(component(out, 3, 3, 0), std::floor(component(*source, 3, 3, 0) * 0.5 + 0.5));
    run.finish();
}

void
largerRegionOfDefinition(RowRun& run)
{
    EffectInstance& fx = run.start();
    const double g = conformance::kGrowth;
    for (double scale : { 1.0, 0.5 }) {
        SCOPED_TRACE(scale);
        const OfxRectI frame { 0, 0, static_cast<int>(12 * scale), static_cast<int>(6 * scale) };
        auto source = patternFrame(frame, BitDepth::Float);
        fx.connectClip(kSource, source);
        OfxRectD rod {};
        // The frame is in pixels, the region in unscaled coordinates. At 0.5 the frame is 6 by 3,
        // yet the region is still -8,-8 to 20,14, because the plug-in grows the full 12 by 6.
        ASSERT_EQ(fx.regionOfDefinition(0, { scale, scale }, rod), kOfxStatOK);
        EXPECT_EQ(rod.x1, -g);
        EXPECT_EQ(rod.y1, -g);
        EXPECT_EQ(rod.x2, 12 + g);
        EXPECT_EQ(rod.y2, 6 + g);
        // The caller renders the whole of it; the plug-in checks that its output image and the
        // Output clip report that region.
        const OfxRectI all { static_cast<int>(rod.x1 * scale), static_cast<int>(rod.y1 * scale),
            static_cast<int>(rod.x2 * scale), static_cast<int>(rod.y2 * scale) };
        // Back in pixels the region is -8,-8 to 20,14 at full scale and -4,-4 to 10,7 at half. The
        // casts above drop nothing, as these products are whole numbers.
        Image out(all, BitDepth::Float);
        ASSERT_EQ(fx.render(0, all, { scale, scale }, &out), kOfxStatOK);
        expectSame(out, *source, frame);
        // Two opposite corners of the border, both outside Source: alpha is 1 and colour 0, the
        // opaque black the plug-in fills in. The upper bounds are exclusive, so the last pixel is
        // at x2 - 1, y2 - 1.
        EXPECT_EQ(component(out, all.x1, all.y1, 3), 1.0);
        EXPECT_EQ(component(out, all.x2 - 1, all.y2 - 1, 0), 0.0);
    }
    run.finish();
}

void
optionalClipUnconnected(RowRun& run)
{
    EffectInstance& fx = run.start();
    const OfxRectI frame { 0, 0, 5, 5 };
    Image out(frame, BitDepth::Byte);
    // Unconnected, the plug-in gets "no image" for it and a depth of None, or fails the render.
    auto source = connectAndRender(fx, out);
    EXPECT_EQ(fx.clipProperties(conformance::kMatteClip).getInt(kOfxImageClipPropConnected), 0);
    expectSame(out, *source, frame);

    // One component, so the plug-in has to read alpha from element 0 instead of element 3.
    // Connecting it to the same instance also checks that the host notices the change: the next
    // render must pick up 200 as alpha and leave colour as in Source.
    auto matte = std::make_shared<Image>(frame, BitDepth::Byte, 1);
    fill(*matte, 200);
    fx.connectClip(conformance::kMatteClip, matte);
    ASSERT_EQ(fx.render(0, frame, { 1, 1 }, &out), kOfxStatOK);
    EXPECT_EQ(component(out, 2, 2, 3), 200);
    EXPECT_EQ(component(out, 2, 2, 0), component(*source, 2, 2, 0));
    EXPECT_EQ(fx.clipProperties(conformance::kMatteClip).getString(kOfxImageEffectPropComponents),
        kOfxImageComponentAlpha);
    run.finish();
}

// Expects start() to throw, with exactly one feature listed, the action that was refused, and a
// message that gives both the feature and the plug-in's identifier. finish() then handles a run
// without an instance.
void
missingFeature(RowRun& run, const std::string& feature)
{
    try {
        run.start();
        FAIL() << "describe in context succeeded";
    } catch (const MissingHostFeatureError& e) {
        EXPECT_EQ(e.features, std::vector<std::string> { feature });
        EXPECT_EQ(e.action, kOfxImageEffectActionDescribeInContext);
        const std::string what = e.what();
        EXPECT_NE(what.find(feature + ", which this host does not offer"), std::string::npos)
            << what;
        EXPECT_NE(what.find(conformance::kIds[static_cast<int>(run.kind)]), std::string::npos);
    }
    run.finish();
}

// A row of the table. name becomes part of the test's name, so it has to be unique and made of
// letters, digits or underscores; checks is there for people, in the text gtest prints for the
// row.
struct Row {
    Kind kind;
    const char* checks;
    std::function<void(RowRun&)> run;
    const char* name;
};

// gtest finds this through argument-dependent lookup because it stands in the same namespace as
// Row; without it a failing test would print the row as raw bytes.
void
PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name << " (" << row.checks << ")";
}

const Row kRows[] = {
    { Kind::Order, "the order of actions, sequences, progress and time line", orderOfActions,
        "Order" },
    { Kind::Preferences, "clip preferences are honoured", preferencesHonoured, "Preferences" },
    { Kind::ByteOnly, "8-bit only: images converted in and out", eightBitOnly, "ByteOnly" },
    { Kind::HalfOnly, "refused: no depth in common", noDepthInCommon, "HalfOnly" },
    { Kind::Identity, "identity passes Source through", identityForSomeValues, "Identity" },
    { Kind::LargerRegion, "its own, larger region of definition", largerRegionOfDefinition,
        "LargerRegion" },
    { Kind::OptionalClip, "an optional clip left unconnected", optionalClipUnconnected,
        "OptionalClip" },
    { Kind::NeedsTemporal, "refused: temporal clip access",
        [](RowRun& r) { missingFeature(r, "temporal clip access"); }, "NeedsTemporal" },
    { Kind::NeedsInteract, "refused: a custom parameter interact",
        [](RowRun& r) { missingFeature(r, "custom parameter interacts"); }, "NeedsInteract" },
    { Kind::NeedsParametric, "refused: a parametric parameter",
        [](RowRun& r) { missingFeature(r, "parametric parameters"); }, "NeedsParametric" },
};

class ConformanceTest : public testing::TestWithParam<Row> { };

TEST_P(ConformanceTest, HostDoesWhatTheRowChecks)
{
    // A fresh run for each row, so rows share no instance and start with a cleared trace. A failed
    // ASSERT in the row's function returns to here, and the destructor of run then tears things
    // down.
    RowRun run(GetParam().kind);
    GetParam().run(run);
}

INSTANTIATE_TEST_SUITE_P(Plugins, ConformanceTest, testing::ValuesIn(kRows),
    [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// What the newer API's extensions find in the host description: defined "none" answers.
TEST(ConformanceHostTest, DescribesItselfAsACpuOnlyHostWithoutColourManagement)
{
    PluginLibrary library(kConformanceBundle);
    const auto& host = library.hostProperties();
    for (const char* gpu : { kOfxImageEffectPropOpenGLRenderSupported,
             kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropCudaRenderSupported,
             kOfxImageEffectPropCudaStreamSupported, kOfxImageEffectPropMetalRenderSupported })
        EXPECT_EQ(host.getString(gpu), "false") << gpu;
    EXPECT_EQ(host.getString(kOfxImageEffectPropColourManagementStyle),
        kOfxImageEffectColourManagementNone);
    const OfxHost& ofxHost = library.state().host;
    for (const char* suite : { "OfxDrawSuite", kOfxOpenGLRenderSuite })
        EXPECT_EQ(ofxHost.fetchSuite(ofxHost.host, suite, 1), nullptr);
    // The newer API's properties are on the plug-in's descriptor too, for it to fill in.
    const auto& described = library.plugin(conformance::kIds[0]).describe();
    EXPECT_EQ(described.getString(kOfxImageEffectPropOpenGLRenderSupported), "false");
    EXPECT_EQ(described.getString(kOfxImageEffectPropColourManagementStyle),
        kOfxImageEffectColourManagementNone);

    // Asking for an optional property this host does not define is an answer, not a fault.
    const OfxPropertySuiteV1& props = *nerivo::host::detail::propertySuite();
    // The two lookups return the same status but are recorded differently. A property the host
    // knows of and leaves undefined adds no violation; an unknown name adds exactly one, which is
    // why the check for an empty list has to stand between them.
    char* value = nullptr;
    EXPECT_EQ(props.propGetString(host.handle(), kOfxImageEffectPropThumbnailRender, 0, &value),
        kOfxStatErrUnknown);
    EXPECT_TRUE(library.violations().empty()) << library.violations().front();
    EXPECT_EQ(
        props.propGetString(host.handle(), "OfxNoSuchProperty", 0, &value), kOfxStatErrUnknown);
    EXPECT_EQ(library.violations().size(), 1u);
}

} // namespace
