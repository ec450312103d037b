// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "PixelTraits.h"
#include "plane/DistanceTransform.h"
#include "plane/Parallel.h"

#include <algorithm>
#include <cmath>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kMatteLevel = 0.5f; // alpha at or above this is matte
constexpr float kFarValue = 1e10f; // "no seed here" for the distance transform
constexpr float kMinAlpha = 0.0001f; // alpha at or below this is left alone and never read
constexpr float kInvSqrt3 = 0.57735026f;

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
    bool loadAlpha, const std::function<void(int y0, int count)>& emitRows)
{
    const int width = _workWidth;
    const int height = _workHeight;
    const size_t count = size_t(width) * size_t(height);
    if (count == 0 || !_srcImg) {
        return;
    }
    // Both planes exist before any alpha changes, so running out of memory leaves the plane intact.
    using nerivo::plane::PlaneCache;
    PlaneCache::Buffer outsideBuffer = PlaneCache::acquire(_planeCache, count);
    PlaneCache::Buffer insideBuffer = PlaneCache::acquire(_planeCache, count);
    float* outsideDist = outsideBuffer.data();
    float* insideDist = insideBuffer.data();
    const float* alpha = _alpha.data();

    // Seeds: outsideDist measures the distance to the matte, insideDist the depth inside it. The
    // alpha rows, when they are still to be loaded, are loaded by the task that seeds them, while
    // they are in its cache.
    std::function<void(int, int)> load;
    if (loadAlpha) {
        load = [&](int y0, int count) { loadSourceRows(srcBounds, y0, y0 + count); };
    }
    const float protect = static_cast<float>(_cleanProtect);
    const float range = static_cast<float>(_cleanRange);
    // The weights below are 0 from protect + 2 inside the matte and from range + 2 outside it
    // on, so the distances are needed exactly below those only; a pixel more beyond them keeps
    // float rounding from mattering.
    nerivo::plane::distanceTransformSeededWithin(alpha, kMatteLevel, kFarValue, outsideDist,
        insideDist, width, height, range + 3.0f, protect + 3.0f, load);

    const float tolerance = std::max(0.01f, _cleanTolerance);
    const float falloff = static_cast<float>(1.0 / (double(tolerance) * 0.5));
    const float strength = _cleanStrength;
    const float keyR = _cleanColor[0];
    const float keyG = _cleanColor[1];
    const float keyB = _cleanColor[2];
    const bool premultiplied = _srcPremult == OFX::eImagePreMultiplied;
    const OFX::Image* src = _srcImg;
    float* plane = _alpha.data();

    // Beyond protect + 2.5 inside the matte and range + 2.5 outside it a weight is 0 whatever the
    // rounding of its arithmetic (it is 0 from 2 on), so groups of pixels that are all past
    // those or too faint are passed over without reading the source; the rest go through the
    // defining per-pixel steps below. A NaN fails every test and is never passed over.
    const float protectEnd = protect + 2.5f;
    const float rangeEnd = range + 2.5f;

    // Each call rewrites only its own row's alpha, reading nothing of the plane but that row:
    // the weights are per pixel, so any split of the rows gives the same bits.
    auto weighRow = [&](int j) {
        int y = _workY1 + j;
        y = y < srcBounds.y1 ? srcBounds.y1 : std::min(y, srcBounds.y2 - 1);
        const size_t rowStart = size_t(j) * size_t(width);
        auto weighPixel = [&](int i) {
            const size_t idx = rowStart + size_t(i);
            const float a = plane[idx];
            // Cheap tests first: only the band around the edge reads the source.
            if (a <= kMinAlpha) {
                return;
            }
            const float protectWeight = clamp01(1.0f - (insideDist[idx] - protect) * 0.5f);
            if (protectWeight == 0.0f) {
                return;
            }
            const float rangeWeight = clamp01(1.0f - (outsideDist[idx] - range) * 0.5f);
            if (rangeWeight == 0.0f) {
                return;
            }
            int x = _workX1 + i;
            x = x < srcBounds.x1 ? srcBounds.x1 : std::min(x, srcBounds.x2 - 1);
            const PIX* pix = static_cast<const PIX*>(src->getPixelAddress(x, y));
            if (!pix) {
                return;
            }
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
    auto weighRows = [&](int y0, int count) {
        for (int j = y0; j < y0 + count; ++j) {
            weighRow(j);
        }
    };
    // With the edge refined, each row is weighed by the worker of the first blur that reads it,
    // just before it does; otherwise rows in chunks of 8, handed out as the workers come free
    // (the work in a row depends on how much of the band around the edge crosses it). Either
    // way each row goes to emitRows once its alpha is final, while it is in the worker's cache.
    if (refineEdges(weighRows, emitRows)) {
        return;
    }
    nerivo::plane::parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
        weighRows(int(begin), int(end - begin));
        if (emitRows) {
            emitRows(int(begin), int(end - begin));
        }
    });
}

using RowsFunction = std::function<void(int, int)>;
template void MatteProcessor<unsigned char, 255>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
template void MatteProcessor<unsigned short, 65535>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
template void MatteProcessor<float, 1>::cleanColorNoise(
    const OfxRectI&, float, bool, const RowsFunction&);
