// SPDX-License-Identifier: BSD-3-Clause
#include "plane/DistanceTransform.h"

#include "SimdSupport.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace nerivo::plane {

namespace {

// Stand-ins for −∞ and +∞ at the ends of the envelope. With seeds at 0 and far pixels at 1e10 no
// intersection can reach them: its numerator is at most about 1e20 and its denominator at least 2.
constexpr float kLowSentinel = -1e20f;
constexpr float kHighSentinel = 1e20f;

// Rows are handed out dynamically in chunks of this many, and columns in pairs of such chunks;
// the widest vector kernels take exactly one chunk at a time.
constexpr int kChunk = 8;

// A flag of withinFloors is one pair of chunks.
static_assert(kFloorColumns == 2 * kChunk);

// Below this many rows (columns) the row (column) pass stays on the calling thread.
constexpr int kParallelMinimum = 64;

float
square(std::int64_t i)
{
    return static_cast<float>(i * i);
}

/// Lower envelope of the parabolas (q − p)² + f[p], then its value at every q. Lines are read and
/// written with a stride, so that the column pass can keep a group of columns interleaved in
/// one buffer. v holds n positions and z n + 1 boundaries; their content on entry does not matter.
template <int stride>
void
lowerEnvelope(const float* f, float* d, int n, int* v, float* z)
{
    if (n <= 0) {
        return;
    }
    int k = 0;
    v[0] = 0;
    z[0] = kLowSentinel;
    z[1] = kHighSentinel;
    for (int q = 1; q < n; ++q) {
        const float qf = static_cast<float>(q);
        const float rootQ = square(q) + f[static_cast<std::size_t>(q) * stride];
        float s;
        for (;;) {
            const int p = v[k];
            const float pf = static_cast<float>(p);
            const float rootP = square(p) + f[static_cast<std::size_t>(p) * stride];
            s = (rootQ - rootP) / ((qf + qf) - (pf + pf));
            // Equality removes the older parabola. The k > 0 test never fires for costs within
            // the sentinels; it only keeps absurd input (costs near float overflow) in bounds.
            if (s <= z[k] && k > 0) {
                --k;
            } else {
                break;
            }
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kHighSentinel;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        // Strict: at a boundary the earlier parabola serves.
        while (static_cast<float>(q) > z[k + 1]) {
            ++k;
        }
        const int p = v[k];
        d[static_cast<std::size_t>(q) * stride]
            = square(q - p) + f[static_cast<std::size_t>(p) * stride];
    }
}

// ---------------------------------------------------------------------------------------------
// Row pass: each sweep is a chain along the row, so the vector kernels take 4 or 8 rows side by
// side, transposing tiles so that one register holds one column of all of them.

/// The defining sweeps of one row, then, when asked, the squares.
void
sweepRowScalar(float* row, int width, bool square)
{
    for (int x = 1; x < width; ++x) {
        if (row[x] > row[x - 1] + 1.0f) {
            row[x] = row[x - 1] + 1.0f;
        }
    }
    for (int x = width - 2; x >= 0; --x) {
        if (row[x] > row[x + 1] + 1.0f) {
            row[x] = row[x + 1] + 1.0f;
        }
    }
    for (int x = 0; square && x < width; ++x) {
        row[x] = row[x] * row[x];
    }
}

// The scalar ends of a vector sweep: forward over the columns from `from` on, backward over the
// columns down to `to`, each step exactly the defining one.
void
forwardTail(float* row, int from, int width)
{
    for (int x = from < 1 ? 1 : from; x < width; ++x) {
        if (row[x] > row[x - 1] + 1.0f) {
            row[x] = row[x - 1] + 1.0f;
        }
    }
}

void
backwardTail(float* row, int to, int width)
{
    for (int x = width - 2; x >= to; --x) {
        if (row[x] > row[x + 1] + 1.0f) {
            row[x] = row[x + 1] + 1.0f;
        }
    }
}

#if NERIVO_X86

// min_ps(a, b) is (a < b) ? a : b, so min_ps(prev + 1, p) is exactly the sweep's
// "if p > prev + 1 then prev + 1", NaN included.

// With kSquare false the rows keep the distances themselves.
template <bool kSquare>
void
sweepRows4Sse2(float* const* rows, int width)
{
    const int full = width / 4 * 4;
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 prev = _mm_setzero_ps();
    for (int x = 0; x < full; x += 4) {
        __m128 c[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = _mm_loadu_ps(rows[i] + x);
        }
        detail::transpose4(c);
        int j = 0;
        if (x == 0) {
            prev = c[0];
            j = 1;
        }
        for (; j < 4; ++j) {
            c[j] = _mm_min_ps(_mm_add_ps(prev, one), c[j]);
            prev = c[j];
        }
        detail::transpose4(c);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_ps(rows[i] + x, c[i]);
        }
    }
    alignas(16) float next[4] = {};
    for (int i = 0; i < 4; ++i) {
        forwardTail(rows[i], full, width);
        backwardTail(rows[i], full, width);
        if (full < width) {
            next[i] = rows[i][full];
        }
        for (int x = full; kSquare && x < width; ++x) {
            rows[i][x] = rows[i][x] * rows[i][x];
        }
    }
    prev = _mm_load_ps(next);
    for (int x = full - 4; x >= 0; x -= 4) {
        __m128 c[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = _mm_loadu_ps(rows[i] + x);
        }
        detail::transpose4(c);
        int j = 3;
        if (x + 4 == width) {
            prev = c[3];
            if constexpr (kSquare) {
                c[3] = _mm_mul_ps(c[3], c[3]);
            }
            j = 2;
        }
        for (; j >= 0; --j) {
            c[j] = _mm_min_ps(_mm_add_ps(prev, one), c[j]);
            prev = c[j];
            if constexpr (kSquare) {
                c[j] = _mm_mul_ps(c[j], c[j]);
            }
        }
        detail::transpose4(c);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_ps(rows[i] + x, c[i]);
        }
    }
}

