// SPDX-License-Identifier: BSD-3-Clause
#include "plane/GaussianBlur.h"

#include "SimdSupport.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nerivo::plane {

using detail::clampIndex;

namespace {

// Strips of the vertical pass: 256 columns keep the column sums in 1 KiB of L1 while every read
// and write still runs along a row.
constexpr int kStripColumns = 256;
// A strip's rows lie a whole row apart, so every row starts on another page and the hardware
// prefetchers lose the stream; the vertical pass asks for its rows this far ahead itself.
constexpr int kPrefetchRows = 8;

std::size_t
planeSize(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

float
boxWeight(int radius)
{
    // 2r + 1 is exact in a float for every radius a plane can use, so the quotient is the
    // correctly rounded 1/(2r + 1).
    return 1.0f / static_cast<float>(2 * static_cast<std::int64_t>(radius) + 1);
}

// ---------------------------------------------------------------------------------------------
// Horizontal pass. The running sum along a row is one chain of dependent 64-bit additions and
// must stay in that order, so the vector kernels take 4 or 8 rows side by side instead: the
// differences of a tile are formed along the rows, the tile is transposed so that one register
// holds one column of all rows, the chains advance together, and the results are transposed back.

/// The starting window sum of each of `count` rows: their values at clamp(−r) … clamp(r), added
/// one by one in that order.
void
initialRowSums(const float* const* rows, int count, int width, int radius, double* sums)
{
    for (int i = 0; i < count; ++i) {
        sums[i] = 0.0;
    }
    for (std::int64_t k = -static_cast<std::int64_t>(radius); k <= radius; ++k) {
        const std::int64_t index = clampIndex(k, width);
        for (int i = 0; i < count; ++i) {
            sums[i] += static_cast<double>(rows[i][index]);
        }
    }
}

/// The defining loop: one row, one running sum.
void
horizontalRowScalar(const float* src, float* dst, int width, int radius, float weight)
{
    double sum;
    initialRowSums(&src, 1, width, radius, &sum);
    for (int x = 0; x < width; ++x) {
        dst[x] = static_cast<float>(sum) * weight;
        const float difference = src[clampIndex(x + static_cast<std::int64_t>(radius) + 1, width)]
            - src[clampIndex(x - static_cast<std::int64_t>(radius), width)];
        sum += static_cast<double>(difference);
    }
}

/// Whether the tile of `lanes` columns starting at x reads no clamped index.
bool
tileInside(int x, int lanes, int width, int radius)
{
    return x >= radius && static_cast<std::int64_t>(x) + radius + lanes <= width - 1;
}

/// Leading and trailing values of one row for the tile at x, clamped at both ends.
template <int lanes>
void
gatherTileEdges(const float* row, int x, int width, int radius, float* lead, float* trail)
{
    for (int j = 0; j < lanes; ++j) {
        lead[j] = row[clampIndex(static_cast<std::int64_t>(x) + j + radius + 1, width)];
        trail[j] = row[clampIndex(static_cast<std::int64_t>(x) + j - radius, width)];
    }
}

#if NERIVO_PLANE_X86

/// Four rows at once with SSE2: two registers of two 64-bit sums each.
void
horizontalRows4Sse2(const float* const* src, float* const* dst, int width, int radius, float weight)
{
    double start[4];
    initialRowSums(src, 4, width, radius, start);
    __m128d sum01 = _mm_loadu_pd(start);
    __m128d sum23 = _mm_loadu_pd(start + 2);
    const __m128 w = _mm_set1_ps(weight);

    for (int x = 0; x < width; x += 4) {
        __m128 c[4];
        if (tileInside(x, 4, width, radius)) {
            for (int i = 0; i < 4; ++i) {
                c[i] = _mm_sub_ps(
                    _mm_loadu_ps(src[i] + x + radius + 1), _mm_loadu_ps(src[i] + x - radius));
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                alignas(16) float lead[4];
                alignas(16) float trail[4];
                gatherTileEdges<4>(src[i], x, width, radius, lead, trail);
                c[i] = _mm_sub_ps(_mm_load_ps(lead), _mm_load_ps(trail));
            }
        }
        detail::transpose4(c);
        for (int j = 0; j < 4; ++j) {
            const __m128 out = _mm_movelh_ps(_mm_cvtpd_ps(sum01), _mm_cvtpd_ps(sum23));
            sum01 = _mm_add_pd(sum01, _mm_cvtps_pd(c[j]));
            sum23 = _mm_add_pd(sum23, _mm_cvtps_pd(_mm_movehl_ps(c[j], c[j])));
            c[j] = _mm_mul_ps(out, w);
        }
        detail::transpose4(c);
        if (x + 4 <= width) {
            for (int i = 0; i < 4; ++i) {
                _mm_storeu_ps(dst[i] + x, c[i]);
            }
        } else {
            for (int i = 0; i < 4; ++i) {
                alignas(16) float tail[4];
                _mm_store_ps(tail, c[i]);
                std::memcpy(dst[i] + x, tail, sizeof(float) * (width - x));
            }
        }
    }
}

/// Eight rows at once with AVX2: two registers of four 64-bit sums each.
NERIVO_AVX2 void
horizontalRows8Avx2(const float* const* src, float* const* dst, int width, int radius, float weight)
{
    double start[8];
    initialRowSums(src, 8, width, radius, start);
    __m256d sum0 = _mm256_loadu_pd(start);
    __m256d sum4 = _mm256_loadu_pd(start + 4);
    const __m256 w = _mm256_set1_ps(weight);

    for (int x = 0; x < width; x += 8) {
        __m256 c[8];
        if (tileInside(x, 8, width, radius)) {
            for (int i = 0; i < 8; ++i) {
                c[i] = _mm256_sub_ps(
                    _mm256_loadu_ps(src[i] + x + radius + 1), _mm256_loadu_ps(src[i] + x - radius));
            }
        } else {
            for (int i = 0; i < 8; ++i) {
                alignas(32) float lead[8];
                alignas(32) float trail[8];
                gatherTileEdges<8>(src[i], x, width, radius, lead, trail);
                c[i] = _mm256_sub_ps(_mm256_load_ps(lead), _mm256_load_ps(trail));
            }
        }
        detail::transpose8(c);
        for (int j = 0; j < 8; ++j) {
            const __m256 out = _mm256_set_m128(_mm256_cvtpd_ps(sum4), _mm256_cvtpd_ps(sum0));
            sum0 = _mm256_add_pd(sum0, _mm256_cvtps_pd(_mm256_castps256_ps128(c[j])));
            sum4 = _mm256_add_pd(sum4, _mm256_cvtps_pd(_mm256_extractf128_ps(c[j], 1)));
            c[j] = _mm256_mul_ps(out, w);
        }
        detail::transpose8(c);
        if (x + 8 <= width) {
            for (int i = 0; i < 8; ++i) {
                _mm256_storeu_ps(dst[i] + x, c[i]);
            }
        } else {
            for (int i = 0; i < 8; ++i) {
                alignas(32) float tail[8];
                _mm256_store_ps(tail, c[i]);
                std::memcpy(dst[i] + x, tail, sizeof(float) * (width - x));
            }
        }
    }
}

#endif

/// Rows y0 … y0 + count − 1 with the widest kernel the level allows, narrower ones for the rest;
/// srcRow(y) and dstRow(y) give the addresses of row y. Every kernel gives a row the same bits,
/// so how rows are grouped does not show.
template <class SrcRow, class DstRow>
void
horizontalRowsAt(const SrcRow& srcRow, const DstRow& dstRow, int width, int y0, int count,
    int radius, float weight, SimdLevel level)
{
    const float* srcRows[8];
    float* dstRows[8];
    int y = y0;
    const int end = y0 + count;
#if NERIVO_PLANE_X86
    auto takeRows = [&](int n) {
        for (int i = 0; i < n; ++i) {
            srcRows[i] = srcRow(y + i);
            dstRows[i] = dstRow(y + i);
        }
    };
    if (level == SimdLevel::Avx2) {
        for (; y + 8 <= end; y += 8) {
            takeRows(8);
            horizontalRows8Avx2(srcRows, dstRows, width, radius, weight);
        }
    }
    if (level != SimdLevel::Scalar) {
        for (; y + 4 <= end; y += 4) {
            takeRows(4);
            horizontalRows4Sse2(srcRows, dstRows, width, radius, weight);
        }
    }
#else
    (void)srcRows;
    (void)dstRows;
    (void)level;
#endif
    for (; y < end; ++y) {
        horizontalRowScalar(srcRow(y), dstRow(y), width, radius, weight);
    }
}

void
horizontalRows(const float* src, float* dst, int width, int y0, int count, int radius, float weight,
    SimdLevel level)
{
    horizontalRowsAt([=](int y) { return src + static_cast<std::size_t>(y) * width; },
        [=](int y) { return dst + static_cast<std::size_t>(y) * width; }, width, y0, count, radius,
        weight, level);
}

// ---------------------------------------------------------------------------------------------
// Vertical pass. Columns are independent, so a strip's columns are plain vector lanes; the
// per-column order of additions is the defining one whatever the vector width.

/// sum[j] += row[j] for j < n.
void
addRow(float* sum, const float* row, int n, SimdLevel level)
{
    int j = 0;
#if NERIVO_PLANE_X86
    if (level != SimdLevel::Scalar) {
        for (; j + 4 <= n; j += 4) {
            _mm_store_ps(sum + j, _mm_add_ps(_mm_load_ps(sum + j), _mm_loadu_ps(row + j)));
        }
    }
#else
    (void)level;
#endif
    for (; j < n; ++j) {
        sum[j] += row[j];
    }
}

/// out[j] = sum[j] × weight, then sum[j] = (lead[j] − trail[j]) + sum[j], for j < n.
void
emitAndAdvanceScalar(
    float* sum, const float* lead, const float* trail, float* out, int j, int n, float weight)
{
    for (; j < n; ++j) {
        out[j] = sum[j] * weight;
        sum[j] = (lead[j] - trail[j]) + sum[j];
    }
}

#if NERIVO_PLANE_X86

void
emitAndAdvanceSse2(
    float* sum, const float* lead, const float* trail, float* out, int n, float weight)
{
    const __m128 w = _mm_set1_ps(weight);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 s = _mm_load_ps(sum + j);
        _mm_storeu_ps(out + j, _mm_mul_ps(s, w));
        _mm_store_ps(
            sum + j, _mm_add_ps(_mm_sub_ps(_mm_loadu_ps(lead + j), _mm_loadu_ps(trail + j)), s));
    }
    emitAndAdvanceScalar(sum, lead, trail, out, j, n, weight);
}

NERIVO_AVX2 void
emitAndAdvanceAvx2(
    float* sum, const float* lead, const float* trail, float* out, int n, float weight)
{
    const __m256 w = _mm256_set1_ps(weight);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 s = _mm256_load_ps(sum + j);
        _mm256_storeu_ps(out + j, _mm256_mul_ps(s, w));
        _mm256_store_ps(sum + j,
            _mm256_add_ps(_mm256_sub_ps(_mm256_loadu_ps(lead + j), _mm256_loadu_ps(trail + j)), s));
    }
    emitAndAdvanceScalar(sum, lead, trail, out, j, n, weight);
}

