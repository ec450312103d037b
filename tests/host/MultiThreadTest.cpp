// SPDX-License-Identifier: BSD-3-Clause
// The multi-thread suite as plug-ins call it: real threads and real mutexes.
#include "EffectInstance.h"
#include "Handles.h"
#include "HostTestSupport.h"
#include "PluginLibrary.h"
#include "ProbeFaults.h"
#include "Suites.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace hosttest;

const OfxMultiThreadSuiteV1&
suite()
{
    return *nerivo::host::detail::multiThreadSuite();
}

// Every index must be running at the same time for all of them to get past the gate.
struct Rendezvous {
    unsigned expected;
    std::vector<std::atomic<int>> calls;
    std::vector<unsigned> indexSeen, maxSeen;
    std::vector<int> spawnedSeen;
    std::mutex mutex;
    std::condition_variable all;
    unsigned arrived = 0;
    bool timedOut = false;

    explicit Rendezvous(unsigned n)
        : expected(n)
        , calls(n)
        , indexSeen(n)
        , maxSeen(n)
        , spawnedSeen(n)
    {
    }

    static void run(unsigned index, unsigned max, void* arg)
    {
        auto& r = *static_cast<Rendezvous*>(arg);
        ++r.calls[index];
        suite().multiThreadIndex(&r.indexSeen[index]);
        r.maxSeen[index] = max;
        r.spawnedSeen[index] = suite().multiThreadIsSpawnedThread();
        std::unique_lock<std::mutex> lock(r.mutex);
        if (++r.arrived == r.expected)
            r.all.notify_all();
        // A deadline only so that a host without concurrency fails instead of hanging.
        if (!r.all.wait_for(
                lock, std::chrono::seconds(30), [&] { return r.arrived == r.expected; }))
            r.timedOut = true;
    }
};

class MultiThreadCountTest : public testing::TestWithParam<unsigned> { };

TEST_P(MultiThreadCountTest, RunsEveryIndexOnceAndConcurrently)
{
    const unsigned n = GetParam();
    Rendezvous r(n);
    ASSERT_EQ(suite().multiThread(Rendezvous::run, n, &r), kOfxStatOK);
    EXPECT_FALSE(r.timedOut);
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(r.calls[i].load(), 1) << i;
        EXPECT_EQ(r.indexSeen[i], i);
        EXPECT_EQ(r.maxSeen[i], n);
        EXPECT_EQ(r.spawnedSeen[i], 1);
    }
    EXPECT_EQ(suite().multiThreadIsSpawnedThread(), 0);
}

// More threads than cores, too: a plug-in may ask for any number.
INSTANTIATE_TEST_SUITE_P(Counts, MultiThreadCountTest, testing::Values(1u, 3u, 16u, 96u));

TEST(MultiThreadTest, NestedCallFromASpawnedThreadIsRefused)
{
    std::atomic<int> inner { 0 };
    std::atomic<OfxStatus> nested { kOfxStatOK };
    struct Args {
        std::atomic<int>* inner;
        std::atomic<OfxStatus>* nested;
    } args { &inner, &nested };
    ASSERT_EQ(
        suite().multiThread(
            [](unsigned, unsigned, void* arg) {
                auto& a = *static_cast<Args*>(arg);
                a.nested->store(suite().multiThread(
                    [](unsigned, unsigned, void* p) { ++*static_cast<Args*>(p)->inner; }, 2, arg));
            },
            2, &args),
        kOfxStatOK);
    EXPECT_EQ(nested.load(), kOfxStatErrExists);
    EXPECT_EQ(inner.load(), 0);
}

TEST(MultiThreadTest, ThreadCountIsTheInstances)
{
    nerivo::host::PluginLibrary library(kProbeBundle);
    nerivo::host::EffectInstance instance(library.plugin(probe::kProbeId));
    instance.setInt(probe::kFaultParam, static_cast<int>(probe::Fault::ThreadCount));
    EXPECT_EQ(instance.threadCount(), std::max(1u, std::thread::hardware_concurrency()));
    instance.setThreadCount(3);
    Image output({ 0, 0, 2, 2 }, BitDepth::Byte);
    ASSERT_EQ(instance.render(0, { 0, 0, 2, 2 }, { 1, 1 }, &output), kOfxStatOK);
    EXPECT_EQ(instance.messages().back(), "OfxMessageLog: status=3");
}

class MutexTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(suite().mutexCreate(&mutex, 0), kOfxStatOK); }
    void TearDown() override
    {
        if (mutex) {
            EXPECT_EQ(suite().mutexDestroy(mutex), kOfxStatOK);
        }
    }
    OfxMutexHandle mutex = nullptr;
};

TEST_F(MutexTest, ExcludesOtherThreads)
{
    struct Shared {
        OfxMutexHandle mutex;
        long counter;
    } shared { mutex, 0 };
    // An unguarded read-modify-write loses increments under contention; a real mutex none.
    ASSERT_EQ(suite().multiThread(
                  [](unsigned, unsigned, void* arg) {
                      auto& s = *static_cast<Shared*>(arg);
                      for (int i = 0; i < 4000; ++i) {
                          suite().mutexLock(s.mutex);
                          const long v = s.counter;
                          std::this_thread::yield();
                          s.counter = v + 1;
                          suite().mutexUnLock(s.mutex);
                      }
                  },
                  8, &shared),
        kOfxStatOK);
    EXPECT_EQ(shared.counter, 8 * 4000);
}

TEST_F(MutexTest, OwnerMayRelockOthersMayNot)
{
    ASSERT_EQ(suite().mutexLock(mutex), kOfxStatOK);
    ASSERT_EQ(suite().mutexTryLock(mutex), kOfxStatOK) << "recursive for its owner";
    OfxStatus fromOther = kOfxStatOK, unlockFromOther = kOfxStatOK;
    std::thread other([&] {
        fromOther = suite().mutexTryLock(mutex);
        unlockFromOther = suite().mutexUnLock(mutex);
    });
    other.join();
    EXPECT_EQ(fromOther, kOfxStatFailed);
    EXPECT_EQ(unlockFromOther, kOfxStatErrValue);
    EXPECT_EQ(suite().mutexUnLock(mutex), kOfxStatOK);
    EXPECT_EQ(suite().mutexUnLock(mutex), kOfxStatOK);
    std::thread after([&] {
        fromOther = suite().mutexTryLock(mutex);
        suite().mutexUnLock(mutex);
    });
    after.join();
    EXPECT_EQ(fromOther, kOfxStatOK);
}

TEST_F(MutexTest, DestroyedMutexIsABadHandle)
{
    ASSERT_EQ(suite().mutexDestroy(mutex), kOfxStatOK);
    EXPECT_EQ(suite().mutexLock(mutex), kOfxStatErrBadHandle);
    EXPECT_EQ(suite().mutexDestroy(mutex), kOfxStatErrBadHandle);
    mutex = nullptr;
}

} // namespace
