// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "CleanupKernels.h"
#include "MatteProcessor.h"
#include "plane/PlaneCache.h"

#include <memory>
#include <vector>

namespace nerivo::plane {
class EdgeDistances;
}

// The clean step of one render: lowers the alpha of pixels near the matte's edge whose source
// colour is close to the plan's colour. Constructing it works out the distances its weights need
// (inside and outside the matte, within the plan's reach), loading the plane from the source on
// the way when asked; weighRows then cleans rows. A pixel's new alpha depends on its own old alpha
// alone, so rows may be weighed in any order, from any threads, each once: the render hands
// weighRows to the refinement as the producer of its first pass, or runs it row by row.
template <class PIX, int maxValue> class ColorCleanup {
public:
    using Processor = MatteProcessor<PIX, maxValue>;

    // srcBounds are the source image's bounds (not empty); componentScale brings a stored
    // component to 0..1. With loadAlpha the plane is loaded from the source here, each row by the
    // task that records it; without it the plane holds the alpha already. Both distance planes,
    // when they are needed, exist before any alpha changes, so that running out of memory leaves
    // the plane intact.
    ColorCleanup(
        Processor& processor, const OfxRectI& srcBounds, float componentScale, bool loadAlpha);
    ~ColorCleanup();
    ColorCleanup(const ColorCleanup&) = delete;
    ColorCleanup& operator=(const ColorCleanup&) = delete;

    // Cleans plane rows [y0, y0 + count); reads no other row of the plane nor writes any.
    void weighRows(int y0, int count) const;

private:
    // The source pixels under plane row j, and those of the row asked for ahead of it.
    cleanup_kernels::SourceRow<PIX> sourceRow(int j) const;
    // Rows weighed from the bits of the edge distances: only pixels nearer than the reach.
    void weighNearPixels(int y0, int count) const;
    // Rows weighed from the two transformed distance planes.
    void weighFromPlanes(int y0, int count) const;

    Processor& _processor;
    const OfxRectI _srcBounds;
    const CleanupPlan _clean;
    const cleanup_kernels::Weights _weights;
    float* const _plane;
    // The distances by pixel when the band around the edge is narrow, else the two planes.
    std::unique_ptr<nerivo::plane::EdgeDistances> _distances;
    nerivo::plane::PlaneCache::Buffer _outsideDist;
    nerivo::plane::PlaneCache::Buffer _insideDist;
    // With the planes, per 16 columns whether every distance in them is within the whole
    // weights (the transform's withinFloors).
    std::vector<unsigned char> _wholeColumns;
};

extern template class ColorCleanup<unsigned char, 255>;
extern template class ColorCleanup<unsigned short, 65535>;
extern template class ColorCleanup<float, 1>;
