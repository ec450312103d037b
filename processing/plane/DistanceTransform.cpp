// SPDX-License-Identifier: BSD-3-Clause
#include "plane/DistanceTransform.h"

#include "SimdSupport.h"
#include "plane/Plane.h"
#include "plane/SimdLevel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <omp.h>

namespace nerivo::plane {

namespace {

// Stand-ins for −∞ and +∞ at the ends of the envelope. With seeds at 0 and far pixels at 1e10 no
// intersection can reach them: its numerator is at most about 1e20 and its denominator at least 2.
constexpr float kLowSentinel = -1e20f;
constexpr float kHighSentinel = 1e20f;

// Rows and columns are handed out dynamically in chunks of this many; the vector kernels take
// exactly one chunk at a time.
constexpr int kChunk = 8;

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

/// The defining sweeps of one row, then the squares.
void
sweepRowScalar(float* row, int width)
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
    for (int x = 0; x < width; ++x) {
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

#if NERIVO_PLANE_X86

// min_ps(a, b) is (a < b) ? a : b, so min_ps(prev + 1, p) is exactly the sweep's
// "if p > prev + 1 then prev + 1", NaN included.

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
        for (int x = full; x < width; ++x) {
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
            c[3] = _mm_mul_ps(c[3], c[3]);
            j = 2;
        }
        for (; j >= 0; --j) {
            c[j] = _mm_min_ps(_mm_add_ps(prev, one), c[j]);
            prev = c[j];
            c[j] = _mm_mul_ps(c[j], c[j]);
        }
        detail::transpose4(c);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_ps(rows[i] + x, c[i]);
        }
    }
}

NERIVO_AVX2 void
sweepRows8Avx2(float* const* rows, int width)
{
    const int full = width / 8 * 8;
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 prev = _mm256_setzero_ps();
    for (int x = 0; x < full; x += 8) {
        __m256 c[8];
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm256_loadu_ps(rows[i] + x);
        }
        detail::transpose8(c);
        int j = 0;
        if (x == 0) {
            prev = c[0];
            j = 1;
        }
        for (; j < 8; ++j) {
            c[j] = _mm256_min_ps(_mm256_add_ps(prev, one), c[j]);
            prev = c[j];
        }
        detail::transpose8(c);
        for (int i = 0; i < 8; ++i) {
            _mm256_storeu_ps(rows[i] + x, c[i]);
        }
    }
    alignas(32) float next[8] = {};
    for (int i = 0; i < 8; ++i) {
        forwardTail(rows[i], full, width);
        backwardTail(rows[i], full, width);
        if (full < width) {
            next[i] = rows[i][full];
        }
        for (int x = full; x < width; ++x) {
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
            c[7] = _mm256_mul_ps(c[7], c[7]);
            j = 6;
        }
        for (; j >= 0; --j) {
            c[j] = _mm256_min_ps(_mm256_add_ps(prev, one), c[j]);
            prev = c[j];
            c[j] = _mm256_mul_ps(c[j], c[j]);
        }
        detail::transpose8(c);
        for (int i = 0; i < 8; ++i) {
            _mm256_storeu_ps(rows[i] + x, c[i]);
        }
    }
}

#endif

/// Rows y0 … y0 + count − 1 (count ≤ kChunk) with the widest kernel the level allows.
void
sweepRows(float* plane, int width, int y0, int count, SimdLevel level)
{
    float* rows[kChunk];
    for (int i = 0; i < count; ++i) {
        rows[i] = plane + static_cast<std::size_t>(y0 + i) * width;
    }
    int i = 0;
#if NERIVO_PLANE_X86
    if (level == SimdLevel::Avx2 && count == 8) {
        sweepRows8Avx2(rows, width);
        return;
    }
    if (level != SimdLevel::Scalar) {
        for (; i + 4 <= count; i += 4) {
            sweepRows4Sse2(rows + i, width);
        }
    }
#else
    (void)level;
#endif
    for (; i < count; ++i) {
        sweepRowScalar(rows[i], width);
    }
}

void
rowPass(float* plane, int width, int height, SimdLevel level)
{
    const int chunks = (height + kChunk - 1) / kChunk;
    // Chunks of 8 rows, handed out dynamically: a row's cost is the same everywhere, but the
    // calling thread may have been late to the team. Small planes stay on the calling thread.
#pragma omp parallel for schedule(dynamic, 1) if (height > kParallelMinimum)
    for (int c = 0; c < chunks; ++c) {
        const int y0 = c * kChunk;
        const int count = height - y0 < kChunk ? height - y0 : kChunk;
        sweepRows(plane, width, y0, count, level);
    }
}

// ---------------------------------------------------------------------------------------------
// Column pass. Each thread owns its scratch; all of it is obtained on the calling thread before
// the region, since an allocation failure must not leave an OpenMP region.

/// Scratch of one thread: the column lines and the envelope of one 1-D transform.
struct ColumnScratch {
    std::size_t lineFloats; // floats of one thread's column lines
    std::size_t floatsPerThread; // lines, then n + 1 boundaries
    AlignedArray<float> floats;
    AlignedArray<int> positions;

