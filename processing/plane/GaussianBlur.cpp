// SPDX-License-Identifier: BSD-3-Clause
#include "plane/GaussianBlur.h"

#include "SimdSupport.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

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
// Row extents. A keyed matte is +0 over most of the frame, and so is every pass of it there: a
// box over +0 values with a sum of +0 gives +0 and leaves the sum +0. Past the subject a row is
// constant instead: its running sum keeps what rounding left in it, the same value from column to
// column. The banded chain keeps, for every row it holds, where it is +0 and from where on it is
// one value, so that its passes sum neither.

/// Columns [begin, end) (begin ≥ end: none).
using ColumnSpan = RowContent;

/// What is known of a row the banded chain holds, bit for bit: every value before column `begin`
/// is +0, every value from column `end` on is `tail` (begin ≤ end); the row's memory holds all of
/// its values all the same. {0, 0, +0}: the whole row is +0; {0, width, +0}: nothing is known.
struct RowExtent {
    int begin;
    int end;
    float tail;
};

bool
sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool
isPlusZero(float v)
{
    return sameBits(v, 0.0f);
}

/// The columns of a row that may hold a value other than +0.
ColumnSpan
nonZero(const RowExtent& e, int width)
{
    return { e.begin, isPlusZero(e.tail) ? e.end : width };
}

ColumnSpan
spanUnion(ColumnSpan a, ColumnSpan b)
{
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return { std::min(a.begin, b.begin), std::max(a.end, b.end) };
}

/// Sets to +0 the columns of `dirty` that lie in [x0, x1) but not in `kept`.
void
clearSpan(float* row, ColumnSpan dirty, int x0, int x1, ColumnSpan kept)
{
    const int begin = std::max(dirty.begin, x0);
    const int end = std::min(dirty.end, x1);
    if (begin >= end) {
        return;
    }
    if (kept.empty() || kept.begin >= end || kept.end <= begin) {
        std::memset(row + begin, 0, sizeof(float) * static_cast<std::size_t>(end - begin));
        return;
    }
    if (begin < kept.begin) {
        std::memset(row + begin, 0, sizeof(float) * static_cast<std::size_t>(kept.begin - begin));
    }
    if (kept.end < end) {
        std::memset(row + kept.end, 0, sizeof(float) * static_cast<std::size_t>(end - kept.end));
    }
}

/// Whether the bits of values[0 … n) are all zero.
bool
allPlusZero(const float* values, int n)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, values + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

/// The span of a row's values that are not +0: from the first to the last.
ColumnSpan
contentSpan(const float* row, int width)
{
    auto clear = [&](int x) {
        std::uint32_t b;
        std::memcpy(&b, row + x, sizeof b);
        return b == 0;
    };
#if NERIVO_PLANE_X86
    auto clear16 = [&](int x) {
        auto load
            = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i)); };
        const __m128i v
            = _mm_or_si128(_mm_or_si128(load(0), load(4)), _mm_or_si128(load(8), load(12)));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
    };
#endif
    int begin = 0;
#if NERIVO_PLANE_X86
    while (begin + 16 <= width && clear16(begin)) {
        begin += 16;
    }
#endif
    while (begin < width && clear(begin)) {
        ++begin;
    }
    if (begin == width) {
        return { 0, 0 };
    }
    int end = width;
#if NERIVO_PLANE_X86
    while (end - 16 >= begin && clear16(end - 16)) {
        end -= 16;
    }
#endif
    while (clear(end - 1)) {
        --end;
    }
    return { begin, end };
}

/// For horizontalRowsAt: the passes that keep no spans.
struct NoSpans {
    static constexpr bool kKept = false;
};

/// For horizontalRowsAt: source(y) gives the RowExtent of source row y, written(y) that of what
/// the destination of row y holds.
template <class Source, class Written> struct RowSpans {
    static constexpr bool kKept = true;
    Source source;
    Written written;
};
template <class Source, class Written> RowSpans(Source, Written) -> RowSpans<Source, Written>;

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

/// The defining loop: one row, one running sum. Columns xBegin … xEnd − 1 are written and xEnd
/// returned, as in horizontalRows8Avx2, except that the row ends only where the sum is +0 (so
/// are the outputs after it, which are not written); otherwise it runs to the end.
int
horizontalRowScalar(const float* src, float* dst, int width, int radius, float weight,
    int xBegin = 0, int inputEnd = std::numeric_limits<int>::max())
{
    double sum = 0.0;
    if (xBegin == 0) {
        initialRowSums(&src, 1, width, radius, &sum);
    }
    const std::int64_t stop = static_cast<std::int64_t>(inputEnd) + radius;
    for (int x = xBegin; x < width; ++x) {
        if (x == stop && sum == 0.0) {
            return x; // +0: a sum is never −0
        }
        dst[x] = static_cast<float>(sum) * weight;
        const float difference = src[clampIndex(x + static_cast<std::int64_t>(radius) + 1, width)]
            - src[clampIndex(x - static_cast<std::int64_t>(radius), width)];
        sum += static_cast<double>(difference);
    }
    return width;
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

/// Four rows at once with SSE2: two registers of two 64-bit sums each. Columns xBegin … xEnd − 1
/// are written and xEnd returned, as in horizontalRowScalar (xBegin a multiple of 8).
int
horizontalRows4Sse2(const float* const* src, float* const* dst, int width, int radius, float weight,
    int xBegin = 0, int inputEnd = std::numeric_limits<int>::max())
{
    double start[4] = {};
    if (xBegin == 0) {
        initialRowSums(src, 4, width, radius, start);
    }
    __m128d sum01 = _mm_loadu_pd(start);
    __m128d sum23 = _mm_loadu_pd(start + 2);
    const __m128 w = _mm_set1_ps(weight);
    std::int64_t stop = static_cast<std::int64_t>(inputEnd) + radius;

    for (int x = xBegin; x < width; x += 4) {
        if (x >= stop) {
            // Past it the sums no longer change: looked at once.
            stop = std::numeric_limits<std::int64_t>::max();
            const __m128i bits = _mm_castpd_si128(_mm_or_pd(sum01, sum23));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) == 0xFFFF) {
                return x;
            }
        }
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
    return width;
}

/// Advances the eight rows' sums by one tile's differences c (row i in c[i]) and leaves the
/// tile's outputs in c, row i in c[i].
NERIVO_AVX2_INLINE void
advanceTile8(__m256 c[8], __m256d& sum0, __m256d& sum4, __m256 w)
{
    detail::transpose8(c);
    for (int j = 0; j < 8; ++j) {
        const __m256 out = _mm256_set_m128(_mm256_cvtpd_ps(sum4), _mm256_cvtpd_ps(sum0));
        sum0 = _mm256_add_pd(sum0, _mm256_cvtps_pd(_mm256_castps256_ps128(c[j])));
        sum4 = _mm256_add_pd(sum4, _mm256_cvtps_pd(_mm256_extractf128_ps(c[j], 1)));
        c[j] = _mm256_mul_ps(out, w);
    }
    detail::transpose8(c);
}

/// For horizontalRows8Avx2 at the first tile x past the columns where a difference can be other
/// than +0: from there on the sums no longer change (adding +0 to a sum leaves its bits, as a sum
/// is never −0), so each row's outputs are its one value, which goes to tails[i]. Unless all are
/// +0, they are written out to the end of the rows.
NERIVO_AVX2_INLINE void
constantRest(float* dst, std::ptrdiff_t dstStride, int x, int width, __m256d sum0, __m256d sum4,
    __m256 w, float* tails)
{
    const __m256 out
        = _mm256_mul_ps(_mm256_set_m128(_mm256_cvtpd_ps(sum4), _mm256_cvtpd_ps(sum0)), w);
    _mm256_storeu_ps(tails, out);
    const __m256i bits = _mm256_castps_si256(out);
    if (_mm256_testz_si256(bits, bits)) {
        return;
    }
    for (int i = 0; i < 8; ++i) {
        std::fill(dst + i * dstStride + x, dst + i * dstStride + width, tails[i]);
    }
}

