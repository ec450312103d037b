// SPDX-License-Identifier: BSD-3-Clause
// nerivo render through the real Nerivo bundle: pixels survive the trip from file to plug-in and
// back at every depth, tiles add up to the whole frame, --scale renders the smaller picture, and
// every named option reaches the parameter it names.
#include "CliTestSupport.h"
#include "SampleFrame.h"

#include <cmath>
#include <numeric>

namespace {

using clitest::Picture;
using clitest::RunResult;
using OIIO::TypeDesc;

void
expectSuccess(const RunResult& r)
{
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

double
meanAlpha(const Picture& p)
{
    double sum = 0;
    for (std::size_t i = 3; i < p.pixels.size(); i += 4)
        sum += p.pixels[i];
    return sum / (static_cast<double>(p.width) * p.height);
}

// ---------------------------------------------------------------------------------------------
// With every parameter at its default the effect passes the matte through, so what comes out is
// what went in, up to the storage of the output depth: a flipped row order, a swapped channel, a
// premultiplication applied twice or a lost conversion shows at once.

struct RoundTripCase {
    const char* name;
    const char* inputName;
    TypeDesc inputType;
    bool inputStraight; ///< stored unassociated (as PNG does)
    const char* depth;
    const char* premult;
    const char* outputName;
    TypeDesc outputType; ///< what the output file must hold
    double tolerance; ///< largest difference from the input, after requantising to outputType
    const char* format = nullptr; ///< -d, when the output format is not the input's
};

std::ostream&
operator<<(std::ostream& os, const RoundTripCase& c)
{
    return os << c.name;
}

// clang-format off
const RoundTripCase kRoundTrips[] = {
    { "Png8Straight",        "in.png", TypeDesc::UINT8,  true,  "8",     "unpremultiplied", "out.png", TypeDesc::UINT8,  0 },
    { "Tiff8Premultiplied",  "in.tif", TypeDesc::UINT8,  false, "8",     "premultiplied",   "out.tif", TypeDesc::UINT8,  0 },
    { "Png16Straight",       "in.png", TypeDesc::UINT16, true,  "16",    "unpremultiplied", "out.png", TypeDesc::UINT16, 0 },
    { "Tiff16Premultiplied", "in.tif", TypeDesc::UINT16, false, "16",    "premultiplied",   "out.tif", TypeDesc::UINT16, 1.0 / 65535 },
    { "ExrFloatPremultiplied","in.exr", TypeDesc::FLOAT, false, "float", "premultiplied",   "out.exr", TypeDesc::FLOAT,  1e-6 },
    { "Png8ToFloatTiff",     "in.png", TypeDesc::UINT8,  true,  "float", "unpremultiplied", "out.tif", TypeDesc::FLOAT,  1e-6, "float" },
    { "Png16ToPng8",         "in.png", TypeDesc::UINT16, true,  "8",     "unpremultiplied", "out.png", TypeDesc::UINT8,  0.5 / 255 + 1e-6, "uint8" },
};
// clang-format on

class RoundTripTest : public clitest::ScratchTest,
                      public ::testing::WithParamInterface<RoundTripCase> { };

TEST_P(RoundTripTest, DefaultsGiveBackTheInput)
{
    const RoundTripCase& c = GetParam();
    const int width = 96, height = 54;
    auto pixels = clitest::samplePixels(width, height, !c.inputStraight);
    clitest::writePicture(
        path(c.inputName), width, height, pixels.data(), c.inputType, c.inputStraight);
    Picture in = clitest::readPicture(path(c.inputName));

    std::vector<std::string> args { "render", path(c.inputName), path(c.outputName), "--depth",
        c.depth, "--premult", c.premult };
    if (c.format)
        args.insert(args.end(), { "-d", c.format });
    RunResult r = clitest::runNerivo(args);
    expectSuccess(r);

    Picture out = clitest::readPicture(path(c.outputName));
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    ASSERT_EQ(out.channels, 4);
    EXPECT_EQ(out.format, c.outputType);
    EXPECT_LE(clitest::maxDifference(in, out), c.tolerance);
    EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { c.inputName, c.outputName }))
        << "only the output may be added";
}

INSTANTIATE_TEST_SUITE_P(Depths, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(info.param.name);
    });

class RenderTest : public clitest::ScratchTest {
protected:
    /// The sample as a 16-bit PNG of the given size.
    std::string writeSample(int width, int height, const std::string& name = "in.png")
    {
        auto pixels = clitest::samplePixels(width, height, false);
        clitest::writePicture(path(name), width, height, pixels.data(), TypeDesc::UINT16, true);
        return path(name);
    }
};

