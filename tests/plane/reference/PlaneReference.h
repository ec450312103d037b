// SPDX-License-Identifier: BSD-3-Clause
// Plain, literal forms of the plane passes: one loop per rule, no vectors, no threads. They are
// slow on purpose and serve as the definition the fast passes must match bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace nerivo::reference {

using Plane = std::vector<float>;

/// The three box radii for σ by the two-odd-widths rule, narrowest first.
std::vector<int> boxRadii(double sigma);

/// One horizontal box pass with a 64-bit running sum per row; radius ≤ 0 copies.
Plane boxHorizontal(const Plane& src, int width, int height, int radius);

/// One vertical box pass with 32-bit running sums, kept for strips of `stripColumns` columns.
Plane boxVertical(const Plane& src, int width, int height, int radius, int stripColumns = 256);

/// Three horizontal-then-vertical box pairs; σ ≤ 0 leaves `plane` and `scratch` as they are.
void gaussianBlur(Plane& plane, Plane& scratch, int width, int height, double sigma);

/// boxHorizontal with the banded chain's shortcuts taken literally, one rule at a time:
/// - a row whose values are those of the row above, bit for bit, gets that row's output;
/// - a window of +0 values sums to +0, so the outputs up to the radius before a row's first value
///   that is not +0 are +0, and the running sum starts there from +0;
/// - once the window's trailing edge has passed the last change of a row that ends in one finite
///   value, every difference left is +0 and the sum stays: the rest of the row repeats that output.
Plane boxHorizontalShortcuts(const Plane& src, int width, int height, int radius);

/// boxVertical (strips of 256 columns) with the shortcuts taken literally:
/// - a column that is +0 in every row gives +0 throughout;
/// - a column whose values are those of the column on its left, bit for bit, in every row gives
///   that column's output (past a matte, where every row is one value, all columns do).
Plane boxVerticalShortcuts(const Plane& src, int width, int height, int radius);

/// gaussianBlur through boxHorizontalShortcuts and boxVerticalShortcuts.
void gaussianBlurShortcuts(Plane& plane, Plane& scratch, int width, int height, double sigma);

/// Level T = Φ(shift/σ), gain g by the 1.5-pixel ramp rule capped at 1/0.0001, then every value
/// v becomes clamp((v − T)·g + 0.5, 0, 1) in floats.
void remapEdge(Plane& plane, double sigma, double shift);

/// A true Gaussian blur of σ in double precision: the sampled kernel out to ±ceil(5σ),
/// normalised, applied along rows then columns, clamped at the borders.
std::vector<double> trueGaussian(const Plane& src, int width, int height, double sigma);

/// The distance transform by its defining sweeps and lower envelope, one row and one column at a
/// time.
void distanceTransform(Plane& plane, int width, int height);

/// The literal lower-envelope 1-D transform.
void distanceTransform1D(const float* f, float* d, int n);

/// min over p of ((q − p)² + f[p]) for every q, by trying every p.
std::vector<float> bruteForce1D(const std::vector<float>& f);

/// Squared distance from every pixel to its nearest seed (a pixel equal to 0) by trying every
/// seed; −1 where there is no seed.
std::vector<std::int64_t> bruteForceSquaredDistance(const Plane& seeds, int width, int height);

} // namespace nerivo::reference
