// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <functional>

namespace nerivo::plane {

class PlaneCache;
struct RemapCoefficients;

/// Radii of the three box filters that together approximate a Gaussian of a given σ, narrowest
/// first. A box of radius r covers 2r + 1 samples.
struct BoxRadii {
    int r[3];
};

/// The three box radii for σ (pixels): two neighbouring odd widths chosen so that the variance of
/// the three boxes matches σ². σ ≤ 0, infinite or NaN gives 0, 0, 0, and so does every σ below
/// 1/√3 (at the double nearest 1/√3 itself, 12σ² rounds just above 4 and the rule gives 0, 0, 1).
/// Widths beyond 2^30 samples (σ above about 5·10^8) are limited to that width.
BoxRadii gaussianBoxRadii(double sigma);

/// Blurs `plane` (width × height floats, row-major) in place with three box filters
/// approximating a Gaussian of σ pixels, each a horizontal pass into `scratch` followed by a
/// vertical pass back into `plane`; beyond the border the nearest border pixel repeats
/// (clamp-to-edge). `scratch` must be a different plane of the same size; its content on entry
/// does not matter and it ends holding the last horizontal pass. σ ≤ 0, infinite or NaN touches
/// neither plane; σ below 1/√3 leaves `plane` unchanged and makes `scratch` a copy of it. Width or
/// height of 0 or less does nothing. Throws nothing of its own; the passes run on the
/// effect's worker threads (plane/Parallel.h).
void gaussianBlur(float* plane, float* scratch, int width, int height, double sigma);

/// Fills plane rows [y0, y0 + count) and nothing else.
using RowProducer = std::function<void(int y0, int count)>;

/// Takes rows [y0, y0 + count) of the result, row y0 + i at rows + i·stride (in the plane or in a
/// buffer of the blur's), which hold their final values; reads no other row of the plane nor
/// writes any.
using RowConsumer = std::function<void(int y0, int count, const float* rows, std::size_t stride)>;

/// gaussianBlur, bit for bit, then with `remap` remapEdge's remap of every value, without a
/// scratch plane: the six passes run as a wavefront over bands of rows, each band taken through
/// all of them by one worker, so that the plane crosses memory about once instead of once per
/// pass. Scratch (per worker two buffers of a band of rows and, per box, the 2r + 1 rows above
/// its latest band; the column sums) is leased from `cache`, or allocated when it is null, before
/// the plane changes; std::bad_alloc leaves the plane as it was. `produce`, when given, fills the
/// plane in the same pass: it is called once for every row, from worker threads, before anything
/// reads that row (also when σ changes nothing), so that the plane's content on entry does not
/// matter. It must not start parallel loops of its own.
void gaussianBlurBanded(float* plane, int width, int height, double sigma,
    const RemapCoefficients* remap = nullptr, PlaneCache* cache = nullptr,
    const RowProducer& produce = {});

/// One blur of a chain: σ as for gaussianBlur, then, when `remap` is given, that remap of every
/// value.
struct BlurStep {
    double sigma;
    const RemapCoefficients* remap;
};

/// Columns [begin, end) of a row, outside which every value of the row is +0 (bit for bit);
/// begin ≥ end when the whole row is +0.
struct RowContent {
    int begin;
    int end;
    bool empty() const { return begin >= end; }
};

/// How a chain of passes meets the stages before and after it when they are fused into its pass
/// over the plane: `produce` fills the rows just before the chain first reads them, `consume`
/// takes them once they are final, each called by the worker that has the rows in its cache.
/// Both are optional; neither may start parallel loops of its own.
struct RowPipeline {
    /// Called once for every row, from worker threads, before anything reads that row, so that
    /// the plane's content on entry does not matter.
    RowProducer produce;
    /// Called once for every row, from worker threads, as soon as the row has its final value
    /// (by the worker that wrote it, while the row is in its cache), also when no step changes
    /// anything. With a consumer the result reaches it alone and the plane's content on return
    /// is unspecified: the banded passes write their last rows into a worker's buffer, where the
    /// consumer reads them, which spares the plane's memory a round trip.
    RowConsumer consume;
    /// When given, for every row (once `produce` has returned from filling it, or from the start
    /// without a producer) a RowContent of it, which spares the chain reading the row's +0
    /// margins to find them.
    const RowContent* produced = nullptr;
};

/// gaussianBlurBanded for each of steps[0 … count − 1] in turn, bit for bit, in one wavefront:
/// the plane crosses memory about once for the whole chain (three steps at a time; longer chains
/// run as several, and so does a chain around a step whose boxes are too wide for bands, which
/// runs as gaussianBlur's whole-plane passes with a scratch plane from `cache`). When the chain
/// runs as several, std::bad_alloc from a later part comes after the earlier parts changed the
/// plane. The stages fused with the chain come in `rows`; an exception from either of its
/// functions stops the chain and reaches the caller.
void gaussianBlurChainBanded(float* plane, int width, int height, const BlurStep* steps, int count,
    PlaneCache* cache = nullptr, const RowPipeline& rows = {});

/// One box filter of radius `radius` along every row: dst[y][x] is the mean of the 2·radius + 1
/// values src[y][x − radius … x + radius], indices clamped into the row, summed as a running
/// 64-bit sum. Reads only `src`, writes every value of `dst`; the two must not overlap. A radius
/// of 0 or less copies `src` to `dst`; a radius beyond the width is allowed (the border values
/// repeat); width or height of 0 or less does nothing.
void boxBlurHorizontal(const float* src, float* dst, int width, int height, int radius);

/// One box filter of radius `radius` along every column, as boxBlurHorizontal but with 32-bit
/// running sums per column, kept for strips of up to 256 columns. Same contract: `src` and `dst`
/// must not overlap; radius ≤ 0 copies; rows beyond the border repeat the border row.
void boxBlurVertical(const float* src, float* dst, int width, int height, int radius);

} // namespace nerivo::plane
