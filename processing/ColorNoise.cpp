// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "PixelTraits.h"
#include "plane/DistanceTransform.h"
#include "plane/EdgeDistance.h"
#include "plane/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kMatteLevel = 0.5f; // alpha at or above this is matte
constexpr float kFarValue = 1e10f; // "no seed here" for the distance transform
constexpr float kMinAlpha = 0.0001f; // alpha at or below this is left alone and never read
constexpr float kInvSqrt3 = 0.57735026f;
// The weights ask for the source pixels of the row this many rows further on.
constexpr int kRowsAhead = 2;
// Worked out pixel by pixel, the distances may take up to this many row look-ups per pixel of
// the plane (the survey's bound) before two transformed planes are the cheaper way: measured on
// 2 cores, a photographed matte with fur at 4K (1.1 and 1.8 per pixel) took 0.7 and 0.8 of the
// transforms' time, uniform noise (2.3) 1.3 of it.
constexpr std::int64_t kLookupsPerPixel = 2;

/// The whole rows that a reach in pixels covers, or 0 when it is too far (or not a number) for
/// the pixel-by-pixel distances.
int
localReach(float reach)
{
    using nerivo::plane::EdgeDistances;
    if (!(reach < float(EdgeDistances::kMaxReach))) {
        return 0;
    }
    return reach > 1.0f ? static_cast<int>(std::ceil(reach)) : 1;
}