TEST_F(RenderTest, OpaqueSourceReachesThePluginAsOpaque)
{
    // An opaque Source clip gets alpha 1 everywhere; if the command dropped --premult the
    // sample's transparent background would stay transparent. Its colour is the picture as
    // stored: the file's alpha must not darken it on the way in.
    std::string in = writeSample(64, 36);
    expectSuccess(clitest::runNerivo(
        { "render", in, path("out.png"), "--premult", "opaque", "--depth", "16" }));
    Picture source = clitest::readPicture(in);
    Picture out = clitest::readPicture(path("out.png"));
    ASSERT_EQ(out.pixels.size(), source.pixels.size());
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        if (i % 4 == 3)
            ASSERT_EQ(out.pixels[i], 1.0f) << "pixel " << i / 4;
        else
            ASSERT_NEAR(out.pixels[i], source.pixels[i], 1.0f / 65535) << "component " << i;
    }
}

TEST_F(RenderTest, OverwritesAnExistingOutput)
{
    std::string in = writeSample(48, 27);
    expectSuccess(
        clitest::runNerivo({ "render", in, path("out.png"), "--depth", "16", "--choke", "-20" }));
    expectSuccess(clitest::runNerivo({ "render", in, path("out.png"), "--depth", "16" }));
    expectSuccess(clitest::runNerivo({ "render", in, path("fresh.png"), "--depth", "16" }));
    EXPECT_EQ(clitest::maxDifference(
                  clitest::readPicture(path("out.png")), clitest::readPicture(path("fresh.png"))),
        0.0);
    EXPECT_EQ(clitest::listFolder(dir()),
        (std::vector<std::string> { "fresh.png", "in.png", "out.png" }));
}

// ---------------------------------------------------------------------------------------------
// Rendering tile by tile hands the plug-in tile-sized output views and, through the host,
// tile-sized source fetches; the frame they add up to must be the frame rendered at once.

struct TileCase {
    const char* name;
    const char* extension;
    const char* depth;
    const char* tile;
    std::vector<std::string> params;
    double tolerance; ///< on the stored values
    double premultipliedTolerance; ///< on colour × alpha
};

std::ostream&
operator<<(std::ostream& os, const TileCase& c)
{
    return os << c.name;
}

std::vector<std::string>
with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kEverythingOn { "--clean", "--clean-range", "60", "--smooth", "6",
    "--choke", "3", "--feather", "5" };

// clang-format off
const TileCase kTileCases[] = {
    // Pass-through: bit for bit.
    { "Png16Off",        "png", "16",    "61x47",  {}, 0, 0 },
    { "ExrFloatOff",     "exr", "float", "100x30", { "-d", "float" }, 0, 0 },
    { "Png8OneRowTiles", "png", "8",     "480x1",  {}, 0, 0 },
    // Cleanup and refinement see each tile through a margin, so only float rounding may differ:
    // a unit in the last place of an integer depth, which PNG's straight storage magnifies
    // where alpha is small.
    { "Png16On",         "png", "16",    "61x47",  kEverythingOn, 1e-3, 2.0 / 65535 },
    { "ExrFloatOn",      "exr", "float", "100x30", with(kEverythingOn, { "-d", "float" }), 1e-5, 1e-5 },
};
// clang-format on

class TiledRenderTest : public RenderTest, public ::testing::WithParamInterface<TileCase> { };