#endif

/// Width of the vertical pass's strips: at most kStripColumns, and as many strips as a whole
/// multiple of the threads, so that each thread gets the same share (3998 columns make 16
/// strips of 256 for 15 threads, one of which would do two; 30 strips of 136 divide evenly).
/// A multiple of 8 columns, one AVX register, except where the plane ends. Columns are summed
/// independently of one another, so the split changes no result.
int
stripColumns(int width, int threads)
{
    const int widest = (width + kStripColumns - 1) / kStripColumns;
    const int strips = threads > 1 ? (widest + threads - 1) / threads * threads : widest;
    const int columns = ((width + strips - 1) / strips + 7) / 8 * 8;
    return columns < kStripColumns ? columns : kStripColumns;
}

/// One output row of a strip with the widest kernel the level allows.
void
emitAndAdvance(float* sum, const float* lead, const float* trail, float* out, int n, float weight,
    SimdLevel level)
{
    switch (level) {
#if NERIVO_PLANE_X86
    case SimdLevel::Avx2:
        emitAndAdvanceAvx2(sum, lead, trail, out, n, weight);
        break;
    case SimdLevel::Sse2:
        emitAndAdvanceSse2(sum, lead, trail, out, n, weight);
        break;
#endif
    default:
        emitAndAdvanceScalar(sum, lead, trail, out, 0, n, weight);
        break;
    }
}