// Unlike the output stage's clamp this one lets NaN through, as the weights are defined; a NaN
// that reaches the plane becomes 0 when it is written out.
inline float
clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::cleanColorNoise(const OfxRectI& srcBounds, float componentScale,
    bool loadAlpha, const nerivo::plane::RowConsumer& emitRows)
{
    const int width = _workWidth;
    const int height = _workHeight;
    const size_t count = size_t(width) * size_t(height);
    if (count == 0 || !_srcImg) {
        return;
    }
    const float* alpha = _alpha.data();
    float* plane = _alpha.data();
    const float protect = static_cast<float>(_cleanProtect);
    const float range = static_cast<float>(_cleanRange);
    const float tolerance = std::max(0.01f, _cleanTolerance);
    const float falloff = static_cast<float>(1.0 / (double(tolerance) * 0.5));
    const float strength = _cleanStrength;
    const float keyR = _cleanColor[0];
    const float keyG = _cleanColor[1];
    const float keyB = _cleanColor[2];
    const bool premultiplied = _srcPremult == OFX::eImagePreMultiplied;
    const OFX::Image* src = _srcImg;
    struct SourceRows {
        const PIX* here;
        const PIX* ahead;
    };

    // The weights of pixel idx (column i, alpha a above kMinAlpha) at depth ins inside the matte
    // and distance outs outside it, its colour from rows.here (sourceRow's pixels, null for a
    // row the host left out); it rewrites that pixel's alpha only, reading nothing else of the
    // plane, so any split of the pixels gives the same bits.
    auto weigh = [&](size_t idx, int i, const SourceRows& rows, float a, float ins, float outs) {
        const float protectWeight = clamp01(1.0f - (ins - protect) * 0.5f);
        if (protectWeight == 0.0f) {
            return;
        }
        const float rangeWeight = clamp01(1.0f - (outs - range) * 0.5f);
        if (rangeWeight == 0.0f) {
            return;
        }
        if (!rows.here) {
            return;
        }
        int x = _workX1 + i;
        x = x < srcBounds.x1 ? srcBounds.x1 : std::min(x, srcBounds.x2 - 1);
        const size_t offset = size_t(x - srcBounds.x1) * 4;
        const PIX* pix = rows.here + offset;
#if defined(__SSE2__)
        // The edge crosses the rows below about where it crosses this one, and its pixels lie
        // too far apart for the hardware to fetch them ahead.
        if (rows.ahead) {
            _mm_prefetch(reinterpret_cast<const char*>(rows.ahead + offset), _MM_HINT_T0);
        }
#endif
        float r = static_cast<float>(pix[0]) * componentScale;
        float g = static_cast<float>(pix[1]) * componentScale;
        float b = static_cast<float>(pix[2]) * componentScale;
        const float pa = static_cast<float>(pix[3]) * componentScale;
        if (premultiplied && pa > kMinAlpha) {
            const float q = 1.0f / pa;
            r = clamp01(r * q);
            g = clamp01(g * q);
            b = clamp01(b * q);
        }
        const float dg = g - keyG;
        const float dr = r - keyR;
        const float db = b - keyB;
        const float dist = std::sqrt(dg * dg + dr * dr + db * db);
        // 1/sqrt(3) maps the distance onto 0..1 across the unit cube's diagonal.
        const float colorMatch = clamp01((tolerance - dist * kInvSqrt3) * falloff);
        if (colorMatch == 0.0f) {
            return;
        }
        plane[idx] = (1.0f - colorMatch * strength * protectWeight * rangeWeight) * a;
    };
    // The source pixels under plane row j (the nearest row of the source), from its first
    // column.
    auto sourceRow = [&](int j) {
        int y = _workY1 + j;
        y = y < srcBounds.y1 ? srcBounds.y1 : std::min(y, srcBounds.y2 - 1);
        return static_cast<const PIX*>(src->getPixelAddress(srcBounds.x1, y));
    };
    // Plane row j's source pixels, and those of the row whose pixels are asked for ahead.
    auto sourceRows = [&](int j) {
        return SourceRows { sourceRow(j),
            j + kRowsAhead < height ? sourceRow(j + kRowsAhead) : nullptr };
    };
    // With the edge refined, each row is weighed by the worker of the first blur that reads it,
    // just before it does; otherwise rows in chunks of 8, handed out as the workers come free
    // (the work in a row depends on how much of the band around the edge crosses it). Either
    // way each row goes to emitRows once its alpha is final, while it is in the worker's cache.
    auto weighAndEmit = [&](const std::function<void(int, int)>& weighRows) {
        if (refineEdges(weighRows, emitRows)) {
            return;
        }
        nerivo::plane::parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
            weighRows(int(begin), int(end - begin));
            if (emitRows) {
                emitRows(int(begin), int(end - begin), plane + size_t(begin) * size_t(width),
                    size_t(width));
            }
        });
    };

    // The weights are 0 from protect + 2 inside the matte and from range + 2 outside it on, so
    // the distances are needed exactly below those only; a pixel more beyond them keeps float
    // rounding from mattering.
    const float insideReach = protect + 3.0f;
    const float outsideReach = range + 3.0f;

    // Within moderate reaches the distances are worked out only for the pixels that ask, from
    // a few bits per pixel, as long as the band around the edge is narrow enough for that to cost
    // less than transforming two whole planes; the alpha rows, when they are still to be loaded,
    // are loaded by the task that records them.
    using nerivo::plane::EdgeDistances;
    const int insideRows = localReach(insideReach);
    const int outsideRows = localReach(outsideReach);
    if (insideRows > 0 && outsideRows > 0) {
        EdgeDistances distances(width, height, insideRows, outsideRows);
        nerivo::plane::parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
            if (!loadAlpha) {
                distances.recordRows(alpha, kMatteLevel, kMinAlpha, int(begin), int(end - begin));
                return;
            }
            // The rows' bits are recorded as they are loaded, from the values in registers.
            const RowBits bits { &distances, kMatteLevel, kMinAlpha };
            loadSourceRows(srcBounds, int(begin), int(end), &bits);
        });
        loadAlpha = false;
        if (distances.survey() <= std::int64_t(count) * kLookupsPerPixel) {
            // Only pixels nearer than the reach can have a weight: the rest are passed over. A
            // pixel is at no distance from its own side: matte pixels lie at no distance outside
            // the matte, the others at no depth inside it.
            auto weighRows = [&](int y0, int rows) {
                float depth[64];
                float distance[64];
                for (int j = y0; j < y0 + rows; ++j) {
                    const SourceRows srcRows = sourceRows(j);
                    const size_t rowStart = size_t(j) * size_t(width);
                    for (int w = 0; w < distances.words(); ++w) {
                        std::uint64_t inside = 0;
                        std::uint64_t outside = 0;
                        distances.nearPixels(j, w, inside, depth, outside, distance);
                        for (std::uint64_t rest = inside | outside; rest; rest &= rest - 1) {
                            const int bit = __builtin_ctzll(rest);
                            const bool isMatte = (inside >> bit) & 1;
                            const int i = 64 * w + bit;
                            weigh(rowStart + size_t(i), i, srcRows, plane[rowStart + size_t(i)],
                                isMatte ? depth[bit] : 0.0f, isMatte ? 0.0f : distance[bit]);
                        }
                    }
                }
            };
            weighAndEmit(weighRows);
            return;
        }
    }

    // Otherwise two distance planes, transformed whole. Both exist before any alpha changes, so
    // running out of memory leaves the plane intact.
    using nerivo::plane::PlaneCache;
    PlaneCache::Buffer outsideBuffer = PlaneCache::acquire(_planeCache, count);
    PlaneCache::Buffer insideBuffer = PlaneCache::acquire(_planeCache, count);
    float* outsideDist = outsideBuffer.data();
    float* insideDist = insideBuffer.data();

    // Seeds: outsideDist measures the distance to the matte, insideDist the depth inside it. The
    // alpha rows, when they are still to be loaded, are loaded by the task that seeds them, while
    // they are in its cache.
    std::function<void(int, int)> load;
    if (loadAlpha) {
        load = [&](int y0, int rows) { loadSourceRows(srcBounds, y0, y0 + rows); };
    }
    nerivo::plane::distanceTransformSeededWithin(alpha, kMatteLevel, kFarValue, outsideDist,
        insideDist, width, height, outsideReach, insideReach, load);

    // Beyond protect + 2.5 inside the matte and range + 2.5 outside it a weight is 0 whatever the
    // rounding of its arithmetic (it is 0 from 2 on), so groups of pixels that are all past
    // those or too faint are passed over without reading the source; the rest go through the
    // defining per-pixel steps. A NaN fails every test and is never passed over.
    const float protectEnd = protect + 2.5f;
    const float rangeEnd = range + 2.5f;
    auto weighRow = [&](int j) {
        const SourceRows srcRows = sourceRows(j);
        const size_t rowStart = size_t(j) * size_t(width);
        auto weighPixel = [&](int i) {
            const size_t idx = rowStart + size_t(i);
            const float a = plane[idx];
            // Cheap tests first: only the band around the edge reads the source.
            if (a <= kMinAlpha) {
                return;
            }
            weigh(idx, i, srcRows, a, insideDist[idx], outsideDist[idx]);
        };
        int i = 0;
#if defined(__SSE2__)
        const __m128 faint = _mm_set1_ps(kMinAlpha);
        const __m128 deep = _mm_set1_ps(protectEnd);
        const __m128 far = _mm_set1_ps(rangeEnd);
        for (; i + 4 <= width; i += 4) {
            const size_t idx = rowStart + size_t(i);
            const __m128 untouched = _mm_or_ps(_mm_cmple_ps(_mm_loadu_ps(plane + idx), faint),
                _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(insideDist + idx), deep),
                    _mm_cmpgt_ps(_mm_loadu_ps(outsideDist + idx), far)));
            if (_mm_movemask_ps(untouched) == 0xf) {
                continue;
            }
            for (int k = i; k < i + 4; ++k) {
                weighPixel(k);
            }
        }
#endif
        for (; i < width; ++i) {
            weighPixel(i);
        }
    };
    weighAndEmit([&](int y0, int rows) {
        for (int j = y0; j < y0 + rows; ++j) {
            weighRow(j);
        }
    });
}

using RowsFunction = nerivo::plane::RowConsumer;
template void MatteProcessor<unsigned char, 255>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
template void MatteProcessor<unsigned short, 65535>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
template void MatteProcessor<float, 1>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
