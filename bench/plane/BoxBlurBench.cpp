// SPDX-License-Identifier: BSD-3-Clause
// One box pass each way beside a plain multi-threaded copy of the plane, the memory traffic a
// pass that reads one plane and writes another cannot beat; each kernel level for comparison.
#include "BenchPlanes.h"
#include "plane/GaussianBlur.h"
#include "plane/SimdLevel.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace nerivo;

// The run label in BM_boxPass spells this radius out as text, so change the two together.
constexpr int kRadius = 5;

// Initialised before main runs, so the kernel name is registered by the time the report's context
// is printed; the bool exists only to make the lambda run.
const bool kKernelContext = [] {
    benchmark::AddCustomContext("plane_kernels", plane::simdLevelName(plane::detectedSimdLevel()));
    return true;
}();

template <bool horizontal>
void
BM_boxPass(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    plane::SimdLevel level;
    // On an unsupported level useLevel has already marked the run as skipped, so returning before
    // the loop is enough.
    if (!bench::useLevel(state, 1, level)) {
        return;
    }
    const plane::Plane& src = bench::matteFrame(width, height);
    plane::Plane dst(width, height);
    for (auto _ : state) {
        if (horizontal) {
            plane::boxBlurHorizontal(src.data(), dst.data(), width, height, kRadius);
        } else {
            plane::boxBlurVertical(src.data(), dst.data(), width, height, kRadius);
        }
        benchmark::ClobberMemory();
    }
    // The limit set by useLevel outlasts this run; raising it again keeps a scalar run from
    // holding back the benchmarks after it.
    plane::limitSimdLevel(plane::SimdLevel::Avx2);
    bench::setPixelCounters(state, width, height, plane::maxConcurrency());
    // Replaces the label setPixelCounters just set, while its item count stays.
    state.SetLabel(std::string(plane::simdLevelName(static_cast<plane::SimdLevel>(state.range(1))))
        + ", radius 5, " + std::to_string(plane::maxConcurrency()) + " thread(s)");
}

void
BM_boxBlurHorizontal(benchmark::State& state)
{
    BM_boxPass<true>(state);
}
void
BM_boxBlurVertical(benchmark::State& state)
{
    BM_boxPass<false>(state);
}
// Six runs: size 1 with level 2, for example, is 3001×1687 on AVX2. Real time counts because the
// calling thread's CPU time would miss work done on other threads.
BENCHMARK(BM_boxBlurHorizontal)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->ArgNames({ "size", "level" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);
BENCHMARK(BM_boxBlurVertical)
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
    ->ArgNames({ "size", "level" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

void
BM_planeCopy(benchmark::State& state)
{
    const auto [width, height] = bench::frameSize(state);
    const plane::Plane& src = bench::matteFrame(width, height);
    plane::Plane dst(width, height);
    for (auto _ : state) {
        bench::parallelCopy(src, dst);
        benchmark::ClobberMemory();
    }
    bench::setPixelCounters(state, width, height, plane::maxConcurrency());
}
// No level argument here: the copy is memcpy per row, which the kernel limit does not touch.
BENCHMARK(BM_planeCopy)
    ->ArgsProduct({ { 0, 1 } })
    ->ArgNames({ "size" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::fastest);

} // namespace
