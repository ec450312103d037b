// SPDX-License-Identifier: BSD-3-Clause
// nerivo render over the frames of a shot and nerivo compare, through the built command and the
// real bundle: every frame comes out as a render of that file alone would make it, whatever
// runs in parallel; a frame that fails is named and the others are written; a stopped run
// resumes; the frames a range names are the ones written.
#include "CliTestSupport.h"
#include "CompareSheet.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

using clitest::RunResult;
using OIIO::TypeDesc;

constexpr int kWidth = 64, kHeight = 36;
const std::vector<std::string> kParams { "--clean", "--choke", "0.5", "--feather", "2" };

std::string
frameName(const char* stem, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem, frame);
    return name;
}

std::string
contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SequenceTest : public clitest::ScratchTest {
protected:
    /// in.NNNN.png for each frame, each one different (the sample shifted by the frame number),
    /// so that a frame rendered from another frame's pixels or written under another's name
    /// shows.
    void writeShot(const std::vector<int>& frames)
    {
        const std::vector<float> sample = clitest::samplePixels(kWidth, kHeight, false);
        for (int frame : frames) {
            std::vector<float> pixels(sample.size());
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const int from = (x + 3 * frame) % kWidth;
                    std::copy_n(&sample[(static_cast<std::size_t>(y) * kWidth + from) * 4], 4,
                        &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4]);
                }
            }
            clitest::writePicture(path(frameName("in", frame)), kWidth, kHeight, pixels.data(),
                TypeDesc::UINT16, true);
        }
    }

    RunResult render(const std::string& output, std::vector<std::string> extra)
    {
        std::vector<std::string> args { "render", path("in.####.png"), path(output) };
        args.insert(args.end(), kParams.begin(), kParams.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return clitest::runNerivo(args);
    }

    /// What the command makes of one frame's file given alone.
    const std::string& renderedAlone(int frame)
    {
        auto known = _alone.find(frame);
        if (known != _alone.end())
            return known->second;
        std::vector<std::string> args { "render", path(frameName("in", frame)),
            path(frameName("alone", frame)) };
        args.insert(args.end(), kParams.begin(), kParams.end());
        const RunResult r = clitest::runNerivo(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return _alone[frame] = contents(path(frameName("alone", frame)));
    }

private:
    std::map<int, std::string> _alone;
};

TEST_F(SequenceTest, FramesInParallelEqualEachFileRenderedAlone)
{
    const std::vector<int> frames { 1, 2, 3, 4, 5, 6 };
    writeShot(frames);
    for (const char* jobs : { "1", "4" }) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string stem = std::string("jobs") + jobs;
        const RunResult r = render(stem + ".####.png", { "--jobs", jobs, "--quiet" });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (int frame : frames) {
            EXPECT_EQ(contents(path(frameName(stem.c_str(), frame))), renderedAlone(frame))
                << "frame " << frame;
        }
    }
    // Different inputs give different outputs, so equal files above mean the right frames.
    EXPECT_NE(renderedAlone(1), renderedAlone(2));
}

TEST_F(SequenceTest, AMissingFrameIsReportedAndTheOthersAreWritten)
{
    writeShot({ 1, 2, 4 });
    std::ofstream(path(frameName("in", 5))) << "not a picture";
    const RunResult r = render("out.####.png", { "--frames", "1-5", "--jobs", "3" });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("nerivo: frame 3 failed to read: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nerivo: frame 5 failed to read: "), std::string::npos) << r.err;
    // A log line per frame when stderr is not a terminal, the summary last.
    for (int frame : { 1, 2, 4 })
        EXPECT_NE(
            r.err.find("nerivo: frame " + std::to_string(frame) + " done ("), std::string::npos)
            << r.err;
    const std::string summary = "nerivo: 5 frames: 3 done, 2 failed (3, 5), 0 skipped\n";
    ASSERT_GE(r.err.size(), summary.size());
    EXPECT_EQ(r.err.substr(r.err.size() - summary.size()), summary) << r.err;
    for (int frame : { 1, 2, 4 })
        EXPECT_EQ(contents(path(frameName("out", frame))), renderedAlone(frame));
    // Nothing else: no output for the failed frames, no temporary file left behind.
    const auto files = clitest::listFolder(dir());
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                  [](const std::string& f) { return f.rfind("out.", 0) == 0; }),
        3);
    EXPECT_EQ(
        std::count_if(files.begin(), files.end(), [](const std::string& f) { return f[0] == '.'; }),
        0);
}

