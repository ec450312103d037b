// SPDX-License-Identifier: BSD-3-Clause
#pragma once

namespace nerivo::plane {

/// The largest reach matteDistances takes: its squared distances stay exact in floats.
constexpr int kMaxMatteReach = 2896;

/// Both distance planes of the colour-noise cleanup at once, seeded from the alpha plane and
/// bounded to a reach. A pixel is matte when alpha ≥ matteLevel (NaN is not). outside[i] becomes
/// the distance from pixel i to the nearest matte pixel, inside[i] the distance to the nearest
/// pixel that is not matte: bit for bit the value distanceTransform gives from seeds 0 and far
/// elsewhere where that is below `reach`, and exactly `reach` where it is not (no such pixel
/// included). Only distances below the reach can change a weight of the cleanup, and the rest is
/// skipped: the column pass computes only the rows within reach of an edge.
///
/// The seeding is fused with the row pass. reach must lie in 1 … kMaxMatteReach; the planes are
/// width × height, different from one another and from alpha. Width or height of 0 or less does
/// nothing. Scratch (a few columns per task) is obtained before anything is written;
/// std::bad_alloc leaves both planes untouched.
void matteDistances(const float* alpha, float* outside, float* inside, int width, int height,
    float matteLevel, int reach);

} // namespace nerivo::plane