/// A tile of horizontalRows8Avx2 that reads a clamped index or ends past the row.
NERIVO_AVX2_INLINE void
edgeTile8(const float* const* srcRows, float* dst, std::ptrdiff_t dstStride, int x, int width,
    int radius, __m256d& sum0, __m256d& sum4, __m256 w)
{
    __m256 c[8];
    for (int i = 0; i < 8; ++i) {
        alignas(32) float lead[8];
        alignas(32) float trail[8];
        gatherTileEdges<8>(srcRows[i], x, width, radius, lead, trail);
        c[i] = _mm256_sub_ps(_mm256_load_ps(lead), _mm256_load_ps(trail));
    }
    advanceTile8(c, sum0, sum4, w);
    for (int i = 0; i < 8; ++i) {
        float* row = dst + i * dstStride;
        if (x + 8 <= width) {
            _mm256_storeu_ps(row + x, c[i]);
        } else {
            alignas(32) float tail[8];
            _mm256_store_ps(tail, c[i]);
            std::memcpy(row + x, tail, sizeof(float) * (width - x));
        }
    }
}

/// Eight rows at once with AVX2: two registers of four 64-bit sums each. Row i is read at
/// src + i·srcStride and written at dst + i·dstStride: two base pointers per direction and the
/// strides stay in registers, where eight row pointers each way would not.
///
/// The rows' outputs are computed from column xBegin to xEnd, which is returned: xBegin, a
/// multiple of 8, is 0 or lies more than the radius before the first value of the rows that is
/// not +0 (the outputs before it are +0 and so are the sums there, which are not written); from
/// column inputEnd on each row is one finite value, so that from inputEnd + radius on every
/// difference is +0 and each row's outputs are its one value: the rows end there, with those
/// values in tails[0 … 7], written out to the end of the rows unless all are +0.
NERIVO_AVX2 int
horizontalRows8Avx2(const float* src, std::ptrdiff_t srcStride, float* dst,
    std::ptrdiff_t dstStride, int width, int radius, float weight, int xBegin = 0,
    int inputEnd = std::numeric_limits<int>::max(), float* tails = nullptr)
{
    const float* srcRows[8];
    for (int i = 0; i < 8; ++i) {
        srcRows[i] = src + i * srcStride;
    }
    double start[8] = {};
    if (xBegin == 0) {
        initialRowSums(srcRows, 8, width, radius, start);
    }
    __m256d sum0 = _mm256_loadu_pd(start);
    __m256d sum4 = _mm256_loadu_pd(start + 4);
    const __m256 w = _mm256_set1_ps(weight);
    const float* src4 = src + 4 * srcStride;
    float* dst4 = dst + 4 * dstStride;
    const std::int64_t stop = tails ? static_cast<std::int64_t>(inputEnd) + radius
                                    : std::numeric_limits<std::int64_t>::max();

    int x = xBegin;
    for (; x < width && !tileInside(x, 8, width, radius); x += 8) {
        if (x >= stop) {
            constantRest(dst, dstStride, x, width, sum0, sum4, w, tails);
            return x;
        }
        edgeTile8(srcRows, dst, dstStride, x, width, radius, sum0, sum4, w);
    }
    for (; x < width && tileInside(x, 8, width, radius); x += 8) {
        if (x >= stop) {
            constantRest(dst, dstStride, x, width, sum0, sum4, w, tails);
            return x;
        }
        __m256 c[8];
        __m256 changes = _mm256_setzero_ps();
        const float* lead = src + x + radius + 1;
        const float* trail = src + x - radius;
        const float* lead4 = src4 + x + radius + 1;
        const float* trail4 = src4 + x - radius;
        for (int i = 0; i < 4; ++i) {
            c[i] = _mm256_sub_ps(
                _mm256_loadu_ps(lead + i * srcStride), _mm256_loadu_ps(trail + i * srcStride));
            c[i + 4] = _mm256_sub_ps(
                _mm256_loadu_ps(lead4 + i * srcStride), _mm256_loadu_ps(trail4 + i * srcStride));
        }
        for (int i = 0; i < 8; ++i) {
            changes = _mm256_or_ps(changes, c[i]);
        }
        const __m256i bits = _mm256_castps_si256(changes);
        if (_mm256_testz_si256(bits, bits)) {
            // Every difference of the tile is +0 (a matte's flat inside and outside; a −0 takes
            // the general way): adding one leaves a sum as it is (a sum is never −0, as it starts
            // at +0 and only x + y with both −0 gives −0), so each row's 8 outputs are its one
            // value.
            const __m256 out
                = _mm256_mul_ps(_mm256_set_m128(_mm256_cvtpd_ps(sum4), _mm256_cvtpd_ps(sum0)), w);
            for (int i = 0; i < 4; ++i) {
                _mm256_storeu_ps(
                    dst + i * dstStride + x, _mm256_permutevar8x32_ps(out, _mm256_set1_epi32(i)));
                _mm256_storeu_ps(dst4 + i * dstStride + x,
                    _mm256_permutevar8x32_ps(out, _mm256_set1_epi32(i + 4)));
            }
            continue;
        }
        advanceTile8(c, sum0, sum4, w);
        for (int i = 0; i < 4; ++i) {
            _mm256_storeu_ps(dst + i * dstStride + x, c[i]);
            _mm256_storeu_ps(dst4 + i * dstStride + x, c[i + 4]);
        }
    }
    for (; x < width; x += 8) {
        if (x >= stop) {
            constantRest(dst, dstStride, x, width, sum0, sum4, w, tails);
            return x;
        }
        edgeTile8(srcRows, dst, dstStride, x, width, radius, sum0, sum4, w);
    }
    return width;
}

#endif

