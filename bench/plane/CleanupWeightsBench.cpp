// SPDX-License-Identifier: BSD-3-Clause
// The cleanup's weights on a band of rows at each kernel level: rows from the two distance planes
// and words of marked pixels, as dense as a noisy key makes them or one pixel in eight. One
// thread on rows that stay in the caches, as the render weighs rows its producer has just made.
#include "BenchPlanes.h"
#include "CleanupKernels.h"
#include "plane/SimdLevel.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace nerivo;
using cleanup_kernels::SourceRow;

constexpr int kWidth = 3840;
constexpr int kRows = 32;
constexpr int kWords = kWidth / 64;

// Premultiplied float pixels and alphas anywhere in 0 … 1, with depths and distances across the
// weights' borders, so that nearly every pixel goes through the whole arithmetic.
struct Band {
    cleanup_kernels::Weights weights { 3.0f, 5.0f, 0.3f, float(1.0 / 0.15), 0.8f,
        { 0.1f, 0.8f, 0.2f }, 5.5f, 7.5f, 1.0f, true };
    std::vector<float> source;
    std::vector<float> alpha, inside, outside;
    std::vector<std::uint64_t> insideBits, outsideBits;
    float depth[64];
    float distance[64];

    explicit Band(int marksPerEight)
        : source(std::size_t(kWidth) * 4 * (kRows + 2))
        , alpha(std::size_t(kWidth) * kRows)
        , inside(alpha.size())
        , outside(alpha.size())
        , insideBits(std::size_t(kWords) * kRows)
        , outsideBits(insideBits.size())
    {
        std::mt19937 engine(3);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (float& v : source) {
            v = unit(engine);
        }
        for (std::size_t k = 0; k < alpha.size(); ++k) {
            alpha[k] = unit(engine);
            inside[k] = 4.0f * unit(engine);
            outside[k] = 6.0f * unit(engine);
        }
        std::uniform_int_distribution<int> eighth(0, 7);
        for (std::size_t w = 0; w < insideBits.size(); ++w) {
            for (int bit = 0; bit < 64; ++bit) {
                if (eighth(engine) < marksPerEight) {
                    (unit(engine) < 0.5f ? insideBits : outsideBits)[w] |= std::uint64_t(1) << bit;
                }
            }
        }
        for (int k = 0; k < 64; ++k) {
            depth[k] = 4.0f * unit(engine);
            distance[k] = 6.0f * unit(engine);
        }
    }

    SourceRow<float> row(int j) const
    {
        const float* here = source.data() + std::size_t(j) * kWidth * 4;
        return { here, here + 2 * kWidth * 4, 0, kWidth };
    }
};

// mode 0: rows from the planes; 1: every pixel marked; 2: one pixel in eight marked.
void
BM_cleanupWeights(benchmark::State& state)
{
    const int mode = int(state.range(0));
    plane::SimdLevel level;
    if (!bench::useLevel(state, 1, level)) {
        return;
    }
    const Band band(mode == 2 ? 1 : 8);
    std::vector<float> alpha = band.alpha;
    for (auto _ : state) {
        state.PauseTiming();
        alpha = band.alpha;
        state.ResumeTiming();
        for (int j = 0; j < kRows; ++j) {
            float* row = alpha.data() + std::size_t(j) * kWidth;
            if (mode == 0) {
                const std::size_t at = std::size_t(j) * kWidth;
                cleanup_kernels::weighRowFromPlanes(band.weights, band.row(j), row,
                    band.inside.data() + at, band.outside.data() + at, kWidth);
                continue;
            }
            for (int w = 0; w < kWords; ++w) {
                const std::size_t at = std::size_t(j) * kWords + std::size_t(w);
                cleanup_kernels::weighMarkedPixels(band.weights, band.row(j), row, 64 * w, kWidth,
                    band.insideBits[at], band.depth, band.outsideBits[at], band.distance);
            }
        }
        benchmark::ClobberMemory();
    }
    plane::limitSimdLevel(plane::SimdLevel::Avx2);
    state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kRows);
    state.SetLabel(std::string(mode == 0 ? "planes" : (mode == 1 ? "all marked" : "1 in 8 marked"))
        + ", " + plane::simdLevelName(level) + ", 1 thread");
}
BENCHMARK(BM_cleanupWeights)
    ->ArgsProduct({ { 0, 1, 2 }, { 0, 1, 2 } })
    ->ArgNames({ "rows", "level" })
    ->Unit(benchmark::kMicrosecond);

} // namespace
