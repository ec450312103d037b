// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"

#include <algorithm>
#include <cmath>

void
MatteProcessorBase::refineEdges()
{
    // Strict thresholds: a NaN parameter fails them too, and its stage is skipped.
    const bool smooth = _smooth > 0.001;
    const bool choke = std::fabs(_choke) > 0.001;
    const bool feather = _feather > 0.001;
    if (_alpha.empty() || !(smooth || choke || feather)) {
        return;
    }
    // One scratch plane serves every blur of the call. Its content never matters, so it is not
    // cleared; it is obtained before the plane is first changed, so a failure leaves it intact.
    nerivo::plane::PlaneCache::Buffer scratch
        = nerivo::plane::PlaneCache::acquire(_planeCache, _alpha.size());
    float* plane = _alpha.data();
    // A σ whose three boxes all have radius 0 leaves the plane as it is; the blur would still
    // copy it into the scratch plane, which nothing here reads.
    auto blur = [&](double sigma) {
        if (nerivo::plane::gaussianBoxRadii(sigma).r[2] > 0) {
            nerivo::plane::gaussianBlur(plane, scratch.data(), _workWidth, _workHeight, sigma);
        }
    };

    if (smooth) {
        // Blur away the unevenness below the radius, then cut the profile again at its
        // midpoint: the edge stays where it was, rounded off.
        const double sigma = std::max(0.5, 0.5 * _smooth);
        blur(sigma);
        nerivo::plane::remapEdge(plane, _workWidth, _workHeight, sigma, 0.0);
    }
    if (choke) {
        // Cut the blurred profile at the level found _choke pixels inside the old edge.
        const double sigma = std::max(0.75, std::fabs(_choke) / 1.5);
        blur(sigma);
        nerivo::plane::remapEdge(plane, _workWidth, _workHeight, sigma, _choke);
    }
    if (feather) {
        blur(0.5 * _feather);
    }
}
