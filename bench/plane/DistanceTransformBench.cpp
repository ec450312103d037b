// SPDX-License-Identifier: BSD-3-Clause
// distanceTransform beside cv::distanceTransform (exact L2) on the same seeds, on one thread and
// on all of them.
#include "BenchPlanes.h"
#include "plane/DistanceTransform.h"
#include "plane/SimdLevel.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <thread>
#include <vector>

#if NERIVO_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace nerivo;

/// Thread count of argument `index`: 0 means all of them.
int
threadsOf(const benchmark::State& state, int index)
{
    const int wanted = static_cast<int>(state.range(index));
    return wanted > 0 ? wanted : static_cast<int>(std::thread::hardware_concurrency());
}

void
BM_distanceTransform(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    const int threads = threadsOf(state, 1);
    plane::SimdLevel level;
    if (!bench::useLevel(state, 2, level)) {
        return;
    }
    const plane::Plane seeds = bench::seedsFrom(bench::matteFrame(width, height));
    plane::Plane p(width, height);
    const plane::ConcurrencyLimit limit(threads);
    for (auto _ : state) {
        state.PauseTiming();
        bench::parallelCopy(seeds, p);
        state.ResumeTiming();
        plane::distanceTransform(p.data(), width, height);
        benchmark::ClobberMemory();
    }
    plane::limitSimdLevel(plane::SimdLevel::Avx2);
    bench::setPixelCounters(state, width, height, threads);
    state.SetLabel(
        std::string(plane::simdLevelName(level)) + ", " + std::to_string(threads) + " thread(s)");
}
BENCHMARK(BM_distanceTransform)
    // The best kernel on one thread and on all; the other kernels on all threads for comparison
    // (scalar is also the one-column-at-a-time form).
    ->ArgsProduct({ { 0, 1 }, { 1, 0 }, { 3 } })
    ->Args({ 0, 0, 0 })
    ->Args({ 0, 0, 1 })
    ->Args({ 0, 0, 2 })
    ->ArgNames({ "size", "threads", "level" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

#if NERIVO_BENCH_WITH_OPENCV

void
BM_opencvDistanceTransform(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    const int threads = threadsOf(state, 1);
    cv::setNumThreads(threads);
    // The same seeds as zero pixels of an 8-bit image, the input OpenCV measures from.
    const plane::Plane& matte = bench::matteFrame(width, height);
    cv::Mat src(height, width, CV_8U);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            src.at<std::uint8_t>(y, x) = matte.at(x, y) >= 0.5f ? 0 : 255;
        }
    }
    cv::Mat dst(height, width, CV_32F);
    for (auto _ : state) {
        cv::distanceTransform(src, dst, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
        benchmark::ClobberMemory();
    }
    bench::setPixelCounters(state, width, height, threads);
}
BENCHMARK(BM_opencvDistanceTransform)
    ->ArgsProduct({ { 0, 1 }, { 1, 0 } })
    ->ArgNames({ "size", "threads" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

#endif

} // namespace