TEST_P(TiledRenderTest, TilesEqualWholeFrame)
{
    const TileCase& c = GetParam();
    std::string in = writeSample(480, 270);
    std::string whole = path(std::string("whole.") + c.extension);
    std::string tiled = path(std::string("tiled.") + c.extension);
    std::vector<std::string> common = c.params;
    common.insert(common.end(), { "--depth", c.depth });

    std::vector<std::string> args { "render", in, whole };
    args.insert(args.end(), common.begin(), common.end());
    expectSuccess(clitest::runNerivo(args));
    args = { "render", in, tiled, "--tile", c.tile };
    args.insert(args.end(), common.begin(), common.end());
    expectSuccess(clitest::runNerivo(args));

    Picture a = clitest::readPicture(whole);
    Picture b = clitest::readPicture(tiled);
    ASSERT_EQ(b.width, 480);
    ASSERT_EQ(b.height, 270);
    EXPECT_LE(clitest::maxDifference(a, b), c.tolerance) << "as stored";
    EXPECT_LE(clitest::maxDifference(clitest::premultiplied(a), clitest::premultiplied(b)),
        c.premultipliedTolerance);
    if (c.tolerance > 0) {
        // Not a vacuous comparison: the effect did change the picture.
        EXPECT_GT(clitest::maxDifference(a, clitest::readPicture(in)), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiles, TiledRenderTest, ::testing::ValuesIn(kTileCases),
    [](const ::testing::TestParamInfo<TileCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

struct ScaleCase {
    int width, height;
    const char* scale;
    int expectedWidth, expectedHeight;
};

std::ostream&
operator<<(std::ostream& os, const ScaleCase& c)
{
    return os << c.width << "x" << c.height << " at " << c.scale;
}

const ScaleCase kScaleCases[] = {
    { 480, 270, "0.5", 240, 135 },
    { 481, 271, "0.5", 241, 136 }, // halves round away from zero
    { 300, 200, "0.25", 75, 50 },
    { 300, 200, "1", 300, 200 },
};

class ScaleTest : public RenderTest, public ::testing::WithParamInterface<ScaleCase> { };

TEST_P(ScaleTest, RendersTheScaledPicture)
{
    const ScaleCase& c = GetParam();
    std::string in = writeSample(c.width, c.height);
    expectSuccess(
        clitest::runNerivo({ "render", in, path("out.exr"), "--scale", c.scale, "--choke", "2" }));
    Picture out = clitest::readPicture(path("out.exr"));
    EXPECT_EQ(out.width, c.expectedWidth);
    EXPECT_EQ(out.height, c.expectedHeight);
    EXPECT_EQ(out.channels, 4);
    // The same picture, only smaller: the matte covers about as much of it.
    EXPECT_NEAR(meanAlpha(out), meanAlpha(clitest::readPicture(in)), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaleTest, ::testing::ValuesIn(kScaleCases));

TEST_F(RenderTest, ScaledTiledRenderEqualsScaledWholeRender)
{
    std::string in = writeSample(400, 226);
    std::vector<std::string> common { "--scale", "0.5", "--depth", "16", "--smooth", "4", "--choke",
        "2" };
    std::vector<std::string> whole { "render", in, path("whole.png") };
    std::vector<std::string> tiled { "render", in, path("tiled.png"), "--tile", "33x20" };
    whole.insert(whole.end(), common.begin(), common.end());
    tiled.insert(tiled.end(), common.begin(), common.end());
    expectSuccess(clitest::runNerivo(whole));
    expectSuccess(clitest::runNerivo(tiled));
    Picture a = clitest::readPicture(path("whole.png"));
    EXPECT_EQ(a.width, 200);
    EXPECT_EQ(a.height, 113);
    EXPECT_LE(clitest::maxDifference(clitest::premultiplied(a),
                  clitest::premultiplied(clitest::readPicture(path("tiled.png")))),
        1.0 / 65535);
}

// ---------------------------------------------------------------------------------------------
// Each named option sets the parameter it names: the render equals the one made with --set and
// the effect's own name, and differs from the render without the option.

struct OptionCase {
    const char* name;
    std::vector<std::string> named;
    std::vector<std::string> set;
    std::vector<std::string> baseline;
};

std::ostream&
operator<<(std::ostream& os, const OptionCase& c)
{
    return os << c.name;
}

const std::vector<std::string> kClean { "--clean", "--clean-range", "60" };

// clang-format off
const OptionCase kOptionCases[] = {
    { "Choke",   { "--choke", "4" },    { "--set", "choke=4" },   {} },
    { "Feather", { "--feather", "20" }, { "--set", "feather=20" }, {} },
    { "Smooth",  { "--smooth", "8" },   { "--set", "smooth2=8" }, {} },
    { "Clean",   { "--clean", "--clean-range", "60" },
                 { "--set", "cleanEnable=on", "--set", "cleanRange=60" }, {} },
    { "CleanColor",     with(kClean, { "--clean-color", "1,0,1" }),
                        with(kClean, { "--set", "cleanColor=1,0,1,1" }), kClean },
    { "CleanTolerance", with(kClean, { "--clean-tolerance", "0.05" }),
                        with(kClean, { "--set", "cleanTolerance=0.05" }), kClean },
    { "CleanStrength",  with(kClean, { "--clean-strength", "0.3" }),
                        with(kClean, { "--set", "cleanStrength=0.3" }), kClean },
    { "CleanProtect",   with(kClean, { "--clean-protect", "0" }),
                        with(kClean, { "--set", "cleanProtect=0" }), kClean },
    { "CleanRange",     { "--clean", "--clean-range", "2" },
                        { "--set", "cleanEnable=true", "--set", "cleanRange=2" }, kClean },
    // A cleanup setting alone switches cleanup on rather than being ignored.
    { "CleanSettingImpliesClean", { "--clean-range", "60" },
                        { "--set", "cleanEnable=on", "--set", "cleanRange=60" }, {} },
    // The same value twice is no conflict (two different ones are refused, see ErrorTest).
    { "SetRepeatsNamed", { "--choke", "4", "--set", "choke=4" }, { "--choke", "4" }, {} },
};
// clang-format on

class OptionTest : public RenderTest, public ::testing::WithParamInterface<OptionCase> {
protected:
    Picture render(
        const std::string& in, const std::string& name, const std::vector<std::string>& params)
    {
        std::vector<std::string> args { "render", in, path(name), "--depth", "16" };
        args.insert(args.end(), params.begin(), params.end());
        RunResult r = clitest::runNerivo(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return clitest::readPicture(path(name));
    }
};

TEST_P(OptionTest, NamedOptionSetsItsParameter)
{
    const OptionCase& c = GetParam();
    std::string in = writeSample(320, 180);
    Picture named = render(in, "named.png", c.named);
    Picture set = render(in, "set.png", c.set);
    Picture baseline = render(in, "baseline.png", c.baseline);
    EXPECT_EQ(clitest::maxDifference(named, set), 0.0);
    EXPECT_GT(clitest::maxDifference(named, baseline), 0.0) << "the option changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

TEST_F(RenderTest, CleanupRemovesScreenSpecksAndKeepsInteriorGreen)
{
    // The demo's promise, end to end: the sample's specks go, the green inside the subject stays.
    const int width = 640, height = 360;
    std::string in = writeSample(width, height);
    expectSuccess(clitest::runNerivo(
        { "render", in, path("out.png"), "--depth", "16", "--clean", "--clean-range", "60" }));
    Picture before = clitest::readPicture(in);
    Picture after = clitest::readPicture(path("out.png"));
    nerivo::cli::SampleFrame frame = nerivo::cli::makeSampleFrame(width, height);

    int removed = 0, visible = 0;
    for (const auto& speck : frame.specks) {
        int x = static_cast<int>(speck.x), y = static_cast<int>(speck.y);
        if (before.at(x, y)[3] < 0.3f)
            continue; // too small or faint to have a centre pixel worth checking
        ++visible;
        if (after.at(x, y)[3] < 0.5f * before.at(x, y)[3])
            ++removed;
    }
    ASSERT_GT(visible, 5);
    EXPECT_GE(removed, visible * 3 / 4) << removed << " of " << visible << " specks removed";
    for (const auto& detail : frame.interiorDetails) {
        int x = static_cast<int>(detail.x), y = static_cast<int>(detail.y);
        EXPECT_EQ(after.at(x, y)[3], 1.0f) << "interior green at " << x << "," << y;
        EXPECT_GT(after.at(x, y)[1], 0.8f);
    }
}

} // namespace

namespace {

TEST_F(RenderTest, TightToleranceKeepsTheSpillTintedBandThatTheDefaultEats)
{
    // The guide's advice, on the sample: its soft band outside the left shoulder is half
    // screen. With the clean colour picked from the screen, a tolerance of 0.15 leaves it and
    // the default 0.3 takes much of it.
    const int width = 960, height = 540;
    std::string in = writeSample(width, height);
    auto keptAlpha = [&](const char* tolerance) {
        const std::string out = path(std::string("out-") + tolerance + ".png");
        expectSuccess(clitest::runNerivo({ "render", in, out, "--depth", "16", "--clean-color",
            "0.08,0.86,0.14", "--clean-tolerance", tolerance }));
        const Picture before = clitest::readPicture(in);
        const Picture after = clitest::readPicture(out);
        const auto& band = nerivo::cli::makeSampleFrame(width, height).spillBand;
        double sumBefore = 0, sumAfter = 0;
        for (int dy = 1; dy <= static_cast<int>(band.radius * 0.6); ++dy) {
            for (int dx = -20; dx <= 20; ++dx) {
                const int x = static_cast<int>(band.x) + dx, y = static_cast<int>(band.y) - dy;
                sumBefore += before.at(x, y)[3];
                sumAfter += after.at(x, y)[3];
            }
        }
        EXPECT_GT(sumBefore, 1.0);
        return sumAfter / sumBefore;
    };
    EXPECT_GT(keptAlpha("0.15"), 0.95);
    EXPECT_LT(keptAlpha("0.3"), 0.7);
}

} // namespace