/// Rows y0 … y0 + count − 1 with the widest kernel the level allows, narrower ones for the rest;
/// srcRow(y) and dstRow(y) give the addresses of row y. Every kernel gives a row the same bits,
/// so how rows are grouped does not show; and a row whose values are those of the row above it,
/// bit for bit, gets that row's output, which is copied instead: repeats(y), for y0 < y < y0 +
/// count, tells whether row y is such a row (it may say no for one that is), and alias(y) for such
/// a row whether dstRow(y) already gives the output of row y − 1 (no copy is then needed). (Such
/// rows fill the part of a blurred matte below a subject: each column there carries its own
/// rounding of the sums past the subject down unchanged, so the rows are all alike while no row
/// is flat.)
///
/// With extents kept (Spans::kKept), spans.source(y) is the RowExtent of source row y and
/// spans.written(y) that of what dstRow(y) holds, which a row written makes the extent of its
/// output: the kernels then sum only the columns that can come out other than +0 and other than
/// the row's one value past them, and what the row held before them is set to +0.
template <class SrcRow, class DstRow, class Repeats, class Alias, class Spans = NoSpans>
void
horizontalRowsAt(const SrcRow& srcRow, const DstRow& dstRow, int width, int y0, int count,
    int radius, float weight, SimdLevel level, const Repeats& repeats, const Alias& alias,
    const Spans& spans = {})
{
    const std::size_t rowBytes = sizeof(float) * static_cast<std::size_t>(width);
    const int end = y0 + count;
    // Rows y … y + rows − 1 through kernel(xBegin, inputEnd, tails), which returns xEnd (see
    // horizontalRows8Avx2); with spans, only where they can come out other than +0 or other than
    // each row's one value past the rest.
    auto run = [&](int y, int rows, float* const* dstRows, const auto& kernel) {
        if constexpr (Spans::kKept) {
            ColumnSpan in { 0, 0 };
            int inputEnd = 0;
            bool finiteTails = true;
            for (int i = 0; i < rows; ++i) {
                const RowExtent source = spans.source(y + i);
                const ColumnSpan values = nonZero(source, width);
                in = spanUnion(in, values);
                inputEnd = std::max(inputEnd, source.end);
                finiteTails = finiteTails && std::isfinite(source.tail);
            }
            float tails[8] = {};
            int xBegin = 0;
            int xEnd = 0;
            if (!in.empty()) {
                const std::int64_t before = static_cast<std::int64_t>(in.begin) - radius - 1;
                xBegin = before > 0 ? static_cast<int>(before / 8 * 8) : 0;
                xEnd = kernel(
                    xBegin, finiteTails ? inputEnd : std::numeric_limits<int>::max(), tails);
            }
            // Past xEnd the kernel wrote the rows' values out unless all are +0.
            bool tailsWritten = false;
            for (int i = 0; i < rows; ++i) {
                tailsWritten = tailsWritten || !isPlusZero(tails[i]);
            }
            for (int i = 0; i < rows; ++i) {
                RowExtent& held = spans.written(y + i);
                clearSpan(dstRows[i], nonZero(held, width), 0, width,
                    { xBegin, tailsWritten ? width : xEnd });
                held = { xBegin, xEnd, tails[i] };
            }
        } else {
            kernel(0, std::numeric_limits<int>::max(), nullptr);
        }
    };
    int y = y0;
    while (y < end) {
        if (y > y0) {
            for (; y < end && repeats(y); ++y) {
                if (!alias(y)) {
                    std::memcpy(dstRow(y), dstRow(y - 1), rowBytes);
                    if constexpr (Spans::kKept) {
                        spans.written(y) = spans.written(y - 1);
                    }
                }
            }
            if (y == end) {
                break;
            }
        }
#if NERIVO_PLANE_X86
        const int rows = end - y;
        const int group = level == SimdLevel::Avx2 && rows >= 8
            ? 8
            : (level != SimdLevel::Scalar && rows >= 4 ? 4 : 1);
        if (group > 1) {
            const float* srcRows[8];
            float* dstRows[8];
            for (int i = 0; i < group; ++i) {
                srcRows[i] = srcRow(y + i);
                dstRows[i] = dstRow(y + i);
            }
            if (group == 8) {
                // The rows of a plane or of a row buffer lie a stride apart.
                const std::ptrdiff_t srcStride = srcRows[1] - srcRows[0];
                const std::ptrdiff_t dstStride = dstRows[1] - dstRows[0];
                bool strided = true;
                for (int i = 2; i < 8; ++i) {
                    strided = strided && srcRows[i] - srcRows[0] == i * srcStride
                        && dstRows[i] - dstRows[0] == i * dstStride;
                }
                if (strided) {
                    run(y, 8, dstRows, [&](int xBegin, int inputEnd, float* tails) {
                        return horizontalRows8Avx2(srcRows[0], srcStride, dstRows[0], dstStride,
                            width, radius, weight, xBegin, inputEnd, tails);
                    });
                    y += group;
                    continue;
                }
            }
            run(y, 4, dstRows, [&](int xBegin, int inputEnd, float*) {
                return horizontalRows4Sse2(
                    srcRows, dstRows, width, radius, weight, xBegin, inputEnd);
            });
            y += 4;
            continue;
        }
#else
        (void)level;
#endif
        float* dst = dstRow(y);
        const float* src = srcRow(y);
        run(y, 1, &dst, [&](int xBegin, int inputEnd, float*) {
            return horizontalRowScalar(src, dst, width, radius, weight, xBegin, inputEnd);
        });
        ++y;
    }
}

void
horizontalRows(const float* src, float* dst, int width, int y0, int count, int radius, float weight,
    SimdLevel level)
{
    horizontalRowsAt([=](int y) { return src + static_cast<std::size_t>(y) * width; },
        [=](int y) { return dst + static_cast<std::size_t>(y) * width; }, width, y0, count, radius,
        weight, level, [](int) { return false; }, [](int) { return false; });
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

/// The remaps of a strip's output row and the lines of later rows to ask for on the way.
struct RowExtras {
    const RemapCoefficients* remaps;
    int remapCount;
    const float* leadAhead; ///< null: nothing to ask for
    const float* outAhead;
};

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

/// A remap's coefficients, one per lane.
struct Remap8 {
    __m256 level;
    __m256 gain;
};

/// remapValue of 8 values: max(min(x, 1), 0) is x < 0 ? 0 : (x < 1 ? x : 1) for every x that the
/// sum x = t + 0.5 can be, NaN (min gives 1) included; only −0 would differ, and t + 0.5 is never
/// −0.
NERIVO_AVX2_INLINE __m256
remap8(__m256 v, const Remap8& c)
{
    const __m256 x
        = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v, c.level), c.gain), _mm256_set1_ps(0.5f));
    return _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(1.0f)), _mm256_setzero_ps());
}

#endif

/// Width of the vertical pass's strips: at most kStripColumns, and as many strips as a whole
/// multiple of the threads, so that each thread gets the same share (3998 columns make 16
/// strips of 256 for 15 threads, one of which would do two; 30 strips of 136 divide evenly).
/// A multiple of 8 columns, one AVX register, except where the plane ends. Columns are carried
/// independently of one another, so the split changes no result.
int
stripColumns(int width, int threads)
{
    const int widest = (width + kStripColumns - 1) / kStripColumns;
    const int strips = threads > 1 ? (widest + threads - 1) / threads * threads : widest;
    const int columns = ((width + strips - 1) / strips + 7) / 8 * 8;
    return columns < kStripColumns ? columns : kStripColumns;
}

/// One output row of a strip with the SSE2 or the scalar loop: out = sum × weight, then each of
/// extras' remaps in turn; sum advanced by lead − trail.
void
emitAndAdvance(float* sum, const float* lead, const float* trail, float* out, int n, float weight,
    const RowExtras& extras, SimdLevel level)
{
#if NERIVO_PLANE_X86
    if (extras.leadAhead) {
        for (int j = 0; j < n; j += 16) {
            _mm_prefetch(reinterpret_cast<const char*>(extras.leadAhead + j), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(extras.outAhead + j), _MM_HINT_T0);
        }
    }
    if (level == SimdLevel::Sse2) {
        emitAndAdvanceSse2(sum, lead, trail, out, n, weight);
    } else {
        emitAndAdvanceScalar(sum, lead, trail, out, 0, n, weight);
    }
#else
    (void)level;
    emitAndAdvanceScalar(sum, lead, trail, out, 0, n, weight);
#endif
    for (int m = 0; m < extras.remapCount; ++m) {
        const RemapCoefficients c = extras.remaps[m];
        for (int j = 0; j < n; ++j) {
            out[j] = remapValue(out[j], c);
        }
    }
}

#if NERIVO_PLANE_X86

/// The rows of one chunk of a strip for stripChunkAvx2: row i's lead, trail and output rows at the
/// strip's first column, and the rows whose lines to ask for on the way.
struct StripChunk {
    static constexpr int kRows = 32;
    const float* lead[kRows];
    const float* trail[kRows];
    float* out[kRows];
    const float* leadAhead[kRows];
    const float* outAhead[kRows];
    int rows;
};

