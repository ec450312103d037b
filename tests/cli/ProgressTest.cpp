// SPDX-License-Identifier: BSD-3-Clause
// What a run over frames shows while it goes: a bar on a terminal, lines in a log, nothing but
// failures when quiet. A hand-driven clock makes the rates and times exact.
#include "Progress.h"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using nerivo::cli::FrameFailure;
using nerivo::cli::FrameReport;
using nerivo::cli::FrameStage;
using nerivo::cli::PipelineSummary;
using nerivo::cli::Progress;
using nerivo::cli::ProgressStyle;

// Checks the exact text written for a series of frame reports in each display style. Most of the
// tests build a Progress over the fixture's string stream and clock, move the clock by hand, pass
// in reports and compare the stream with the expected output. The clock must be moved before the
// report it is meant to time. The thread test checks the shape of the lines instead, and the last
// two tests cover the free functions that pick a style and format a duration.
class ProgressTest : public ::testing::Test {
protected:
    // The clock captures this and reads now at each call, so a test changes the time by plain
    // assignment. The fixture must outlive the Progress.
    Progress make(int total, ProgressStyle style)
    {
        return Progress(out, total, style, [this] { return now; });
    }
    static FrameReport done(int frame) { return { frame, FrameReport::Done, nullptr }; }
    static FrameReport skipped(int frame) { return { frame, FrameReport::Skipped, nullptr }; }
    // The report carries a pointer, so the failure is kept in the fixture, where tests also pick
    // it up for the summary. A second call overwrites what an earlier report points to.
    FrameReport failed(int frame, FrameStage stage, const char* message)
    {
        failure = FrameFailure { frame, stage, message };
        return { frame, FrameReport::Failed, &failure };
    }
    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::ostringstream out;
    // Not zero, so the expected rates come out only if time is measured from the start of the run.
    double now = 100;
    FrameFailure failure;
};

TEST_F(ProgressTest, PlainLinesOnePerFrameWithRateAndTimeLeft)
{
    Progress progress = make(4, { ProgressStyle::Lines });
    now = 101;
    progress.frameFinished(done(1001));
    now = 102;
    progress.frameFinished(skipped(1002));
    now = 103;
    progress.frameFinished(failed(1003, FrameStage::Read, "cannot open shot.1003.exr"));
    // The failed frame counts towards the rate, unlike the skipped one: three frames in 4 s give
    // 0.75 fps.
    now = 104;
    progress.frameFinished(done(1004));
    PipelineSummary summary;
    summary.done = 2;
    summary.skipped = 1;
    summary.failures = { failure };
    progress.finish(summary);

    // The rate counts rendered frames only: a skipped one took no time.
    EXPECT_EQ(out.str(),
        "nerivo: frame 1001 done (1/4 frames, 1.00 fps, 0:03 left)\n"
        "nerivo: frame 1002 skipped (2/4 frames, 0.50 fps, 0:04 left)\n"
        "nerivo: frame 1003 failed to read: cannot open shot.1003.exr\n"
        "nerivo: frame 1004 done (4/4 frames, 0.75 fps, 0:00 left)\n"
        "nerivo: 4 frames: 2 done, 1 failed (1003), 1 skipped\n");
}

TEST_F(ProgressTest, PlainLinesEveryFewSecondsAndForTheLastFrame)
{
    // With an interval of 10 s the first frame gets a line at once; the next is due from 13 s and
    // comes with the frame at 15 s, then from 25 s with the one at 27 s. The last frame does not
    // wait.
    Progress progress = make(10, { ProgressStyle::Lines, 10.0 });
    for (int k = 1; k <= 10; ++k) {
        now = 100 + 3 * k;
        if (k == 5)
            progress.frameFinished(failed(k, FrameStage::Write, "disk full"));
        else
            progress.frameFinished(done(k));
    }
    // Lines at 3 s, 15 s, 27 s and the last frame at 30 s, and the failure as it happens.
    EXPECT_EQ(out.str(),
        "nerivo: 1/10 frames, 0.33 fps, 0:27 left\n"
        "nerivo: frame 5 failed to write: disk full\n"
        "nerivo: 5/10 frames, 0.33 fps, 0:15 left\n"
        "nerivo: 9/10 frames, 0.33 fps, 0:03 left\n"
        "nerivo: 10/10 frames, 0.33 fps, 0:00 left\n");
}