/// The forward sweep over 8 columns of 8 rows, c[j] holding column j of all of them; `prev` the
/// column before, unless these are the row's first.
NERIVO_AVX2_INLINE void
forwardColumns8(__m256 (&c)[8], __m256& prev, bool first)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    int j = 0;
    if (first) {
        prev = c[0];
        j = 1;
    }
    for (; j < 8; ++j) {
        c[j] = _mm256_min_ps(_mm256_add_ps(prev, one), c[j]);
        prev = c[j];
    }
}

NERIVO_AVX2_INLINE void
storeRows8(float* const* rows, int x, const __m256 (&c)[8])
{
    for (int i = 0; i < 8; ++i) {
        _mm256_storeu_ps(rows[i] + x, c[i]);
    }
}

/// The rest of the sweeps of 8 rows whose whole groups of 8 columns have been swept forward:
/// the forward sweep of the columns past them, the backward sweep and, when asked, the squares.
template <bool kSquare>
NERIVO_AVX2 void
finishRows8Avx2(float* const* rows, int width)
{
    const int full = width / 8 * 8;
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 prev;
    alignas(32) float next[8] = {};
    for (int i = 0; i < 8; ++i) {
        forwardTail(rows[i], full, width);
        backwardTail(rows[i], full, width);
        if (full < width) {
            next[i] = rows[i][full];
        }
        for (int x = full; kSquare && x < width; ++x) {
            rows[i][x] = rows[i][x] * rows[i][x];
        }
    }
    prev = _mm256_load_ps(next);
    for (int x = full - 8; x >= 0; x -= 8) {
        __m256 c[8];
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm256_loadu_ps(rows[i] + x);
        }
        detail::transpose8(c);
        int j = 7;
        if (x + 8 == width) {
            prev = c[7];
            if constexpr (kSquare) {
                c[7] = _mm256_mul_ps(c[7], c[7]);
            }
            j = 6;
        }
        for (; j >= 0; --j) {
            c[j] = _mm256_min_ps(_mm256_add_ps(prev, one), c[j]);
            prev = c[j];
            if constexpr (kSquare) {
                c[j] = _mm256_mul_ps(c[j], c[j]);
            }
        }
        detail::transpose8(c);
        storeRows8(rows, x, c);
    }
}

template <bool kSquare>
NERIVO_AVX2 void
sweepRows8Avx2(float* const* rows, int width)
{
    __m256 prev = _mm256_setzero_ps();
    for (int x = 0; x < width / 8 * 8; x += 8) {
        __m256 c[8];
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm256_loadu_ps(rows[i] + x);
        }
        detail::transpose8(c);
        forwardColumns8(c, prev, x == 0);
        detail::transpose8(c);
        storeRows8(rows, x, c);
    }
    finishRows8Avx2<kSquare>(rows, width);
}

/// Seeds 8 rows of both planes from their alphas (outside 0 where alpha >= level, else far;
/// inside the other way round) and sweeps their whole groups of 8 columns forward, the alphas
/// transposed once for both planes and the planes written once instead of twice; the columns
/// past the groups are only seeded.
NERIVO_AVX2 void
seedForwardRows8Avx2(const float* const* alphas, float level, float far, float* const* outside,
    float* const* inside, int width)
{
    const int full = width / 8 * 8;
    const __m256 threshold = _mm256_set1_ps(level);
    const __m256 farValue = _mm256_set1_ps(far);
    const __m256 zero = _mm256_setzero_ps();
    __m256 prevOutside = zero;
    __m256 prevInside = zero;
    for (int x = 0; x < full; x += 8) {
        __m256 o[8];
        __m256 in[8];
        for (int i = 0; i < 8; ++i) {
            o[i] = _mm256_loadu_ps(alphas[i] + x);
        }
        detail::transpose8(o);
        for (int j = 0; j < 8; ++j) {
            // Ordered: a NaN alpha is no seed of the outside plane, so it seeds the inside one.
            const __m256 seed = _mm256_cmp_ps(o[j], threshold, _CMP_GE_OQ);
            o[j] = _mm256_blendv_ps(farValue, zero, seed);
            in[j] = _mm256_blendv_ps(zero, farValue, seed);
        }
        forwardColumns8(o, prevOutside, x == 0);
        forwardColumns8(in, prevInside, x == 0);
        detail::transpose8(o);
        detail::transpose8(in);
        storeRows8(outside, x, o);
        storeRows8(inside, x, in);
    }
    for (int i = 0; i < 8; ++i) {
        for (int x = full; x < width; ++x) {
            const bool seed = alphas[i][x] >= level;
            outside[i][x] = seed ? 0.0f : far;
            inside[i][x] = seed ? far : 0.0f;
        }
    }
}

/// markHighPairs for the whole pairs of one row; returns the first column it left.
NERIVO_AVX2 int
markHighPairsAvx2(const float* row, int width, float floor, unsigned char* high)
{
    const __m256 limit = _mm256_set1_ps(floor);
    int x = 0;
    for (; x + 2 * kChunk <= width; x += 2 * kChunk) {
        const __m256 above
            = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(row + x), limit, _CMP_GT_OQ),
                _mm256_cmp_ps(_mm256_loadu_ps(row + x + kChunk), limit, _CMP_GT_OQ));
        high[x / (2 * kChunk)] |= _mm256_testz_ps(above, above) ? 0 : 1;
    }
    return x;
}

#endif