/// One strip of n columns starting at column x0.
void
verticalStrip(const float* src, float* dst, int width, int height, int radius, float weight, int x0,
    int n, SimdLevel level)
{
    // The strip's own column sums; on the stack, so that nothing can fail inside the parallel
    // region.
    alignas(kBufferAlignment) float sum[kStripColumns];
    for (int j = 0; j < n; ++j) {
        sum[j] = 0.0f;
    }
    auto row = [&](std::int64_t y) {
        return src + static_cast<std::size_t>(clampIndex(y, height)) * width + x0;
    };
    for (std::int64_t k = -static_cast<std::int64_t>(radius); k <= radius; ++k) {
        addRow(sum, row(k), n, level);
    }
    for (int y = 0; y < height; ++y) {
        const float* lead = row(y + static_cast<std::int64_t>(radius) + 1);
        const float* trail = row(y - static_cast<std::int64_t>(radius));
        float* out = dst + static_cast<std::size_t>(y) * width + x0;
#if NERIVO_PLANE_X86
        const float* leadAhead = row(y + static_cast<std::int64_t>(radius) + 1 + kPrefetchRows);
        const float* outAhead
            = dst + static_cast<std::size_t>(clampIndex(y + kPrefetchRows, height)) * width + x0;
        for (int j = 0; j < n; j += 16) {
            _mm_prefetch(reinterpret_cast<const char*>(leadAhead + j), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(outAhead + j), _MM_HINT_T0);
        }
#endif
        emitAndAdvance(sum, lead, trail, out, n, weight, level);
    }
}

