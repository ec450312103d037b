// SPDX-License-Identifier: BSD-3-Clause
// The blur chain of the complete render alone (smoothing, choke and feather with their remaps as
// one banded wavefront) at the render's plane size, over the alpha of each benchmark frame: the
// clean key takes the chain's shortcuts, grain, hair and noise its general kernels, as real
// plates do. One benchmark per process, as for the renders.

#include "KeyedFrame.h"
#include "plane/GaussianBlur.h"
#include "plane/Plane.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>

using namespace nerivo;

namespace {

// As in HostStateBench.cpp: the render's σ at 4K and its working plane, the frame grown by the
// render's margin.
constexpr double kScale = bench::kFrameHeight / 1080.0;
constexpr double kSmoothSigma = 0.5 * 2 * kScale;
constexpr double kChokeSigma = 3 * kScale / 1.5;
constexpr double kChokeShift = 3 * kScale;
constexpr double kFeatherSigma = 0.5 * 5 * kScale;
constexpr int kMargin = 79;
constexpr int kPlaneWidth = bench::kFrameWidth + 2 * kMargin;
constexpr int kPlaneHeight = bench::kFrameHeight + 2 * kMargin;

void
BM_chain(benchmark::State& state, bench::FrameKind kind, const std::string& name)
{
    static std::string first;
    if (first.empty()) {
        first = name;
    }
    if (first != name) {
        state.SkipWithError("an earlier benchmark warmed this process's heap: run one per process");
        return;
    }
    const auto frame = bench::keyedFrame(kind);
    plane::Plane alpha(kPlaneWidth, kPlaneHeight);
    for (int y = 0; y < kPlaneHeight; ++y) {
        const int sy = std::clamp(y - kMargin, 0, bench::kFrameHeight - 1);
        for (int x = 0; x < kPlaneWidth; ++x) {
            alpha.at(x, y)
                = frame->pixel<float>(std::clamp(x - kMargin, 0, bench::kFrameWidth - 1), sy)[3];
        }
    }
    plane::Plane work(kPlaneWidth, kPlaneHeight);
    plane::PlaneCache cache;
    const plane::RemapCoefficients smoothRemap = plane::remapCoefficients(kSmoothSigma, 0.0);
    const plane::RemapCoefficients chokeRemap = plane::remapCoefficients(kChokeSigma, kChokeShift);
    const plane::BlurStep steps[] = { { kSmoothSigma, &smoothRemap }, { kChokeSigma, &chokeRemap },
        { kFeatherSigma, nullptr } };
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), alpha.data(), work.size() * sizeof(float));
        state.ResumeTiming();
        plane::gaussianBlurChainBanded(work.data(), kPlaneWidth, kPlaneHeight, steps, 3, &cache);
        benchmark::DoNotOptimize(work.data());
    }
}

const bool kRegistered = [] {
    for (bench::FrameKind kind : { bench::FrameKind::Clean, bench::FrameKind::Grain,
             bench::FrameKind::Hair, bench::FrameKind::Noise }) {
        const std::string name = std::string("BM_chain/") + bench::kFrameKindNames[int(kind)];
        benchmark::RegisterBenchmark(name.c_str(), BM_chain, kind, name)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
