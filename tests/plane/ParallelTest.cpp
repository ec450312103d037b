// SPDX-License-Identifier: BSD-3-Clause
// How the parallel loops share the cores between renders under way at once.
#include "plane/Parallel.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A host that renders tiles on every core at once has no core to spare for any render's loops:
// each chunk must run on the render's own thread, in order, with slot 0, whichever runtime runs
// the loops. The chunks take long enough for any idle worker to take some of them.
TEST(ParallelLoops, StayOnTheRenderThreadWhileRendersFillTheCores)
{
    std::vector<std::unique_ptr<nerivo::plane::RenderScope>> renders;
    const int threads = nerivo::plane::maxConcurrency();
    for (int i = 0; i < threads; ++i) {
        renders.push_back(std::make_unique<nerivo::plane::RenderScope>());
    }
    const std::thread::id self = std::this_thread::get_id();
    constexpr int kChunks = 64;
    std::vector<int> order;
    std::atomic<int> elsewhere { 0 };
    nerivo::plane::parallelForSlots(kChunks, 1, [&](std::int64_t begin, std::int64_t, int slot) {
        if (std::this_thread::get_id() != self || slot != 0) {
            ++elsewhere;
            return;
        }
        order.push_back(int(begin));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
    EXPECT_EQ(elsewhere.load(), 0);
    ASSERT_EQ(order.size(), std::size_t(kChunks));
    for (int k = 0; k < kChunks; ++k) {
        EXPECT_EQ(order[std::size_t(k)], k);
    }
}

} // namespace
