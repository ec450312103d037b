// SPDX-License-Identifier: BSD-3-Clause
// Whatever goes wrong, the command says so in one line on stderr, exits non-zero and leaves the
// output folder as it found it: no output, no temporary file.
#include "CliTestSupport.h"

#include <OpenImageIO/imageio.h>
#include <fstream>

namespace {

using clitest::RunResult;

// Runs the built command on input that must go wrong and checks what a user would see: the exit
// status, the text on stderr and the files left in the folder. Each row of the table becomes one
// test: SetUp writes the inputs and records the folder's listing, the tokens in the row's
// arguments become real paths, and the child runs with them. The listing must be taken after the
// inputs are written and before the child starts, since it is what the folder is compared with
// afterwards. Two further fixtures check the warning about clamped pixels and that a failed render
// keeps an earlier output.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args; ///< "{in}", "{out}", "{dir}", ... are replaced, see below
    const char* expected; ///< words the error line must contain
    // Rows that render with {failing} leave this false: they name a bundle of their own, so they
    // still run in a build without the Nerivo one.
    bool needsEffect = false; ///< reaches the point where the Nerivo bundle is loaded
};

// GoogleTest picks this up when it prints a case's parameter; without it a failure would show the
// struct's raw bytes.
std::ostream&
operator<<(std::ostream& os, const ErrorCase& c)
{
    return os << c.name;
}

// clang-format off
const ErrorCase kErrorCases[] = {
    { "RenderWithoutFiles", { "render" }, "required" },
    { "UnknownOption", { "render", "{in}", "{out}", "--bogus" }, "unknown option --bogus (nerivo render --help" },
    { "MistypedOption", { "render", "{in}", "{out}", "--tolerance", "0.1" }, "unknown option --tolerance; did you mean --clean-tolerance?" },
    { "MistypedCompareOption", { "compare", "{in}", "{in}", "{out}", "--zom", "2" }, "unknown option --zom; did you mean --zoom?" },
    { "ParameterTwice", { "render", "{in}", "{out}", "--set", "choke=1", "--choke", "2" }, "choke is given twice, as --choke 2 and as --set choke=1" },
    { "CleanupOffAndImplied", { "render", "{in}", "{out}", "--clean-range", "5", "--set", "cleanEnable=false" }, "cleanEnable is given twice" },
    { "OneFileToAFramePattern", { "render", "{in}", "{dir}/out.####.png" }, "is a frame pattern, but" },
    { "SampleWithoutAlpha", { "sample", "{dir}/out.jpg" }, "jpeg cannot hold alpha" },
    { "OutputWithoutAlpha", { "render", "{in}", "{dir}/out.jpg" }, "jpeg cannot hold alpha; give --drop-alpha" },
    { "MissingInput", { "render", "{dir}/missing.png", "{out}" }, "missing.png: no such file" },
    { "UnreadableInput", { "render", "{garbage}", "{out}" }, "cannot read" },
    { "InputWithoutAlpha", { "render", "{rgb}", "{out}" }, "rgb.png has no alpha channel" },
    { "UnknownOutputFormat", { "render", "{in}", "{dir}/out.xyz" }, "cannot write" },
    { "MissingOutputFolder", { "render", "{in}", "{dir}/nowhere/out.png" }, "no such folder" },
    { "TileZero", { "render", "{in}", "{out}", "--tile", "0x16" }, "--tile 0x16" },
    { "TileOneNumber", { "render", "{in}", "{out}", "--tile", "16" }, "--tile 16" },
    { "TileNegative", { "render", "{in}", "{out}", "--tile", "-8x8" }, "--tile -8x8" },
    { "ScaleZero", { "render", "{in}", "{out}", "--scale", "0" }, "--scale 0" },
    { "ScaleAboveOne", { "render", "{in}", "{out}", "--scale", "1.5" }, "--scale 1.5" },
    { "ScaleNotANumber", { "render", "{in}", "{out}", "--scale", "half" }, "--scale half" },
    { "DepthUnknown", { "render", "{in}", "{out}", "--depth", "12" }, "--depth 12" },
    { "PremultUnknown", { "render", "{in}", "{out}", "--premult", "straight" }, "--premult straight" },
    { "SetWithoutValue", { "render", "{in}", "{out}", "--set", "choke" }, "expected NAME=VALUE" },
    { "BundleNotFound", { "render", "{in}", "{out}", "--bundle", "NoSuchEffect.ofx.bundle" }, "cannot find" },
    { "DescribeBundleNotFound", { "describe", "NoSuchEffect" }, "cannot find" },
    { "SampleBadSize", { "sample", "{out}", "--size", "0x10" }, "--size 0x10" },
    { "SampleUnknownFormat", { "sample", "{dir}/out.xyz" }, "cannot write" },

    { "UnknownParameter", { "render", "{in}", "{out}", "--set", "bogus=1" }, "unknown parameter bogus", true },
    { "ChokeNotANumber", { "render", "{in}", "{out}", "--choke", "abc" }, "choke = abc is not a number", true },
    { "NumberWithUnit", { "render", "{in}", "{out}", "--smooth", "2px" }, "smooth2 = 2px is not a number", true },
    { "ChokeAboveRange", { "render", "{in}", "{out}", "--choke", "80" }, "choke = 80 is outside [-50, 50]", true },
    { "FeatherBelowRange", { "render", "{in}", "{out}", "--feather", "-1" }, "feather = -1 is outside [0, 100]", true },
    { "SetAboveRange", { "render", "{in}", "{out}", "--set", "cleanTolerance=1.5" }, "cleanTolerance = 1.5 is outside [0, 1]", true },
    { "RangeAboveByNamedOption", { "render", "{in}", "{out}", "--clean-range", "201" }, "cleanRange = 201 is outside [0, 200]", true },
    { "BadBoolean", { "render", "{in}", "{out}", "--set", "cleanEnable=maybe" }, "cleanEnable = maybe", true },
    { "ColourTooShort", { "render", "{in}", "{out}", "--clean-color", "1,0" }, "cleanColor = 1,0", true },
    { "ColourNotNumbers", { "render", "{in}", "{out}", "--clean-color", "a,b,c" }, "cleanColor = a,b,c", true },

    // The failing effect: its render answers the "status" parameter, its regions of interest
    // fail while "failRegions" is on.
    { "RenderFails", { "render", "{in}", "{out}", "--bundle", "{failing}" }, "render failed: kOfxStatErrFormat" },
    { "RenderFailsWithStatus", { "render", "{in}", "{out}", "--bundle", "{failing}", "--set", "status=2" }, "render failed: kOfxStatErrFatal" },
    { "TiledRenderFails", { "render", "{in}", "{out}", "--bundle", "{failing}", "--tile", "16x16" }, "render failed: kOfxStatErrFormat (tile" },
    { "RegionsOfInterestFail", { "render", "{in}", "{out}", "--bundle", "{failing}", "--set", "failRegions=on" }, "regions of interest failed: kOfxStatFailed" },
    { "IntegerNotAnInteger", { "render", "{in}", "{out}", "--bundle", "{failing}", "--set", "status=1.5" }, "status = 1.5 is not an integer" },
    { "IntegerAboveRange", { "render", "{in}", "{out}", "--bundle", "{failing}", "--set", "status=31" }, "status = 31 is outside [0, 30]" },
};
// clang-format on

