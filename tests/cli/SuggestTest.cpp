// SPDX-License-Identifier: BSD-3-Clause
// nerivo suggest, render --suggested, nerivo pick and the warning for 0-255 clean colours,
// through the built command and the real bundle.
#include "CliTestSupport.h"
#include "MiniJson.h"
#include "SampleFrame.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using clitest::Json;
using clitest::Picture;
using clitest::RunResult;
using OIIO::TypeDesc;

// The check does not stop the test: after a failed command the caller goes on, and later reads of
// its output may fail too. The failure is reported at this helper's line, with the command's
// stderr as the clue to which call it was.
void
expectOk(const RunResult& r)
{
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

class SuggestTest : public clitest::ScratchTest {
protected:
    // The name is fixed, so a second call in one test replaces the first picture. The returned
    // path goes straight into a command's arguments.
    std::string writeSample(int width, int height)
    {
        const auto pixels = clitest::samplePixels(width, height, false);
        clitest::writePicture(
            path("sample.png"), width, height, pixels.data(), TypeDesc::UINT16, true);
        return path("sample.png");
    }
};

/// --set NAME=VALUE for every member of suggest's "parameters", as a script would build them.
std::vector<std::string>
setsFrom(const Json& parameters)
{
    std::vector<std::string> args;
    for (const auto& [name, value] : parameters.members) {
        std::string text;
        if (value.kind == Json::Kind::Bool) {
            text = value.boolean ? "true" : "false";
        } else if (value.kind == Json::Kind::Array) {
            // The comma goes in once text holds something, so the first item gets none.
            // std::to_string writes six decimals: 0.1 and 0.7 become 0.100000,0.700000, and finer
            // digits are lost.
            for (const auto& item : value.items)
                text += (text.empty() ? "" : ",") + std::to_string(item.number);
        } else {
            // Whatever is neither a boolean nor an array is taken for a number; a parameter of
            // another kind would need its own branch here.
            text = std::to_string(value.number);
        }
        args.push_back("--set");
        args.push_back(name + "=" + text);
    }
    return args;
}

TEST_F(SuggestTest, SuggestedSettingsCleanTheSampleAndKeepItsHair)
{
    const int width = 960, height = 540;
    const std::string in = writeSample(width, height);
    const RunResult json = clitest::runNerivo({ "suggest", in, "--json" });
    expectOk(json);
    // Two runs on one file must print the same bytes, which rules out any dependence on thread
    // timing or unordered sums.
    EXPECT_EQ(clitest::runNerivo({ "suggest", in, "--json" }).out, json.out) << "not deterministic";
    const Json doc = Json::parse(json.out);
    const Json& params = doc["parameters"];
    for (const char* name : { "cleanEnable", "cleanColor", "cleanTolerance", "cleanStrength",
             "cleanProtect", "cleanRange", "smooth2", "choke", "feather" }) {
        // Fatal, because the lines below index these members; a missing name stops the test here.
        ASSERT_TRUE(params.has(name)) << name;
        EXPECT_TRUE(doc["reasons"].has(name)) << name;
    }
    EXPECT_TRUE(params["cleanEnable"].boolean);
    // Four components, as the colour carries an alpha. The loop below compares the first three,
    // and the fatal check keeps its indexing within bounds.
    ASSERT_EQ(params["cleanColor"].items.size(), 4u);
    // The sample's screen is (0.08, 0.86, 0.14); its specks scatter around it.
    const double screen[3] = { 0.08, 0.86, 0.14 };
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(params["cleanColor"].items[c].number, screen[c], 0.1) << c;

    // What a farm script does with the parameters and what --suggested does are one render.
    std::vector<std::string> scripted = { "render", in, path("scripted.png"), "--depth", "16" };
    for (const auto& arg : setsFrom(params))
        scripted.push_back(arg);
    expectOk(clitest::runNerivo(scripted));
    expectOk(clitest::runNerivo(
        { "render", in, path("suggested.png"), "--depth", "16", "--suggested" }));
    const Picture before = clitest::readPicture(in);
    const Picture after = clitest::readPicture(path("suggested.png"));
    // One 16-bit step is 1/65535, about 0.000015, so 1e-4 allows some six steps. That leaves room
    // for the six decimals setsFrom writes, while a setting lost on either path would show.
    EXPECT_LE(clitest::maxDifference(clitest::readPicture(path("scripted.png")), after), 1e-4);

    // The specks go; the fur strands, the soft band and the interior green stay.
    const nerivo::cli::SampleFrame frame = nerivo::cli::makeSampleFrame(width, height);
    int visible = 0, removed = 0;
    for (const auto& speck : frame.specks) {
        const int x = int(speck.x), y = int(speck.y);
        // A speck whose centre was already faint in the input says nothing about the cleanup, so
        // it is left out of both counts.
        if (before.at(x, y)[3] < 0.3f)
            continue;
        ++visible;
        // The comparison adds 0 or 1. A speck counts as removed when its centre keeps less than
        // half its alpha: one at 0.8 must fall below 0.4.
        removed += after.at(x, y)[3] < 0.5f * before.at(x, y)[3];
    }
    // Without enough visible specks the ratio below would prove nothing; with none it would hold
    // as 0 >= 0.
    ASSERT_GT(visible, 5);
    // Integer arithmetic rounds the threshold down: of 10 visible specks 30 / 4 = 7 must go.
    EXPECT_GE(removed, visible * 3 / 4) << removed << " of " << visible;
    double furBefore = 0, furAfter = 0;
    // Each root is searched in a box one radius high, upwards from its row, and one radius to
    // either side. Pixels at 0.9 alpha or more are skipped, since the solid subject would
    // otherwise outweigh the thin strands. Where boxes overlap a pixel is added repeatedly, but to
    // both sums alike.
    for (const auto& root : frame.furRoots)
        for (int dy = -int(root.radius); dy <= 0; ++dy)
            for (int dx = -int(root.radius); dx <= int(root.radius); ++dx) {
                const int x = int(root.x) + dx, y = int(root.y) + dy;
                if (x >= 0 && y >= 0 && x < width && y < height && before.at(x, y)[3] < 0.9f) {
                    furBefore += before.at(x, y)[3];
                    furAfter += after.at(x, y)[3];
                }
            }
    // This guards the division below and makes sure that the boxes really met strands.
    ASSERT_GT(furBefore, 10.0);
    EXPECT_GT(furAfter / furBefore, 0.9) << "the fur strands were eaten";
    const auto& band = frame.spillBand;
    double bandBefore = 0, bandAfter = 0;
    // Samples 41 columns above the band's centre, up to 0.6 of its radius. Summed alpha is
    // compared, so small shifts between neighbouring pixels do not matter but a general loss does.
    for (int dy = 1; dy <= int(band.radius * 0.6); ++dy)
        for (int dx = -20; dx <= 20; ++dx) {
            bandBefore += before.at(int(band.x) + dx, int(band.y) - dy)[3];
            bandAfter += after.at(int(band.x) + dx, int(band.y) - dy)[3];
        }
    EXPECT_GT(bandAfter / bandBefore, 0.95);
    // Exact equality is meant: full alpha has its own code in a 16-bit file and reads back as 1,
    // so any loss at these points shows.
    for (const auto& detail : frame.interiorDetails)
        EXPECT_EQ(after.at(int(detail.x), int(detail.y))[3], 1.0f);

    // The text form: the render line first, then each parameter with its reason.
    const RunResult text = clitest::runNerivo({ "suggest", in });
    expectOk(text);
    EXPECT_EQ(text.out.rfind("nerivo render " + in + " OUT --clean-color ", 0), 0u) << text.out;
    // The leading newline ties the name to the start of a line, so a mention inside a reason or
    // the render line does not count.
    EXPECT_NE(text.out.find("\ncleanTolerance "), std::string::npos);
}

// A brown disc on a transparent frame, with or without specks of one colour away from it, and
// a plate whose screen is another colour.
struct PlateCase {
    const char* name;
    bool specks;
    bool plate;
    bool cleanEnable;
    double colour[3]; ///< the clean colour expected (when cleanup is on)
};

// GoogleTest prints a failing case through this operator; without it the message would show the
// struct's raw bytes.
std::ostream&
operator<<(std::ostream& os, const PlateCase& c)
{
    return os << c.name;
}

// The dust and the screen differ by 0.1 in every channel. The last case offers both colours and
// expects the screen's, so it shows that the plate wins over the debris.
const PlateCase kPlateCases[] = {
    { "NoDebrisCleansNothing", false, false, false, {} },
    { "DebrisGivesItsColour", true, false, true, { 0.1, 0.7, 0.2 } },
    { "PlateGivesTheScreen", true, true, true, { 0.2, 0.6, 0.3 } },
};

class SuggestPlateTest : public clitest::ScratchTest,
                         public ::testing::WithParamInterface<PlateCase> { };

TEST_P(SuggestPlateTest, CleanColourComesFromThePlateOrTheDebris)
{
    const PlateCase& c = GetParam();
    const int w = 320, h = 180;
    std::vector<float> frame(std::size_t(w) * h * 4, 0.0f), plate(frame.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &frame[(std::size_t(y) * w + x) * 4];
            float* q = &plate[(std::size_t(y) * w + x) * 4];
            // A disc of radius 60 with a one-pixel soft edge: coverage is 1 up to 59.5 pixels from
            // the centre, 0.5 at 60 and 0 from 60.5 on.
            const double subject = std::clamp(60.5 - std::hypot(x - 160, y - 90), 0.0, 1.0);
            // Specks are 4x4 squares in the corner of every third 20-pixel cell, both across and
            // down. Staying more than 80 pixels from the centre keeps them clear of the disc's
            // edge.
            const bool speck = c.specks && (x / 20) % 3 == 0 && (y / 20) % 3 == 0 && x % 20 < 4
                && y % 20 < 4 && std::hypot(x - 160, y - 90) > 80;
            const float brown[3] = { 0.5f, 0.3f, 0.2f }, dust[3] = { 0.1f, 0.7f, 0.2f },
                        screen[3] = { 0.2f, 0.6f, 0.3f };
            for (int k = 0; k < 3; ++k) {
                // The key's colour is straight, so the soft edge stays pure brown. The dust colour
                // also lies under alpha 0, so in the case without specks alpha alone says there is
                // nothing to clean.
                p[k] = subject > 0 ? brown[k] : dust[k];
                // The plate is the disc laid over the screen by coverage: at half coverage red is
                // 0.5 * 0.5 + 0.5 * 0.2 = 0.35.
                q[k] = float(subject * brown[k] + (1 - subject) * screen[k]);
            }
            p[3] = float(speck ? 1.0 : subject);
            q[3] = 1.0f;
        }
    clitest::writePicture(path("key.png"), w, h, frame.data(), TypeDesc::UINT16, true);
    clitest::writePicture(path("plate.png"), w, h, plate.data(), TypeDesc::UINT16, true);
    std::vector<std::string> args = { "suggest", path("key.png"), "--json" };
    if (c.plate) {
        args.push_back("--plate");
        args.push_back(path("plate.png"));
    }
    const RunResult r = clitest::runNerivo(args);
    expectOk(r);
    const Json params = Json::parse(r.out)["parameters"];
    EXPECT_EQ(params["cleanEnable"].boolean, c.cleanEnable);
    // The loop runs no rounds when cleanup is expected off, as the case then has no colour to
    // compare. The tolerance is far below the 0.1 between dust and screen, so a blend of the two
    // fails.
    for (int k = 0; c.cleanEnable && k < 3; ++k)
        EXPECT_NEAR(params["cleanColor"].items[k].number, c.colour[k], 0.002) << k;
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Plates, SuggestPlateTest, ::testing::ValuesIn(kPlateCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SuggestTest, PickGivesTheMedianUnpremultipliedColourFromTheTopLeft)
{
    // A half-transparent patch near the top, one odd pixel inside it; the rest transparent. The
    // EXR stores it premultiplied, the PNG straight: both pick the same straight colour.
    const int w = 40, h = 30;
    std::vector<float> rgba(std::size_t(w) * h * 4, 0.0f);
    for (int y = 2; y <= 6; ++y)
        for (int x = 5; x <= 9; ++x) {
            float* p = &rgba[(std::size_t(y) * w + x) * 4];
            // One pixel of the 25 differs, which a median ignores; a mean would give a red of (24
            // * 0.25 + 1) / 25 = 0.28.
            const bool odd = x == 7 && y == 3;
            p[0] = odd ? 1.0f : 0.25f;
            p[1] = odd ? 0.0f : 0.5f;
            p[2] = odd ? 0.0f : 0.75f;
            p[3] = 0.5f;
        }
    std::vector<float> premultiplied = rgba;
    for (std::size_t i = 0; i < premultiplied.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            premultiplied[i + c] *= premultiplied[i + 3];
    clitest::writePicture(path("patch.png"), w, h, rgba.data(), TypeDesc::UINT16, true);
    clitest::writePicture(path("patch.exr"), w, h, premultiplied.data(), TypeDesc::FLOAT, false);
    for (const char* file : { "patch.png", "patch.exr" }) {
        const RunResult r = clitest::runNerivo({ "pick", path(file), "7,4", "--radius", "2" });
        expectOk(r);
        // No 16-bit code is exactly 0.25 (0.25 * 65535 = 16383.75), so the PNG matches this text
        // only because the printed values are rounded.
        EXPECT_EQ(r.out, "0.25,0.5,0.75\n") << file;
    }
    // Row 25 is row 4 counted from the bottom (29 - 4), so a pick with its origin at the lower
    // left would find the patch here instead of failing.
    const RunResult bare = clitest::runNerivo({ "pick", path("patch.png"), "7,25" });
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_NE(bare.err.find("transparent"), std::string::npos) << bare.err;
    // One coordinate missing, a column just past the last one (39), no numbers at all, and a
    // fraction.
    for (const char* point : { "7", "40,4", "a,b", "1.5,2" }) {
        const RunResult bad = clitest::runNerivo({ "pick", path("patch.png"), point });
        EXPECT_EQ(bad.exitCode, 1) << point;
        EXPECT_EQ(bad.err.rfind("nerivo: error: ", 0), 0u) << point << ": " << bad.err;
    }
}

// A clean colour above 1: on integer frames it is taken for 0-255 values and named; on float
// frames (whose colours may exceed 1) nothing is said. The render goes ahead either way.
struct WarningCase {
    const char* name;
    const char* file;
    TypeDesc type;
    std::vector<std::string> options;
    const char* warning; ///< part of the stderr expected; nullptr: no warning
};

std::ostream&
operator<<(std::ostream& os, const WarningCase& c)
{
    return os << c.name;
}

// The first warning quotes the corrected colour: 26 / 255 = 0.102, 204 / 255 = 0.8, 51 / 255 =
// 0.2. The second case has values above 255, so the divisor named must be 65535.
const WarningCase kWarningCases[] = {
    { "EightBit", "in.png", TypeDesc::UINT8, { "--clean-color", "26,204,51" },
        "looks like 0-255 values: divide by 255 (0.102,0.8,0.2)" },
    { "SixteenBitCodes", "in.png", TypeDesc::UINT16,
        { "--set", "cleanColor=5000,60000,9000,65535" }, "divide by 65535" },
    { "FloatFrame", "in.exr", TypeDesc::FLOAT, { "--clean-color", "26,204,51" }, nullptr },
    { "InRange", "in.png", TypeDesc::UINT8, { "--clean-color", "0.1,0.8,0.2" }, nullptr },
};

class CleanColourWarningTest : public clitest::ScratchTest,
                               public ::testing::WithParamInterface<WarningCase> { };

TEST_P(CleanColourWarningTest, WarnsOnlyWhereTheValueLooksLikeCodeValues)
{
    const WarningCase& c = GetParam();
    const auto pixels = clitest::samplePixels(64, 36, c.type == TypeDesc::FLOAT);
    // The flag follows the type: integer files are written with straight colour, the float EXR
    // with premultiplied, as in the pick test above.
    clitest::writePicture(path(c.file), 64, 36, pixels.data(), c.type, c.type != TypeDesc::FLOAT);
    std::vector<std::string> args = { "render", path(c.file), path(std::string("out-") + c.file) };
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = clitest::runNerivo(args);
    expectOk(r);
    if (c.warning) {
        EXPECT_NE(r.err.find(std::string("nerivo: warning: ") + "cleanColor"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, CleanColourWarningTest, ::testing::ValuesIn(kWarningCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SuggestTest, FramesOfAFewLinesGetValuesTheEffectTakes)
{
    // A pixel of a 1080-line frame is many on a frame this small: the distances must still lie
    // within the parameters' ranges, or the render refuses them.
    for (const auto& [w, h] : { std::pair { 1, 1 }, std::pair { 16, 9 }, std::pair { 3, 40 } }) {
        const auto pixels = clitest::samplePixels(w, h, false);
        clitest::writePicture(path("small.png"), w, h, pixels.data(), TypeDesc::UINT8, true);
        const RunResult r
            = clitest::runNerivo({ "render", path("small.png"), path("out.png"), "--suggested" });
        EXPECT_EQ(r.exitCode, 0) << w << "x" << h << ": " << r.err;
    }
}

TEST_F(SuggestTest, AShotIsRenderedWithItsFirstFramesSettings)
{
    // Frame 1 is empty, frame 2 the sample. Measured on frame 1 the cleanup is off and frame 2
    // keeps its specks; measured on frame 2 (alone, or named by --suggested-from) they go.
    const int w = 320, h = 180;
    const auto sample = clitest::samplePixels(w, h, false);
    const std::vector<float> empty(sample.size(), 0.0f);
    clitest::writePicture(path("shot.0001.png"), w, h, empty.data(), TypeDesc::UINT16, true);
    clitest::writePicture(path("shot.0002.png"), w, h, sample.data(), TypeDesc::UINT16, true);
    expectOk(clitest::runNerivo(
        { "render", path("shot.####.png"), path("first.####.png"), "--suggested" }));
    expectOk(clitest::runNerivo({ "render", path("shot.####.png"), path("named.####.png"),
        "--suggested-from", path("shot.0002.png") }));
    expectOk(
        clitest::runNerivo({ "render", path("shot.0002.png"), path("alone.png"), "--suggested" }));
    // Compared premultiplied: colour under alpha 0 is not kept.
    auto read = [&](const char* name) {
        return clitest::premultiplied(clitest::readPicture(path(name)));
    };
    const Picture alone = read("alone.png"), first = read("first.0002.png");
    // Exactly 0: the same frame rendered with settings measured on the same file must give the
    // same pixels, whether it is rendered alone or within a shot.
    EXPECT_EQ(clitest::maxDifference(read("named.0002.png"), alone), 0.0);
    // With the empty frame's settings, frame 2 comes out as it went in. The next check then shows
    // that its own settings do change it, so this match is not trivial.
    EXPECT_LE(clitest::maxDifference(first, read("shot.0002.png")), 1e-4);
    EXPECT_GT(clitest::maxDifference(first, alone), 0.1);
}

TEST_F(SuggestTest, SampleReferenceIsTheSampleWithoutItsSpecks)
{
    const int w = 480, h = 270;
    expectOk(clitest::runNerivo(
        { "sample", path("s.png"), "--size", "480x270", "--reference", path("ref.png") }));
    const Picture sample = clitest::readPicture(path("s.png"));
    const Picture ref = clitest::readPicture(path("ref.png"));
    const nerivo::cli::SampleFrame frame = nerivo::cli::makeSampleFrame(w, h);
    std::vector<bool> speck(std::size_t(w) * h, false);
    for (const auto& s : frame.specks)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::hypot(x + 0.5 - s.x, y + 0.5 - s.y) < s.radius + 1.5)
                    speck[std::size_t(y) * w + x] = true;
    int cleared = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (speck[std::size_t(y) * w + x]) {
                // Fatal, so a misplaced mask stops at the first wrong pixel instead of reporting
                // thousands. It also relies on the marked circles touching nothing but specks,
                // since the reference must be fully transparent there.
                ASSERT_EQ(ref.at(x, y)[3], 0.0f) << x << "," << y;
                cleared += sample.at(x, y)[3] > 0.0f;
            } else {
                ASSERT_EQ(ref.at(x, y)[3], sample.at(x, y)[3]) << x << "," << y;
            }
        }
    // Shows that the sample really had specks under the mask; two identical, speckless pictures
    // would pass every check above.
    EXPECT_GT(cleared, 50);
}

TEST_F(SuggestTest, PlateNeedsASuggestion)
{
    const std::string in = writeSample(64, 36);
    // The input doubles as the plate, so the file is a readable picture of matching size and the
    // missing --suggested is what the command objects to.
    const RunResult r = clitest::runNerivo({ "render", in, path("out.png"), "--plate", in });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--plate goes with --suggested"), std::string::npos) << r.err;
}

} // namespace
