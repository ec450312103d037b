// SPDX-License-Identifier: BSD-3-Clause
// Private to the plane passes: the box filter's horizontal and vertical passes, shared by the
// whole-plane blur and the banded chain. Each pass has its scalar definition here, which the
// vector kernels (BoxKernelsX86.cpp) follow bit for bit.
#pragma once

#include "RowExtent.h"
#include "SimdSupport.h"
#include "plane/Plane.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace nerivo::plane::detail {
// Strips of the vertical pass: 256 columns keep the column sums in 1 KiB of L1 while every read
// and write still runs along a row.
constexpr int kStripColumns = 256;
// A strip's rows lie a whole row apart, so every row starts on another page and the hardware
// prefetchers lose the stream; the vertical pass asks for its rows this far ahead itself.
constexpr int kPrefetchRows = 8;

inline std::size_t
planeSize(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

inline float
boxWeight(int radius)
{
    // 2r + 1 is exact in a float for every radius a plane can use, so the quotient is the
    // correctly rounded 1/(2r + 1).
    return 1.0f / static_cast<float>(2 * static_cast<std::int64_t>(radius) + 1);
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
inline void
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
inline int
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
inline bool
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

#if NERIVO_X86

// The vector kernels of the passes, in BoxKernelsX86.cpp.

/// Four rows at once with SSE2: two registers of two 64-bit sums each. Columns xBegin … xEnd − 1
/// are written and xEnd returned, as in horizontalRowScalar (xBegin a multiple of 8).
int horizontalRows4Sse2(const float* const* src, float* const* dst, int width, int radius,
    float weight, int xBegin = 0, int inputEnd = std::numeric_limits<int>::max());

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
NERIVO_AVX2 int horizontalRows8Avx2(const float* src, std::ptrdiff_t srcStride, float* dst,
    std::ptrdiff_t dstStride, int width, int radius, float weight, int xBegin = 0,
    int inputEnd = std::numeric_limits<int>::max(), float* tails = nullptr);

/// emitAndAdvanceScalar over j < n, four columns at a time.
void emitAndAdvanceSse2(
    float* sum, const float* lead, const float* trail, float* out, int n, float weight);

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

/// Every row of a chunk of a strip of n columns with AVX2 and the rows' remapCount remaps (a
/// chain of three steps has at most three remaps after one box): per row and column the
/// operations of emitAndAdvance, in the same order, but 64 columns at a time down all the chunk's
/// rows. flags[i] (i < flagRows) is cleared when row i changed a sum's bits.
NERIVO_AVX2 void stripChunkAvx2(float* sum, int n, const StripChunk& chunk, float weight,
    const RemapCoefficients* remaps, int remapCount, unsigned char* flags, int flagRows);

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
#if NERIVO_X86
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

// ---------------------------------------------------------------------------------------------
// Vertical pass. Columns are independent, so a strip's columns are plain vector lanes; the
// per-column order of additions is the defining one whatever the vector width.

/// sum[j] += row[j] for j < n.
inline void
addRow(float* sum, const float* row, int n, SimdLevel level)
{
    int j = 0;
#if NERIVO_X86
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
inline void
emitAndAdvanceScalar(
    float* sum, const float* lead, const float* trail, float* out, int j, int n, float weight)
{
    for (; j < n; ++j) {
        out[j] = sum[j] * weight;
        sum[j] = (lead[j] - trail[j]) + sum[j];
    }
}

inline void
emitAndAdvance(float* sum, const float* lead, const float* trail, float* out, int n, float weight,
    const RowExtras& extras, SimdLevel level)
{
#if NERIVO_X86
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
#if NERIVO_X86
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

} // namespace nerivo::plane::detail