/// Rows y0 … y0 + count − 1 (count ≤ kChunk) with the widest kernel the level allows, left
/// squared or not.
void
sweepRows(float* plane, int width, int y0, int count, SimdLevel level, bool square)
{
    float* rows[kChunk];
    for (int i = 0; i < count; ++i) {
        rows[i] = plane + static_cast<std::size_t>(y0 + i) * width;
    }
    int i = 0;
#if NERIVO_X86
    if (level == SimdLevel::Avx2 && count == 8) {
        if (square) {
            sweepRows8Avx2<true>(rows, width);
        } else {
            sweepRows8Avx2<false>(rows, width);
        }
        return;
    }
    if (level != SimdLevel::Scalar) {
        for (; i + 4 <= count; i += 4) {
            if (square) {
                sweepRows4Sse2<true>(rows + i, width);
            } else {
                sweepRows4Sse2<false>(rows + i, width);
            }
        }
    }
#else
    (void)level;
#endif
    for (; i < count; ++i) {
        sweepRowScalar(rows[i], width, square);
    }
}

/// The pairs of 8-column chunks (16 columns, one cache line of a row) of a plane `width` wide.
int
chunkPairs(int width)
{
    return (width + 2 * kChunk - 1) / (2 * kChunk);
}

/// A plane of the row pass: left squared for the column pass when `high` is null, else left
/// with the row distances themselves, and high[c · chunkPairs(width) + p] set to whether one of
/// them exceeds `floor` in the rows of chunk c and the columns of pair p.
struct RowPlane {
    float* plane;
    unsigned char* high;
    float floor;
};

/// Sets high[p] for every pair p of chunks in which a distance of rows [y0, y0 + count) exceeds
/// `floor`, and clears it for the others.
void
markHighPairs(const float* plane, int width, int y0, int count, float floor, unsigned char* high)
{
    const int pairs = chunkPairs(width);
    for (int p = 0; p < pairs; ++p) {
        high[p] = 0;
    }
    for (int y = y0; y < y0 + count; ++y) {
        const float* row = plane + static_cast<std::size_t>(y) * width;
        int x = 0;
#if NERIVO_X86
        // Only ever asked for alongside the AVX2 column pass.
        x = markHighPairsAvx2(row, width, floor, high);
#endif
        for (; x < width; ++x) {
            high[x / (2 * kChunk)] |= row[x] > floor ? 1 : 0;
        }
    }
}

/// The row pass, chunk by chunk: sweep(c, y0, count) sweeps rows [y0, y0 + count) of chunk c,
/// count ≤ kChunk. Chunks of 8 rows, each one run of the 8-row kernel; rows are independent and
/// every row is swept by the task that owns its chunk only. Small planes stay on the calling
/// thread.
template <class Sweep>
void
rowPass(int height, Sweep sweep)
{
    const int chunks = (height + kChunk - 1) / kChunk;
    parallelFor(
        chunks, 1,
        [&](std::int64_t begin, std::int64_t end) {
            for (int c = int(begin); c < int(end); ++c) {
                const int y0 = c * kChunk;
                sweep(c, y0, height - y0 < kChunk ? height - y0 : kChunk);
            }
        },
        height > kParallelMinimum);
}