/// Columns j … j + 8·kGroup − 1 of every row of a chunk, row after row: out = sum × weight, then
/// the remaps in turn; sum = (lead − trail) + sum. The columns' sums stay in registers from the
/// first row to the last. flags[i] (i < flagRows) is cleared when row i changed a sum's bits.
template <int kGroup, int kRemaps>
NERIVO_AVX2_INLINE void
stripColumnsAvx2(float* sum, int j, const StripChunk& chunk, __m256 w, const Remap8* remaps,
    unsigned char* flags, int flagRows)
{
    __m256 s[kGroup];
    for (int g = 0; g < kGroup; ++g) {
        s[g] = _mm256_load_ps(sum + j + 8 * g);
    }
    for (int i = 0; i < chunk.rows; ++i) {
        // One line of each kind per 16 columns, as emitAndAdvance asks for them.
        for (int g = 0; g + 1 < kGroup; g += 2) {
            _mm_prefetch(
                reinterpret_cast<const char*>(chunk.leadAhead[i] + j + 8 * g), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(chunk.outAhead[i] + j + 8 * g), _MM_HINT_T0);
        }
        const float* lead = chunk.lead[i] + j;
        const float* trail = chunk.trail[i] + j;
        float* out = chunk.out[i] + j;
        __m256 changed = _mm256_setzero_ps();
        for (int g = 0; g < kGroup; ++g) {
            __m256 value = _mm256_mul_ps(s[g], w);
            for (int m = 0; m < kRemaps; ++m) {
                value = remap8(value, remaps[m]);
            }
            _mm256_storeu_ps(out + 8 * g, value);
            const __m256 next = _mm256_add_ps(
                _mm256_sub_ps(_mm256_loadu_ps(lead + 8 * g), _mm256_loadu_ps(trail + 8 * g)), s[g]);
            changed = _mm256_or_ps(changed, _mm256_xor_ps(next, s[g]));
            s[g] = next;
        }
        const __m256i bits = _mm256_castps_si256(changed);
        if (i < flagRows && !_mm256_testz_si256(bits, bits)) {
            flags[i] = 0;
        }
    }
    for (int g = 0; g < kGroup; ++g) {
        _mm256_store_ps(sum + j + 8 * g, s[g]);
    }
}

/// Every row of a chunk of a strip of n columns with AVX2, kRemaps remaps: per row and column
/// the operations of emitAndAdvance, in the same order, but 64 columns at a time down all the
/// chunk's rows. The columns past the last multiple of 8 go through the scalar loop.
template <int kRemaps>
NERIVO_AVX2_INLINE void
stripChunkRowsAvx2(float* sum, int n, const StripChunk& chunk, float weight,
    const RemapCoefficients* coefficients, unsigned char* flags, int flagRows)
{
    const __m256 w = _mm256_set1_ps(weight);
    Remap8 remaps[kRemaps > 0 ? kRemaps : 1];
    for (int m = 0; m < kRemaps; ++m) {
        remaps[m] = { _mm256_set1_ps(coefficients[m].level), _mm256_set1_ps(coefficients[m].gain) };
    }
    int j = 0;
    for (; j + 64 <= n; j += 64) {
        stripColumnsAvx2<8, kRemaps>(sum, j, chunk, w, remaps, flags, flagRows);
    }
    for (; j + 8 <= n; j += 8) {
        stripColumnsAvx2<1, kRemaps>(sum, j, chunk, w, remaps, flags, flagRows);
    }
    if (j == n) {
        return;
    }
    for (int i = 0; i < chunk.rows; ++i) {
        float before[8];
        std::memcpy(before, sum + j, sizeof(float) * static_cast<std::size_t>(n - j));
        emitAndAdvanceScalar(sum, chunk.lead[i], chunk.trail[i], chunk.out[i], j, n, weight);
        for (int m = 0; m < kRemaps; ++m) {
            for (int k = j; k < n; ++k) {
                chunk.out[i][k] = remapValue(chunk.out[i][k], coefficients[m]);
            }
        }
        if (i < flagRows
            && std::memcmp(before, sum + j, sizeof(float) * static_cast<std::size_t>(n - j)) != 0) {
            flags[i] = 0;
        }
    }
}

/// stripChunkRowsAvx2 for the rows' remapCount remaps: a chain of three steps has at most three
/// remaps after one box.
NERIVO_AVX2 void
stripChunkAvx2(float* sum, int n, const StripChunk& chunk, float weight,
    const RemapCoefficients* remaps, int remapCount, unsigned char* flags, int flagRows)
{
    switch (remapCount) {
    case 0:
        return stripChunkRowsAvx2<0>(sum, n, chunk, weight, remaps, flags, flagRows);
    case 1:
        return stripChunkRowsAvx2<1>(sum, n, chunk, weight, remaps, flags, flagRows);
    case 2:
        return stripChunkRowsAvx2<2>(sum, n, chunk, weight, remaps, flags, flagRows);
    default:
        return stripChunkRowsAvx2<3>(sum, n, chunk, weight, remaps, flags, flagRows);
    }
}

#endif

/// Rows y0 … y1 − 1 of one strip of n columns at x0 of a vertical pass whose input rows come from
/// srcRow(y) (0 ≤ y < height) and whose output rows go to dstRow(y), carrying the strip's column
/// sums `sum` over from the rows before y0; at y0 = 0 they are first formed from rows
/// clamp(−r … r). Per column this is the whole-height sequence of additions exactly, cut at y0.
/// Every output row is then remapped by remaps[0 … remapCount − 1] in turn while it is in L1.
/// With AVX2 the rows go in chunks of 32, each taken 64 columns at a time from its first row to
/// its last with those columns' sums in registers; columns are independent, so each one still
/// goes through the same additions in the same order.
///
/// `repeated`, when given, holds a flag per row y0 … y1 − 1 that is cleared for every row y whose
/// output this strip may not give exactly as it gives row y − 1's (it clears none).
template <class SrcRow, class DstRow>
void
verticalStripRows(const SrcRow& srcRow, const DstRow& dstRow, int height, int radius, float weight,
    int x0, int n, int y0, int y1, float* sum, const RemapCoefficients* remaps, int remapCount,
    SimdLevel level, unsigned char* repeated = nullptr)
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
#if NERIVO_PLANE_X86
    if (level == SimdLevel::Avx2) {
        // The rows in chunks, each chunk's rows found first.
        StripChunk chunk;
        for (int yc = y0; yc < y1; yc += StripChunk::kRows) {
            chunk.rows = std::min(StripChunk::kRows, y1 - yc);
            for (int i = 0; i < chunk.rows; ++i) {
                const int y = yc + i;
                const int ahead = std::min(y + kPrefetchRows, y1 - 1);
                chunk.lead[i] = row(y + static_cast<std::int64_t>(radius) + 1);
                chunk.trail[i] = row(y - static_cast<std::int64_t>(radius));
                chunk.out[i] = dstRow(y) + x0;
                chunk.leadAhead[i] = row(ahead + static_cast<std::int64_t>(radius) + 1);
                chunk.outAhead[i] = dstRow(ahead) + x0;
            }
            // Row y's flag is that of row y + 1, for y + 1 < y1.
            stripChunkAvx2(sum, n, chunk, weight, remaps, remapCount,
                repeated ? repeated + (yc + 1 - y0) : nullptr,
                repeated ? std::min(chunk.rows, y1 - yc - 1) : 0);
        }
        return;
    }
#endif
    // The narrower kernels do not look for rows that repeat the one above.
    if (repeated && y1 - y0 > 1) {
        std::memset(repeated + 1, 0, static_cast<std::size_t>(y1 - y0 - 1));
    }
    for (int y = y0; y < y1; ++y) {
        const float* lead = row(y + static_cast<std::int64_t>(radius) + 1);
        const float* trail = row(y - static_cast<std::int64_t>(radius));
        float* out = dstRow(y) + x0;
        // The rows kPrefetchRows further on, within the rows this call reads or writes, so that
        // every address is valid.
        const RowExtras extras { remaps, remapCount,
            row(std::min<std::int64_t>(y + kPrefetchRows, y1 - 1) + radius + 1),
            dstRow(std::min(y + kPrefetchRows, y1 - 1)) + x0 };
        emitAndAdvance(sum, lead, trail, out, n, weight, extras, level);
    }
}

