// SPDX-License-Identifier: BSD-3-Clause
// Frame patterns, frame ranges and finding a sequence on disk.
#include "FrameSequence.h"

#include "CliTestSupport.h"
#include "Options.h"

#include <fstream>

namespace {

using nerivo::cli::CliError;
using nerivo::cli::describeFrames;
using nerivo::cli::findFrames;
using nerivo::cli::FramePattern;
using nerivo::cli::parseFrameRange;

struct PatternCase {
    const char* pattern;
    int frame;
    const char* path;
};

const PatternCase kPatternCases[] = {
    { "shot.####.exr", 1001, "shot.1001.exr" },
    { "shot.####.exr", 7, "shot.0007.exr" },
    { "shot.####.exr", 12345, "shot.12345.exr" },
    { "shot.####.exr", -5, "shot.-005.exr" },
    { "shot.#.exr", 42, "shot.0042.exr" },
    { "shot.@.png", 3, "shot.3.png" },
    { "shot.@@@.png", 3, "shot.003.png" },
    { "shot.#@.png", 3, "shot.03.png" },
    { "shot.%04d.exr", 12, "shot.0012.exr" },
    { "shot.%d.exr", 12, "shot.12.exr" },
    { "shot.%d.exr", -12, "shot.-12.exr" },
    { "shot.%06d.exr", -12, "shot.-00012.exr" },
    { "v#/shot_v#.####.exr", 2, "v0002/shot_v0002.0002.exr" },
    { "100%%/a.##.tif", 9, "100%/a.09.tif" },
    { "50%.%03d.png", 1, "50%.001.png" },
    { "shot.####0.exr", 12, "shot.00120.exr" },
};

class FramePatternTest : public ::testing::TestWithParam<PatternCase> { };

TEST_P(FramePatternTest, ExpandsAndMatchesBackExactly)
{
    const PatternCase& c = GetParam();
    const FramePattern pattern(c.pattern);
    EXPECT_TRUE(pattern.hasFrames());
    EXPECT_EQ(pattern.path(c.frame), c.path);
    EXPECT_EQ(pattern.match(c.path), c.frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramePatternTest, ::testing::ValuesIn(kPatternCases));

TEST(FramePatternTest, MatchesOnlyTheNamesItWrites)
{
    const FramePattern pattern("shot.####.exr");
    for (const char* other :
        { "shot.012.exr", "shot.00012.exr", "shot.1001.exr.tmp", "shot.1001.EXR", "xshot.1001.exr",
            "shot..exr", "shot.-0005.exr", "shot.12a4.exr", "shot.99999999999.exr" })
        EXPECT_EQ(pattern.match(other), std::nullopt) << other;

    // Every run holds the same frame.
    const FramePattern twice("v##/s.##.png");
    EXPECT_EQ(twice.match("v03/s.03.png"), 3);
    EXPECT_EQ(twice.match("v03/s.04.png"), std::nullopt);
}

TEST(FramePatternTest, ANameWithoutARunIsOneFile)
{
    for (const char* name : { "plate.exr", "100%.png", "%s.tif", "%5d.tif" }) {
        const FramePattern pattern(name);
        EXPECT_FALSE(pattern.hasFrames()) << name;
        EXPECT_EQ(pattern.path(1001), name);
        EXPECT_EQ(pattern.match(name), std::nullopt);
    }
}

struct RangeCase {
    const char* spec;
    std::vector<int> frames;
};

class FrameRangeTest : public ::testing::TestWithParam<RangeCase> { };

TEST_P(FrameRangeTest, ListsTheFramesAscendingOnce)
{
    EXPECT_EQ(parseFrameRange(GetParam().spec), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameRangeTest,
    ::testing::Values(RangeCase { "7", { 7 } }, RangeCase { "1-4", { 1, 2, 3, 4 } },
        RangeCase { "1-10x3", { 1, 4, 7, 10 } }, RangeCase { "1-11x5", { 1, 6, 11 } },
        RangeCase { "1-12x5", { 1, 6, 11 } }, RangeCase { "1001-1001", { 1001 } },
        RangeCase { "1,5,10-12", { 1, 5, 10, 11, 12 } },
        RangeCase { "10-12,1,11", { 1, 10, 11, 12 } }, RangeCase { "-3--1", { -3, -2, -1 } },
        RangeCase { "-1-1", { -1, 0, 1 } }, RangeCase { "-4", { -4 } },
        RangeCase { "2147483646-2147483647", { 2147483646, 2147483647 } }));

TEST(FrameRangeTest, RefusesWhatIsNoRangeSayingWhy)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "empty part" },
        { "1,,3", "empty part" },
        { "1,", "empty part" },
        { "100-1", "reversed range '100-1'" },
        { "1,-1--5", "reversed range '-1--5'" },
        { "1-10x0", "step must be a positive" },
        { "1-10x-2", "step must be a positive" },
        { "1-10x", "step must be a positive" },
        { "5x2", "a step needs a range" },
        { "a-b", "not a frame number or range: 'a-b'" },
        { "1-", "not a frame number" },
        { " 1-5", "not a frame number" },
        { "1.5", "not a frame number" },
        { "1-3000000000", "not a frame number" },
        { "1-20000000", "more than 10000000 frames" },
    };
    for (const auto& [spec, message] : cases) {
        try {
            parseFrameRange(spec);
            ADD_FAILURE() << "accepted '" << spec << "'";
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << spec << ": " << e.what();
        }
    }
}

