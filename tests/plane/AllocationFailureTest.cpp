// SPDX-License-Identifier: BSD-3-Clause
// Running out of memory must reach the caller as std::bad_alloc: thrown on a worker thread it
// would end the whole host process instead. This file replaces the global allocation
// functions of the test program so that allocations can be made to fail on demand.
#include "ReplacedAllocation.h"
#include "fixtures/PlaneFixtures.h"
#include "plane/DistanceTransform.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <thread>
#include <vector>

namespace {

// Allocations counted since the last arming, and the one that is to fail (0: none). Atomic,
// since the workers read them whenever they allocate.
std::atomic<long> g_allocations { 0 };
std::atomic<long> g_failAt { 0 };
// Only the armed thread's allocations count and fail: the thread runtime's workers allocate for
// their own bookkeeping when they first join a loop, which is not what is tested, and the runtime
// does not survive a failure there. The passes obtain all their memory on the calling thread.
thread_local bool t_armed = false;

/// Makes the n-th allocation of the program from now on throw, while it lives.
class NthAllocationFails {
public:
    explicit NthAllocationFails(long n)
    {
        // The runtime sets itself up for a thread on its first loop there, and each worker on
        // the first chunk it takes; let every one do so first, with chunks long enough for all
        // of them to join in.
        nerivo::plane::parallelFor(
            4 * nerivo::plane::taskSlots(), 1, [](std::int64_t, std::int64_t) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            });
        g_allocations = 0;
        g_failAt = n;
        t_armed = true;
    }
    ~NthAllocationFails()
    {
        g_failAt = 0;
        t_armed = false;
    }
    long allocations() const { return g_allocations.load(); }
    NthAllocationFails(const NthAllocationFails&) = delete;
    NthAllocationFails& operator=(const NthAllocationFails&) = delete;
};

/// Runs `call` once with nothing armed: the thread runtime sets up its own state for the calling
/// thread (task pools sized for the loop) on first use, which is not what is tested.
void
warmUp(const std::function<void()>& call)
{
    call();
}

/// Runs `call` with its first, second, … allocation failing until a run no longer reaches the
/// failing one; `afterFailure` checks the state each failed run left. Returns how many
/// allocations a complete run made. An allocation that failed on a worker would end the test
/// program here, which is the fault this looks for.
long
failEachAllocationInTurn(
    const std::function<void()>& call, const std::function<void()>& afterFailure)
{
    for (long n = 1;; ++n) {
        bool threw = false;
        long made = 0;
        {
            NthAllocationFails fail(n);
            try {
                call();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            made = fail.allocations();
        }
        if (!threw) {
            return made;
        }
        afterFailure();
    }
}

} // namespace

void
nerivo::test::beforeAllocation(std::size_t)
{
    if (t_armed && g_failAt.load() != 0 && ++g_allocations == g_failAt.load()) {
        throw std::bad_alloc();
    }
}

namespace {

using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
namespace plane = nerivo::plane;

TEST(AllocationFailure, DistanceTransformThrowsAndLeavesThePlaneUntouched)
{
    // Wide and tall enough for both passes to run on a team of threads.
    const int width = 200, height = 150;
    Plane seeds(static_cast<std::size_t>(width) * height, 1e10f);
    seeds[width * 70 + 90] = 0.0f;
    forEachKernel([&] {
        Plane p = seeds;
        warmUp([&] { plane::distanceTransform(p.data(), width, height); });
        p = seeds;
        const long made
            = failEachAllocationInTurn([&] { plane::distanceTransform(p.data(), width, height); },
                [&] { EXPECT_EQ(p, seeds) << "plane changed before the failure was reported"; });
        EXPECT_GT(made, 0);
        EXPECT_EQ(p[width * 70 + 90], 0.0f);
        EXPECT_EQ(p[width * 70 + 93], 3.0f);
    });
}

TEST(AllocationFailure, OneDimensionalTransformThrowsBeforeWriting)
{
    const std::vector<float> f(40, 1.0f);
    std::vector<float> d(40, -1.0f);
    failEachAllocationInTurn([&] { plane::distanceTransform1D(f.data(), d.data(), 40); },
        [&] { EXPECT_EQ(d, std::vector<float>(40, -1.0f)); });
    EXPECT_EQ(d, std::vector<float>(40, 1.0f));
}

TEST(AllocationFailure, BlurAndRemapNeedNoMemory)
{
    const int width = 300, height = 120;
    Plane p(static_cast<std::size_t>(width) * height, 0.25f);
    Plane scratch(p.size());
    forEachKernel([&] {
        warmUp([&] { plane::gaussianBlur(p.data(), scratch.data(), width, height, 7.0); });
        const long made = failEachAllocationInTurn(
            [&] {
                plane::gaussianBlur(p.data(), scratch.data(), width, height, 7.0);
                plane::remapEdge(p.data(), width, height, 7.0, 2.0);
            },
            [] { ADD_FAILURE() << "a blur or remap allocated"; });
        EXPECT_EQ(made, 0);
    });
}

} // namespace
