// SPDX-License-Identifier: BSD-3-Clause
// Whole renders of 3840×2160 RGBA frames (a clean key, grain, hair and noise; float, and 16 bits
// for one) through the built bundle and the project's host, each as a ratio to a copy of the
// frame at its depth measured in the same process just before it, in the
// state a host's process is in: one render benchmark per process (a heap that an earlier
// benchmark left full of paged-in free memory makes planes look free), the whole frame from one
// host thread and the frame in 512×512 tiles from one host thread per core, each with an
// instance of its own. Beside them the stages of the chain at the render's plane size, and the
// same chain written with OpenCV at the same sizes.

#include "EffectInstance.h"
#include "Image.h"
#include "KeyedFrame.h"
#include "LoadKernels.h"
#include "OutputKernels.h"
#include "PluginLibrary.h"
#include "plane/DistanceTransform.h"
#include "plane/EdgeDistance.h"
#include "plane/GaussianBlur.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#if NERIVO_BENCH_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace nerivo;
using bench::kFrameBounds;
using bench::kFrameHeight;
using bench::kFrameWidth;

namespace {

using Clock = std::chrono::steady_clock;

// The chain as the render runs it at 4K: distances are set for 1080 lines, so at 2160 they
// double. Smooth 2, choke 3, feather 5 give σ 2 (smooth), 4 with a shift of 6 (choke) and 5
// (feather); protection 10 and range 20 give 20 and 40.
constexpr double kScale = kFrameHeight / 1080.0;
constexpr double kSmoothSigma = 0.5 * 2 * kScale;
constexpr double kChokeSigma = 3 * kScale / 1.5;
constexpr double kChokeShift = 3 * kScale;
constexpr double kFeatherSigma = 0.5 * 5 * kScale;
constexpr double kProtect = 10 * kScale;
constexpr double kRange = 20 * kScale;
// The working plane: the frame grown by the render's margin, 3·(σ sum) + reach + 2, rounded up,
// and 4 more.
constexpr int kMargin = 79;
constexpr int kPlaneWidth = kFrameWidth + 2 * kMargin;
constexpr int kPlaneHeight = kFrameHeight + 2 * kMargin;

unsigned
cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return unsigned(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

host::PluginLibrary&
library()
{
    static host::PluginLibrary lib(NERIVO_BUNDLE_DIR);
    return lib;
}

// Fails the benchmark when another one already ran in this process: whatever it freed stays in
// the heap, paged in, and would make this one's planes look free. Run one per process
// (--benchmark_filter), as the README's loop does.
bool
firstInProcess(benchmark::State& state, const std::string& name)
{
    // The library runs a benchmark several times to size its loop; those runs are its own.
    static std::string first;
    if (first.empty()) {
        first = name;
    }
    if (first != name) {
        state.SkipWithError("an earlier benchmark warmed this process's heap: run one per process");
        return false;
    }
    return true;
}

// The floor of any render: reading the source frame and writing an output frame of the same
// size and depth, rows shared out among the cores in contiguous blocks.
void
copyFrame(const host::Image& src, host::Image& dst)
{
    const size_t rowBytes = size_t(kFrameWidth) * size_t(src.bytesPerPixel());
    bench::forRowBlocks(kFrameHeight, cores(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            std::memcpy(dst.pixelAddress(0, y), src.pixelAddress(0, y), rowBytes);
        }
    });
}

// Median of a few copies of the benchmark's source frame, taken in this process right before its
// loop.
double
copySeconds(const host::Image& src)
{
    host::Image dst(kFrameBounds, src.depth());
    copyFrame(src, dst); // faults the output pages in
    std::vector<double> times;
    for (int i = 0; i < 9; ++i) {
        const auto t0 = Clock::now();
        copyFrame(src, dst);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + 4, times.end());
    return times[4];
}

// Runs the loop, timing it itself, and reports the copy of its source frame in the same process
// beside it.
template <class Body>
void
timedAgainstCopy(benchmark::State& state, const host::Image& source, const Body& body)
{
    const double copy = copySeconds(source);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!body()) {
            state.SkipWithError("render failed");
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double perIteration
        = total / double(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["copy_ms"] = copy * 1e3;
    state.counters["x_copy"] = perIteration / copy;
    state.counters["threads"] = cores();
}

struct Settings {
    double smooth, choke, feather;
    bool clean;
};

constexpr Settings kPassThrough { 0, 0, 0, false };
constexpr Settings kRefine { 2, 3, 5, false };
constexpr Settings kCleanup { 0, 0, 0, true };
constexpr Settings kComplete { 2, 3, 5, true };

// What a render benchmark renders: the frame, its depth (output at the same depth) and the
// settings.
struct Case {
    bench::FrameKind frame;
    host::BitDepth depth;
    Settings settings;
};

std::unique_ptr<host::EffectInstance>
instanceWith(const Case& c)
{
    auto instance = std::make_unique<host::EffectInstance>(library().plugin(0));
    instance->connectClip("Source", bench::keyedFrame(c.frame, c.depth));
    instance->setDouble("smooth2", c.settings.smooth);
    instance->setDouble("choke", c.settings.choke);
    instance->setDouble("feather", c.settings.feather);
    instance->setBool("cleanEnable", c.settings.clean);
    return instance;
}

// The whole frame in one render call from one host thread.
void
BM_whole(benchmark::State& state, Case c, std::string name)
{
    if (!firstInProcess(state, name)) {
        return;
    }
    auto instance = instanceWith(c);
    host::Image out(kFrameBounds, c.depth);
    timedAgainstCopy(state, *bench::keyedFrame(c.frame, c.depth), [&] {
        return instance->render(0, kFrameBounds, { 1, 1 }, &out) == kOfxStatOK;
    });
}

// The frame in 512×512 tiles, each into a view of one output frame, rendered by one host thread
// per core, each with an instance of its own (actions on one instance are serialised), taking the
// next tile as it finishes one.
void
BM_tiles(benchmark::State& state, Case c, std::string name)
{
    if (!firstInProcess(state, name)) {
        return;
    }
    constexpr int kTile = 512;
    constexpr int kColumns = (kFrameWidth + kTile - 1) / kTile;
    constexpr int kTiles = kColumns * ((kFrameHeight + kTile - 1) / kTile);
    const unsigned threads = cores();
    std::vector<std::unique_ptr<host::EffectInstance>> instances;
    for (unsigned t = 0; t < threads; ++t) {
        instances.push_back(instanceWith(c));
    }
    host::Image out(kFrameBounds, c.depth);
    timedAgainstCopy(state, *bench::keyedFrame(c.frame, c.depth), [&] {
        std::atomic<int> next { 0 };
        std::atomic<bool> ok { true };
        auto work = [&](unsigned t) {
            for (int i = next++; i < kTiles; i = next++) {
                const int x = i % kColumns * kTile;
                const int y = i / kColumns * kTile;
                const OfxRectI tile { x, y, std::min(x + kTile, kFrameWidth),
                    std::min(y + kTile, kFrameHeight) };
                host::Image view = out.view(tile);
                if (instances[t]->render(0, tile, { 1, 1 }, &view) != kOfxStatOK) {
                    ok = false;
                }
            }
        };
        std::vector<std::thread> team;
        for (unsigned t = 1; t < threads; ++t) {
            team.emplace_back(work, t);
        }
        work(0);
        for (std::thread& thread : team) {
            thread.join();
        }
        return ok.load();
    });
}

// BM_whole/OP/FRAME and BM_tiles/OP/FRAME for every operation and frame, and the complete render
// at 16 bits on every frame (complete16), against a 16-bit copy.
const bool kRendersRegistered = [] {
    const struct {
        const char* name;
        Settings settings;
    } operations[] = { { "passThrough", kPassThrough }, { "refine", kRefine },
        { "cleanup", kCleanup }, { "complete", kComplete } };
    const bench::FrameKind frames[] = { bench::FrameKind::Clean, bench::FrameKind::Grain,
        bench::FrameKind::Hair, bench::FrameKind::Noise };
    std::vector<std::pair<std::string, Case>> cases;
    for (const auto& op : operations) {
        for (bench::FrameKind frame : frames) {
            cases.push_back({ std::string(op.name) + "/" + bench::kFrameKindNames[int(frame)],
                { frame, host::BitDepth::Float, op.settings } });
        }
    }
    for (bench::FrameKind frame : frames) {
        cases.push_back({ std::string("complete16/") + bench::kFrameKindNames[int(frame)],
            { frame, host::BitDepth::Short, kComplete } });
    }
    for (const char* kind : { "whole", "tiles" }) {
        for (const auto& [name, c] : cases) {
            const std::string full = std::string("BM_") + kind + "/" + name;
            benchmark::RegisterBenchmark(
                full.c_str(), std::string(kind) == "whole" ? BM_whole : BM_tiles, c, full)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// The render's two passes over the host's frames, on their own and in this process's state, rows
// shared out among the cores in contiguous blocks as the copy's are, against the copy of the same
// frame. The load reads the grain frame's alphas into a plane, two rows at a time, recording each
// row's extent and bits as the complete render does: its floor is the copy's read half. The output
// writes the frame past the caches from the source and a new alpha (the source's, its faint
// outside choked to 0 as the refinement leaves it), reading the source only where that alpha is
// above 0: its floor is the copy's write half and those reads.
template <class PIX, int kMax>
void
BM_transfer(benchmark::State& state, host::BitDepth depth, bool output, std::string name)
{
    if (!firstInProcess(state, name)) {
        return;
    }
    const std::shared_ptr<host::Image> source = bench::keyedFrame(bench::FrameKind::Grain, depth);
    plane::PlaneCache::Buffer alpha
        = plane::PlaneCache::acquire(nullptr, size_t(kFrameWidth) * kFrameHeight);
    const int words = (kFrameWidth + 63) / 64;
    std::vector<std::uint64_t> bits(size_t(2 * words) * kFrameHeight);
    const plane::MatteBits rule { 0.5f, 0.05f };
    const plane::SimdLevel level = plane::activeSimdLevel();
    auto load = [&] {
        bench::forRowBlocks(kFrameHeight / 2, cores(), [&](int p0, int p1) {
            for (int y = 2 * p0; y < 2 * p1; y += 2) {
                const PIX* pix[2] = { source->pixel<PIX>(0, y), source->pixel<PIX>(0, y + 1) };
                float* const rows[2] = { alpha.data() + size_t(y) * kFrameWidth,
                    alpha.data() + size_t(y + 1) * kFrameWidth };
                std::uint64_t* const matte[2]
                    = { &bits[size_t(2 * y) * words], &bits[size_t(2 * y + 2) * words] };
                std::uint64_t* const asked[2]
                    = { &bits[size_t(2 * y + 1) * words], &bits[size_t(2 * y + 3) * words] };
                std::fill_n(matte[0], 4 * words, std::uint64_t(0));
                int begin[2] = { kFrameWidth, kFrameWidth };
                int end[2] = { 0, 0 };
                const load_kernels::RowRecords records { begin, end, matte, asked, rule };
                load_kernels::loadAlphasAvx2<PIX, 2, true, true>(
                    pix, rows, 0, kFrameWidth, records);
                benchmark::DoNotOptimize(begin);
                benchmark::DoNotOptimize(end);
            }
        });
    };
    if (level != plane::SimdLevel::Avx2) {
        state.SkipWithError("the load's kernel needs AVX2");
        return;
    }
    load();
    host::Image out(kFrameBounds, depth);
    auto write = [&] {
        bench::forRowBlocks(kFrameHeight, cores(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                PIX* d = out.pixel<PIX>(0, y);
                output_kernels::writeSourcePixels<PIX, kMax, OFX::eImagePreMultiplied>(level,
                    source->pixel<PIX>(0, y), d, alpha.data() + size_t(y) * kFrameWidth,
                    kFrameWidth, (reinterpret_cast<std::uintptr_t>(d) & 15) == 0);
            }
            _mm_sfence();
        });
    };
    if (output) {
        float* a = alpha.data();
        for (size_t i = 0; i < alpha.size(); ++i) {
            a[i] = a[i] > 0.05f ? a[i] : 0.0f;
        }
        write(); // faults the output pages in
    }
    timedAgainstCopy(state, *source, [&] {
        if (output) {
            write();
        } else {
            load();
        }
        return true;
    });
}

const bool kTransfersRegistered = [] {
    for (const bool output : { false, true }) {
        for (const bool half : { false, true }) {
            const std::string name
                = std::string(output ? "BM_output/" : "BM_load/") + (half ? "16bit" : "float");
            auto* bench = half
                ? benchmark::RegisterBenchmark(name.c_str(), BM_transfer<unsigned short, 65535>,
                    host::BitDepth::Short, output, name)
                : benchmark::RegisterBenchmark(
                    name.c_str(), BM_transfer<float, 1>, host::BitDepth::Float, output, name);
            bench->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

// The plane stages of the complete chain, one after another on a working plane of the render's
// size, each timed on its own: first as whole-plane passes (seeding on one thread, the two
// distance transforms, each blur's six box passes and its remap), then the blurs as the render
// runs them now (each a banded wavefront with its remap). Against the complete render's time
// they give each one's share; what is left is the render's alpha load, weights and output.
void
BM_planeStages(benchmark::State& state)
{
    if (!firstInProcess(state, "planeStages")) {
        return;
    }
    auto src = bench::keyedFrame();
    plane::Plane alpha(kPlaneWidth, kPlaneHeight);
    for (int y = 0; y < kPlaneHeight; ++y) {
        const int sy = std::clamp(y - kMargin, 0, kFrameHeight - 1);
        for (int x = 0; x < kPlaneWidth; ++x) {
            alpha.at(x, y) = src->pixel<float>(std::clamp(x - kMargin, 0, kFrameWidth - 1), sy)[3];
        }
    }
    plane::Plane work(kPlaneWidth, kPlaneHeight);
    plane::Plane scratch(kPlaneWidth, kPlaneHeight);
    plane::Plane outside(kPlaneWidth, kPlaneHeight);
    plane::Plane inside(kPlaneWidth, kPlaneHeight);
    const size_t count = work.size();
    for (size_t i = 0; i < count; ++i) {
        scratch.data()[i] = outside.data()[i] = inside.data()[i] = 0.0f;
    }
    plane::PlaneCache cache;
    const int w = kPlaneWidth;
    const int h = kPlaneHeight;
    const plane::RemapCoefficients smoothRemap = plane::remapCoefficients(kSmoothSigma, 0.0);
    const plane::RemapCoefficients chokeRemap = plane::remapCoefficients(kChokeSigma, kChokeShift);
    struct Stage {
        const char* name;
        std::function<void()> run;
    };
    auto seed = [&] {
        for (size_t i = 0; i < count; ++i) {
            const bool matte = alpha.data()[i] >= 0.5f;
            outside.data()[i] = matte ? 0.0f : 1e10f;
            inside.data()[i] = matte ? 1e10f : 0.0f;
        }
    };
    // The seeding as the render ran it before it moved into the transforms' row pass.
    auto seedParallel = [&] {
        plane::parallelFor(
            std::int64_t(count), plane::kElementGrain, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t i = begin; i < end; ++i) {
                    const bool matte = alpha.data()[i] >= 0.5f;
                    outside.data()[i] = matte ? 0.0f : 1e10f;
                    inside.data()[i] = matte ? 1e10f : 0.0f;
                }
            });
    };
    auto wideChain = [&](double smooth, double choke, double feather) {
        const plane::RemapCoefficients smoothCut = plane::remapCoefficients(smooth, 0.0);
        const plane::RemapCoefficients chokeCut = plane::remapCoefficients(choke, 1.5 * choke);
        const plane::BlurStep steps[]
            = { { smooth, &smoothCut }, { choke, &chokeCut }, { feather, nullptr } };
        plane::gaussianBlurChainBanded(work.data(), w, h, steps, 3, &cache);
    };
    const Stage stages[] = {
        { "whole_seed_1thread", seed },
        { "whole_seed", seedParallel },
        { "whole_dt_outside", [&] { plane::distanceTransform(outside.data(), w, h); } },
        { "whole_dt_inside", [&] { plane::distanceTransform(inside.data(), w, h); } },
        // The same three steps as the render runs them now: seeding inside the row pass.
        { "seeded_dt_pair",
            [&] {
                plane::distanceTransformSeeded(
                    alpha.data(), 0.5f, 1e10f, outside.data(), inside.data(), w, h);
            } },
        // As the cleanup runs them now: exact only between the floor and the reach its weights
        // tell apart.
        { "seeded_dt_pair_within_reach",
            [&] {
                plane::distanceTransformSeededWithin(alpha.data(), 0.5f, 1e10f, outside.data(),
                    inside.data(), w, h, float(kRange) + 3.0f, float(kProtect) + 3.0f,
                    float(kRange), float(kProtect));
            } },
        // The distances as the cleanup finds them now where the edge is narrow: one bit per
        // pixel recorded, the survey, and the searches of every row (those the weights make).
        { "edge_distances",
            [&] {
                plane::EdgeDistances distances(
                    w, h, int(std::ceil(kProtect + 3.0)), int(std::ceil(kRange + 3.0)));
                plane::parallelFor(h, 8, [&](std::int64_t begin, std::int64_t end) {
                    distances.recordRows(alpha.data(), 0.5f, 0.0001f, int(begin), int(end - begin));
                });
                distances.survey();
                plane::parallelFor(h, 8, [&](std::int64_t begin, std::int64_t end) {
                    float depth[64], distance[64];
                    for (int y = int(begin); y < int(end); ++y) {
                        for (int word = 0; word < distances.words(); ++word) {
                            std::uint64_t in = 0, out = 0;
                            distances.nearPixels(y, word, in, depth, out, distance);
                            benchmark::DoNotOptimize(in | out);
                        }
                    }
                });
            } },
        { "whole_blur_smooth",
            [&] { plane::gaussianBlur(work.data(), scratch.data(), w, h, kSmoothSigma); } },
        { "whole_remap_smooth", [&] { plane::remapEdge(work.data(), w, h, kSmoothSigma, 0.0); } },
        { "whole_blur_choke",
            [&] { plane::gaussianBlur(work.data(), scratch.data(), w, h, kChokeSigma); } },
        { "whole_remap_choke",
            [&] { plane::remapEdge(work.data(), w, h, kChokeSigma, kChokeShift); } },
        { "whole_blur_feather",
            [&] { plane::gaussianBlur(work.data(), scratch.data(), w, h, kFeatherSigma); } },
        { "reset", [&] { std::memcpy(work.data(), alpha.data(), count * sizeof(float)); } },
        { "banded_blur_remap_smooth",
            [&] {
                plane::gaussianBlurBanded(work.data(), w, h, kSmoothSigma, &smoothRemap, &cache);
            } },
        { "banded_blur_remap_choke",
            [&] {
                plane::gaussianBlurBanded(work.data(), w, h, kChokeSigma, &chokeRemap, &cache);
            } },
        { "banded_blur_feather",
            [&] { plane::gaussianBlurBanded(work.data(), w, h, kFeatherSigma, nullptr, &cache); } },
        { "reset", [&] { std::memcpy(work.data(), alpha.data(), count * sizeof(float)); } },
        // The three blurs with their remaps as the render runs them now: one wavefront.
        { "banded_chain",
            [&] {
                const plane::BlurStep steps[] = { { kSmoothSigma, &smoothRemap },
                    { kChokeSigma, &chokeRemap }, { kFeatherSigma, nullptr } };
                plane::gaussianBlurChainBanded(work.data(), w, h, steps, 3, &cache);
            } },
        // Wide boxes: smooth 4, choke 10 and feather 40 at 1080 lines (σ 4, 13.3 and 40 at 4K),
        // and the largest settings (smooth 25, choke 50, feather 100: σ 25, 66.7 and 100), where
        // bands grow and the widest steps run as whole-plane passes.
        { "reset", [&] { std::memcpy(work.data(), alpha.data(), count * sizeof(float)); } },
        { "banded_chain_wide", [&] { wideChain(4.0, 13.3, 40.0); } },
        { "reset", [&] { std::memcpy(work.data(), alpha.data(), count * sizeof(float)); } },
        { "banded_chain_largest", [&] { wideChain(25.0, 66.7, 100.0); } },
    };
    constexpr size_t kStages = sizeof(stages) / sizeof(stages[0]);
    double seconds[kStages] = {};
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), alpha.data(), count * sizeof(float));
        state.ResumeTiming();
        for (size_t i = 0; i < kStages; ++i) {
            const auto t0 = Clock::now();
            stages[i].run();
            seconds[i] += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        benchmark::DoNotOptimize(work.data());
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    for (size_t i = 0; i < kStages; ++i) {
        if (std::string(stages[i].name) != "reset") {
            state.counters[std::string(stages[i].name) + "_ms"] = seconds[i] / n * 1e3;
        }
    }
}
BENCHMARK(BM_planeStages)->Unit(benchmark::kMillisecond);

#if NERIVO_BENCH_WITH_OPENCV
// The complete chain written with OpenCV at the sizes the render uses at 4K (the σ, protection
// and range above): load the alpha, two distance transforms and the cleanup weights, three
// Gaussian blurs with their remaps, and the RGBA store.
void
BM_opencvChain(benchmark::State& state)
{
    if (!firstInProcess(state, "opencvChain")) {
        return;
    }
    cv::setNumThreads(int(cores()));
    auto src = bench::keyedFrame();
    host::Image out(kFrameBounds, host::BitDepth::Float);
    cv::Mat rgba(kFrameHeight, kFrameWidth, CV_32FC4, src->data(), size_t(src->rowBytes()));
    cv::Mat outMat(kFrameHeight, kFrameWidth, CV_32FC4, out.data(), size_t(out.rowBytes()));
    cv::Mat alpha, matte, outside, inside, tmp, rgb, channels[4];
    auto remap = [](cv::Mat& plane, double sigma, double shift) {
        const double t = shift / sigma;
        const double level = (std::erf(t / std::sqrt(2.0)) + 1) * 0.5;
        const double m = std::min(level, 1 - level);
        const double s = std::exp(-0.5 * t * t) / std::sqrt(2 * M_PI) * 1.5 / sigma;
        const double gain = 1 / std::max(0.0001, std::min(2 * m, s));
        plane.convertTo(plane, CV_32F, gain, 0.5 - level * gain);
        cv::threshold(plane, plane, 1.0, 1.0, cv::THRESH_TRUNC);
        cv::threshold(plane, plane, 0.0, 0.0, cv::THRESH_TOZERO);
    };
    auto blur = [](cv::Mat& plane, double sigma) {
        const int k = 2 * int(std::ceil(3 * sigma)) + 1;
        cv::GaussianBlur(plane, plane, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    };
    timedAgainstCopy(state, *src, [&] {
        cv::extractChannel(rgba, alpha, 3);
        cv::compare(alpha, 0.5, matte, cv::CMP_LT);
        cv::distanceTransform(matte, outside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        cv::bitwise_not(matte, matte);
        cv::distanceTransform(matte, inside, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
        cv::Mat diff = rgb - cv::Scalar(0, 1, 0);
        cv::Mat dist;
        cv::multiply(diff, diff, diff);
        cv::transform(diff, dist, cv::Matx13f(1, 1, 1));
        cv::sqrt(dist, dist);
        cv::Mat weight = (0.3f - dist * 0.57735026f) * (1 / 0.15f);
        cv::Mat protect = 1 - (inside - kProtect) * 0.5;
        cv::Mat range = 1 - (outside - kRange) * 0.5;
        for (cv::Mat* m : { &weight, &protect, &range }) {
            cv::min(*m, 1.0, *m);
            cv::max(*m, 0.0, *m);
        }
        weight = weight.mul(protect).mul(range);
        alpha = alpha.mul(1 - weight);
        blur(alpha, kSmoothSigma);
        remap(alpha, kSmoothSigma, 0);
        blur(alpha, kChokeSigma);
        remap(alpha, kChokeSigma, kChokeShift);
        blur(alpha, kFeatherSigma);
        cv::split(rgba, channels);
        for (int c = 0; c < 3; ++c) {
            cv::divide(channels[c], channels[3], channels[c]);
            channels[c] = channels[c].mul(alpha);
        }
        channels[3] = alpha;
        cv::merge(channels, 4, tmp);
        tmp.copyTo(outMat);
        benchmark::ClobberMemory();
        return true;
    });
}
BENCHMARK(BM_opencvChain)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