/// Rows y0 … y1 − 1 of one strip of n columns at x0 of a vertical pass whose input rows come from
/// srcRow(y) (0 ≤ y < height) and whose output goes to the plane dst, carrying the strip's column
/// sums `sum` over from the rows before y0; at y0 = 0 they are first formed from rows
/// clamp(−r … r). Per column this is verticalStrip's sequence of additions exactly, cut at y0.
/// With `remap`, every output value is remapped right after it is written, while it is in L1.
template <class SrcRow>
void
verticalStripRows(const SrcRow& srcRow, float* dst, int width, int height, int radius, float weight,
    int x0, int n, int y0, int y1, float* sum, const RemapCoefficients* remap, SimdLevel level)
{
    auto row = [&](std::int64_t y) { return srcRow(static_cast<int>(clampIndex(y, height))) + x0; };
    if (y0 == 0) {
        for (int j = 0; j < n; ++j) {
            sum[j] = 0.0f;
        }
        for (std::int64_t k = -static_cast<std::int64_t>(radius); k <= radius; ++k) {
            addRow(sum, row(k), n, level);
        }
    }
    for (int y = y0; y < y1; ++y) {
        const float* lead = row(y + static_cast<std::int64_t>(radius) + 1);
        const float* trail = row(y - static_cast<std::int64_t>(radius));
        float* out = dst + static_cast<std::size_t>(y) * width + x0;
        emitAndAdvance(sum, lead, trail, out, n, weight, level);
        if (remap) {
            for (int j = 0; j < n; ++j) {
                out[j] = remapValue(out[j], *remap);
            }
        }
    }
}

} // namespace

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
boxBlurHorizontal(const float* src, float* dst, int width, int height, int radius)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    if (radius <= 0) {
        std::memcpy(dst, src, planeSize(width, height) * sizeof(float));
        return;
    }
    const float weight = boxWeight(radius);
    const SimdLevel level = activeSimdLevel();
    // Rows go out in groups as wide as the kernel, so that every thread runs full-width kernels
    // except on the very last group.
    const int group = level == SimdLevel::Avx2 ? 8 : (level == SimdLevel::Sse2 ? 4 : 1);
    const int groups = (height + group - 1) / group;
    // One row group per chunk: rows are independent, and each is written by its own task only.
    parallelFor(groups, 1, [&](std::int64_t begin, std::int64_t end) {
        for (int g = int(begin); g < int(end); ++g) {
            const int y0 = g * group;
            const int count = height - y0 < group ? height - y0 : group;
            horizontalRows(src, dst, width, y0, count, radius, weight, level);
        }
    });
}