/// Rows [y0, y0 + count) of chunk c of both planes seeded from `alpha` and swept: one pass for
/// both while their alphas are in cache where the 8-row kernel runs, else seeded and then
/// swept; then each plane's pairs marked when it has marks.
void
seedAndSweepRows(const float* alpha, float level, float far, const RowPlane (&planes)[2], int width,
    int c, int y0, int count, SimdLevel simd)
{
    const std::size_t w = static_cast<std::size_t>(width);
    float* outside = planes[0].plane;
    float* inside = planes[1].plane;
#if NERIVO_X86
    if (simd == SimdLevel::Avx2 && count == kChunk) {
        const float* alphas[kChunk];
        float* outsideRows[kChunk];
        float* insideRows[kChunk];
        for (int i = 0; i < kChunk; ++i) {
            const std::size_t at = static_cast<std::size_t>(y0 + i) * w;
            alphas[i] = alpha + at;
            outsideRows[i] = outside + at;
            insideRows[i] = inside + at;
        }
        seedForwardRows8Avx2(alphas, level, far, outsideRows, insideRows, width);
        auto finish = [width](float* const* rows, bool square) {
            if (square) {
                finishRows8Avx2<true>(rows, width);
            } else {
                finishRows8Avx2<false>(rows, width);
            }
        };
        finish(outsideRows, !planes[0].high);
        finish(insideRows, !planes[1].high);
    } else
#endif
    {
        const std::size_t end = static_cast<std::size_t>(y0 + count) * w;
        for (std::size_t i = static_cast<std::size_t>(y0) * w; i < end; ++i) {
            const bool seed = alpha[i] >= level;
            outside[i] = seed ? 0.0f : far;
            inside[i] = seed ? far : 0.0f;
        }
        for (const RowPlane& p : planes) {
            sweepRows(p.plane, width, y0, count, simd, !p.high);
        }
    }
    const std::size_t pairs = static_cast<std::size_t>(chunkPairs(width));
    for (const RowPlane& p : planes) {
        if (p.high) {
            markHighPairs(p.plane, width, y0, count, p.floor, p.high + c * pairs);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Column pass. Each task slot owns its scratch; all of it is obtained on the calling thread before
// the loop, so that running out of memory leaves the plane untouched.

/// How the column pass runs: one column at a time (the defining form), chunks of 8 columns with
/// one scalar envelope each, or chunks of 8 columns whose envelopes advance together in AVX2.
enum class ColumnKernel { Single, Chunk, ChunkAvx2 };

/// The per-slot scratch of the column pass, as `lines` floats and `positions` ints per slot,
/// each slot's share starting on its own cache line.
class ColumnScratch {
public:
    ColumnScratch(int slots, int height, ColumnKernel kernel)
        : _floats(roundUp(floatsFor(height, kernel)))
        , _ints(roundUp(intsFor(height, kernel)))
        , _lines(_floats * slots)
        , _positions(_ints * slots)
    {
    }

    float* lines(int slot) { return _lines.data() + _floats * slot; }
    int* positions(int slot) { return _positions.data() + _ints * slot; }

private:
    static std::size_t floatsFor(int height, ColumnKernel kernel)
    {
        const std::size_t n = static_cast<std::size_t>(height);
        switch (kernel) {
        case ColumnKernel::Single:
            return 3 * n + 1; // gathered line, result line, boundaries
        case ColumnKernel::Chunk:
            return 17 * n + 1; // 8 gathered lines, 8 result lines, boundaries
        case ColumnKernel::ChunkAvx2:
            // 16 gathered lines, then each entry's link boundary and link root, then each row's
            // largest cost for a bounded pass.
            return 33 * n;
        }
        return 0;
    }
    static std::size_t intsFor(int height, ColumnKernel kernel)
    {
        const std::size_t n = static_cast<std::size_t>(height);
        // With AVX2: the entries' links (8n), then one mark per row for a bounded pass.
        return kernel == ColumnKernel::ChunkAvx2 ? 9 * n : n;
    }
    static std::size_t roundUp(std::size_t count)
    {
        constexpr std::size_t perLine = kBufferAlignment / sizeof(float);
        return (count + perLine - 1) / perLine * perLine;
    }

    std::size_t _floats;
    std::size_t _ints;
    AlignedArray<float> _lines;
    AlignedArray<int> _positions;
};

int
columnSlots(int width)
{
    return width > kParallelMinimum ? taskSlots() : 1;
}

/// One column at a time, gathered into a contiguous line: the defining form.
void
columnPassSingle(float* plane, int width, int height, ColumnScratch& scratch)
{
    // Chunks of 8 columns; each task gathers, transforms and writes back whole columns, so no
    // pixel is written twice and nothing is locked.
    parallelForSlots(
        width, kChunk,
        [&](std::int64_t begin, std::int64_t end, int slot) {
            float* in = scratch.lines(slot);
            float* out = in + height;
            float* z = out + height;
            int* v = scratch.positions(slot);
            for (int x = int(begin); x < int(end); ++x) {
                for (int y = 0; y < height; ++y) {
                    in[y] = plane[static_cast<std::size_t>(y) * width + x];
                }
                lowerEnvelope<1>(in, out, height, v, z);
                for (int y = 0; y < height; ++y) {
                    plane[static_cast<std::size_t>(y) * width + x] = std::sqrt(out[y]);
                }
            }
        },
        width > kParallelMinimum);
}

#if NERIVO_X86

// Whole chunks of 8 columns at a time, kept interleaved (row y of a chunk is 8 adjacent floats):
// gathering and writing back then move 32 contiguous bytes per row instead of 8 lone floats on
// 8 visits of the same cache line, which for a tall plane means 8 page walks per row.

/// Copies the chunk's columns into `in`, 8 floats per row, squared when asked (a plane that
/// the row pass left with its distances).
void
gatherChunk(const float* plane, int width, int height, int x0, int count, float* in, bool square)
{
    for (int y = 0; y < height; ++y) {
        const float* src = plane + static_cast<std::size_t>(y) * width + x0;
        float* dst = in + static_cast<std::size_t>(y) * kChunk;
        if (count == kChunk) {
            __m128 a = _mm_loadu_ps(src);
            __m128 b = _mm_loadu_ps(src + 4);
            if (square) {
                a = _mm_mul_ps(a, a);
                b = _mm_mul_ps(b, b);
            }
            _mm_store_ps(dst, a);
            _mm_store_ps(dst + 4, b);
        } else {
            for (int c = 0; c < count; ++c) {
                dst[c] = square ? src[c] * src[c] : src[c];
            }
        }
    }
}

/// Writes the square roots of the chunk's results back into the plane.
void
scatterChunk(float* plane, int width, int height, int x0, int count, const float* out)
{
    for (int y = 0; y < height; ++y) {
        const float* src = out + static_cast<std::size_t>(y) * kChunk;
        float* dst = plane + static_cast<std::size_t>(y) * width + x0;
        if (count == kChunk) {
            _mm_storeu_ps(dst, _mm_sqrt_ps(_mm_load_ps(src)));
            _mm_storeu_ps(dst + 4, _mm_sqrt_ps(_mm_load_ps(src + 4)));
        } else {
            for (int c = 0; c < count; ++c) {
                dst[c] = std::sqrt(src[c]);
            }
        }
    }
}

/// A chunk's columns one after another with the scalar envelope: gathered into `in` (squared
/// when asked), results in `out` (8n floats each), boundaries in z (n + 1 floats), positions in
/// v (n ints).
void
chunkScalar(float* plane, int width, int height, int x0, int count, float* in, float* out, float* z,
    int* v, bool square)
{
    gatherChunk(plane, width, height, x0, count, in, square);
    for (int c = 0; c < count; ++c) {
        lowerEnvelope<kChunk>(in + c, out + c, height, v, z);
    }
    scatterChunk(plane, width, height, x0, count, out);
}

// The eight envelopes of a chunk in lockstep. The scalar envelope spends most of its time in
// mispredicted pops; here one branch serves all 8 columns, and all columns take parabola q at the
// same step, so every entry is stored at q's own slot with plain vector stores. The envelope is
// therefore a linked stack: entry q keeps its boundary, the entry below it (its link) and that
// entry's boundary and root (q'² + f[q']), so that a pop never waits for a load of a load. The
// two top entries of each column live in registers.
//
// Every operation is the defining one, on the same operands, so the results are bit-identical,
// on one condition: every cost lies in 0 … 1e20 (checked per chunk). Then every intersection
// lies strictly between the sentinels, parabola 0 is never removed, the boundaries increase
// strictly, and reading the envelope from its top down (as done here) serves each q with the
// same parabola as reading it from the bottom up.

NERIVO_AVX2_INLINE __m256
nonZero(__m256i v)
{
    return _mm256_castsi256_ps(
        _mm256_xor_si256(_mm256_cmpeq_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(-1)));
}

/// Where the entries of the 8 columns lie in an interleaved array: entry × 8 + column.
NERIVO_AVX2_INLINE __m256i
slot(__m256i entry)
{
    return _mm256_add_epi32(_mm256_slli_epi32(entry, 3), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

NERIVO_AVX2_INLINE __m256i
select(__m256i a, __m256i b, __m256 mask)
{
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), mask));
}

/// Copies `chunks` (1 or 2) whole chunks of 8 columns from x0 on into `first` and `second`, 8
/// floats per row each, squared when asked, in one pass over the rows (with 2 chunks, a whole
/// cache line per row), and tells per chunk (bit 0, bit 1) whether every value copied lies in
/// 0 … 1e20.
NERIVO_AVX2 int
gatherChunksInRangeAvx2(const float* plane, int width, int height, int x0, int chunks, float* first,
    float* second, bool square)
{
    const __m256 low = _mm256_setzero_ps();
    const __m256 high = _mm256_set1_ps(kHighSentinel);
    const __m256 all = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256 inRange0 = all;
    __m256 inRange1 = all;
    // Ordered comparisons: NaN is out of range.
    auto check = [&](__m256 v) __attribute__((target("avx2")))
    {
        return _mm256_and_ps(_mm256_cmp_ps(v, low, _CMP_GE_OQ), _mm256_cmp_ps(v, high, _CMP_LE_OQ));
    };
    // Each row's line lies a whole row from the one before, beyond what the hardware prefetchers
    // follow, so the lines are asked for some rows ahead.
    constexpr int kAhead = 16;
    for (int y = 0; y < height; ++y) {
        const float* row = plane + static_cast<std::size_t>(y) * width + x0;
        if (y + kAhead < height) {
            _mm_prefetch(
                reinterpret_cast<const char*>(row + std::size_t(kAhead) * width), _MM_HINT_T0);
        }
        __m256 a = _mm256_loadu_ps(row);
        if (square) {
            a = _mm256_mul_ps(a, a);
        }
        inRange0 = _mm256_and_ps(inRange0, check(a));
        _mm256_store_ps(first + static_cast<std::size_t>(y) * kChunk, a);
        if (chunks > 1) {
            __m256 b = _mm256_loadu_ps(row + kChunk);
            if (square) {
                b = _mm256_mul_ps(b, b);
            }
            inRange1 = _mm256_and_ps(inRange1, check(b));
            _mm256_store_ps(second + static_cast<std::size_t>(y) * kChunk, b);
        }
    }
    return (_mm256_movemask_ps(inRange0) == 0xff ? 1 : 0)
        | (chunks > 1 && _mm256_movemask_ps(inRange1) == 0xff ? 2 : 0);
}

/// The 8 interleaved lines of `f` (n × 8 floats) transformed; square roots written to rows 0 …
/// n − 1 of `out` (8 floats each, `stride` floats apart). Scratch: linkZ, linkRoot (8n floats
/// each) and link (8n ints).
NERIVO_AVX2 void
lowerEnvelope8Avx2(
    const float* f, int n, float* linkZ, float* linkRoot, int* link, float* out, std::size_t stride)
{

    // Parabola 0 forms the envelope at first; "second" is only read after a pop, which cannot
    // reach below parabola 0.
    __m256i top = _mm256_setzero_si256();
    __m256 topZ = _mm256_set1_ps(kLowSentinel);
    __m256 topRoot = _mm256_load_ps(f);
    __m256 topTwice = _mm256_setzero_ps();
    __m256i second = top;
    __m256 secondZ = topZ;
    __m256 secondRoot = topRoot;
    __m256 secondTwice = topTwice;
    _mm256_store_si256(reinterpret_cast<__m256i*>(link), top);
    _mm256_store_ps(linkZ, topZ);
    _mm256_store_ps(linkRoot, topRoot);

    for (int q = 1; q < n; ++q) {
        const std::size_t at = static_cast<std::size_t>(q) * kChunk;
        const float qf = static_cast<float>(q);
        const __m256 rootQ = _mm256_add_ps(_mm256_set1_ps(square(q)), _mm256_load_ps(f + at));
        const __m256 twiceQ = _mm256_set1_ps(qf + qf);
        __m256 s = _mm256_div_ps(_mm256_sub_ps(rootQ, topRoot), _mm256_sub_ps(twiceQ, topTwice));
        __m256 pop = _mm256_and_ps(_mm256_cmp_ps(s, topZ, _CMP_LE_OQ), nonZero(top));
        while (_mm256_movemask_ps(pop)) {
            const __m256i below = slot(second);
            const __m256i third = _mm256_i32gather_epi32(link, below, 4);
            const __m256 thirdZ = _mm256_i32gather_ps(linkZ, below, 4);
            const __m256 thirdRoot = _mm256_i32gather_ps(linkRoot, below, 4);
            const __m256 thirdF = _mm256_cvtepi32_ps(third);
            top = select(top, second, pop);
            topZ = _mm256_blendv_ps(topZ, secondZ, pop);
            topRoot = _mm256_blendv_ps(topRoot, secondRoot, pop);
            topTwice = _mm256_blendv_ps(topTwice, secondTwice, pop);
            second = select(second, third, pop);
            secondZ = _mm256_blendv_ps(secondZ, thirdZ, pop);
            secondRoot = _mm256_blendv_ps(secondRoot, thirdRoot, pop);
            secondTwice = _mm256_blendv_ps(secondTwice, _mm256_add_ps(thirdF, thirdF), pop);
            // Columns that did not pop have the same top, hence the same intersection.
            s = _mm256_div_ps(_mm256_sub_ps(rootQ, topRoot), _mm256_sub_ps(twiceQ, topTwice));
            pop = _mm256_and_ps(_mm256_cmp_ps(s, topZ, _CMP_LE_OQ), nonZero(top));
        }
        _mm256_store_si256(reinterpret_cast<__m256i*>(link + at), top);
        _mm256_store_ps(linkZ + at, topZ);
        _mm256_store_ps(linkRoot + at, topRoot);
        second = top;
        secondZ = topZ;
        secondRoot = topRoot;
        secondTwice = topTwice;
        top = _mm256_set1_epi32(q);
        topZ = s;
        topRoot = rootQ;
        topTwice = twiceQ;
    }

    // From the last row up: q is served by the entry with z < q ≤ the next entry's z.
    __m256i serving = top;
    __m256 servingZ = topZ;
    for (int q = n - 1; q >= 0; --q) {
        const __m256 qv = _mm256_set1_ps(static_cast<float>(q));
        __m256 down = _mm256_cmp_ps(servingZ, qv, _CMP_NLT_UQ);
        while (_mm256_movemask_ps(down)) {
            const __m256i at = slot(serving);
            serving = select(serving, _mm256_i32gather_epi32(link, at, 4), down);
            servingZ = _mm256_blendv_ps(servingZ, _mm256_i32gather_ps(linkZ, at, 4), down);
            down = _mm256_cmp_ps(servingZ, qv, _CMP_NLT_UQ);
        }
        const __m256 fServing = _mm256_i32gather_ps(f, slot(serving), 4);
        const __m256i dq = _mm256_sub_epi32(_mm256_set1_epi32(q), serving);
        const __m256 d = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_mullo_epi32(dq, dq)), fServing);
        _mm256_storeu_ps(out + static_cast<std::size_t>(q) * stride, _mm256_sqrt_ps(d));
    }
}

