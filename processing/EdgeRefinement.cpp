// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"

#include <algorithm>
#include <cmath>

namespace {

// Which stages of the refinement run. Strict thresholds: a NaN parameter fails them too, and its
// stage is skipped.
struct Stages {
    bool smooth, choke, feather;
};

Stages
stagesOf(double smooth, double choke, double feather)
{
    return { smooth > 0.001, std::fabs(choke) > 0.001, feather > 0.001 };
}

} // namespace

bool
MatteProcessorBase::refines() const
{
    const Stages s = stagesOf(_smooth, _choke, _feather);
    return s.smooth || s.choke || s.feather;
}

bool
MatteProcessorBase::refineEdges(const std::function<void(int y0, int count)>& produceRows,
    const nerivo::plane::RowConsumer& finishedRows)
{
    if (_alpha.empty() || !refines()) {
        return false;
    }
    const auto [smooth, choke, feather] = stagesOf(_smooth, _choke, _feather);
    // The three blurs, each with the remap that follows it, run as one banded chain: the plane
    // crosses memory about once for all of them, produced in the same pass when there is a
    // producer and handed on row by row as it is finished, and the scratch is a few bands of
    // rows per worker, not a plane.
    nerivo::plane::RemapCoefficients remaps[2];
    nerivo::plane::BlurStep steps[3];
    int count = 0;
    if (smooth) {
        // Blur away the unevenness below the radius, then cut the profile again at its
        // midpoint: the edge stays where it was, rounded off.
        const double sigma = std::max(0.5, 0.5 * _smooth);
        remaps[0] = nerivo::plane::remapCoefficients(sigma, 0.0);
        steps[count++] = { sigma, &remaps[0] };
    }
    if (choke) {
        // Cut the blurred profile at the level found _choke pixels inside the old edge.
        const double sigma = std::max(0.75, std::fabs(_choke) / 1.5);
        remaps[1] = nerivo::plane::remapCoefficients(sigma, _choke);
        steps[count++] = { sigma, &remaps[1] };
    }
    if (feather) {
        steps[count++] = { 0.5 * _feather, nullptr };
    }
    // Rows loaded from the source come with where they can be other than +0; the cleanup,
    // which may produce them instead, changes only alphas above 0, so that still holds.
    const nerivo::plane::RowContent* content
        = _rowContent.size() == size_t(_workHeight) ? _rowContent.data() : nullptr;
    nerivo::plane::gaussianBlurChainBanded(_alpha.data(), _workWidth, _workHeight, steps, count,
        _planeCache, produceRows, finishedRows, content);
    return true;
}
