// SPDX-License-Identifier: BSD-3-Clause
// Whole renders of a 3840×2160 float RGBA frame through the built bundle and the project's host,
// beside the memory traffic they cannot beat (a multi-threaded copy of the same frame); tiled
// renders from many host threads at once beside the same tiles one after another, with the CPU they
// cost and the CPU the process uses once they are done. `--bundle=DIR` measures another build of
// the bundle with the same executable. The same chain written with OpenCV, and the renders in a
// host process's state, are in HostStateBench.

#include "EffectInstance.h"
#include "Image.h"
#include "KeyedFrame.h"
#include "PluginLibrary.h"
#include "ProcessCpu.h"
#include "plane/Parallel.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

std::string gBundleDir = NERIVO_BUNDLE_DIR;

host::PluginLibrary&
library()
{
    static host::PluginLibrary lib(gBundleDir);
    return lib;
}

using nerivo::test::processCpuSeconds;

/// Milliseconds of CPU the whole process uses over 100 ms of sleep on this thread.
double
idleCpuMilliseconds()
{
    return nerivo::test::cpuSecondsWhileIdle(std::chrono::milliseconds(100)) * 1e3;
}

// Reads the source frame and writes an output frame of the same size: the floor of any render.
void
BM_copyFrame(benchmark::State& state)
{
    auto src = sourceFrame();
    host::Image dst(kFrame, host::BitDepth::Float);
    const size_t rowBytes = size_t(kWidth) * 4 * sizeof(float);
    for (auto _ : state) {
        plane::parallelFor(kHeight, 4, [&](std::int64_t begin, std::int64_t end) {
            for (int y = int(begin); y < int(end); ++y) {
                std::memcpy(dst.pixel<float>(0, y), src->pixel<float>(0, y), rowBytes);
            }
        });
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

std::unique_ptr<host::EffectInstance>
completeInstance()
{
    auto instance = std::make_unique<host::EffectInstance>(library().plugin(0));
    instance->connectClip("Source", sourceFrame());
    instance->setDouble("smooth2", 2);
    instance->setDouble("choke", 3);
    instance->setDouble("feather", 5);
    instance->setBool("cleanEnable", true);
    return instance;
}

std::vector<OfxRectI>
tilesOf(int tile)
{
    std::vector<OfxRectI> tiles;
    for (int y = 0; y < kHeight; y += tile) {
        for (int x = 0; x < kWidth; x += tile) {
            tiles.push_back({ x, y, std::min(x + tile, kWidth), std::min(y + tile, kHeight) });
        }
    }
    return tiles;
}

// Frames rendered in tiles by a tiling host with `threads` render threads: every thread renders
// one frame of its own (its own instance and output, the shared source) tile by tile, all at the
// same time (concurrent = 1), or the same frames' tiles are rendered one after another on one
// thread (concurrent = 0). Times are per frame; cpu_per_frame is the process's CPU seconds per
// frame, and idle_cpu_ms the CPU milliseconds it uses over 100 ms after the last render.
void
BM_renderTiles(benchmark::State& state)
{
    const int tile = int(state.range(0));
    const int frames = int(state.range(1));
    const bool concurrent = state.range(2) != 0;
    const std::vector<OfxRectI> tiles = tilesOf(tile);
    std::vector<std::unique_ptr<host::EffectInstance>> instances;
    std::vector<host::Image> outputs;
    for (int f = 0; f < frames; ++f) {
        instances.push_back(completeInstance());
        outputs.emplace_back(kFrame, host::BitDepth::Float);
    }
    std::atomic<bool> failed { false };
    auto renderFrame = [&](int f) {
        for (const OfxRectI& t : tiles) {
            host::Image view = outputs[f].view(t);
            if (instances[f]->render(0, t, { 1, 1 }, &view) != kOfxStatOK) {
                failed = true;
                return;
            }
        }
    };
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuSeconds();
        if (concurrent) {
            std::vector<std::thread> threads;
            for (int f = 0; f < frames; ++f) {
                threads.emplace_back(renderFrame, f);
            }
            for (auto& t : threads) {
                t.join();
            }
        } else {
            for (int f = 0; f < frames; ++f) {
                renderFrame(f);
            }
        }
        cpu += processCpuSeconds() - before;
        if (failed) {
            state.SkipWithError("render failed");
            return;
        }
    }
    const double renders = double(state.iterations()) * frames;
    state.counters["frames"] = frames;
    state.counters["cpu_per_frame"] = cpu / renders;
    state.counters["per_frame"]
        = benchmark::Counter(renders, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["idle_cpu_ms"] = idleCpuMilliseconds();
    state.SetLabel(std::to_string(tile) + "x" + std::to_string(tile) + " tiles, "
        + std::to_string(frames) + (concurrent ? " host threads at once" : " frames in turn"));
}
BENCHMARK(BM_renderTiles)
    ->ArgsProduct({ { 512, 128 }, { 1, 4, 15 }, { 0, 1 } })
    ->ArgNames({ "tile", "frames", "concurrent" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The complete whole-frame render, then the CPU the process uses over 100 ms of idleness.
void
BM_idleAfterRender(benchmark::State& state)
{
    auto instance = completeInstance();
    host::Image out(kFrame, host::BitDepth::Float);
    double idle = 0;
    for (auto _ : state) {
        if (instance->render(0, kFrame, { 1, 1 }, &out) != kOfxStatOK) {
            state.SkipWithError("render failed");
            return;
        }
        state.PauseTiming();
        idle += idleCpuMilliseconds();
        state.ResumeTiming();
    }
    state.counters["idle_cpu_ms"] = idle / double(state.iterations());
}
BENCHMARK(BM_idleAfterRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK(BM_copyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderPassThrough)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderRefine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderComplete)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderCompleteTiled)->Unit(benchmark::kMillisecond)->UseRealTime();

int
main(int argc, char** argv)
{
    std::vector<char*> rest;
    const std::string flag = "--bundle=";
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]).rfind(flag, 0) == 0) {
            gBundleDir = argv[i] + flag.size();
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::AddCustomContext("bundle", gBundleDir);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