// The shot's memory is judged from the first frame that opens; a frame whose header would stop
// the process inside OpenImageIO's DPX reader (user data of 2 GiB, here under the frame's .png
// name) is passed over there and refused when its turn comes.
TEST_F(SequenceTest, ADamagedFirstFrameIsReportedAndTheOthersAreWritten)
{
    writeShot({ 2 });
    const std::vector<float> pixels = clitest::samplePixels(8, 4, false);
    const std::string dpx = path("damaged.dpx");
    clitest::writePicture(dpx, 8, 4, pixels.data(), TypeDesc::UINT8, true);
    std::string bytes = contents(dpx);
    bytes.replace(32, 4, std::string("\x00\x00\x00\x80", 4)); // little-endian user data size
    std::ofstream(path(frameName("in", 1)), std::ios::binary) << bytes;

    const RunResult r = render("out.####.png", { "--frames", "1-2" });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("nerivo: frame 1 failed to read: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("malformed file (its user data of 2147483648 bytes"), std::string::npos)
        << r.err;
    EXPECT_EQ(contents(path(frameName("out", 2))), renderedAlone(2));
}

TEST_F(SequenceTest, SkipExistingResumesAStoppedRun)
{
    writeShot({ 1, 2, 3, 4 });
    // What a run stopped after frame 2 leaves; frame 2 holds another whole picture (its input),
    // which shows whether it is rendered again; frame 3 was cut short as the run was killed.
    ASSERT_EQ(render("out.####.png", { "--frames", "1-3", "--quiet" }).exitCode, 0);
    const std::string marker = contents(path(frameName("in", 2)));
    std::ofstream(path(frameName("out", 2)), std::ios::binary) << marker;
    const std::string whole = contents(path(frameName("out", 3)));
    std::ofstream(path(frameName("out", 3)), std::ios::binary) << whole.substr(0, whole.size() / 2);

    RunResult r = render("out.####.png", { "--skip-existing" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("nerivo: 4 frames: 2 done, 0 failed, 2 skipped\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(contents(path(frameName("out", 2))), marker);
    for (int frame : { 1, 3, 4 })
        EXPECT_EQ(contents(path(frameName("out", frame))), renderedAlone(frame));

    // Without the flag every frame is rendered again.
    r = render("out.####.png", { "--quiet" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(contents(path(frameName("out", 2))), renderedAlone(2));
}

TEST_F(SequenceTest, RangesNameTheFramesWritten)
{
    writeShot({ 1, 2, 3, 4, 5, 6, 7, 9 });
    struct Case {
        std::vector<std::string> args;
        std::vector<int> written;
    };
    const Case cases[] = {
        { { "--frames", "2-4" }, { 2, 3, 4 } }, { { "--frames", "1-7x3" }, { 1, 4, 7 } },
        { { "--frames", "1,3,5-6" }, { 1, 3, 5, 6 } }, { { "--frames", "6" }, { 6 } },
        { {}, { 1, 2, 3, 4, 5, 6, 7, 9 } }, // as found on disk, the gap at 8 left alone
    };
    int run = 0;
    for (const Case& c : cases) {
        const std::string stem = "run" + std::to_string(run++);
        std::vector<std::string> args = c.args;
        args.push_back("--quiet");
        const RunResult r = render(stem + ".####.png", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> expected;
        for (int frame : c.written)
            expected.push_back(frameName(stem.c_str(), frame));
        std::vector<std::string> written;
        for (const std::string& file : clitest::listFolder(dir())) {
            if (file.rfind(stem + ".", 0) == 0)
                written.push_back(file);
        }
        EXPECT_EQ(written, expected) << stem;
    }
    // A gap found on disk is named, even with --quiet.
    const RunResult r = render("gap.####.png", { "--quiet" });
    EXPECT_NE(r.err.find("frames missing on disk, not rendered: 8"), std::string::npos) << r.err;

    // A malformed range, a pattern-less output for several frames: refused before any render.
    for (const auto& args : { std::vector<std::string> { "--frames", "4-2" },
             std::vector<std::string> { "--frames", "1-3x0" } }) {
        const RunResult bad = render("bad.####.png", args);
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_EQ(bad.err.rfind("nerivo: error: ", 0), 0u) << bad.err;
    }
    const RunResult noFolder = render("nofolder/out.####.png", {});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_EQ(noFolder.err.rfind("nerivo: error: cannot write ", 0), 0u) << noFolder.err;
    EXPECT_EQ(std::count(noFolder.err.begin(), noFolder.err.end(), '\n'), 1) << noFolder.err;
    const RunResult one = render("one.png", { "--frames", "1-2" });
    EXPECT_NE(one.err.find("is one file for 2 frames"), std::string::npos) << one.err;
    const auto files = clitest::listFolder(dir());
    EXPECT_EQ(
        std::count_if(files.begin(), files.end(),
            [](const std::string& f) { return f.rfind("bad.", 0) == 0 || f.rfind("one", 0) == 0; }),
        0);
}

TEST_F(SequenceTest, OneSequenceRenderAroundAShotAndAroundTheTilesOfAFrame)
{
    // The test filter fails any render outside the first and only sequence it was sent.
    writeShot({ 1, 2, 3 });
    const std::vector<std::string> checked { "--bundle", NERIVO_TEST_FAILING_BUNDLE, "--set",
        "status=0", "--set", "oneSequence=true", "--tile", "16x16" };
    std::vector<std::string> shot { "render", path("in.####.png"), path("out.####.png"),
        "--quiet" };
    shot.insert(shot.end(), checked.begin(), checked.end());
    RunResult r = clitest::runNerivo(shot);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::vector<std::string> single { "render", path(frameName("in", 1)), path("one.png") };
    single.insert(single.end(), checked.begin(), checked.end());
    r = clitest::runNerivo(single);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(SequenceTest, TheEffectsMessagesAreShownWithTheirFrame)
{
    // Whatever reads and writes run meanwhile on other threads.
    writeShot({ 1, 2, 3, 4 });
    const RunResult r
        = clitest::runNerivo({ "render", path("in.####.png"), path("out.####.png"), "--quiet",
            "--bundle", NERIVO_TEST_FAILING_BUNDLE, "--set", "status=1", "--set", "sayWhy=true" });
    EXPECT_EQ(r.exitCode, 1);
    for (int frame : { 1, 2, 3, 4 }) {
        const std::string line = "nerivo: frame " + std::to_string(frame)
            + ": OfxMessageError: the test filter fails on purpose\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nerivo: frame " + std::to_string(frame) + " failed to render: "),
            std::string::npos)
            << r.err;
    }
    // Once each: the host's own copy of them stays off stderr.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 9) << r.err;
}

TEST_F(SequenceTest, CompareWritesTheSheetOfTwoFiles)
{
    writeShot({ 1 });
    ASSERT_EQ(render("out.####.png", { "--quiet" }).exitCode, 0);
    const std::string in = path(frameName("in", 1)), out = path(frameName("out", 1));

    nerivo::cli::CompareOptions options;
    options.crop = nerivo::cli::CropRect { 8, 4, 40, 20 };
    options.zoom = 3;
    options.font = nerivo::cli::SheetFont::Bundled;
    const RunResult r = clitest::runNerivo({ "compare", in, out, path("sheet.png"), "--crop",
        "8,4,40,20", "--zoom", "3", "--bundled-font" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const clitest::Picture sheet = clitest::readPicture(path("sheet.png"));
    const nerivo::cli::CompareSheet expected
        = nerivo::cli::makeCompareSheet(OIIO::ImageBuf(in), OIIO::ImageBuf(out), options);
    EXPECT_EQ(sheet.width, expected.image.spec().width);
    EXPECT_EQ(sheet.height, expected.image.spec().height);
    // The panels' pixels as the sheet drawn here has them, to 8 bits.
    const OIIO::ROI panel = expected.panels[nerivo::cli::AlphaAfterPanel];
    for (int y = panel.ybegin; y < panel.yend; y += 7) {
        for (int x = panel.xbegin; x < panel.xend; x += 5) {
            float want[3];
            expected.image.getpixel(x, y, want, 3);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(sheet.at(x, y)[c], want[c], 0.5 / 255 + 1e-6) << x << "," << y;
        }
    }

    const RunResult outside
        = clitest::runNerivo({ "compare", in, out, path("sheet2.png"), "--crop", "60,30,10,10" });
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(outside.err.rfind("nerivo: error: ", 0), 0u) << outside.err;
    EXPECT_FALSE(std::filesystem::exists(path("sheet2.png")));
}

} // namespace
