// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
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

/// The kinds of key the render benchmarks run on.
enum class FrameKind {
    Clean, ///< keyedFrame(): alpha exactly 0 outside, exactly 1 inside, a thin edge
    Grain, ///< the same disc with film grain in the matte: 0–0.02 outside, 0.98–1 inside
    Hair, ///< a subject with thousands of fine soft strands around it
    Noise, ///< alpha noise in 0…1 everywhere, colour noise under it: the worst case
};

constexpr const char* kFrameKindNames[] = { "clean", "grain", "hair", "noise" };

/// A uniform value in [0, 1) from a pixel and a seed, the same on every platform and thread.
inline float
hashUnit(int x, int y, std::uint32_t seed)
{
    std::uint32_t h = std::uint32_t(x) * 0x8da6b343u ^ std::uint32_t(y) * 0xd8163841u ^ seed;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return float(h >> 8) * (1.0f / 16777216.0f);
}

namespace detail {

// Writes premultiplied RGBA for the alpha plane: `colour(x, y, rgb)` gives the straight colour.
template <class Colour>
std::shared_ptr<host::Image>
premultipliedFrame(const std::vector<float>& alpha, const Colour& colour)
{
    auto image = std::make_shared<host::Image>(kFrameBounds, host::BitDepth::Float);
    forRowBlocks(kFrameHeight, std::thread::hardware_concurrency(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                const float a = alpha[size_t(y) * kFrameWidth + x];
                float rgb[3];
                colour(x, y, rgb);
                float* p = image->pixel<float>(x, y);
                p[0] = rgb[0] * a, p[1] = rgb[1] * a, p[2] = rgb[2] * a, p[3] = a;
            }
        }
    });
    return image;
}

inline std::shared_ptr<host::Image>
grainFrame()
{
    const host::Image& clean = *keyedFrame();
    std::vector<float> alpha(size_t(kFrameWidth) * kFrameHeight);
    forRowBlocks(kFrameHeight, std::thread::hardware_concurrency(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                // Grain of two sizes, as a scan's: the pixel's own and its 2×2 clump's.
                const float g = 0.5f * hashUnit(x, y, 1) + 0.5f * hashUnit(x >> 1, y >> 1, 2);
                const float a = clean.pixel<float>(x, y)[3];
                alpha[size_t(y) * kFrameWidth + x]
                    = std::clamp(a + 0.02f * (1 - 2 * a) * g, 0.0f, 1.0f);
            }
        }
    });
    return premultipliedFrame(alpha, [&](int x, int y, float* rgb) {
        const float* p = clean.pixel<float>(x, y);
        const float a = p[3];
        const bool speck = a > 0 && p[1] > 0.9f * a;
        rgb[0] = speck ? 0.05f : 0.7f, rgb[1] = speck ? 0.95f : 0.55f,
        rgb[2] = speck ? 0.05f : 0.45f;
    });
}

inline std::shared_ptr<host::Image>
hairFrame()
{
    std::vector<float> alpha(size_t(kFrameWidth) * kFrameHeight);
    constexpr double kCx = 1920, kCy = 1000, kRadius = 600;
    // The subject: an elliptic head-and-shoulders blob with a one-pixel soft edge.
    forRowBlocks(kFrameHeight, std::thread::hardware_concurrency(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                const double d = std::hypot((x - kCx) / 1.2, y - kCy);
                alpha[size_t(y) * kFrameWidth + x] = std::clamp(float(kRadius - d), 0.0f, 1.0f);
            }
        }
    });
    // Strands from the subject's edge outwards, each a wavy curve under 1 to 2 pixels wide with
    // an opacity of its own, laid over what is there (order-independent: 1 − Π(1 − a)).
    std::mt19937 random(26);
    auto unit = [&] { return float(random() >> 8) * (1.0f / 16777216.0f); };
    std::vector<float> clear(alpha.size(), 1.0f);
    constexpr int kStrands = 6000;
    for (int s = 0; s < kStrands; ++s) {
        const double angle = 2 * 3.14159265358979323846 * unit();
        const double length = 60 + 340 * unit();
        const double halfWidth = 0.35 + 0.6 * unit();
        const double opacity = 0.2 + 0.7 * unit();
        const double curl = (unit() - 0.5) * 0.01, wave = 2 + 10 * unit(), phase = 6.3 * unit();
        double x = kCx + 1.2 * (kRadius - 20) * std::cos(angle);
        double y = kCy + (kRadius - 20) * std::sin(angle);
        double heading = angle + (unit() - 0.5) * 0.8;
        for (double t = 0; t < length; t += 0.5) {
            heading += curl + 0.02 * std::sin(t / wave + phase);
            x += 0.5 * std::cos(heading);
            y += 0.5 * std::sin(heading);
            // Thinner and fainter towards the tip.
            const double fade = 1 - t / length;
            const double r = halfWidth * (0.4 + 0.6 * fade);
            for (int py = int(std::floor(y - 2)); py <= int(std::ceil(y + 2)); ++py) {
                for (int px = int(std::floor(x - 2)); px <= int(std::ceil(x + 2)); ++px) {
                    if (px < 0 || py < 0 || px >= kFrameWidth || py >= kFrameHeight) {
                        continue;
                    }
                    const double d = std::hypot(px - x, py - y);
                    // Coverage of a pixel by the strand's cross-section, softened by a pixel,
                    // taken over the strand's half-pixel step.
                    const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0) * opacity * fade;
                    clear[size_t(py) * kFrameWidth + px] *= float(1 - 0.25 * cover);
                }
            }
        }
    }
    for (size_t i = 0; i < alpha.size(); ++i) {
        alpha[i] = 1 - (1 - alpha[i]) * clear[i];
    }
    return premultipliedFrame(alpha, [](int x, int y, float* rgb) {
        const float shade = 0.1f * hashUnit(x, y, 3);
        rgb[0] = 0.45f + shade, rgb[1] = 0.3f + shade, rgb[2] = 0.2f + shade;
    });
}

inline std::shared_ptr<host::Image>
noiseFrame()
{
    std::vector<float> alpha(size_t(kFrameWidth) * kFrameHeight);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            alpha[size_t(y) * kFrameWidth + x] = hashUnit(x, y, 4);
        }
    }
    return premultipliedFrame(alpha, [](int x, int y, float* rgb) {
        rgb[0] = hashUnit(x, y, 5), rgb[1] = hashUnit(x, y, 6), rgb[2] = hashUnit(x, y, 7);
    });
}

} // namespace detail

/// A 3840×2160 RGBA premultiplied frame of the kind, float or converted to 16 bits (rounded to
/// the nearest code). Deterministic (fixed seeds); made once per process per kind and depth.
inline std::shared_ptr<host::Image>
keyedFrame(FrameKind kind, host::BitDepth depth = host::BitDepth::Float)
{
    static std::shared_ptr<host::Image> frames[4][3];
    std::shared_ptr<host::Image>& frame = frames[int(kind)][int(depth)];
    if (!frame) {
        if (depth != host::BitDepth::Float) {
            const auto source = keyedFrame(kind);
            frame = std::make_shared<host::Image>(kFrameBounds, depth);
            host::convertPixels(*source, *frame, kFrameBounds);
        } else if (kind == FrameKind::Clean) {
            frame = keyedFrame();
        } else if (kind == FrameKind::Grain) {
            frame = detail::grainFrame();
        } else if (kind == FrameKind::Hair) {
            frame = detail::hairFrame();
        } else {
            frame = detail::noiseFrame();
        }
    }
    return frame;
}

} // namespace nerivo::bench
