// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <functional>

namespace nerivo::plane {

/// Exact Euclidean distance transform, in place. On entry every pixel of the width × height
/// row-major plane holds 0 (a seed) or a far value F (1e10 in practice; F + 1 must round to F and
/// F² must be finite); on return every pixel holds the distance from its centre to the centre of
/// the nearest seed, std::sqrt of the float integer squared distance, exact while that square
/// stays below 2^24. A plane without seeds ends at F everywhere. Separable: a row pass of forward
/// and backward sweeps, then per column the lower envelope of parabolas (Felzenszwalb and
/// Huttenlocher), then one square root. Width or height of 0 or less reads and writes nothing.
/// Scratch, per worker thread of the column pass: about 3·height floats when columns go one at a
/// time (no vector kernels), 17·height with the SSE2 kernels, 33·height floats and 9·height ints
/// with the AVX2 kernels (16 columns at a time). All of it is obtained before the first pixel
/// changes, so when it cannot be, std::bad_alloc reaches the caller with the plane untouched.
void distanceTransform(float* plane, int width, int height);

/// Seeds two planes from `alpha` and transforms both, bit for bit as the literal steps: every
/// outside[i] = alpha[i] >= level ? 0 : far and inside[i] = alpha[i] >= level ? far : 0 (NaN
/// seeds inside), then distanceTransform(outside) and distanceTransform(inside). The seeding runs
/// inside the row pass, 8 rows at a time: with AVX2 in the forward sweep of both planes, from the
/// alphas transposed once for both, else just before the rows are swept; so the planes cross
/// memory once less than the separate steps. `alpha` must not overlap the others and is read only
/// after `produce`, when given, has been called for its rows: produce(y0, count) must write rows
/// [y0, y0 + count) of alpha and nothing that another call writes; it is called once for every
/// row, from worker threads, so that alpha can be filled in the same pass. The scratch, one set
/// for both column passes, is obtained before either plane is written or produce is called.
void distanceTransformSeeded(const float* alpha, float level, float far, float* outside,
    float* inside, int width, int height,
    const std::function<void(int y0, int count)>& produce = {});

/// distanceTransformSeeded for a caller that reads distances below a reach only (the cleanup's
/// weights): outside[i] is bit for bit distanceTransformSeeded's wherever that is below
/// outsideReach, and at least outsideReach elsewhere; inside likewise with insideReach. Rows of a
/// column that are more than the reach from every seed, and runs of rows that are seeds across a
/// group of columns, are not transformed, which on a matte with edges makes most of the work go;
/// where seeds lie close together in every row (grain, noise), a row takes the minimum over the
/// few rows around it that can hold its nearest seed instead of the whole column's envelope.
/// An infinite or NaN reach, or one of 4000 or more, gives the exact transform everywhere.
///
/// A caller for which every distance of at most a floor counts alike (a weight that is whole up
/// to it) may give one per plane: then where the exact distance is at most outsideFloor,
/// outside[i] may instead be any value from it up to outsideFloor (the distance to the nearest
/// seed of the same row, where the columns around a pixel all lie that near a seed of their own
/// row, and those columns are not transformed); inside likewise with insideFloor. Between floor
/// and reach the distances stay bit for bit the exact ones. A floor that is negative, NaN or not
/// below its reach asks for none. With both floors, `withinFloors`, when given, receives one flag
/// per kFloorColumns columns ((width + kFloorColumns − 1) / kFloorColumns of them): flag g is 1
/// only where, in columns kFloorColumns·g … kFloorColumns·g + kFloorColumns − 1 of every row,
/// outside holds at most outsideFloor and inside at most insideFloor, else 0.
void distanceTransformSeededWithin(const float* alpha, float level, float far, float* outside,
    float* inside, int width, int height, float outsideReach, float insideReach,
    float outsideFloor = -1.0f, float insideFloor = -1.0f,
    const std::function<void(int y0, int count)>& produce = {},
    unsigned char* withinFloors = nullptr);

/// The columns one flag of distanceTransformSeededWithin's withinFloors covers.
constexpr int kFloorColumns = 16;

/// One-dimensional squared-distance transform: d[q] = min over p of ((q − p)² + f[p]) for q = 0 …
/// n − 1, by the lower envelope of the parabolas rooted at every p. f holds n non-negative costs
/// (squared distances, or 1e20 for "none"); d is a different array of n floats; f is not changed.
/// Does nothing when n ≤ 0. Throws std::bad_alloc if its work arrays (n positions, n + 1
/// boundaries) cannot be obtained.
void distanceTransform1D(const float* f, float* d, int n);

} // namespace nerivo::plane
