// SPDX-License-Identifier: BSD-3-Clause
#include "plane/PlaneCache.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using nerivo::plane::PlaneCache;

namespace {

bool
aligned(const float* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// A render leases its planes, gives them back, and the next render of the same size gets the same
// storage; a smaller request takes the smallest idle buffer that fits.
TEST(PlaneCache, LaterLeasesReuseTheStorageOfEndedOnes)
{
    PlaneCache cache;
    float* big = nullptr;
    float* small = nullptr;
    {
        PlaneCache::Buffer a = cache.acquire(1000);
        PlaneCache::Buffer b = cache.acquire(100);
        ASSERT_EQ(a.size(), 1000u);
        EXPECT_TRUE(aligned(a.data()) && aligned(b.data()));
        big = a.data();
        small = b.data();
        a.data()[999] = 1.0f;
        EXPECT_EQ(cache.idleBytes(), 0u);
    }
    EXPECT_EQ(cache.idleBytes(), 1100 * sizeof(float));
    PlaneCache::Buffer c = cache.acquire(50);
    EXPECT_EQ(c.data(), small);
    EXPECT_EQ(c.size(), 50u);
    PlaneCache::Buffer d = cache.acquire(1000);
    EXPECT_EQ(d.data(), big);
    PlaneCache::Buffer e = cache.acquire(1000);
    EXPECT_NE(e.data(), big) << "a buffer under lease is never handed out twice";
    EXPECT_EQ(cache.idleBytes(), 0u);
}

// Idle storage stays within the bound, keeping the largest buffers; without a cache a lease owns
// its storage alone.
TEST(PlaneCache, IdleStorageStaysWithinItsBound)
{
    PlaneCache cache(4000 * sizeof(float));
    {
        PlaneCache::Buffer a = cache.acquire(3000);
        PlaneCache::Buffer b = cache.acquire(1500);
        PlaneCache::Buffer c = cache.acquire(5000);
    }
    EXPECT_EQ(cache.idleBytes(), 3000 * sizeof(float));
    cache.clear();
    EXPECT_EQ(cache.idleBytes(), 0u);

    PlaneCache::Buffer own = PlaneCache::acquire(nullptr, 10);
    EXPECT_EQ(own.size(), 10u);
    EXPECT_TRUE(aligned(own.data()));
    PlaneCache::Buffer moved = static_cast<PlaneCache::Buffer&&>(own);
    EXPECT_TRUE(own.empty());
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_TRUE(PlaneCache::acquire(&cache, 0).empty());
}

// A plane of a 4K render starts on a 2 MiB boundary, where the kernel can back it with huge
// pages, through every way a buffer is made and freed: leased and reused, evicted by the bound,
// cleared, and owned alone. (Freeing with another alignment than the allocation's is what the
// address sanitizer's run of this test would report.)
TEST(PlaneCache, PlaneSizedBuffersStartOnHugePageBoundaries)
{
    constexpr std::size_t kPlane = std::size_t(3998) * 2318;
    auto onHugeBoundary
        = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p) % (2u << 20) == 0; };
    PlaneCache cache(kPlane * sizeof(float));
    float* first = nullptr;
    {
        PlaneCache::Buffer a = cache.acquire(kPlane);
        PlaneCache::Buffer b = cache.acquire(kPlane);
        ASSERT_TRUE(onHugeBoundary(a.data()) && onHugeBoundary(b.data()));
        std::fill(a.data(), a.data() + kPlane, 1.0f);
        first = a.data();
    }
    EXPECT_EQ(cache.idleBytes(), kPlane * sizeof(float)) << "one of the two was evicted";
    PlaneCache::Buffer again = cache.acquire(kPlane / 2);
    EXPECT_TRUE(again.data() == first || onHugeBoundary(again.data()));
    again.reset();
    cache.clear();
    PlaneCache::Buffer own = PlaneCache::acquire(nullptr, kPlane);
    EXPECT_TRUE(onHugeBoundary(own.data()));
    own.data()[kPlane - 1] = 0.5f;
}

// Renders on several host threads lease from one cache at once: no two live leases share storage.
TEST(PlaneCache, ConcurrentLeasesNeverShareStorage)
{
    PlaneCache cache;
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<int> faults(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                PlaneCache::Buffer b = cache.acquire(256 + 64 * (r % 3));
                for (std::size_t i = 0; i < b.size(); ++i) {
                    b.data()[i] = float(t);
                }
                std::this_thread::yield();
                for (std::size_t i = 0; i < b.size(); ++i) {
                    faults[t] += b.data()[i] != float(t);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    }
}

} // namespace
