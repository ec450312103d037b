// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"

#include <algorithm>
#include <cmath>

bool
MatteProcessorBase::refineEdges(const std::function<void(int y0, int count)>& loadRows)
{
    // Strict thresholds: a NaN parameter fails them too, and its stage is skipped.
    const bool smooth = _smooth > 0.001;
    const bool choke = std::fabs(_choke) > 0.001;
    const bool feather = _feather > 0.001;
    if (_alpha.empty() || !(smooth || choke || feather)) {
        return false;
    }
    float* plane = _alpha.data();
    // Each blur runs banded with the remap that follows it fused into its last pass: the plane
    // crosses memory about once per blur, and the scratch is a few bands of rows, not a plane.
    // Only the first blur loads the plane.
    bool loaded = false;
    auto blur = [&](double sigma, const nerivo::plane::RemapCoefficients* remap) {
        nerivo::plane::gaussianBlurBanded(plane, _workWidth, _workHeight, sigma, remap, _planeCache,
            loaded ? nerivo::plane::RowProducer() : loadRows);
        loaded = true;
    };
    auto blurAndRemap = [&](double sigma, double shift) {
        const nerivo::plane::RemapCoefficients remap
            = nerivo::plane::remapCoefficients(sigma, shift);
        blur(sigma, &remap);
    };

    if (smooth) {
        // Blur away the unevenness below the radius, then cut the profile again at its
        // midpoint: the edge stays where it was, rounded off.
        const double sigma = std::max(0.5, 0.5 * _smooth);
        blurAndRemap(sigma, 0.0);
    }
    if (choke) {
        // Cut the blurred profile at the level found _choke pixels inside the old edge.
        const double sigma = std::max(0.75, std::fabs(_choke) / 1.5);
        blurAndRemap(sigma, _choke);
    }
    if (feather) {
        blur(0.5 * _feather, nullptr);
    }
    return bool(loadRows);
}
