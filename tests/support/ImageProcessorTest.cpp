// SPDX-License-Identifier: BSD-3-Clause
// OFX::ImageProcessor and the host-threaded Processor beneath it, on the fake host's real
// threads.
#include "SupportFixture.h"
#include "ofxsProcessing.H"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Checks how the Support library's ImageProcessor splits a render window into bands and runs them,
// using a processor that touches no pixels and records its calls. The fixture creates a filter
// instance on the fake host and a small destination image; tests set the host's CPU count or
// forced status, run process() or multiThread(), and then read the records. Those are filled from
// several threads under a mutex but read without it, so a test may look at them only after the run
// has returned.
struct Band {
    unsigned int thread;
    OfxRectI window;
};

/// Records every band it is given, and what happened around them.
class RecordingProcessor : public OFX::ImageProcessor {
public:
    explicit RecordingProcessor(OFX::ImageEffect& effect)
        : OFX::ImageProcessor(effect)
    {
    }

    // process() calls these two around the threaded part, not during it, so events needs no lock.
    void preProcess() override { events.push_back("pre"); }
    void postProcess() override { events.push_back("post"); }
    void multiThreadProcessImages(OfxRectI window) override
    {
        // Held for the whole call: it keeps concurrent push_backs apart and the three vectors in
        // step, so that one index means the same band in each.
        std::lock_guard<std::mutex> lock(mutex);
        bands.push_back({ OFX::MultiThread::getThreadIndex(), window });
        spawned.push_back(OFX::MultiThread::isSpawnedThread());
        threads.push_back(std::this_thread::get_id());
        // Throws after recording, so the failing band is still counted. The sign is tested first
        // because -1, meaning no failure, would become a huge unsigned number.
        if (failOnThread >= 0 && OFX::MultiThread::getThreadIndex() == unsigned(failOnThread)) {
            throw std::runtime_error("band failed");
        }
    }

    std::vector<Band> sortedBands() const
    {
        // Bands are recorded in whatever order the threads get the lock, so a copy is sorted by
        // thread index.
        std::vector<Band> sorted = bands;
        std::sort(sorted.begin(), sorted.end(),
            [](const Band& a, const Band& b) { return a.thread < b.thread; });
        return sorted;
    }

    std::mutex mutex;
    std::vector<Band> bands;
    std::vector<bool> spawned;
    std::vector<std::thread::id> threads;
    std::vector<std::string> events;
    int failOnThread = -1;
};

class Processing : public LoadedProbe {
protected:
    void SetUp() override
    {
        LoadedProbe::SetUp();
        describeFilter();
        fake::Effect& instance = createInstance();
        _effect
            = static_cast<OFX::ImageEffect*>(instance.props.at(kOfxPropInstanceData).pointers[0]);
        // Two RGBA float pixels make a row of 2 · 4 · 4 = 32 bytes, and two rows fill the 16
        // floats of _pixels.
        fake::describeImage(_imageProps, _pixels, { 0, 0, 2, 2 }, 32);
        _dst.reset(new OFX::Image(_imageProps.handle()));
    }
    void TearDown() override
    {
        // The image is dropped first, while the instance and the host are still there.
        _dst.reset();
        EXPECT_EQ(action(kOfxActionDestroyInstance, _instance.handle()), kOfxStatOK);
        LoadedProbe::TearDown();
    }

    OFX::ImageEffect* _effect = nullptr;
    float _pixels[16] = {};
    fake::PropSet _imageProps;
    std::unique_ptr<OFX::Image> _dst;
};

// ---------------------------------------------------------------------------------------------
// Bands

struct SplitCase {
    const char* name;
    int y1, y2;
    unsigned int threads;
    std::vector<int> starts; ///< first row of each band, then the end of the window
};

class RowSplit : public Processing, public testing::WithParamInterface<SplitCase> { };

TEST_P(RowSplit, BandsAreConsecutiveAndCoverTheWindow)
{
    const SplitCase& c = GetParam();
    // process() asks for as many threads as the host has CPUs, so this sets the number of bands.
    _host.numCPUs = c.threads;
    RecordingProcessor processor(*_effect);
    processor.setDstImg(_dst.get());
    // Far wider than the 2 by 2 image, which does not matter here: the window is not cut to the
    // image and the recorder touches no pixel.
    processor.setRenderWindow(OfxRectI { -3, c.y1, 17, c.y2 });
    processor.process();

    const std::vector<Band> bands = processor.sortedBands();
    ASSERT_EQ(bands.size(), c.threads) << "every thread gets a band, empty or not";
    std::vector<int> starts;
    for (unsigned int i = 0; i < bands.size(); ++i) {
        EXPECT_EQ(bands[i].thread, i);
        EXPECT_EQ(bands[i].window.x1, -3);
        EXPECT_EQ(bands[i].window.x2, 17);
        EXPECT_LE(bands[i].window.y1, bands[i].window.y2);
        if (i > 0) {
            EXPECT_EQ(bands[i].window.y1, bands[i - 1].window.y2) << "band " << i;
        }
        starts.push_back(bands[i].window.y1);
    }
    starts.push_back(bands.back().window.y2);
    // The row offset is truncated before y1 is added, so negative rows split like positive ones.
    // For -7 to -4 on five threads, i · 3 / 5 gives 0, 0, 1, 1, 2 and the end 3, so bands 0 and 2
    // are empty.
    EXPECT_EQ(starts, c.starts);
}