/// One strip of n columns starting at column x0, over the whole height.
void
verticalStrip(const float* src, float* dst, int width, int height, int radius, float weight, int x0,
    int n, SimdLevel level)
{
    // The strip's own column sums; on the stack, so that nothing can fail inside the parallel
    // region.
    alignas(kBufferAlignment) float sum[kStripColumns];
    verticalStripRows([=](int y) { return src + static_cast<std::size_t>(y) * width; },
        [=](int y) { return dst + static_cast<std::size_t>(y) * width; }, height, radius, weight,
        x0, n, 0, height, sum, nullptr, 0, level);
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

namespace {

/// Boxes a chain can hold: three blurs of three boxes.
constexpr int kMaxBoxes = 9;

/// Rows of one band of the banded blur, the unit that one worker takes through every pass, for
/// a plane of `height` rows shared by `workers` workers: tall enough that handing a band's
/// column sums and the rows above it on to the next band costs little beside the band's work,
/// at least two bands per worker so that the wavefront fills, and no more than 1024 rows of band
/// buffers in all (two per worker). A multiple of 16 rows, 16 … 128. (Measured on the render's
/// 3998×2318 plane: bands of 32 to 128 rows took the same time within the noise, on 15 cores and
/// on 2.)
int
bandRows(int height, int workers)
{
    const int rows = std::min(height / (2 * workers), 512 / workers) / 16 * 16;
    return std::clamp(rows, 16, 128);
}

/// Raised in a worker that waits for a band whose worker failed.
struct Cancelled { };

/// How far one band has got through one step (strips of a vertical pass; whether a tail is out
/// or taken), alone on its cache line: the workers of the bands after it wait for it while its
/// own worker advances it.
class alignas(64) Progress {
public:
    /// Makes everything written before visible to whoever sees `value`.
    void publish(int value) { _value.store(value, std::memory_order_release); }

    /// Returns once the value has reached `target`. The band waited for is worked on by a
    /// running worker and is at most a band ahead, so the wait is short: it spins for some
    /// microseconds, then gives the core to whatever else is ready between looks (measured:
    /// sleeping on a futex instead made the waits longer, spinning alone stalled the whole
    /// wavefront whenever a worker lost its core). Throws Cancelled when `failed` is set.
    void waitFor(int target, const std::atomic<bool>& failed) const
    {
        constexpr int kSpins = 1024;
        for (int spins = 0; _value.load(std::memory_order_acquire) < target; ++spins) {
            if (failed.load(std::memory_order_relaxed)) {
                throw Cancelled {};
            }
            if (spins < kSpins) {
#if NERIVO_PLANE_X86
                _mm_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }

private:
    std::atomic<int> _value { 0 };
};

} // namespace

void
gaussianBlurBanded(float* plane, int width, int height, double sigma,
    const RemapCoefficients* remap, PlaneCache* cache, const RowProducer& produce)
{
    const BlurStep step { sigma, remap };
    gaussianBlurChainBanded(plane, width, height, &step, 1, cache, RowPipeline { produce, {} });
}

void
gaussianBlurChainBanded(float* plane, int width, int height, const BlurStep* steps, int stepCount,
    PlaneCache* cache, const RowPipeline& rows)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    // The first part of a chain that runs as several takes the producer, the last the consumer.
    const RowPipeline intoPlane { rows.produce, {}, rows.produced };
    const RowPipeline fromPlane { {}, rows.consume, nullptr };
    const RowProducer& produce = rows.produce;
    const RowConsumer& consume = rows.consume;
    const RowContent* produced = rows.produced;
    if (stepCount > 3) {
        gaussianBlurChainBanded(plane, width, height, steps, 3, cache, intoPlane);
        gaussianBlurChainBanded(plane, width, height, steps + 3, stepCount - 3, cache, fromPlane);
        return;
    }
    // Every band copies the 2r + 1 rows above it of each box; a band shorter than that would copy
    // more than it computes, so bands grow with the widest box, up to 128 rows. A step with a
    // box wider still (the largest feathers at 4K), or one whose rows would leave room for fewer
    // than half the workers (their buffers may come to no more rows than the plane has), runs as
    // the whole-plane passes instead, the steps before and after it as chains of their own.
    constexpr int kTallestBand = 128;
    // Each step's boxes; none for a step whose σ is no blur at all.
    BoxRadii stepRadii[3];
    for (int i = 0; i < stepCount; ++i) {
        const double sigma = steps[i].sigma;
        stepRadii[i] = sigma > 0.0 && std::isfinite(sigma) ? gaussianBoxRadii(sigma)
                                                           : BoxRadii { { 0, 0, 0 } };
    }
    // The wavefront's workers wait for one another, which pays only on cores that are free:
    // renders under way at once (a host rendering tiles on every core) share the cores out, down
    // to one worker each, whose bands then never wait.
    const int threads = std::max(1, maxConcurrency() / rendersUnderWay());
    int band = bandRows(height, threads);
    // A worker's buffers: the horizontal pass's rows with the widest tail in front, the vertical
    // pass's rows, and the tails of every box.
    auto rowsPerWorker = [&](std::int64_t widestTail, std::int64_t tails) {
        return widestTail + 2 * static_cast<std::int64_t>(band) + tails;
    };
    int wide = -1;
    std::int64_t widest = 0;
    std::int64_t tailSum = 0;
    int widestStep = -1;
    for (int i = 0; i < stepCount && wide < 0; ++i) {
        const BoxRadii& radii = stepRadii[i];
        if (radii.r[2] <= 0) {
            continue;
        }
        const std::int64_t tail = 2 * static_cast<std::int64_t>(radii.r[2]) + 1;
        if (tail > kTallestBand) {
            wide = i;
            break;
        }
        for (int r : radii.r) {
            tailSum += r > 0 ? 2 * r + 1 : 0;
        }
        if (tail > widest) {
            widest = tail;
            widestStep = i;
        }
        band = std::max(band, static_cast<int>((tail + 15) / 16 * 16));
    }
    if (wide < 0 && widestStep >= 0) {
        const std::int64_t room = height / rowsPerWorker(widest, tailSum);
        const std::int64_t wanted = std::min<std::int64_t>(threads, (height + band - 1) / band);
        if (room < wanted / 2) {
            wide = widestStep;
        }
    }
    if (wide >= 0) {
        // Obtained before the plane changes: running out of memory leaves it as it was.
        PlaneCache::Buffer scratch = PlaneCache::acquire(cache, planeSize(width, height));
        if (wide > 0) {
            gaussianBlurChainBanded(plane, width, height, steps, wide, cache, intoPlane);
        } else if (produce) {
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                produce(int(begin), int(end - begin));
            });
        }
        gaussianBlur(plane, scratch.data(), width, height, steps[wide].sigma);
        scratch.reset();
        const bool last = wide + 1 == stepCount;
        // The remap, and for the last step the consumer, row by row in one pass.
        if (steps[wide].remap || (last && consume)) {
            const RemapCoefficients* remap = steps[wide].remap;
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                if (remap) {
                    const RemapCoefficients c = *remap;
                    float* p = plane + static_cast<std::size_t>(begin) * width;
                    float* rowsEnd = plane + static_cast<std::size_t>(end) * width;
                    for (; p < rowsEnd; ++p) {
                        *p = remapValue(*p, c);
                    }
                }
                if (last && consume) {
                    consume(int(begin), int(end - begin),
                        plane + static_cast<std::size_t>(begin) * width,
                        static_cast<std::size_t>(width));
                }
            });
        }
        if (!last) {
            gaussianBlurChainBanded(
                plane, width, height, steps + wide + 1, stepCount - wide - 1, cache, fromPlane);
        }
        return;
    }
    // The chain as boxes in order, each with the remaps that follow its vertical pass; remaps of
    // steps before any box apply to the rows as they come in (position 0), those after box k at
    // position k + 1. A step whose σ is no blur at all is skipped with its remap, as
    // gaussianBlurBanded alone leaves such a plane untouched.
    int radius[kMaxBoxes];
    int boxes = 0;
    RemapCoefficients remaps[kMaxBoxes + 1][3];
    int remapCount[kMaxBoxes + 1] = {};
    for (int i = 0; i < stepCount; ++i) {
        const double sigma = steps[i].sigma;
        if (!(sigma > 0.0) || !std::isfinite(sigma)) {
            continue;
        }
        const BoxRadii& radii = stepRadii[i];
        for (int b = 0; b < 3; ++b) {
            // Radii grow from box to box, so dropping the zero-radius ones changes nothing (see
            // gaussianBlur).
            if (radii.r[b] > 0) {
                radius[boxes++] = radii.r[b];
            }
        }
        if (steps[i].remap) {
            remaps[boxes][remapCount[boxes]++] = *steps[i].remap;
        }
    }
    auto remapRows = [&](int position, int y0, int count) {
        for (int m = 0; m < remapCount[position]; ++m) {
            const RemapCoefficients c = remaps[position][m];
            float* p = plane + static_cast<std::size_t>(y0) * width;
            float* end = p + static_cast<std::size_t>(count) * width;
            for (; p < end; ++p) {
                *p = remapValue(*p, c);
            }
        }
    };
    if (boxes == 0) {
        if (produce || consume || remapCount[0] > 0) {
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                if (produce) {
                    produce(int(begin), int(end - begin));
                }
                remapRows(0, int(begin), int(end - begin));
                if (consume) {
                    consume(int(begin), int(end - begin),
                        plane + static_cast<std::size_t>(begin) * width,
                        static_cast<std::size_t>(width));
                }
            });
        }
        return;
    }

    // The wavefront. Band j of the last box's output is rows [j·B, min((j + 1)·B, height)); for
    // it box k's vertical pass must reach vT[k](j) and its horizontal pass hT[k](j) =
    // min(vT[k](j) + r_k + 1, height), which is what box k − 1's vertical pass must reach. Band
    // j covers, for every pass, the rows from band j − 1's target to its own.
    //
    // Ownership: one worker takes band j through all passes in order, H0, V0, H1, ..., each pass
    // reading what the one before it left in the worker's own two row buffers: H0 reads the
    // band's input rows from the plane (filled by the producer just before), Hk (k > 0) reads
    // Vk−1's rows, Vk reads Hk's rows, and the last vertical pass writes the band's output rows
    // into the plane or, when a consumer takes them, into rows[1], where the consumer reads them
    // (the plane's lines would otherwise come in from memory only to be overwritten). A vertical
    // pass also reads the 2r + 1 rows of its box's horizontal pass just above the band: every band
    // publishes those rows of its own (its tail) in a buffer of its worker's, and the band after it
    // copies them in front of its own rows. The column sums of box k are one array: strip s of band
    // j takes over where strip s of band j − 1 left them, and waits for that. So each column's sum
    // goes through exactly the additions of the whole-plane pass, in the same order, cut between
    // two of its steps at every band; each row is carried along its whole length by one worker, as
    // in the whole-plane pass.
    //
    // What crosses between workers is the column sums, the tails and the band's input and
    // output rows; the rest stays in the worker's caches. (A core that reads or overwrites what
    // another core just wrote first pulls the line over from it, which on machines with several
    // core complexes costs more than the arithmetic: the same bands with the rows between the
    // passes in rings shared by all workers took twice the time on 4 cores.)
    //
    // Plane rows: a band reads its input rows before any band writes them (output rows lag the
    // input rows by the boxes' look-ahead), and writes only its own output rows, unless its
    // worker hands them to the consumer instead.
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
    const int bands = (height + band - 1) / band;

    // Buffers. Every band after the first has at most B rows in every pass, Hk's with its tail
    // of up to 2r_k + 1 rows in front; the first band has no rows above it but holds the boxes'
    // look-ahead, in buffers of its own. Each worker keeps the tail of its latest band of every
    // box until the band after that one has copied it.
    int firstV[kMaxBoxes], firstH[kMaxBoxes];
    targets(0, firstV, firstH);
    const std::size_t firstRows = static_cast<std::size_t>(firstH[0]);
    int tailRows[kMaxBoxes];
    std::size_t tailRowsSum = 0;
    int widestTail = 0;
    for (int k = 0; k < boxes; ++k) {
        tailRows[k] = static_cast<int>(
            std::min<std::int64_t>(2 * static_cast<std::int64_t>(radius[k]) + 1, height));
        tailRowsSum += static_cast<std::size_t>(tailRows[k]);
        widestTail = std::max(widestTail, tailRows[k]);
    }
    const std::size_t stride = (static_cast<std::size_t>(width) + 15) / 16 * 16;
    const std::size_t hRowsMax = static_cast<std::size_t>(widestTail) + band;
    // As many workers as threads and bands allow, as long as their buffers come to no more rows
    // than the plane has (at least two workers).
    const std::size_t workerRows = static_cast<std::size_t>(
        rowsPerWorker(widestTail, static_cast<std::int64_t>(tailRowsSum)));
    const int workers = static_cast<int>(std::min<std::size_t>(std::min(threads, bands),
        std::max<std::size_t>(2, static_cast<std::size_t>(height) / workerRows)));
    const std::size_t perWorker = workerRows * stride;
    const std::size_t firstAt = perWorker * static_cast<std::size_t>(workers);
    const std::size_t sumsAt = firstAt + 2 * firstRows * stride;
    const std::size_t total = sumsAt + static_cast<std::size_t>(boxes) * stride;
    const SimdLevel level = activeSimdLevel();
    const int columns = std::min(kStripColumns, (width + 7) / 8 * 8);
    const int strips = (width + columns - 1) / columns;
    // Obtained before the plane changes: running out of memory leaves it as it was.
    PlaneCache::Buffer work = PlaneCache::acquire(cache, total);
    const std::size_t steps_ = static_cast<std::size_t>(boxes) * bands;
    // At k·bands + j: strips of box k's vertical pass that band j has finished; whether band j
    // has published its tail of box k (and where), and whether band j + 1 has copied it.
    std::unique_ptr<Progress[]> progress(new Progress[steps_]);
    std::unique_ptr<Progress[]> tailOut(new Progress[steps_]);
    std::unique_ptr<Progress[]> tailTaken(new Progress[steps_]);
    std::unique_ptr<const float*[]> tails(new const float*[steps_]);
    // Rows of a vertical pass of one band: at most a band, the first band's look-ahead more.
    const std::size_t passRows = std::max(firstRows, static_cast<std::size_t>(band));
    std::unique_ptr<unsigned char[]> repeatedFlags(
        new unsigned char[passRows * static_cast<std::size_t>(workers)]);
    std::unique_ptr<int[]> rowIndices(new int[hRowsMax * static_cast<std::size_t>(workers)]);
    std::unique_ptr<int[]> firstIndex(new int[firstRows]);
    float* sums[kMaxBoxes];
    float weight[kMaxBoxes];
    for (int k = 0; k < boxes; ++k) {
        sums[k] = work.data() + sumsAt + static_cast<std::size_t>(k) * stride;
        weight[k] = boxWeight(radius[k]);
    }
    auto planeRow = [=](int y) { return plane + static_cast<std::size_t>(y) * width; };

    // Row extents (see RowExtent): one per row of every buffer above, in the same order, and per
    // plane row. A buffer's rows start knowing nothing, as they hold whatever the cache left in
    // them; a plane row's extent is found when the band that reads it first has it. A vertical
    // pass skips the strips where its sums and every row it reads are +0, which gives +0 only if
    // its remaps leave +0 as it is.
    const std::size_t spansPerWorker = hRowsMax + static_cast<std::size_t>(band) + tailRowsSum;
    const std::size_t spanCount = spansPerWorker * static_cast<std::size_t>(workers) + 2 * firstRows
        + static_cast<std::size_t>(height);
    std::unique_ptr<RowExtent[]> spanStore(new RowExtent[spanCount]);
    std::fill_n(spanStore.get(), spanCount, RowExtent { 0, width, 0.0f });
    RowExtent* const planeSpans = spanStore.get() + spanCount - height;
    RowExtent* const firstSpans[2] = { spanStore.get() + spansPerWorker * workers,
        spanStore.get() + spansPerWorker * workers + firstRows };
    std::unique_ptr<const RowExtent*[]> tailSpans(new const RowExtent*[steps_]);
    bool skipsClear[kMaxBoxes];
    for (int k = 0; k < boxes; ++k) {
        skipsClear[k] = true;
        for (int m = 0; m < remapCount[k + 1]; ++m) {
            skipsClear[k] = skipsClear[k] && isPlusZero(remapValue(0.0f, remaps[k + 1][m]));
        }
    }

    struct Worker {
        float* rows[2]; // [0]: Hk's rows with the tail in front, [1]: Vk's rows
        RowExtent* rowSpans[2]; // their extents, per row of storage
        float* tail[kMaxBoxes]; // the tail of its latest band of box k
        RowExtent* tailSpan[kMaxBoxes]; // its extents
        int tailBand[kMaxBoxes]; // that band, −1 before the first
        unsigned char* repeated; // per row of its latest vertical pass: whether it repeats
        int* hIndex; // per row of rows[0]: the row whose storage holds it
    };
    auto makeWorker = [&](int w) {
        Worker worker {};
        float* p = work.data() + perWorker * static_cast<std::size_t>(w);
        RowExtent* span = spanStore.get() + spansPerWorker * static_cast<std::size_t>(w);
        worker.rows[0] = p;
        worker.rows[1] = p + hRowsMax * stride;
        worker.rowSpans[0] = span;
        worker.rowSpans[1] = span + hRowsMax;
        p += (hRowsMax + static_cast<std::size_t>(band)) * stride;
        span += hRowsMax + static_cast<std::size_t>(band);
        for (int k = 0; k < boxes; ++k) {
            worker.tail[k] = p;
            worker.tailSpan[k] = span;
            worker.tailBand[k] = -1;
            p += static_cast<std::size_t>(tailRows[k]) * stride;
            span += tailRows[k];
        }
        worker.repeated = repeatedFlags.get() + passRows * static_cast<std::size_t>(w);
        worker.hIndex = rowIndices.get() + hRowsMax * static_cast<std::size_t>(w);
        return worker;
    };
    float* const firstBuffers[2]
        = { work.data() + firstAt, work.data() + firstAt + firstRows * stride };

    // Rows [0, count) of `from`, whose extents are fromSpans, into those of `to`, whose extents
    // were toSpans and become fromSpans': only the columns that can be other than +0 are copied,
    // and what `to` held elsewhere is set to +0, so that its rows hold all their values.
    auto copyRows = [&](float* to, RowExtent* toSpans, const float* from,
                        const RowExtent* fromSpans, int count) {
        for (int i = 0; i < count; ++i) {
            float* row = to + static_cast<std::size_t>(i) * stride;
            const ColumnSpan values = nonZero(fromSpans[i], width);
            clearSpan(row, nonZero(toSpans[i], width), 0, width, values);
            if (!values.empty()) {
                std::memcpy(row + values.begin,
                    from + static_cast<std::size_t>(i) * stride + values.begin,
                    sizeof(float) * static_cast<std::size_t>(values.end - values.begin));
            }
            toSpans[i] = fromSpans[i];
        }
    };

    auto runBand = [&](int j, Worker& worker, const std::atomic<bool>& failed) {
        int vBefore[kMaxBoxes], hBefore[kMaxBoxes], vT[kMaxBoxes], hT[kMaxBoxes];
        targets(j - 1, vBefore, hBefore);
        targets(j, vT, hT);
        float* const* rows = j == 0 ? firstBuffers : worker.rows;
        RowExtent* const* rowSpans = j == 0 ? firstSpans : worker.rowSpans;
        for (int k = 0; k < boxes; ++k) {
            const std::size_t step = static_cast<std::size_t>(k) * bands + j;
            const int h0 = hBefore[k];
            const int hRows = hT[k] - h0;
            // rows[0] holds Hk's output rows [h0 − front, hT): the band's own from `front` on.
            const int front = j > 0 ? std::min(tailRows[k], h0) : 0;
            const int first = h0 - front;
            float* hOut = rows[0];
            // Where row y of Hk's output is: a row that repeats the row above is, outside the
            // tail, that row's storage (see below); every other row has its own.
            int* hIndex = j == 0 ? firstIndex.get() : worker.hIndex;
            for (int i = 0; i < front + hRows; ++i) {
                hIndex[i] = i;
            }
            auto hRow = [=](int y) {
                return hOut + static_cast<std::size_t>(hIndex[y - first]) * stride;
            };
            RowExtent* const hSpans = rowSpans[0];
            auto hSpan = [=](int y) -> RowExtent& { return hSpans[hIndex[y - first]]; };
            const int rowsOut = std::min(tailRows[k], hT[k]);
            if (hRows > 0) {
                if (k == 0) {
                    // Box 0's horizontal pass is the first to read a plane row, and the bands
                    // cover every row once: the producer fills them here, just before.
                    if (produce) {
                        produce(h0, hRows);
                    }
                    remapRows(0, h0, hRows);
                    for (int y = h0; y < h0 + hRows; ++y) {
                        ColumnSpan values;
                        if (produced && remapCount[0] == 0) {
                            values = { std::max(0, produced[y].begin),
                                std::min(width, produced[y].end) };
                        } else {
                            values = contentSpan(planeRow(y), width);
                        }
                        planeSpans[y] = values.empty()
                            ? RowExtent { 0, 0, 0.0f }
                            : RowExtent { values.begin, values.end, 0.0f };
                    }
                    horizontalRowsAt(
                        planeRow, hRow, width, h0, hRows, radius[k], weight[k], level,
                        [](int) { return false; }, [](int) { return false; },
                        RowSpans { [=](int y) { return planeSpans[y]; }, hSpan });
                } else {
                    // Its rows are those of Vk−1, which marked the rows that repeat the one above.
                    // Such a row, outside the tail that is copied out below as a block, takes the
                    // storage of the row above instead of a copy of it.
                    const float* vIn = rows[1];
                    const RowExtent* vInSpans = rowSpans[1];
                    const unsigned char* repeated = worker.repeated;
                    const int tailStart = hT[k] - rowsOut;
                    horizontalRowsAt(
                        [=](int y) { return vIn + static_cast<std::size_t>(y - h0) * stride; },
                        hRow, width, h0, hRows, radius[k], weight[k], level,
                        [=](int y) { return repeated[y - h0] != 0; },
                        [=](int y) {
                            if (y >= tailStart) {
                                return false;
                            }
                            hIndex[y - first] = hIndex[y - 1 - first];
                            return true;
                        },
                        RowSpans { [=](int y) { return vInSpans[y - h0]; }, hSpan });
                }
            }
            if (j > 0) {
                tailOut[step - 1].waitFor(1, failed);
                copyRows(hOut, hSpans, tails[step - 1], tailSpans[step - 1], front);
                tailTaken[step - 1].publish(1);
            }
            // This band's tail: the last rows of Hk's output up to hT. The buffer is free once
            // the band after the worker's previous band has copied what it held (this band
            // itself, when the two follow each other).
            const int previous = worker.tailBand[k];
            if (previous >= 0 && previous + 1 != j) {
                tailTaken[static_cast<std::size_t>(k) * bands + previous].waitFor(1, failed);
            }
            copyRows(worker.tail[k], worker.tailSpan[k], hRow(hT[k] - rowsOut),
                &hSpan(hT[k] - rowsOut), rowsOut);
            worker.tailBand[k] = j;
            tails[step] = worker.tail[k];
            tailSpans[step] = worker.tailSpan[k];
            tailOut[step].publish(1);

            // Vk: rows [vBefore, vT) into rows[1], or into the plane for the last box without a
            // consumer. Every strip clears the flags of the rows that it does not give the output
            // of the row above; those left set repeat it whole.
            const int v0 = vBefore[k];
            float* vOut = rows[1];
            if (k < boxes - 1 && vT[k] > v0) {
                worker.repeated[0] = 0;
                std::memset(worker.repeated + 1, 1, static_cast<std::size_t>(vT[k] - v0 - 1));
            }
            // The rows that the pass reads, from the first trail to the last lead: a strip where
            // they and the sums are all +0 gives rows of +0 and leaves its sums +0. Past the
            // columns where any of them can be other than its one value, every column whose sum
            // is the same goes through the same additions: those strips are summed as one column.
            const bool toPlane = k == boxes - 1 && !consume;
            RowExtent* const vSpans = toPlane ? planeSpans + v0 : rowSpans[1];
            auto vRow = [=](int y) {
                return toPlane ? planeRow(y) : vOut + static_cast<std::size_t>(y - v0) * stride;
            };
            ColumnSpan read { 0, 0 };
            int readEnd = 0;
            if (vT[k] > v0) {
                const int last = static_cast<int>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(vT[k]) + radius[k], height - 1));
                for (int y = std::max(0, v0 - radius[k]); y <= last; ++y) {
                    const RowExtent& e = hSpan(y);
                    read = spanUnion(read, nonZero(e, width));
                    readEnd = std::max(readEnd, e.end);
                }
            }
            // Columns x0 … width − 1, whose sums are all one value and whose rows read are one
            // value each there: the additions of one column in the kernels' order (out = sum ×
            // weight, then the remaps in turn; sum = (lead − trail) + sum), each output written
            // across the columns and kept as its row's tail, the last sum into every column's.
            auto constantColumns = [&](int x0) {
                auto tailOf = [&](std::int64_t y) {
                    return hSpan(static_cast<int>(clampIndex(y, height))).tail;
                };
                float sum = j > 0 ? sums[k][x0] : 0.0f;
                if (j == 0) {
                    for (std::int64_t d = -radius[k]; d <= radius[k]; ++d) {
                        sum += tailOf(d);
                    }
                }
                unsigned char* repeated = k < boxes - 1 ? worker.repeated : nullptr;
                for (int y = v0; y < vT[k]; ++y) {
                    float out = sum * weight[k];
                    for (int m = 0; m < remapCount[k + 1]; ++m) {
                        out = remapValue(out, remaps[k + 1][m]);
                    }
                    RowExtent& e = vSpans[y - v0];
                    float* row = vRow(y);
                    if (isPlusZero(out)) {
                        clearSpan(row, nonZero(e, width), x0, width, { 0, 0 });
                    } else {
                        std::fill(row + x0, row + width, out);
                    }
                    e.tail = out;
                    const float next = (tailOf(static_cast<std::int64_t>(y) + radius[k] + 1)
                                           - tailOf(static_cast<std::int64_t>(y) - radius[k]))
                        + sum;
                    if (repeated && y + 1 < vT[k] && !sameBits(next, sum)) {
                        repeated[y + 1 - v0] = 0;
                    }
                    sum = next;
                }
                std::fill(sums[k] + x0, sums[k] + width, sum);
            };
            ColumnSpan carried { 0, 0 };
            // Columns x0 … x0 + n − 1 of every row: skipped where they are +0, else summed.
            auto sumColumns = [&](int x0, int n) {
                if (skipsClear[k] && (read.end <= x0 || read.begin >= x0 + n || read.empty())) {
                    if (j == 0) {
                        std::fill_n(sums[k] + x0, n, 0.0f);
                    }
                    if (j == 0 || allPlusZero(sums[k] + x0, n)) {
                        for (int y = v0; y < vT[k]; ++y) {
                            clearSpan(
                                vRow(y), nonZero(vSpans[y - v0], width), x0, x0 + n, { 0, 0 });
                        }
                        return;
                    }
                }
                if (j > 0) {
                    const ColumnSpan held = contentSpan(sums[k] + x0, n);
                    if (!held.empty()) {
                        carried = spanUnion(carried, { x0 + held.begin, x0 + held.end });
                    }
                }
                verticalStripRows(hRow, vRow, height, radius[k], weight[k], x0, n, v0, vT[k],
                    sums[k] + x0, remaps[k + 1], remapCount[k + 1], level,
                    k < boxes - 1 ? worker.repeated : nullptr);
            };
            // From column `constantFrom` on every row read is one value; from `rowEnd` on (found
            // at the strip that reaches past constantFrom, once the band before has left every
            // sum) so is every column's sum as well.
            const int constantFrom = vT[k] > v0 ? (readEnd + 7) / 8 * 8 : width;
            int rowEnd = width;
            bool found = constantFrom >= width;
            for (int s = 0; s < strips; ++s) {
                const int x0 = s * columns;
                if (!found && x0 + columns > constantFrom) {
                    found = true;
                    if (j > 0) {
                        progress[step - 1].waitFor(strips, failed);
                        int same = width - 1;
                        while (same > constantFrom
                            && sameBits(sums[k][same - 1], sums[k][width - 1])) {
                            --same;
                        }
                        rowEnd = std::min(width, (std::max(constantFrom, same) + 7) / 8 * 8);
                    } else {
                        rowEnd = constantFrom;
                    }
                } else if (j > 0) {
                    progress[step - 1].waitFor(s + 1, failed);
                }
                if (vT[k] <= v0) {
                    progress[step].publish(s + 1);
                    continue;
                }
                const int n = std::min(columns, rowEnd - x0);
                if (n > 0) {
                    sumColumns(x0, n);
                }
                if (rowEnd < width && x0 + std::max(n, 0) >= rowEnd) {
                    constantColumns(rowEnd);
                    progress[step].publish(strips);
                    break;
                }
                progress[step].publish(s + 1);
            }
            // A column whose sum was +0 and whose rows read were all +0 gave +0 throughout; when
            // the remaps lift +0, nothing is +0.
            ColumnSpan values = spanUnion(carried, read);
            if (!skipsClear[k]) {
                values = { 0, width };
            }
            for (int y = v0; y < vT[k]; ++y) {
                RowExtent& e = vSpans[y - v0];
                if (rowEnd < width) {
                    e.begin = values.empty() ? rowEnd : std::min(values.begin, rowEnd);
                    e.end = rowEnd; // e.tail was set with the constant columns
                } else {
                    e = values.empty() ? RowExtent { 0, 0, 0.0f }
                                       : RowExtent { values.begin, values.end, 0.0f };
                }
            }
            // The last box's rows of this band are final: every strip of them is written.
            if (k == boxes - 1 && consume && vT[k] > v0) {
                consume(v0, vT[k] - v0, vOut, stride);
            }
        }
    };

    // Each worker takes the next band when it has finished one; a band only ever waits for bands
    // taken before it, whose workers are running, so the waits end. A failure stops every worker
    // and the first one is rethrown here.
    std::atomic<int> nextBand { 0 };
    FirstFailure failure;
    parallelFor(workers, 1, [&](std::int64_t w, std::int64_t) {
        try {
            Worker worker = makeWorker(static_cast<int>(w));
            for (int j = nextBand++; j < bands && !failure.failed(); j = nextBand++) {
                runBand(j, worker, failure.flag());
            }
        } catch (const Cancelled&) {
        } catch (...) {
            failure.keep();
        }
    });
    failure.rethrow();
}

} // namespace nerivo::plane
