// SPDX-License-Identifier: BSD-3-Clause
// The read → render → write pipeline over frames, with real threads: its order, its bound, its
// overlap and what it does with frames that fail.
#include "FramePipeline.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using nerivo::cli::exitStatus;
using nerivo::cli::FrameFailure;
using nerivo::cli::FrameReport;
using nerivo::cli::framesInFlightFor;
using nerivo::cli::FrameStage;
using nerivo::cli::FrameStages;
using nerivo::cli::PipelineSummary;
using nerivo::cli::runFramePipeline;
using nerivo::cli::summaryLine;

/// Highest value a counter reached.
struct Peak {
    std::atomic<int> now { 0 };
    std::atomic<int> peak { 0 };
    void up()
    {
        int n = ++now;
        int p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) { }
    }
    void down() { --now; }
};

/// A frame's pixels stand-in: counts how many are alive, so that the memory bound is checked
/// on what the pipeline holds rather than on what it says.
struct Payload {
    static inline Peak live;
    int value = 0;
    bool owns = true;
    explicit Payload(int v)
        : value(v)
    {
        live.up();
    }
    Payload(Payload&& other) noexcept
        : value(other.value)
        , owns(other.owns)
    {
        other.owns = false;
    }
    Payload& operator=(Payload&&) = delete;
    ~Payload()
    {
        if (owns)
            live.down();
    }
};

std::vector<int>
frameList(int first, int count)
{
    std::vector<int> frames;
    for (int k = 0; k < count; ++k)
        frames.push_back(first + k);
    return frames;
}

class PipelineBoundTest : public ::testing::TestWithParam<int> { };

TEST_P(PipelineBoundTest, RendersEveryFrameOnTheCallingThreadWithinTheBound)
{
    const int limit = GetParam();
    const std::vector<int> frames = frameList(1001, 24);
    const std::thread::id caller = std::this_thread::get_id();
    Payload::live.peak = 0;
    Peak inFlight, rendering, reporting;
    std::mutex mutex;
    std::vector<int> renderOrder;
    std::map<int, int> written;
    std::multiset<int> reported;

    FrameStages<Payload, Payload> stages;
    stages.read = [&](int frame) {
        inFlight.up();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (frame % 3)));
        return Payload(frame);
    };
    stages.render = [&](int frame, Payload input) {
        rendering.up();
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(input.value, frame);
        {
            std::lock_guard<std::mutex> lock(mutex);
            renderOrder.push_back(frame);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        rendering.down();
        return Payload(frame * 10);
    };
    stages.write = [&](int frame, Payload output) {
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (frame % 2)));
        {
            std::lock_guard<std::mutex> lock(mutex);
            written[frame] = output.value;
        }
        inFlight.down();
    };
    stages.report = [&](const FrameReport& r) {
        reporting.up();
        EXPECT_EQ(r.outcome, FrameReport::Done);
        reported.insert(r.frame); // unguarded on purpose: reports never overlap
        reporting.down();
    };

    const PipelineSummary summary = runFramePipeline(frames, limit, stages);
    EXPECT_EQ(summary.done, 24);
    EXPECT_EQ(summary.failed(), 0);
    EXPECT_EQ(exitStatus(summary), 0);
    EXPECT_EQ(renderOrder, frames);
    ASSERT_EQ(written.size(), frames.size());
    for (int frame : frames)
        EXPECT_EQ(written[frame], frame * 10);
    EXPECT_EQ(reported, std::multiset<int>(frames.begin(), frames.end()));
    EXPECT_EQ(rendering.peak, 1);
    EXPECT_EQ(reporting.peak, 1);
    EXPECT_LE(inFlight.peak, std::max(1, limit));
    EXPECT_LE(Payload::live.peak, std::max(1, limit) + 1);
    EXPECT_EQ(Payload::live.now, 0);
}

INSTANTIATE_TEST_SUITE_P(FramesInFlight, PipelineBoundTest, ::testing::Values(0, 1, 2, 3, 8, 100));

TEST(PipelineTest, ReadsAndWritesOtherFramesWhileOneRenders)
{
    // Each render of a middle frame waits until the next frame's read and the previous frame's
    // write have started: it returns only if the pipeline overlaps them with it.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> readStarted, writeStarted;
    auto mark = [&](std::set<int>& set, int frame) {
        std::lock_guard<std::mutex> lock(mutex);
        set.insert(frame);
        changed.notify_all();
    };

    FrameStages<int, int> stages;
    stages.read = [&](int frame) {
        mark(readStarted, frame);
        return frame;
    };
    stages.render = [&](int frame, int input) {
        if (frame > 1 && frame < 8) {
            std::unique_lock<std::mutex> lock(mutex);
            const bool overlapped = changed.wait_for(lock, std::chrono::seconds(20),
                [&] { return readStarted.count(frame + 1) && writeStarted.count(frame - 1); });
            EXPECT_TRUE(overlapped) << "frame " << frame;
        }
        return input;
    };
    stages.write = [&](int frame, int) { mark(writeStarted, frame); };

    const PipelineSummary summary = runFramePipeline(frameList(1, 8), 3, stages);
    EXPECT_EQ(summary.done, 8);
}

