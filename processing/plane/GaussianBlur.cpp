// SPDX-License-Identifier: BSD-3-Clause
// The whole-plane Gaussian blur: three box filters, each a horizontal and a vertical pass.
#include "plane/GaussianBlur.h"

#include "BoxPasses.h"

#include <cmath>
#include <cstring>

namespace nerivo::plane {

using detail::planeSize;

BoxRadii
gaussianBoxRadii(double sigma)
{
    BoxRadii radii { { 0, 0, 0 } };
    if (!(sigma > 0.0) || !std::isfinite(sigma)) {
        return radii;
    }
    const double a = 12.0 * sigma * sigma;
    // Keeps the widths and their squares well inside int and double range for absurd σ.
    constexpr double kWidestBox = 1 << 30;
    const double idealWidth = std::fmin(std::sqrt(a / 3.0 + 1.0), kWidestBox);
    int lower = static_cast<int>(std::floor(idealWidth));
    if (lower % 2 == 0) {
        lower -= 1;
    }
    if (lower < 1) {
        lower = 1;
    }
    const int upper = lower + 2;
    const double wl = lower;
    const double idealCount = (a - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    // Truncated toward zero, then clamped to 0 … 3; compared first so that no out-of-range
    // double is ever converted.
    const double rounded = idealCount + 0.5;
    const int count = rounded >= 3.0 ? 3 : (rounded >= 1.0 ? static_cast<int>(rounded) : 0);
    for (int i = 0; i < 3; ++i) {
        const int boxWidth = i < count ? lower : upper;
        radii.r[i] = (boxWidth - 1) / 2;
    }
    return radii;
}

void
gaussianBlur(float* plane, float* scratch, int width, int height, double sigma)
{
    // An infinite σ has no box widths; like NaN it leaves both planes alone.
    if (!(sigma > 0.0) || !std::isfinite(sigma) || width <= 0 || height <= 0) {
        return;
    }
    const BoxRadii radii = gaussianBoxRadii(sigma);
    if (radii.r[2] <= 0) {
        // Three identity boxes: the plane stays, the scratch plane ends as its copy.
        std::memcpy(scratch, plane, planeSize(width, height) * sizeof(float));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Radii grow from box to box, so a zero-radius box is never the last; its two copies
        // would leave the plane as it is and the last box rewrites the scratch plane anyway.
        if (radii.r[i] <= 0) {
            continue;
        }
        boxBlurHorizontal(plane, scratch, width, height, radii.r[i]);
        boxBlurVertical(scratch, plane, width, height, radii.r[i]);
    }
}

} // namespace nerivo::plane
