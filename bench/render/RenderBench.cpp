// SPDX-License-Identifier: BSD-3-Clause
// Whole renders of a 3840×2160 float RGBA frame through the built bundle and the project's host,
// beside the memory traffic they cannot beat (a multi-threaded copy of the same frame). The same
// chain written with OpenCV, and the renders in a host process's state, are in HostStateBench.

#include "EffectInstance.h"
#include "Image.h"
#include "KeyedFrame.h"
#include "PluginLibrary.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <omp.h>

using namespace nerivo;

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr OfxRectI kFrame { 0, 0, kWidth, kHeight };

std::shared_ptr<host::Image>
sourceFrame()
{
    return bench::keyedFrame();
}

host::PluginLibrary&
library()
{
    static host::PluginLibrary lib(NERIVO_BUNDLE_DIR);
    return lib;
}

// Reads the source frame and writes an output frame of the same size: the floor of any render.
void
BM_copyFrame(benchmark::State& state)
{
    auto src = sourceFrame();
    host::Image dst(kFrame, host::BitDepth::Float);
    const size_t rowBytes = size_t(kWidth) * 4 * sizeof(float);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(dst.pixel<float>(0, y), src->pixel<float>(0, y), rowBytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rowBytes) * kHeight * 2);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

struct Settings {
    double smooth, choke, feather;
    bool clean;
};

void
renderWith(benchmark::State& state, const Settings& s)
{
    host::EffectInstance instance(library().plugin(0));
    instance.connectClip("Source", sourceFrame());
    instance.setDouble("smooth2", s.smooth);
    instance.setDouble("choke", s.choke);
    instance.setDouble("feather", s.feather);
    instance.setBool("cleanEnable", s.clean);
    host::Image out(kFrame, host::BitDepth::Float);
    for (auto _ : state) {
        if (instance.render(0, kFrame, { 1, 1 }, &out) != kOfxStatOK) {
            state.SkipWithError("render failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// The complete chain again, the way a tiling host asks for it: 512×512 tiles, each into its own
// tile-sized output image, each fetching only its region of interest.
void
BM_renderCompleteTiled(benchmark::State& state)
{
    host::EffectInstance instance(library().plugin(0));
    instance.connectClip("Source", sourceFrame());
    instance.setDouble("smooth2", 2);
    instance.setDouble("choke", 3);
    instance.setDouble("feather", 5);
    instance.setBool("cleanEnable", true);
    host::Image out(kFrame, host::BitDepth::Float);
    constexpr int kTile = 512;
    for (auto _ : state) {
        for (int y = 0; y < kHeight; y += kTile) {
            for (int x = 0; x < kWidth; x += kTile) {
                const OfxRectI tile { x, y, std::min(x + kTile, kWidth),
                    std::min(y + kTile, kHeight) };
                host::Image view = out.view(tile);
                if (instance.render(0, tile, { 1, 1 }, &view) != kOfxStatOK) {
                    state.SkipWithError("render failed");
                    return;
                }
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

void
BM_renderPassThrough(benchmark::State& state)
{
    renderWith(state, { 0, 0, 0, false });
}

void
BM_renderRefine(benchmark::State& state)
{
    renderWith(state, { 2, 3, 5, false });
}

void
BM_renderComplete(benchmark::State& state)
{
    renderWith(state, { 2, 3, 5, true });
}

} // namespace

BENCHMARK(BM_copyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderPassThrough)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderRefine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderComplete)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderCompleteTiled)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