// Rows of a bounded chunk go by the window (windowRowsAvx2) in blocks of this many, each with
// the window its largest cost allows.
constexpr int kWindowBlock = 8;

// What the envelope costs per row, in steps of the window (one pair of rows q ± k): a stretch
// goes by the window when its blocks' windows come cheaper.
constexpr int kEnvelopeSteps = 12;

/// Rows [from, to) of a chunk of n interleaved rows, each the minimum over k = −radius … radius
/// of k² + f[q + k] (rows of the chunk only), square roots written as lowerEnvelope8Avx2 does.
/// Where the envelope's minimum is below (radius + 1)² it is this one, bit for bit: that minimum
/// comes from a row within the radius, k² + f is the very sum the envelope forms, and as rounding
/// keeps order, k² + min(a, b) is min(k² + a, k² + b).
NERIVO_AVX2 void
windowRowsAvx2(const float* f, int n, int from, int to, int radius, float* out, std::size_t stride)
{
    for (int q = from; q < to; ++q) {
        const float* row = f + static_cast<std::size_t>(q) * kChunk;
        __m256 best = _mm256_load_ps(row);
        if (q >= radius && q + radius < n) {
            for (int k = 1; k <= radius; ++k) {
                const __m256 nearer = _mm256_min_ps(_mm256_load_ps(row - std::size_t(k) * kChunk),
                    _mm256_load_ps(row + std::size_t(k) * kChunk));
                best = _mm256_min_ps(best, _mm256_add_ps(_mm256_set1_ps(square(k)), nearer));
            }
        } else {
            for (int k = 1; k <= radius; ++k) {
                const __m256 k2 = _mm256_set1_ps(square(k));
                if (q - k >= 0) {
                    best = _mm256_min_ps(
                        best, _mm256_add_ps(k2, _mm256_load_ps(row - std::size_t(k) * kChunk)));
                }
                if (q + k < n) {
                    best = _mm256_min_ps(
                        best, _mm256_add_ps(k2, _mm256_load_ps(row + std::size_t(k) * kChunk)));
                }
            }
        }
        _mm256_storeu_ps(out + static_cast<std::size_t>(q) * stride, _mm256_sqrt_ps(best));
    }
}