TEST(FrameRangeTest, DescribesRangesForTheEye)
{
    EXPECT_EQ(
        describeFrames({ { 1001, 1010 }, { 1015, 1015 }, { -2, -1 } }), "1001-1010, 1015, -2--1");
    EXPECT_EQ(describeFrames({}), "");
}

class FindFramesTest : public clitest::ScratchTest {
protected:
    void touch(const std::string& name) { std::ofstream(path(name)) << "x"; }
};

TEST_F(FindFramesTest, FindsExactlyThePatternsFilesSortedWithTheGaps)
{
    for (const char* name : { "shot.1003.exr", "shot.1001.exr", "shot.1002.exr", "shot.1007.exr",
             "shot.1010.exr", "shot.0999.exr", "shot.-001.exr",
             // near misses that are not frames of the pattern
             "shot.100.exr", "shot.1004.exr.tmp", "shot.1005.png", "other.1006.exr",
             "shot.01008.exr" })
        touch(name);
    std::filesystem::create_directory(path("shot.1009.exr")); // a folder is no frame

    const auto found = findFrames(FramePattern(path("shot.####.exr")));
    EXPECT_EQ(found.frames, (std::vector<int> { -1, 999, 1001, 1002, 1003, 1007, 1010 }));
    using Gap = std::pair<int, int>;
    EXPECT_EQ(found.gaps,
        (std::vector<Gap> { { 0, 998 }, { 1000, 1000 }, { 1004, 1006 }, { 1008, 1009 } }));
}

TEST_F(FindFramesTest, FollowsLinksToFrames)
{
    touch("real.exr");
    std::filesystem::create_symlink(path("real.exr"), path("s.0001.exr"));
    std::filesystem::create_symlink(path("missing.exr"), path("s.0002.exr"));
    EXPECT_EQ(findFrames(FramePattern(path("s.####.exr"))).frames, std::vector<int> { 1 });
}

TEST_F(FindFramesTest, SaysWhyNothingCanBeFound)
{
    touch("plate.exr");
    const std::pair<std::string, const char*> cases[] = {
        { path("shot.####.exr"), "no frame of" },
        { path("plate.exr"), "names a single file" },
        { path("missing/shot.####.exr"), "cannot look for the frames" },
        { path("v##/shot.##.exr"), "its folder name holds the frame number" },
    };
    for (const auto& [pattern, message] : cases) {
        try {
            findFrames(FramePattern(pattern));
            ADD_FAILURE() << "found frames of " << pattern;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(pattern), std::string::npos) << e.what();
        }
    }
}

} // namespace

