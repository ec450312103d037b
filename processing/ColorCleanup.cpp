// SPDX-License-Identifier: BSD-3-Clause
#include "ColorCleanup.h"

#include "plane/DistanceTransform.h"
#include "plane/EdgeDistance.h"
#include "plane/Parallel.h"
#include "plane/SimdSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr float kMatteLevel = 0.5f; // alpha at or above this is matte
constexpr float kFarValue = 1e10f; // "no seed here" for the distance transform
constexpr float kMinAlpha = 0.0001f; // alpha at or below this is left alone and never read
constexpr float kInvSqrt3 = 0.57735026f;
// The weights ask for the source pixels of the row this many rows further on.
constexpr int kRowsAhead = 2;
// Worked out pixel by pixel, the distances may take up to this many row look-ups per pixel of
// the plane (the survey's estimate) before two transformed planes are the cheaper way: a matte
// with fur, or a clean one under faint haze, stays below it; uniform noise, where every pixel
// searches pixel by pixel, goes above.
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
ColorCleanup<PIX, maxValue>::ColorCleanup(
    Processor& processor, const OfxRectI& srcBounds, float componentScale, bool loadAlpha)
    : _processor(processor)
    , _srcBounds(srcBounds)
    , _componentScale(componentScale)
    , _clean(processor._plan.clean)
    , _plane(processor._alpha.data())
    , _premultiplied(processor._srcPremult == OFX::eImagePreMultiplied)
{
    const int width = processor._workWidth;
    const int height = processor._workHeight;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    const float* alpha = processor._alpha.data();

    // Within moderate reaches the distances are worked out only for the pixels that ask, from
    // a few bits per pixel, as long as the band around the edge is narrow enough for that to cost
    // less than transforming two whole planes; the alpha rows, when they are still to be loaded,
    // are loaded by the task that records them.
    using nerivo::plane::EdgeDistances;
    const int insideRows = localReach(_clean.insideReach);
    const int outsideRows = localReach(_clean.outsideReach);
    if (insideRows > 0 && outsideRows > 0) {
        auto distances = std::make_unique<EdgeDistances>(width, height, insideRows, outsideRows);
        nerivo::plane::parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
            if (!loadAlpha) {
                distances->recordRows(alpha, kMatteLevel, kMinAlpha, int(begin), int(end - begin));
                return;
            }
            // The rows' bits are recorded as they are loaded, from the values in registers.
            const typename Processor::RowBits bits { distances.get(), { kMatteLevel, kMinAlpha } };
            processor.loadSourceRows(srcBounds, int(begin), int(end), &bits);
        });
        loadAlpha = false;
        const std::int64_t budget = std::int64_t(count) * kLookupsPerPixel;
        const EdgeDistances::SearchWork work = distances->survey(budget);
        if (work.complete && work.estimate <= budget) {
            _distances = std::move(distances);
            return;
        }
    }

    // Otherwise two distance planes, transformed whole: outsideDist measures the distance to the
    // matte, insideDist the depth inside it. The alpha rows, when they are still to be loaded,
    // are loaded by the task that seeds them, while they are in its cache.
    using nerivo::plane::PlaneCache;
    _outsideDist = PlaneCache::acquire(processor._planeCache, count);
    _insideDist = PlaneCache::acquire(processor._planeCache, count);
    nerivo::plane::RowProducer load;
    if (loadAlpha) {
        load = [&](int y0, int rows) { processor.loadSourceRows(srcBounds, y0, y0 + rows); };
    }
    nerivo::plane::distanceTransformSeededWithin(alpha, kMatteLevel, kFarValue, _outsideDist.data(),
        _insideDist.data(), width, height, _clean.outsideReach, _clean.insideReach, load);
}

template <class PIX, int maxValue> ColorCleanup<PIX, maxValue>::~ColorCleanup() = default;

template <class PIX, int maxValue>
inline typename ColorCleanup<PIX, maxValue>::SourceRows
ColorCleanup<PIX, maxValue>::sourceRows(int j) const
{
    // The source pixels under plane row j (the nearest row of the source), from its first column.
    auto sourceRow = [&](int row) {
        int y = _processor._workY1 + row;
        y = y < _srcBounds.y1 ? _srcBounds.y1 : std::min(y, _srcBounds.y2 - 1);
        return static_cast<const PIX*>(_processor._srcImg->getPixelAddress(_srcBounds.x1, y));
    };
    return SourceRows { sourceRow(j),
        j + kRowsAhead < _processor._workHeight ? sourceRow(j + kRowsAhead) : nullptr };
}