/// The largest whole k with k² ≤ c, for 0 ≤ c < 2^24.
int
wholeRoot(int c)
{
    int k = static_cast<int>(std::sqrt(static_cast<float>(c)));
    while (k * k > c) {
        --k;
    }
    while ((k + 1) * (k + 1) <= c) {
        ++k;
    }
    return k;
}

/// The transform of one chunk bounded to a reach: exact (bit for bit as the whole column's
/// envelope) wherever the distance is below `reach`, some value of at least `reach` elsewhere.
/// Only a parabola whose cost is below reach² can make a distance below the reach, and of a run of
/// rows that are seeds in all 8 columns only its two ends can be the nearest seed of a row outside
/// it. So the envelope runs only over the stretches of rows within reach of such a row, each on
/// its own (its values are exact integers far below 2^24, where the envelope of a stretch gives
/// the same minimum as the envelope of the whole column); rows in no stretch are seeds in every
/// column (0) or at least the reach from every seed (`far`). Where every cost of a stretch is
/// small (a matte of fine grain or noise) a row's minimum comes from the few rows around it, and
/// the stretch goes by that window instead: a row of cost c has a distance of at most √c, and a
/// distance of the reach or more need not be exact, so a block whose largest cost is m takes the
/// rows k ≤ √min(m, reach² − 1) away. `marks` holds n ints, `largest` n floats.
NERIVO_AVX2 void
boundedChunkAvx2(const float* f, int n, int reach, float far, float* linkZ, float* linkRoot,
    int* link, int* marks, float* largest, float* out, std::size_t stride)
{
    enum : int { kFar = 0, kSeeds = 1, kNear = 2 };
    const __m256 zero = _mm256_setzero_ps();
    const __m256 reachSquared = _mm256_set1_ps(square(reach));
    for (int y = 0; y < n; ++y) {
        const __m256 v = _mm256_load_ps(f + static_cast<std::size_t>(y) * kChunk);
        if (_mm256_movemask_ps(_mm256_cmp_ps(v, zero, _CMP_EQ_OQ)) == 0xff) {
            marks[y] = kSeeds;
        } else {
            marks[y]
                = _mm256_movemask_ps(_mm256_cmp_ps(v, reachSquared, _CMP_LT_OQ)) ? kNear : kFar;
        }
        // The row's largest cost, kept below reach² (no longer window is needed).
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        largest[y] = std::min(_mm_cvtss_f32(m), square(reach) - 1.0f);
    }
    // The window of each block of a stretch [begin, end), left in `largest` at the block's first
    // row, and whether they come cheaper than the envelope.
    auto windowed = [&](int begin, int end) {
        std::int64_t steps = 0;
        for (int b = begin; b < end; b += kWindowBlock) {
            float m = 0.0f;
            for (int y = b; y < std::min(end, b + kWindowBlock); ++y) {
                m = std::max(m, largest[y]);
            }
            const int radius = wholeRoot(static_cast<int>(m));
            largest[b] = static_cast<float>(radius);
            steps += std::int64_t(radius + 1) * std::min(kWindowBlock, end - b);
        }
        return steps < std::int64_t(kEnvelopeSteps) * (end - begin);
    };
    // A row is a candidate when it is near, or the first or last of a run of seed rows.
    auto candidate = [&](int y) {
        return marks[y] == kNear
            || (marks[y] == kSeeds
                && (y == 0 || y == n - 1 || marks[y - 1] != kSeeds || marks[y + 1] != kSeeds));
    };
    const __m256 farValue = _mm256_set1_ps(far);
    auto fill = [&](int from, int to) NERIVO_AVX2 {
        for (int y = from; y < to; ++y) {
            _mm256_storeu_ps(
                out + static_cast<std::size_t>(y) * stride, marks[y] == kSeeds ? zero : farValue);
        }
    };
    // Stretches: the rows less than `reach` away from a candidate, in maximal runs.
    int y = 0;
    int filled = 0;
    while (y < n) {
        while (y < n && !candidate(y)) {
            ++y;
        }
        if (y == n) {
            break;
        }
        const int begin = std::max(filled, y - (reach - 1));
        int last = y; // the last candidate of the stretch
        for (++y; y < n && y <= last + 2 * (reach - 1) + 1; ++y) {
            if (candidate(y)) {
                last = y;
            }
        }
        const int end = std::min(n, last + reach);
        fill(filled, begin);
        if (windowed(begin, end)) {
            for (int b = begin; b < end; b += kWindowBlock) {
                windowRowsAvx2(f, n, b, std::min(end, b + kWindowBlock),
                    static_cast<int>(largest[b]), out, stride);
            }
        } else {
            lowerEnvelope8Avx2(f + static_cast<std::size_t>(begin) * kChunk, end - begin, linkZ,
                linkRoot, link, out + static_cast<std::size_t>(begin) * stride, stride);
        }
        filled = end;
        y = end;
    }
    fill(filled, n);
}

