// SPDX-License-Identifier: BSD-3-Clause
// Frames shared by the plane benchmarks, built once per size.
#pragma once

#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace nerivo::bench {

// The UHD frame every target is stated for, and an odd size that fits no vector width or strip.
inline const std::pair<int, int> kSizes[] = { { 3840, 2160 }, { 3001, 1687 } };

inline std::pair<int, int>
frameSize(const benchmark::State& state)
{
    return kSizes[state.range(0)];
}

/// A keyed-looking matte: a large disc with a wavy edge, faint noise outside, a few holes
/// inside and specks around it. Values 0 … 1.
inline const plane::Plane&
matteFrame(int width, int height)
{
    static std::map<std::pair<int, int>, plane::Plane> frames;
    auto found = frames.find({ width, height });
    if (found != frames.end()) {
        return found->second;
    }
    plane::Plane frame(width, height);
    std::mt19937 engine(5);
    std::uniform_real_distribution<float> noise(0.0f, 0.15f);
    std::uniform_int_distribution<int> speck(0, 499);
    const double cx = width / 2.0, cy = height / 2.0, radius = 0.35 * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double angle = std::atan2(y - cy, x - cx);
            const double edge = radius * (1.0 + 0.04 * std::sin(9.0 * angle));
            const bool inside = std::hypot(x - cx, y - cy) < edge;
            float a = inside ? 1.0f : noise(engine);
            if (speck(engine) == 0) {
                a = inside ? 0.2f : 0.9f;
            }
            frame.at(x, y) = a;
        }
    }
    return frames.emplace(std::make_pair(width, height), std::move(frame)).first->second;
}

/// Seeds for the distance transform from a matte, as colour-noise cleanup makes them: 0 where the
/// matte is at least ½, far (1e10) elsewhere.
inline plane::Plane
seedsFrom(const plane::Plane& matte)
{
    plane::Plane seeds(matte.width(), matte.height());
    for (std::size_t i = 0; i < matte.size(); ++i) {
        seeds.data()[i] = matte.data()[i] >= 0.5f ? 0.0f : 1e10f;
    }
    return seeds;
}

/// Copies a plane with all threads, row by row: the memory traffic a full pass cannot beat.
inline void
parallelCopy(const plane::Plane& src, plane::Plane& dst)
{
    const int width = src.width();
    const int height = src.height();
    plane::parallelFor(height, 4, [&](std::int64_t begin, std::int64_t end) {
        for (int y = int(begin); y < int(end); ++y) {
            std::memcpy(dst.row(y), src.row(y), sizeof(float) * width);
        }
    });
}

/// The kernel level of argument `index`: 0 scalar, 1 SSE2, 2 AVX2, 3 the best this CPU has.
/// Applies it and returns true, or skips the benchmark when the CPU cannot run that level.
inline bool
useLevel(benchmark::State& state, int index, plane::SimdLevel& level)
{
    const int wanted = static_cast<int>(state.range(index));
    level = wanted >= 3 ? plane::detectedSimdLevel() : static_cast<plane::SimdLevel>(wanted);
    if (static_cast<int>(level) > static_cast<int>(plane::detectedSimdLevel())) {
        state.SkipWithError("kernel level not supported by this CPU");
        return false;
    }
    plane::limitSimdLevel(level);
    return true;
}

/// The fastest of the repetitions: on a shared machine the least disturbed one.
inline double
fastest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

inline void
setPixelCounters(benchmark::State& state, int width, int height, int threads)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(width) * height);
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", "
        + std::to_string(threads) + " thread(s)");
}

} // namespace nerivo::bench