class ErrorTest : public clitest::ScratchTest, public ::testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override
    {
        // Must come first: path() joins names to the scratch folder that the base class prepares.
        ScratchTest::SetUp();
        auto rgba = clitest::samplePixels(64, 36, false);
        clitest::writePicture(
            path("in.png"), 64, 36, rgba.data(), OIIO::TypeDesc::UINT8, /*straightAlpha*/ true);
        // Three floats a pixel, 64 * 36 * 3 = 6912, so the file has no alpha channel. It goes
        // through OpenImageIO directly because writePicture takes RGBA.
        std::vector<float> rgb(64 * 36 * 3, 0.5f);
        auto out = OIIO::ImageOutput::create(path("rgb.png"));
        // The chain stops at the first step that fails, so a null writer is never used. A failed
        // ASSERT only returns from SetUp, but GoogleTest then leaves out the test body.
        ASSERT_TRUE(out
            && out->open(path("rgb.png"), OIIO::ImageSpec(64, 36, 3, OIIO::TypeDesc::UINT8))
            && out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()) && out->close());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a child can read it.
        std::ofstream(path("garbage.png")) << "this is not a picture\n";
        _inputs = clitest::listFolder(dir());
    }

    // Replaces the tokens wherever they stand in arg, so "{dir}/out.jpg" becomes a path in the
    // scratch folder; text without a token comes back unchanged.
    std::string expand(const std::string& arg) const
    {
        std::string s = arg;
        const std::pair<const char*, std::string> tokens[] = {
            { "{in}", path("in.png") },
            { "{rgb}", path("rgb.png") },
            { "{garbage}", path("garbage.png") },
            { "{out}", path("out.png") },
            { "{dir}", dir().string() },
            { "{failing}", NERIVO_TEST_FAILING_BUNDLE },
        };
        for (const auto& [token, value] : tokens) {
            // Each search starts again at the front of the string, so a value must not contain its
            // own token, or the loop would never end.
            for (auto at = s.find(token); at != std::string::npos; at = s.find(token))
                s.replace(at, std::string(token).size(), value);
        }
        return s;
    }

    // Sorted names of the files SetUp made; a failed run must leave exactly these.
    std::vector<std::string> _inputs;
};