// Squares of positions are formed in 32-bit lanes; beyond this height they would overflow.
constexpr int kAvx2MaximumHeight = 46340;

#endif

/// Whether any row chunk of a plane `height` rows tall marks pair `pair` in `high` (RowPlane).
bool
pairMarked(const unsigned char* high, int width, int height, int pair)
{
    const std::size_t pairs = static_cast<std::size_t>(chunkPairs(width));
    for (int c = 0; c < (height + kChunk - 1) / kChunk; ++c) {
        if (high[static_cast<std::size_t>(c) * pairs + static_cast<std::size_t>(pair)]) {
            return true;
        }
    }
    return false;
}

/// The column pass in chunks of 8 columns; with reach > 0 bounded to it (boundedChunkAvx2) where
/// the lockstep kernel runs, exact everywhere else. With `high`, the plane holds the row pass's
/// distances (RowPlane) and the pairs of chunks in which no row chunk is marked keep them.
void
columnPassChunked(float* plane, int width, int height, ColumnScratch& scratch, ColumnKernel kernel,
    int reach, float far, const unsigned char* high)
{
#if NERIVO_X86
    const int pairs = chunkPairs(width);
    const std::size_t n = static_cast<std::size_t>(height);
    const bool square = high != nullptr;
    // Pairs of 8-column chunks (16 columns, one cache line of a row), one per loop chunk: the
    // envelopes' cost depends on the content, and a task that owns whole cache lines does not
    // fight its neighbours over them while writing back. Each task gathers, transforms and
    // writes back whole columns, so no pixel is written twice and nothing is locked.
    auto pairTask = [&](int pair, float* lines, int* positions) {
        const int x0 = pair * 2 * kChunk;
        const int count = width - x0 < 2 * kChunk ? width - x0 : 2 * kChunk;
        if (high && !pairMarked(high, width, height, pair)) {
            return;
        }
        if (kernel != ColumnKernel::ChunkAvx2) {
            for (int xh = x0; xh < x0 + count; xh += kChunk) {
                const int c = x0 + count - xh < kChunk ? x0 + count - xh : kChunk;
                chunkScalar(plane, width, height, xh, c, lines, lines + 8 * n, lines + 16 * n,
                    positions, square);
            }
            return;
        }
        // Whole chunks go through the lockstep kernel when their costs allow it; a narrow
        // last chunk, or one with costs out of range, takes the scalar envelope.
        float* first = lines;
        float* second = lines + 8 * n;
        float* linkZ = lines + 16 * n;
        float* linkRoot = lines + 24 * n;
        const int whole = count / kChunk;
        const int inRange = whole > 0
            ? gatherChunksInRangeAvx2(plane, width, height, x0, whole, first, second, square)
            : 0;
        for (int half = 0; half * kChunk < count; ++half) {
            const int xh = x0 + half * kChunk;
            const int c = count - half * kChunk < kChunk ? count - half * kChunk : kChunk;
            float* in = half ? second : first;
            if ((inRange & (1 << half)) && reach > 0) {
                boundedChunkAvx2(in, height, reach, far, linkZ, linkRoot, positions,
                    positions + 8 * n, lines + 32 * n, plane + xh, static_cast<std::size_t>(width));
            } else if (inRange & (1 << half)) {
                lowerEnvelope8Avx2(in, height, linkZ, linkRoot, positions, plane + xh,
                    static_cast<std::size_t>(width));
            } else {
                chunkScalar(plane, width, height, xh, c, in, linkZ, linkRoot, positions, square);
            }
        }
    };
    parallelForSlots(
        pairs, 1,
        [&](std::int64_t begin, std::int64_t end, int slot) {
            for (int pair = int(begin); pair < int(end); ++pair) {
                pairTask(pair, scratch.lines(slot), scratch.positions(slot));
            }
        },
        width > kParallelMinimum);
#else
    (void)plane;
    (void)width;
    (void)height;
    (void)scratch;
    (void)kernel;
    (void)reach;
    (void)far;
    (void)high;
#endif
}

} // namespace