void
boxBlurVertical(const float* src, float* dst, int width, int height, int radius)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    if (radius <= 0) {
        std::memcpy(dst, src, planeSize(width, height) * sizeof(float));
        return;
    }
    const float weight = boxWeight(radius);
    const SimdLevel level = activeSimdLevel();
    const int columns = stripColumns(width, maxConcurrency());
    const int strips = (width + columns - 1) / columns;
    // One strip per chunk: strips are independent, each carries its own running sums down the
    // plane, and each is written by its own task only.
    parallelFor(strips, 1, [&](std::int64_t begin, std::int64_t end) {
        for (int s = int(begin); s < int(end); ++s) {
            const int x0 = s * columns;
            const int n = width - x0 < columns ? width - x0 : columns;
            verticalStrip(src, dst, width, height, radius, weight, x0, n, level);
        }
    });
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

int
bandRows()
{
    // Two 8-row groups of the horizontal kernels per thread and band: every band's row passes
    // keep all threads busy, and each band costs one parallel loop per pass, whose joins are
    // what a busy machine makes expensive (measured: 8 rows per thread lost to the whole-plane
    // passes there, 32 rows per thread matched them). At 15 threads and 4000 columns a band's
    // rows of every stage, with the rings, take about half of a 32 MiB last-level cache.
    return 16 * std::max(8, maxConcurrency());
}