TEST(PipelineTest, AFailingFrameIsRecordedWithItsNumberAndTheRestGoOn)
{
    std::atomic<int> reads { 0 };
    FrameStages<int, int> stages;
    stages.skip = [](int frame) {
        if (frame == 9)
            throw std::runtime_error("cannot stat frame 9");
        return false;
    };
    stages.read = [&](int frame) {
        ++reads;
        if (frame == 3)
            throw std::runtime_error("missing file");
        return frame;
    };
    stages.render = [](int frame, int input) {
        if (frame == 5)
            throw std::runtime_error("render failed");
        if (frame == 6)
            throw 42; // not a std::exception
        return input;
    };
    stages.write = [](int frame, int) {
        if (frame == 7)
            throw std::runtime_error("disk full");
    };
    std::mutex mutex;
    std::vector<FrameFailure> reported;
    stages.report = [&](const FrameReport& r) {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(r.outcome == FrameReport::Failed, r.failure != nullptr);
        if (r.failure)
            reported.push_back(*r.failure);
    };

    const PipelineSummary summary = runFramePipeline(frameList(1, 10), 3, stages);
    struct Expected {
        int frame;
        FrameStage stage;
        const char* message;
    };
    const Expected expected[] = { { 3, FrameStage::Read, "missing file" },
        { 5, FrameStage::Render, "render failed" }, { 6, FrameStage::Render, "unknown error" },
        { 7, FrameStage::Write, "disk full" }, { 9, FrameStage::Read, "cannot stat frame 9" } };
    ASSERT_EQ(summary.failures.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        EXPECT_EQ(summary.failures[k].frame, expected[k].frame);
        EXPECT_EQ(summary.failures[k].stage, expected[k].stage);
        EXPECT_EQ(summary.failures[k].message, expected[k].message);
    }
    EXPECT_EQ(reported.size(), std::size(expected));
    EXPECT_EQ(reads, 9); // all but the frame whose skip check failed
    EXPECT_EQ(summary.done, 5);
    EXPECT_EQ(exitStatus(summary), 1);
    EXPECT_EQ(summaryLine(summary), "10 frames: 5 done, 5 failed (3, 5-7, 9), 0 skipped");
}

TEST(PipelineTest, SkippedFramesAreNeitherReadNorRenderedAndCountAsGood)
{
    std::mutex mutex;
    std::set<int> touched;
    FrameStages<int, int> stages;
    stages.skip = [](int frame) { return frame % 2 == 0; };
    stages.read = [&](int frame) {
        std::lock_guard<std::mutex> lock(mutex);
        touched.insert(frame);
        return frame;
    };
    stages.render = [](int, int input) { return input; };
    stages.write = [](int, int) {};
    std::atomic<int> skippedReports { 0 };
    stages.report
        = [&](const FrameReport& r) { skippedReports += r.outcome == FrameReport::Skipped; };

    const PipelineSummary summary = runFramePipeline(frameList(1, 9), 4, stages);
    EXPECT_EQ(touched, (std::set<int> { 1, 3, 5, 7, 9 }));
    EXPECT_EQ(summary.skipped, 4);
    EXPECT_EQ(skippedReports, 4);
    EXPECT_EQ(exitStatus(summary), 0);
    EXPECT_EQ(summaryLine(summary), "9 frames: 5 done, 0 failed, 4 skipped");

    const PipelineSummary none = runFramePipeline({}, 4, stages);
    EXPECT_EQ(exitStatus(none), 0);
    EXPECT_EQ(summaryLine(none), "0 frames: 0 done, 0 failed, 0 skipped");
}

TEST(PipelineTest, FramesInFlightFitHalfTheMemory)
{
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        std::size_t frame, available;
        int cap, expected;
    };
    const Case cases[] = {
        { 100 * MiB, 64000 * MiB, 4, 4 }, // plenty: the cap
        { 100 * MiB, 700 * MiB, 4, 3 },
        { 100 * MiB, 300 * MiB, 4, 1 },
        { 100 * MiB, 10 * MiB, 4, 1 }, // never fewer than one
        { 100 * MiB, 64000 * MiB, 8, 8 },
        { 0, 0, 4, 4 },
        { 100 * MiB, 64000 * MiB, 0, 1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(framesInFlightFor(c.frame, c.available, c.cap), c.expected)
            << c.frame << " " << c.available << " " << c.cap;
    EXPECT_GT(nerivo::cli::availableMemoryBytes().value_or(0), 0u);
}

} // namespace