// Band i starts at (i·dy)/n: a ceiling-sized split (0, 3, 6, 9 for ten rows on four threads)
// would be a different processor.
const SplitCase kSplitCases[] = {
    { "TenRowsFourThreads", 0, 10, 4, { 0, 2, 5, 7, 10 } },
    { "EvenSplit", 100, 106, 3, { 100, 102, 104, 106 } },
    { "MoreThreadsThanRows", -7, -4, 5, { -7, -7, -6, -6, -5, -4 } },
    { "OneRowManyThreads", 4, 5, 4, { 4, 4, 4, 4, 5 } },
    { "NoRows", 8, 8, 3, { 8, 8, 8, 8 } },
    { "TallFrame", 0, 1080, 15,
        { 0, 72, 144, 216, 288, 360, 432, 504, 576, 648, 720, 792, 864, 936, 1008, 1080 } },
};

INSTANTIATE_TEST_SUITE_P(Windows, RowSplit, testing::ValuesIn(kSplitCases),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// process() guards and sequence

struct GuardCase {
    const char* name;
    bool withDst;
    OfxRectI window;
    bool runs;
};

class ProcessGuard : public Processing, public testing::WithParamInterface<GuardCase> { };

TEST_P(ProcessGuard, RunsOnlyWhenThereIsSomethingToRun)
{
    const GuardCase& c = GetParam();
    _host.numCPUs = 2;
    RecordingProcessor processor(*_effect);
    if (c.withDst) {
        processor.setDstImg(_dst.get());
    }
    processor.setRenderWindow(c.window);
    processor.process();
    if (c.runs) {
        ASSERT_EQ(processor.events, (std::vector<std::string> { "pre", "post" }));
        EXPECT_EQ(processor.bands.size(), 2u);
    } else {
        EXPECT_TRUE(processor.events.empty());
        EXPECT_TRUE(processor.bands.empty());
    }
}

const GuardCase kGuardCases[] = {
    { "Normal", true, { 0, 0, 4, 4 }, true },
    { "NoDestination", false, { 0, 0, 4, 4 }, false },
    { "NoWidth", true, { 3, 0, 3, 4 }, false },
    // Only "no width but some height" is refused; no height at all still runs, on empty bands.
    { "NoWidthNoHeight", true, { 3, 5, 3, 5 }, true },
    { "NoHeight", true, { 0, 5, 4, 5 }, true },
    { "OutsideTheImage", true, { 50, 50, 60, 60 }, true },
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessGuard, testing::ValuesIn(kGuardCases),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Host threads

TEST_F(Processing, ZeroThreadsMeansEveryHostCPUOnSpawnedThreads)
{
    _host.numCPUs = 3;
    EXPECT_EQ(OFX::MultiThread::getNumCPUs(), 3u);
    RecordingProcessor processor(*_effect);
    // No destination is set: that guard belongs to process(), and multiThread() is called directly
    // here.
    processor.setRenderWindow(OfxRectI { 0, 0, 1, 9 });
    processor.multiThread(0);
    EXPECT_EQ(_host.multiThreadCalls, 1);
    ASSERT_EQ(processor.bands.size(), 3u);
    EXPECT_EQ(std::count(processor.spawned.begin(), processor.spawned.end(), true), 3);
    EXPECT_EQ(
        std::count(processor.threads.begin(), processor.threads.end(), std::this_thread::get_id()),
        0);
    EXPECT_FALSE(OFX::MultiThread::isSpawnedThread());
}

TEST_F(Processing, OneThreadRunsOnTheCallerWithoutTheHost)
{
    RecordingProcessor processor(*_effect);
    processor.setRenderWindow(OfxRectI { 0, 0, 1, 9 });
    // The fake host still reports its default of four CPUs; the explicit 1 is what bypasses it.
    processor.multiThread(1);
    EXPECT_EQ(_host.multiThreadCalls, 0);
    ASSERT_EQ(processor.bands.size(), 1u);
    EXPECT_EQ(processor.threads[0], std::this_thread::get_id());
    EXPECT_EQ(processor.bands[0].window.y1, 0);
    EXPECT_EQ(processor.bands[0].window.y2, 9);
}

TEST_F(Processing, HostFailureThrowsItsStatus)
{
    RecordingProcessor processor(*_effect);
    processor.setRenderWindow(OfxRectI { 0, 0, 1, 9 });
    _host.multiThreadStatus = kOfxStatErrExists;
    try {
        // More than one thread is needed here, since a request for one would bypass the host and
        // its forced status.
        processor.multiThread(4);
        ADD_FAILURE() << "no exception";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrExists);
    }
    _host.multiThreadStatus = kOfxStatErrMemory;
    // A memory status has its own translation to bad_alloc and does not arrive as
    // Exception::Suite.
    EXPECT_THROW(processor.multiThread(4), std::bad_alloc);
}

TEST_F(Processing, ABandThatThrowsFailsTheCallerNotTheHost)
{
    RecordingProcessor processor(*_effect);
    processor.setRenderWindow(OfxRectI { 0, 0, 1, 9 });
    processor.failOnThread = 2;
    // The exception starts on a host thread, so it has to be carried back and thrown again on the
    // caller once the bands have finished.
    EXPECT_THROW(processor.multiThread(4), std::runtime_error);
    EXPECT_EQ(processor.bands.size(), 4u) << "the other bands still ran";
}

} // namespace