namespace {

using nerivo::cli::planFrames;

class PlanFramesTest : public FindFramesTest { };

TEST_F(PlanFramesTest, TakesTheRangeGivenElseTheFramesOnDisk)
{
    for (const char* name : { "in.0001.png", "in.0002.png", "in.0005.png" })
        touch(name);
    const FramePattern in(path("in.####.png")), out(path("out.####.png"));
    const std::string spec = "2-3";
    EXPECT_EQ(planFrames(in, out, &spec).frames, (std::vector<int> { 2, 3 }));
    const auto found = planFrames(in, out, nullptr);
    EXPECT_EQ(found.frames, (std::vector<int> { 1, 2, 5 }));
    EXPECT_EQ(found.gaps, (std::vector<std::pair<int, int>> { { 3, 4 } }));

    EXPECT_FALSE(found.single);

    const std::string one = "7";
    const auto seven = planFrames(in, FramePattern(path("o.png")), &one);
    EXPECT_EQ(seven.frames, std::vector<int> { 7 });
    EXPECT_FALSE(seven.single);
}

TEST_F(PlanFramesTest, SingleFilesKeepTheirNamesAsWritten)
{
    // A file whose name holds # or @ is still the file it names when it exists and no range is
    // given; its output name is taken as written too.
    for (const char* name : { "still.png", "take#2.png", "matte@2x.png" }) {
        touch(name);
        const auto plan
            = planFrames(FramePattern(path(name)), FramePattern(path("o@2x.png")), nullptr);
        EXPECT_TRUE(plan.single) << name;
        EXPECT_EQ(plan.frames, std::vector<int> { 1 });
    }
}

TEST_F(PlanFramesTest, RefusesOutputsThatWouldOverwriteInputs)
{
    touch("in.0001.png");
    touch("in.0002.png");
    const std::string range = "1-2";
    const std::pair<std::string, const char*> cases[] = {
        { path("one.png"), "is one file for 2 frames" },
        { path("in.####.png"), "would overwrite the input of frame 1" },
        { dir().string() + "/./in.####.png", "would overwrite the input of frame 1" },
        { path("in.@@@@.png"), "would overwrite the input of frame 1" },
    };
    for (const auto& [output, message] : cases) {
        try {
            planFrames(FramePattern(path("in.####.png")), FramePattern(output), &range);
            ADD_FAILURE() << "accepted " << output;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// Other names of the input's files: a symlink to its folder, the folder by another path, a hard
// link, a symlink to one frame. Each is the input itself, for a shot and for a single file.
TEST_F(PlanFramesTest, RefusesOtherNamesOfTheInputsFiles)
{
    touch("in.0001.png");
    touch("in.0002.png");
    std::filesystem::create_directory_symlink(dir(), path("alias"));
    std::filesystem::create_directory(path("sub"));
    std::filesystem::create_hard_link(path("in.0002.png"), path("sub/hard.0002.png"));
    std::filesystem::create_symlink(path("in.0001.png"), path("sub/link.0001.png"));
    const std::string cwdRelative
        = std::filesystem::relative(path("in.####.png"), std::filesystem::current_path()).string();
    const std::string range = "1-2";
    const std::pair<std::string, const char*> shots[] = {
        { path("alias/in.####.png"), "would overwrite the input of frame 1 (" },
        { cwdRelative, "would overwrite the input of frame 1" },
        { path("sub/hard.####.png"), "the output of frame 2" },
        { path("sub/link.####.png"), "the output of frame 1" },
    };
    for (const auto& [output, message] : shots) {
        try {
            planFrames(FramePattern(path("in.####.png")), FramePattern(output), &range);
            ADD_FAILURE() << "accepted " << output;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    for (const std::string& output : { path("in.0001.png"), path("alias/in.0001.png"),
             path("sub/link.0001.png"), dir().string() + "/./in.0001.png" }) {
        try {
            planFrames(FramePattern(path("in.0001.png")), FramePattern(output), nullptr);
            ADD_FAILURE() << "accepted " << output;
        } catch (const CliError& e) {
            EXPECT_NE(std::string(e.what()).find("is the input"), std::string::npos) << e.what();
        }
    }
    // Another file in the same folder is no clash, nor a frame that is not there yet.
    EXPECT_TRUE(
        planFrames(FramePattern(path("in.0001.png")), FramePattern(path("alias/out.png")), nullptr)
            .single);
    EXPECT_NO_THROW(planFrames(
        FramePattern(path("in.####.png")), FramePattern(path("alias/o.####.png")), &range));
}

} // namespace
