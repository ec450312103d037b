// SPDX-License-Identifier: BSD-3-Clause
// gaussianBlur beside cv::GaussianBlur at the same σ, on the same matte, with the same threads.
#include "BenchPlanes.h"
#include "plane/GaussianBlur.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <string>

#if NERIVO_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using namespace nerivo;

void
BM_gaussianBlur(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    const double sigma = static_cast<double>(state.range(1));
    const plane::Plane& matte = bench::matteFrame(width, height);
    plane::Plane p(width, height);
    plane::Plane scratch(width, height);
    for (auto _ : state) {
        // Every run starts from the same matte; blurring a blur would drift the content.
        state.PauseTiming();
        bench::parallelCopy(matte, p);
        state.ResumeTiming();
        plane::gaussianBlur(p.data(), scratch.data(), width, height, sigma);
        benchmark::ClobberMemory();
    }
    bench::setPixelCounters(state, width, height, plane::maxConcurrency());
}
BENCHMARK(BM_gaussianBlur)
    ->ArgsProduct({ { 0, 1 }, { 1, 3, 10, 50 } })
    ->ArgNames({ "size", "sigma" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

#if NERIVO_BENCH_WITH_OPENCV

// Which OpenCV, and which thread pool it runs on, belong next to its numbers.
const bool kOpenCvContext = [] {
    const std::string info = cv::getBuildInformation();
    const std::string key = "Parallel framework:";
    std::string framework = "unknown";
    const std::size_t at = info.find(key);
    if (at != std::string::npos) {
        const std::size_t begin = info.find_first_not_of(' ', at + key.size());
        framework = info.substr(begin, info.find('\n', begin) - begin);
    }
    benchmark::AddCustomContext("opencv", std::string(cv::getVersionString()) + ", " + framework);
    return true;
}();

void
BM_opencvGaussianBlur(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    const double sigma = static_cast<double>(state.range(1));
    const int threads = plane::maxConcurrency();
    cv::setNumThreads(threads);
    // OpenCV writes elsewhere, so its input stays the matte and needs no reset (which would
    // also wake the effect's workers while OpenCV's own pool runs).
    const plane::Plane& matte = bench::matteFrame(width, height);
    const cv::Mat src(height, width, CV_32F, const_cast<float*>(matte.data()));
    cv::Mat dst(height, width, CV_32F);
    // The usual kernel size for a σ: three σ either side.
    const int ksize = 2 * static_cast<int>(std::ceil(3.0 * sigma)) + 1;
    for (auto _ : state) {
        cv::GaussianBlur(src, dst, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    bench::setPixelCounters(state, width, height, threads);
}
BENCHMARK(BM_opencvGaussianBlur)
    ->ArgsProduct({ { 0, 1 }, { 1, 3, 10, 50 } })
    ->ArgNames({ "size", "sigma" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

#endif

} // namespace