    ColumnScratch(int threads, int height, int columnsAtOnce)
        : lineFloats(2 * static_cast<std::size_t>(columnsAtOnce) * height)
        , floatsPerThread(roundUp(lineFloats + static_cast<std::size_t>(height) + 1))
        , floats(floatsPerThread * threads)
        , positions(static_cast<std::size_t>(height) * threads)
    {
    }

    float* lines(int thread) { return floats.data() + floatsPerThread * thread; }
    float* boundaries(int thread) { return lines(thread) + lineFloats; }
    int* envelope(int thread, int height)
    {
        return positions.data() + static_cast<std::size_t>(height) * thread;
    }

    // Keeps every thread's lines on their own cache lines.
    static std::size_t roundUp(std::size_t floats)
    {
        constexpr std::size_t perLine = kBufferAlignment / sizeof(float);
        return (floats + perLine - 1) / perLine * perLine;
    }
};

int
columnThreads(int width)
{
    return width > kParallelMinimum ? omp_get_max_threads() : 1;
}

/// One column at a time, gathered into a contiguous line: the defining form.
void
columnPassScalar(float* plane, int width, int height, ColumnScratch& scratch, int threads)
{
    // Chunks of 8 columns, handed out dynamically; each thread gathers, transforms and writes
    // back whole columns, so no pixel is written twice and nothing is locked.
#pragma omp parallel num_threads(threads) if (width > kParallelMinimum)
    {
        const int t = omp_get_thread_num();
        float* in = scratch.lines(t);
        float* out = in + height;
        float* z = scratch.boundaries(t);
        int* v = scratch.envelope(t, height);
#pragma omp for schedule(dynamic, kChunk)
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                in[y] = plane[static_cast<std::size_t>(y) * width + x];
            }
            lowerEnvelope<1>(in, out, height, v, z);
            for (int y = 0; y < height; ++y) {
                plane[static_cast<std::size_t>(y) * width + x] = std::sqrt(out[y]);
            }
        }
    }
}

#if NERIVO_PLANE_X86

// Whole chunks of 8 columns at a time, kept interleaved (row y of the chunk is 8 adjacent
// floats): gathering and writing back then move 32 contiguous bytes per row instead of 8 lone
// floats on 8 visits of the same cache line.

void
gatherChunkSse2(const float* plane, int width, int height, int x0, int count, float* in)
{
    for (int y = 0; y < height; ++y) {
        const float* src = plane + static_cast<std::size_t>(y) * width + x0;
        float* dst = in + static_cast<std::size_t>(y) * kChunk;
        if (count == kChunk) {
            _mm_store_ps(dst, _mm_loadu_ps(src));
            _mm_store_ps(dst + 4, _mm_loadu_ps(src + 4));
        } else {
            for (int c = 0; c < count; ++c) {
                dst[c] = src[c];
            }
        }
    }
}

void
scatterChunkSse2(float* plane, int width, int height, int x0, int count, const float* out)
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

NERIVO_AVX2 void
scatterChunkAvx2(float* plane, int width, int height, int x0, int count, const float* out)
{
    for (int y = 0; y < height; ++y) {
        const float* src = out + static_cast<std::size_t>(y) * kChunk;
        float* dst = plane + static_cast<std::size_t>(y) * width + x0;
        if (count == kChunk) {
            _mm256_storeu_ps(dst, _mm256_sqrt_ps(_mm256_load_ps(src)));
        } else {
            for (int c = 0; c < count; ++c) {
                dst[c] = std::sqrt(src[c]);
            }
        }
    }
}

void
columnPassChunked(
    float* plane, int width, int height, ColumnScratch& scratch, int threads, SimdLevel level)
{
    const int chunks = (width + kChunk - 1) / kChunk;
    // Chunks of 8 columns, handed out dynamically; each thread gathers, transforms and writes
    // back whole columns, so no pixel is written twice and nothing is locked.
#pragma omp parallel num_threads(threads) if (width > kParallelMinimum)
    {
        const int t = omp_get_thread_num();
        float* in = scratch.lines(t);
        float* out = in + static_cast<std::size_t>(kChunk) * height;
        float* z = scratch.boundaries(t);
        int* v = scratch.envelope(t, height);
#pragma omp for schedule(dynamic, 1)
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const int x0 = chunk * kChunk;
            const int count = width - x0 < kChunk ? width - x0 : kChunk;
            gatherChunkSse2(plane, width, height, x0, count, in);
            for (int c = 0; c < count; ++c) {
                lowerEnvelope<kChunk>(in + c, out + c, height, v, z);
            }
            if (level == SimdLevel::Avx2) {
                scatterChunkAvx2(plane, width, height, x0, count, out);
            } else {
                scatterChunkSse2(plane, width, height, x0, count, out);
            }
        }
    }
}

#endif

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

void
distanceTransform(float* plane, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const SimdLevel level = activeSimdLevel();
    const int threads = columnThreads(width);
#if NERIVO_PLANE_X86
    const bool chunked = level != SimdLevel::Scalar;
#else
    const bool chunked = false;
#endif
    ColumnScratch scratch(threads, height, chunked ? kChunk : 1);

    rowPass(plane, width, height, level);
#if NERIVO_PLANE_X86
    if (chunked) {
        columnPassChunked(plane, width, height, scratch, threads, level);
        return;
    }
#endif
    columnPassScalar(plane, width, height, scratch, threads);
}

} // namespace nerivo::plane