TEST_P(ErrorTest, OneLineNonZeroExitNoOutput)
{
    const ErrorCase& c = GetParam();
#if !NERIVO_TEST_HAVE_EFFECT
    // Only rows that get as far as loading the effect are skipped; the others fail earlier or
    // bring their own bundle.
    if (c.needsEffect)
        GTEST_SKIP() << "the Nerivo bundle is not part of this build";
#endif
    std::vector<std::string> args;
    for (const auto& a : c.args)
        args.push_back(expand(a));

    RunResult r = clitest::runNerivo(args);

    // Greater than 0, not merely different from 0: runNerivo gives -1 for a child that did not
    // exit normally, so a crash does not pass as a reported error.
    EXPECT_GT(r.exitCode, 0) << r.err;
    // Has to stop the test here: on an empty string find gives npos and size() - 1 wraps round to
    // the same value, so the one-line check below would pass.
    ASSERT_FALSE(r.err.empty());
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(r.err.rfind("nerivo: error: ", 0), 0u) << r.err;
    // The first newline must also be the last character. "nerivo: error: x" and its newline are 17
    // characters, with the newline at index 16; a second line would put the first newline earlier,
    // and a missing one gives npos.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not exactly one line:\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // Nothing written: not the output, not a temporary name beside it.
    EXPECT_EQ(clitest::listFolder(dir()), _inputs);
}

// The row's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest, ::testing::ValuesIn(kErrorCases),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

/// What the effect clamps is said once per run, with the number of pixels, and not with -q.
class ClampingTest : public clitest::ScratchTest { };

TEST_F(ClampingTest, OneWarningCountsTheClampedPixels)
{
#if !NERIVO_TEST_HAVE_EFFECT
    GTEST_SKIP() << "the Nerivo bundle is not part of this build";
#endif
    const int width = 8, height = 4;
    // Premultiplied: a highlight above its alpha, a negative value, alpha above 1; the rest in
    // range, and a pixel of alpha 0 whose colour is dropped, not clamped.
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, 0.25f);
    // Alpha is every fourth float. Colour 0.25 over alpha 0.5 is 0.5 once divided, so an untouched
    // pixel is in range.
    for (std::size_t p = 0; p < rgba.size(); p += 4)
        rgba[p + 3] = 0.5f;
    rgba[0] = 0.9f; // 1.8 once divided by alpha 0.5
    // Green of the second pixel: -0.1 / 0.5 = -0.2, below the range.
    rgba[4 + 1] = -0.1f;
    // Alpha of the third pixel. Its colour, 0.25 / 1.5, stays in range, so the pixel counts for
    // its alpha alone.
    rgba[8 + 3] = 1.5f;
    // The fourth pixel must not count, which leaves 3 of the 32.
    rgba[12 + 3] = 0.0f;
    // Float samples keep values outside 0..1, and the values are stored as associated alpha, as
    // they were built. Both frames are alike, so each adds 3 to the shot's total.
    for (const char* name : { "hot.0001.exr", "hot.0002.exr" })
        clitest::writePicture(path(name), width, height, rgba.data(), OIIO::TypeDesc::FLOAT, false);
    const std::string warning = "nerivo: warning: 3 pixels hold colour or alpha outside 0..1";

    RunResult r = clitest::runNerivo({ "render", path("hot.0001.exr"), path("out.exr") });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.rfind(warning, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    r = clitest::runNerivo({ "render", path("hot.0001.exr"), path("out.exr"), "-q" });
    EXPECT_EQ(r.err, "");
    // A shot sums its frames in one line.
    r = clitest::runNerivo(
        { "render", path("hot.####.exr"), path("out.####.exr"), "--progress-interval", "1000" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 3 pixels from each of two frames make 6; a warning per frame would say 3 and not match. The
    // text may stand anywhere in stderr, so other lines do not matter here.
    EXPECT_NE(r.err.find("nerivo: warning: 6 pixels hold"), std::string::npos) << r.err;
    // Integer frames have nothing to clamp.
    clitest::writePicture(path("in.png"), width, height, rgba.data(), OIIO::TypeDesc::UINT8, false);
    // The same floats, but 8-bit samples can only stand for 0..1, so the excess is already gone
    // when the command reads the file.
    r = clitest::runNerivo({ "render", path("in.png"), path("out.png") });
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

/// A failed render must not touch an output that is already there.
class ExistingOutputTest : public clitest::ScratchTest { };

TEST_F(ExistingOutputTest, FailedRenderLeavesPreviousOutputAlone)
{
    auto rgba = clitest::samplePixels(40, 30, false);
    clitest::writePicture(path("in.png"), 40, 30, rgba.data(), OIIO::TypeDesc::UINT8, true);
    // Plain text, not a picture, so any rewriting of the file would show in the comparison.
    std::ofstream(path("out.png")) << "previous result";

    // No --set is needed: the failing filter's "status" defaults to kOfxStatErrFormat, which its
    // render returns.
    RunResult r = clitest::runNerivo(
        { "render", path("in.png"), path("out.png"), "--bundle", NERIVO_TEST_FAILING_BUNDLE });

    EXPECT_NE(r.exitCode, 0);
    std::ifstream kept(path("out.png"));
    // The extra parentheses round the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "previous result");
    // The exact listing also catches a temporary file left beside the output.
    EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { "in.png", "out.png" }));
}

} // namespace
