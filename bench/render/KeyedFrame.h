// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace nerivo::bench {

constexpr int kFrameWidth = 3840;
constexpr int kFrameHeight = 2160;
constexpr OfxRectI kFrameBounds { 0, 0, kFrameWidth, kFrameHeight };

/// Calls body(y0, y1) for `threads` contiguous blocks of [0, rows) on threads of its own (the
/// calling thread takes the first): the plain host-side way of sharing out rows, independent of
/// the effect's thread runtime.
template <class Body>
void
forRowBlocks(int rows, unsigned threads, const Body& body)
{
    threads = std::max(1u, threads);
    std::vector<std::thread> team;
    auto block = [&](unsigned t) {
        body(int(int64_t(rows) * t / threads), int(int64_t(rows) * (t + 1) / threads));
    };
    for (unsigned t = 1; t < threads; ++t) {
        team.emplace_back(block, t);
    }
    block(0);
    for (std::thread& thread : team) {
        thread.join();
    }
}

/// A keyed-looking 3840×2160 float RGBA frame, premultiplied: a large soft-edged blob with a
/// ragged edge and screen-green specks around it. Made once per process.
inline std::shared_ptr<host::Image>
keyedFrame()
{
    static std::shared_ptr<host::Image> frame = [] {
        auto image = std::make_shared<host::Image>(kFrameBounds, host::BitDepth::Float);
        forRowBlocks(kFrameHeight, std::thread::hardware_concurrency(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                for (int x = 0; x < kFrameWidth; ++x) {
                    const double d = std::hypot((x - 1920.0) / 1.4, y - 1080.0);
                    const double wobble = 8 * std::sin(0.05 * y) + 3 * std::sin(0.9 * x + 0.3 * y);
                    float a = std::clamp(float(700 - (d + wobble)), 0.0f, 1.0f);
                    const bool speck = d > 720 && d < 800 && ((x * 7919 + y * 104729) % 331) == 0;
                    float* p = image->pixel<float>(x, y);
                    if (speck) {
                        a = 0.9f;
                        p[0] = 0.05f * a, p[1] = 0.95f * a, p[2] = 0.05f * a;
                    } else {
                        p[0] = 0.7f * a, p[1] = 0.55f * a, p[2] = 0.45f * a;
                    }
                    p[3] = a;
                }
            }
        });
        return image;
    }();
    return frame;
}

} // namespace nerivo::bench