TEST_F(ProgressTest, ABarRedrawnInPlaceOnATerminal)
{
    // The bar is 8 cells wide, so one frame of four fills two.
    Progress progress = make(4, { ProgressStyle::Bar, 0, 8 });
    now = 101;
    progress.frameFinished(done(1));
    now = 101.05; // too soon to redraw
    // Not drawn but still counted: the next bar shows 3/4, and 3 frames in 2 s are 1.50 fps.
    progress.frameFinished(done(2));
    now = 102;
    progress.frameFinished(failed(3, FrameStage::Render, "boom"));
    now = 102.01; // the last frame is always drawn
    progress.frameFinished(done(4));
    // Kept so that the output of finish can be compared alone. It starts with a newline, as the
    // bar leaves the cursor on its own line.
    const std::string drawn = out.str();
    EXPECT_EQ(drawn,
        "\r[##......] 1/4 frames, 1.00 fps, 0:03 left\x1b[K"
        "\r\x1b[Knerivo: frame 3 failed to render: boom\n"
        "\r[######..] 3/4 frames, 1.50 fps, 0:01 left\x1b[K"
        "\r[########] 4/4 frames, 1.99 fps, 0:00 left\x1b[K");

    PipelineSummary summary;
    summary.done = 3;
    summary.failures = { failure };
    progress.finish(summary);
    EXPECT_EQ(
        out.str().substr(drawn.size()), "\nnerivo: 4 frames: 3 done, 1 failed (3), 0 skipped\n");
}

TEST_F(ProgressTest, QuietShowsOnlyFailuresAndTheirSummary)
{
    {
        Progress progress = make(2, { ProgressStyle::Quiet });
        progress.frameFinished(done(1));
        progress.frameFinished(done(2));
        PipelineSummary summary;
        summary.done = 2;
        progress.finish(summary);
        EXPECT_EQ(out.str(), "");
    }
    // The first run left the shared stream empty, so the final comparison sees this run's output
    // alone.
    Progress progress = make(2, { ProgressStyle::Quiet });
    progress.frameFinished(done(1));
    progress.frameFinished(failed(2, FrameStage::Read, "missing"));
    PipelineSummary summary;
    summary.done = 1;
    summary.failures = { failure };
    progress.finish(summary);
    EXPECT_EQ(out.str(),
        "nerivo: frame 2 failed to read: missing\n"
        "nerivo: 2 frames: 1 done, 1 failed (2), 0 skipped\n");
}

TEST_F(ProgressTest, LinesFromManyThreadsNeverInterleave)
{
    constexpr int kThreads = 4, kEach = 100;
    // Built without the hand-driven clock, so rates and times vary and only the form of each line
    // is checked.
    Progress progress(out, kThreads * kEach, { ProgressStyle::Lines });
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it. done is static and touches no
    // fixture state; failed would have the threads race on failure.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kEach; ++k)
                progress.frameFinished(done(t * kEach + k));
        });
    for (std::thread& t : threads)
        t.join();
    std::istringstream lines(out.str());
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        ++n;
        // One prefix at the very start and one closing part per line rule out two messages run
        // together or one cut in half.
        EXPECT_EQ(line.rfind("nerivo: frame ", 0), 0u) << line;
        EXPECT_EQ(count(line, "nerivo:"), 1u) << line;
        EXPECT_EQ(count(line, " left)"), 1u) << line;
    }
    EXPECT_EQ(n, kThreads * kEach);
    // This count is reached only if no thread's frame was lost.
    EXPECT_NE(out.str().find("(400/400 frames"), std::string::npos);
}

TEST(ProgressStyleTest, ChoosesByTerminalAndQuiet)
{
    using nerivo::cli::progressKindFor;
    // The arguments are quiet, then terminal; quiet wins whatever the terminal.
    EXPECT_EQ(progressKindFor(false, true), ProgressStyle::Bar);
    EXPECT_EQ(progressKindFor(false, false), ProgressStyle::Lines);
    EXPECT_EQ(progressKindFor(true, true), ProgressStyle::Quiet);
    EXPECT_EQ(progressKindFor(true, false), ProgressStyle::Quiet);
}

TEST(ProgressStyleTest, DurationsAsAClockShowsThem)
{
    using nerivo::cli::formatDuration;
    // Seconds are rounded before they are split, so 59.6 carries over to 1:00 instead of showing
    // 0:60. Hours appear only when needed: 3723 is 3600 + 2 * 60 + 3. Negative and infinite times
    // have no clock form and give dashes.
    const std::pair<double, const char*> cases[] = { { 0, "0:00" }, { 7.4, "0:07" },
        { 59.6, "1:00" }, { 750, "12:30" }, { 3723, "1:02:03" }, { 360000, "100:00:00" },
        { -1, "--:--" }, { std::numeric_limits<double>::infinity(), "--:--" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(formatDuration(seconds), text) << seconds;
}

} // namespace
