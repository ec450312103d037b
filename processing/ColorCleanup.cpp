// SPDX-License-Identifier: BSD-3-Clause
#include "ColorCleanup.h"

#include "plane/DistanceTransform.h"
#include "plane/EdgeDistance.h"
#include "plane/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using cleanup_kernels::kMinAlpha;

constexpr float kMatteLevel = 0.5f; // alpha at or above this is matte
constexpr float kFarValue = 1e10f; // "no seed here" for the distance transform
// The weights ask for the source pixels of the row this many rows further on.
constexpr int kRowsAhead = 2;
// Worked out pixel by pixel, the distances may take up to this many row look-ups per pixel of
// the plane (the survey's estimate) before two transformed planes are the cheaper way: a matte
// with fur, or a clean one under faint haze, stays below it; uniform noise, where every pixel
// searches pixel by pixel, goes above.
constexpr std::int64_t kLookupsPerPixel = 2;
// The weights read the transform's flags of whole columns as they are.
static_assert(cleanup_kernels::kWholeColumns == nerivo::plane::kFloorColumns);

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

cleanup_kernels::Weights
weightsOf(const CleanupPlan& clean, float componentScale, bool premultiplied)
{
    return { clean.protect, clean.range, clean.tolerance, clean.falloff, clean.strength,
        { clean.color[0], clean.color[1], clean.color[2] }, clean.protectEnd, clean.rangeEnd,
        componentScale, premultiplied };
}

} // namespace

template <class PIX, int maxValue>
ColorCleanup<PIX, maxValue>::ColorCleanup(
    Processor& processor, const OfxRectI& srcBounds, float componentScale, bool loadAlpha)
    : _processor(processor)
    , _srcBounds(srcBounds)
    , _clean(processor._plan.clean)
    , _weights(weightsOf(_clean, componentScale, processor._srcPremult == OFX::eImagePreMultiplied))
    , _plane(processor._alpha.data())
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
    // are loaded by the task that seeds them, while they are in its cache. Up to range outside
    // and protect inside a weight is whole, so distances up to those need not be exact.
    using nerivo::plane::PlaneCache;
    _outsideDist = PlaneCache::acquire(processor._planeCache, count);
    _insideDist = PlaneCache::acquire(processor._planeCache, count);
    _wholeColumns.resize(
        std::size_t((width + nerivo::plane::kFloorColumns - 1) / nerivo::plane::kFloorColumns));
    nerivo::plane::RowProducer load;
    if (loadAlpha) {
        load = [&](int y0, int rows) { processor.loadSourceRows(srcBounds, y0, y0 + rows); };
    }
    nerivo::plane::distanceTransformSeededWithin(alpha, kMatteLevel, kFarValue, _outsideDist.data(),
        _insideDist.data(), width, height, _clean.outsideReach, _clean.insideReach, _clean.range,
        _clean.protect, load, _wholeColumns.data());
}

template <class PIX, int maxValue> ColorCleanup<PIX, maxValue>::~ColorCleanup() = default;

template <class PIX, int maxValue>
inline cleanup_kernels::SourceRow<PIX>
ColorCleanup<PIX, maxValue>::sourceRow(int j) const
{
    // The source pixels under plane row j (the nearest row of the source), from its first column.
    // Null for a row the host left out.
    auto sourcePixels = [&](int row) {
        int y = _processor._workY1 + row;
        y = y < _srcBounds.y1 ? _srcBounds.y1 : std::min(y, _srcBounds.y2 - 1);
        return static_cast<const PIX*>(_processor._srcImg->getPixelAddress(_srcBounds.x1, y));
    };
    return { sourcePixels(j),
        j + kRowsAhead < _processor._workHeight ? sourcePixels(j + kRowsAhead) : nullptr,
        _processor._workX1 - _srcBounds.x1, _srcBounds.x2 - _srcBounds.x1 };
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
    // Only pixels nearer than the reach can have a weight: the rest are passed over.
    const nerivo::plane::EdgeDistances& distances = *_distances;
    const int width = _processor._workWidth;
    // Lanes the bits leave out are read too, so none is left unset.
    float depth[64] = {};
    float distance[64] = {};
    for (int j = y0; j < y0 + count; ++j) {
        const cleanup_kernels::SourceRow<PIX> src = sourceRow(j);
        if (!src.here) {
            continue;
        }
        float* row = _plane + std::size_t(j) * std::size_t(width);
        for (int w = 0; w < distances.words(); ++w) {
            std::uint64_t inside = 0;
            std::uint64_t outside = 0;
            distances.nearPixels(j, w, inside, depth, outside, distance);
            cleanup_kernels::weighMarkedPixels(
                _weights, src, row, 64 * w, width, inside, depth, outside, distance);
        }
    }
}

template <class PIX, int maxValue>
void
ColorCleanup<PIX, maxValue>::weighFromPlanes(int y0, int count) const
{
    const std::size_t width = std::size_t(_processor._workWidth);
    for (int j = y0; j < y0 + count; ++j) {
        const std::size_t rowStart = std::size_t(j) * width;
        cleanup_kernels::weighRowFromPlanes(_weights, sourceRow(j), _plane + rowStart,
            _insideDist.data() + rowStart, _outsideDist.data() + rowStart, int(width),
            _wholeColumns.data());
    }
}

template class ColorCleanup<unsigned char, 255>;
template class ColorCleanup<unsigned short, 65535>;
template class ColorCleanup<float, 1>;