void
distanceTransform1D(const float* f, float* d, int n)
{
    if (n <= 0) {
        return;
    }
    AlignedArray<int> v(static_cast<std::size_t>(n));
    AlignedArray<float> z(static_cast<std::size_t>(n) + 1);
    lowerEnvelope<1>(f, d, n, v.data(), z.data());
}

namespace {

ColumnKernel
columnKernel(int height, SimdLevel level)
{
#if NERIVO_X86
    if (level == SimdLevel::Avx2 && height <= kAvx2MaximumHeight) {
        return ColumnKernel::ChunkAvx2;
    }
    if (level != SimdLevel::Scalar) {
        return ColumnKernel::Chunk;
    }
#else
    (void)height;
    (void)level;
#endif
    return ColumnKernel::Single;
}

void
columnPass(float* plane, int width, int height, ColumnScratch& scratch, ColumnKernel kernel,
    int reach = 0, float far = 0.0f, const unsigned char* high = nullptr)
{
    if (kernel == ColumnKernel::Single) {
        columnPassSingle(plane, width, height, scratch);
    } else {
        columnPassChunked(plane, width, height, scratch, kernel, reach, far, high);
    }
}

/// The whole rows of a bounded pass for a reach in pixels: 0 (exact everywhere) when the reach
/// is so far that squares of it leave the exact float integers, or is not a number.
int
boundedReach(float reach)
{
    if (!(reach < 4000.0f)) {
        return 0;
    }
    return reach > 1.0f ? static_cast<int>(std::ceil(reach)) : 1;
}

} // namespace

void
distanceTransform(float* plane, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const SimdLevel level = activeSimdLevel();
    const ColumnKernel kernel = columnKernel(height, level);
    ColumnScratch scratch(columnSlots(width), height, kernel);
    rowPass(
        height, [&](int, int y0, int count) { sweepRows(plane, width, y0, count, level, true); });
    columnPass(plane, width, height, scratch, kernel);
}

void
distanceTransformSeeded(const float* alpha, float level, float far, float* outside, float* inside,
    int width, int height, const std::function<void(int y0, int count)>& produce)
{
    distanceTransformSeededWithin(alpha, level, far, outside, inside, width, height,
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), -1.0f,
        -1.0f, produce);
}

void
distanceTransformSeededWithin(const float* alpha, float level, float far, float* outside,
    float* inside, int width, int height, float outsideReach, float insideReach, float outsideFloor,
    float insideFloor, const std::function<void(int y0, int count)>& produce,
    unsigned char* withinFloors)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const SimdLevel simd = activeSimdLevel();
    const ColumnKernel kernel = columnKernel(height, simd);
    // One scratch serves both column passes, which run one after the other, and each floor
    // that the lockstep kernel serves its marks.
    ColumnScratch scratch(columnSlots(width), height, kernel);
    const std::size_t marks = static_cast<std::size_t>(chunkPairs(width))
        * static_cast<std::size_t>((height + kChunk - 1) / kChunk);
    auto floored = [&](float floor, float reach) {
        return kernel == ColumnKernel::ChunkAvx2 && floor >= 0.0f && floor < reach;
    };
    AlignedArray<unsigned char> outsideHigh(floored(outsideFloor, outsideReach) ? marks : 0);
    AlignedArray<unsigned char> insideHigh(floored(insideFloor, insideReach) ? marks : 0);
    const RowPlane planes[2] = { { outside, outsideHigh.data(), outsideFloor },
        { inside, insideHigh.data(), insideFloor } };
    rowPass(height, [&](int c, int y0, int count) {
        if (produce) {
            produce(y0, count);
        }
        seedAndSweepRows(alpha, level, far, planes, width, c, y0, count, simd);
    });
    if (withinFloors) {
        for (int pair = 0; pair < chunkPairs(width); ++pair) {
            withinFloors[pair] = outsideHigh.data() && insideHigh.data()
                    && !pairMarked(outsideHigh.data(), width, height, pair)
                    && !pairMarked(insideHigh.data(), width, height, pair)
                ? 1
                : 0;
        }
    }
    columnPass(outside, width, height, scratch, kernel, boundedReach(outsideReach), far,
        outsideHigh.data());
    columnPass(
        inside, width, height, scratch, kernel, boundedReach(insideReach), far, insideHigh.data());
}

} // namespace nerivo::plane