// The source row is null for a row the host left out. The weights read nothing else of the plane,
// so any split of the pixels gives the same bits.
template <class PIX, int maxValue>
inline void
ColorCleanup<PIX, maxValue>::weigh(
    std::size_t idx, int i, const SourceRows& rows, float a, float ins, float outs) const
{
    const float protectWeight = clamp01(1.0f - (ins - _clean.protect) * 0.5f);
    if (protectWeight == 0.0f) {
        return;
    }
    const float rangeWeight = clamp01(1.0f - (outs - _clean.range) * 0.5f);
    if (rangeWeight == 0.0f) {
        return;
    }
    if (!rows.here) {
        return;
    }
    int x = _processor._workX1 + i;
    x = x < _srcBounds.x1 ? _srcBounds.x1 : std::min(x, _srcBounds.x2 - 1);
    const std::size_t offset = std::size_t(x - _srcBounds.x1) * 4;
    const PIX* pix = rows.here + offset;
#if NERIVO_X86
    // The edge crosses the rows below about where it crosses this one, and its pixels lie
    // too far apart for the hardware to fetch them ahead.
    if (rows.ahead) {
        _mm_prefetch(reinterpret_cast<const char*>(rows.ahead + offset), _MM_HINT_T0);
    }
#endif
    const float componentScale = _componentScale;
    float r = static_cast<float>(pix[0]) * componentScale;
    float g = static_cast<float>(pix[1]) * componentScale;
    float b = static_cast<float>(pix[2]) * componentScale;
    const float pa = static_cast<float>(pix[3]) * componentScale;
    if (_premultiplied && pa > kMinAlpha) {
        const float q = 1.0f / pa;
        r = clamp01(r * q);
        g = clamp01(g * q);
        b = clamp01(b * q);
    }
    const float dg = g - _clean.color[1];
    const float dr = r - _clean.color[0];
    const float db = b - _clean.color[2];
    const float dist = std::sqrt(dg * dg + dr * dr + db * db);
    // 1/sqrt(3) maps the distance onto 0..1 across the unit cube's diagonal.
    const float colorMatch = clamp01((_clean.tolerance - dist * kInvSqrt3) * _clean.falloff);
    if (colorMatch == 0.0f) {
        return;
    }
    _plane[idx] = (1.0f - colorMatch * _clean.strength * protectWeight * rangeWeight) * a;
}

template <class PIX, int maxValue>
void
ColorCleanup<PIX, maxValue>::weighRows(int y0, int count) const
{
    if (_distances) {
        weighNearPixels(y0, count);
    } else {
        weighFromPlanes(y0, count);
    }
}

template <class PIX, int maxValue>
void
ColorCleanup<PIX, maxValue>::weighNearPixels(int y0, int count) const
{
    // Only pixels nearer than the reach can have a weight: the rest are passed over. A pixel is at
    // no distance from its own side: matte pixels lie at no distance outside the matte, the
    // others at no depth inside it.
    const nerivo::plane::EdgeDistances& distances = *_distances;
    const std::size_t width = std::size_t(_processor._workWidth);
    const float* plane = _plane;
    float depth[64];
    float distance[64];
    for (int j = y0; j < y0 + count; ++j) {
        const SourceRows srcRows = sourceRows(j);
        const std::size_t rowStart = std::size_t(j) * width;
        for (int w = 0; w < distances.words(); ++w) {
            std::uint64_t inside = 0;
            std::uint64_t outside = 0;
            distances.nearPixels(j, w, inside, depth, outside, distance);
            for (std::uint64_t rest = inside | outside; rest; rest &= rest - 1) {
                const int bit = __builtin_ctzll(rest);
                const bool isMatte = (inside >> bit) & 1;
                const int i = 64 * w + bit;
                weigh(rowStart + std::size_t(i), i, srcRows, plane[rowStart + std::size_t(i)],
                    isMatte ? depth[bit] : 0.0f, isMatte ? 0.0f : distance[bit]);
            }
        }
    }
}

template <class PIX, int maxValue>
void
ColorCleanup<PIX, maxValue>::weighFromPlanes(int y0, int count) const
{
    // Past protectEnd inside the matte and rangeEnd outside it a weight is 0 whatever the
    // rounding of its arithmetic, so groups of pixels that are all past those or too faint are
    // passed over without reading the source; the rest go through the defining per-pixel steps.
    // A NaN fails every test and is never passed over.
    const int width = _processor._workWidth;
    const float* plane = _plane;
    const float* insideDist = _insideDist.data();
    const float* outsideDist = _outsideDist.data();
    for (int j = y0; j < y0 + count; ++j) {
        const SourceRows srcRows = sourceRows(j);
        const std::size_t rowStart = std::size_t(j) * std::size_t(width);
        auto weighPixel = [&](int i) {
            const std::size_t idx = rowStart + std::size_t(i);
            const float a = plane[idx];
            // Cheap tests first: only the band around the edge reads the source.
            if (a <= kMinAlpha) {
                return;
            }
            weigh(idx, i, srcRows, a, insideDist[idx], outsideDist[idx]);
        };
        int i = 0;
#if NERIVO_X86
        const __m128 faint = _mm_set1_ps(kMinAlpha);
        const __m128 deep = _mm_set1_ps(_clean.protectEnd);
        const __m128 far = _mm_set1_ps(_clean.rangeEnd);
        for (; i + 4 <= width; i += 4) {
            const std::size_t idx = rowStart + std::size_t(i);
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
    }
}

template class ColorCleanup<unsigned char, 255>;
template class ColorCleanup<unsigned short, 65535>;
template class ColorCleanup<float, 1>;