void
gaussianBlurBanded(float* plane, int width, int height, double sigma,
    const RemapCoefficients* remap, PlaneCache* cache, const RowProducer& produce)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    // Rows [begin, end) in 8-row chunks, each first produced (when there is a producer) by the
    // task that then hands it to `then`.
    auto rowChunks = [&](auto then) {
        parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
            if (produce) {
                produce(int(begin), int(end - begin));
            }
            then(begin, end);
        });
    };
    if (!(sigma > 0.0) || !std::isfinite(sigma)) {
        if (produce) {
            rowChunks([](std::int64_t, std::int64_t) {});
        }
        return;
    }
    const BoxRadii radii = gaussianBoxRadii(sigma);
    // The boxes that change anything, as gaussianBlur runs them.
    int radius[3];
    int boxes = 0;
    for (int i = 0; i < 3; ++i) {
        if (radii.r[i] > 0) {
            radius[boxes++] = radii.r[i];
        }
    }
    if (boxes == 0) {
        if (remap) {
            const RemapCoefficients c = *remap;
            rowChunks([&](std::int64_t begin, std::int64_t end) {
                for (float* p = plane + begin * width; p < plane + end * width; ++p) {
                    *p = remapValue(*p, c);
                }
            });
        } else if (produce) {
            rowChunks([](std::int64_t, std::int64_t) {});
        }
        return;
    }
    const int band = bandRows();
    int lookahead = 0;
    for (int k = 0; k < boxes; ++k) {
        lookahead += radius[k] + 1;
    }
    // Box k's horizontal pass writes into a ring of rows that its vertical pass reads: at any
    // time the rows from the vertical pass's next output row − r to the newest one, at most two
    // bands (the horizontal pass runs a band ahead), the look-ahead of the boxes after it and
    // 2r + 2 rows.
    const std::size_t stride = (static_cast<std::size_t>(width) + 15) / 16 * 16;
    int capacity[3];
    std::size_t offset[3];
    std::size_t total = 0;
    for (int k = 0; k < boxes; ++k) {
        capacity[k] = std::min(height, 2 * band + lookahead + 2 * radius[k] + 2);
        offset[k] = total;
        total += static_cast<std::size_t>(capacity[k]) * stride + stride;
    }
    // Obtained before the plane changes: running out of memory leaves it as it was.
    PlaneCache::Buffer work = PlaneCache::acquire(cache, total);
    float* rings[3];
    float* sums[3];
    float weight[3];
    for (int k = 0; k < boxes; ++k) {
        rings[k] = work.data() + offset[k];
        sums[k] = rings[k] + static_cast<std::size_t>(capacity[k]) * stride;
        weight[k] = boxWeight(radius[k]);
    }
    const SimdLevel level = activeSimdLevel();
    const int columns = stripColumns(width, maxConcurrency());
    const int strips = (width + columns - 1) / columns;
    const int group = 8;

    // The wavefront, as a pipeline. Band j of the last box's output ends at row end(j); for it
    // box k's vertical pass must reach vT[k](j) and its horizontal pass hT[k](j) =
    // min(vT[k](j) + r + 1, height), which is what box k − 1's vertical pass must reach. The six
    // passes are stages 0 … 2K − 1 (H0, V0, H1, ...); step t runs stage s on band t − s, all
    // stages of a step in one parallel loop, so that a step costs one join, not six. Each stage
    // of band j needs only what earlier steps finished: Vk(j) the rows Hk(j) wrote into the ring,
    // Hk+1(j) the plane rows Vk(j) wrote. Within a step the stages touch disjoint rows: plane
    // row y holds in turn the input, box 0's output, box 1's, ..., and a stage writes rows that
    // the stages after it have not reached yet and that the stage before it has left.
    //
    // Ownership: each 8-row group of a horizontal stage is one task's, reading plane rows and
    // writing its rows of the ring; each strip of a vertical stage is one task's, reading ring
    // rows, writing its columns of the plane rows and advancing its columns' sums. A strip's sums
    // may pass from one thread to another between steps (the join orders them), but each
    // column's sum goes through exactly the additions of the whole-plane pass, in the same order:
    // the cut between bands falls between two of its steps. Rows are summed along the whole row
    // by one task, as in the whole-plane pass.
    const int bands = (height + band - 1) / band;
    const int stages = 2 * boxes;
    // Targets of band j, for j = −1 (all 0) … bands − 1.
    auto targets = [&](int j, int* vT, int* hT) {
        if (j < 0) {
            for (int k = 0; k < boxes; ++k) {
                vT[k] = hT[k] = 0;
            }
            return;
        }
        vT[boxes - 1] = static_cast<int>(
            std::min<std::int64_t>(static_cast<std::int64_t>(j + 1) * band, height));
        for (int k = boxes - 1; k >= 0; --k) {
            hT[k] = static_cast<int>(
                std::min<std::int64_t>(static_cast<std::int64_t>(vT[k]) + radius[k] + 1, height));
            if (k > 0) {
                vT[k - 1] = hT[k];
            }
        }
    };
    struct Work {
        int stage, from, to; // rows [from, to) of the stage's band
        std::int64_t first; // index of its first item in the step's loop
    };
    for (int t = 0; t < bands + stages - 1; ++t) {
        Work work[6];
        int works = 0;
        std::int64_t items = 0;
        for (int s = 0; s < stages; ++s) {
            const int j = t - s;
            if (j < 0 || j >= bands) {
                continue;
            }
            int vBefore[3], hBefore[3], vT[3], hT[3];
            targets(j - 1, vBefore, hBefore);
            targets(j, vT, hT);
            const int k = s / 2;
            const bool horizontal = s % 2 == 0;
            const int from = horizontal ? hBefore[k] : vBefore[k];
            const int to = horizontal ? hT[k] : vT[k];
            if (to <= from) {
                continue;
            }
            work[works] = { s, from, to, items };
            items += horizontal ? (to - from + group - 1) / group : strips;
            ++works;
        }
        parallelFor(items, 1, [&](std::int64_t begin, std::int64_t stop) {
            for (std::int64_t item = begin; item < stop; ++item) {
                int w = works - 1;
                while (work[w].first > item) {
                    --w;
                }
                const Work& job = work[w];
                const int k = job.stage / 2;
                float* ring = rings[k];
                const int cap = capacity[k];
                auto ringRow
                    = [=](int y) { return ring + static_cast<std::size_t>(y % cap) * stride; };
                const int index = static_cast<int>(item - job.first);
                if (job.stage % 2 == 0) {
                    auto planeRow
                        = [=](int y) { return plane + static_cast<std::size_t>(y) * width; };
                    const int y0 = job.from + index * group;
                    const int count = std::min(group, job.to - y0);
                    // Box 0's horizontal pass is the first to read a plane row, and its groups
                    // cover every row once: the producer fills them here, just before.
                    if (k == 0 && produce) {
                        produce(y0, count);
                    }
                    horizontalRowsAt(
                        planeRow, ringRow, width, y0, count, radius[k], weight[k], level);
                } else {
                    const int x0 = index * columns;
                    verticalStripRows(ringRow, plane, width, height, radius[k], weight[k], x0,
                        std::min(columns, width - x0), job.from, job.to, sums[k] + x0,
                        k == boxes - 1 ? remap : nullptr, level);
                }
            }
        });
    }
}

} // namespace nerivo::plane
