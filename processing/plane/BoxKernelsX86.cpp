// SPDX-License-Identifier: BSD-3-Clause
// The box passes' SSE2 and AVX2 kernels: lane by lane the operations of their scalar definitions
// in BoxPasses.h, in the same order.
#include "BoxPasses.h"

#if NERIVO_X86

namespace nerivo::plane::detail {

int
horizontalRows4Sse2(const float* const* src, float* const* dst, int width, int radius, float weight,
    int xBegin, int inputEnd)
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

/// Rows 0 … 3 or 4 … 7 of advanceTile8: lane h of r[j] holds the rows' differences of column
/// j + 4h on entry and their outputs on return.
NERIVO_AVX2_INLINE void
advanceHalfTile8(__m256 r[4], __m256d& sum, __m256 w)
{
    __m128 out[4];
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm256_cvtpd_ps(sum);
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm256_castps256_ps128(r[j])));
    }
    for (int j = 0; j < 4; ++j) {
        const __m128 out4 = _mm256_cvtpd_ps(sum);
        sum = _mm256_add_pd(sum, _mm256_cvtps_pd(_mm256_extractf128_ps(r[j], 1)));
        r[j] = _mm256_mul_ps(_mm256_set_m128(out4, out[j]), w);
    }
}

/// Advances the eight rows' sums by one tile's differences c (row i in c[i]) and leaves the
/// tile's outputs in c, row i in c[i]. The sums of rows 0 … 3 and 4 … 7 are two registers of
/// four doubles, which take and give four floats: so the tile goes through two transposes of
/// 4 × 4 blocks lane by lane instead of whole 8 × 8 ones, and the halves of a column are split
/// off or joined only where a conversion needs them anyway.
NERIVO_AVX2_INLINE void
advanceTile8(__m256 c[8], __m256d& sum0, __m256d& sum4, __m256 w)
{
    // Lane h of upper[j] holds rows 0 … 3 of column j + 4h, of lower[j] rows 4 … 7.
    __m256 upper[4] = { c[0], c[1], c[2], c[3] };
    __m256 lower[4] = { c[4], c[5], c[6], c[7] };
    transposeLanes4(upper);
    transposeLanes4(lower);
    advanceHalfTile8(upper, sum0, w);
    advanceHalfTile8(lower, sum4, w);
    transposeLanes4(upper);
    transposeLanes4(lower);
    for (int i = 0; i < 4; ++i) {
        c[i] = upper[i];
        c[i + 4] = lower[i];
    }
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

/// Whether the bits of all eight registers are zero.
NERIVO_AVX2_INLINE bool
allPlusZero8(const __m256 c[8])
{
    __m256 any = c[0];
    for (int i = 1; i < 8; ++i) {
        any = _mm256_or_ps(any, c[i]);
    }
    const __m256i bits = _mm256_castps_si256(any);
    return _mm256_testz_si256(bits, bits);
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

NERIVO_AVX2 int
horizontalRows8Avx2(const float* src, std::ptrdiff_t srcStride, float* dst,
    std::ptrdiff_t dstStride, int width, int radius, float weight, int xBegin, int inputEnd,
    float* tails)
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
    // Tiles not looked at for differences that are all +0: the general way gives them the same
    // bits. After a tile with some, looks skip a growing number of tiles (up to 15), so that rows
    // that change everywhere (grain, hair) rarely pay for the look, while a flat run is found
    // within a few tiles of its start.
    int skipLooks = 0;
    int lookGap = 0;
    for (; x < width && tileInside(x, 8, width, radius); x += 8) {
        if (x >= stop) {
            constantRest(dst, dstStride, x, width, sum0, sum4, w, tails);
            return x;
        }
        __m256 c[8];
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
        if (skipLooks > 0) {
            --skipLooks;
        } else if (allPlusZero8(c)) {
            lookGap = 0;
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
        } else {
            lookGap = std::min(2 * lookGap + 1, 15);
            skipLooks = lookGap;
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

/// Columns j … j + 8·kGroup − 1 of every row of a chunk, row after row: out = sum × weight, then
/// the remaps in turn; sum = (lead − trail) + sum. The columns' sums stay in registers from the
/// first row to the last. With kFlags, flags[i] (i < flagRows) is cleared when row i changed a
/// sum's bits; without, no row's changes are looked at.
template <int kGroup, int kRemaps, bool kFlags>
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
            if constexpr (kFlags) {
                changed = _mm256_or_ps(changed, _mm256_xor_ps(next, s[g]));
            }
            s[g] = next;
        }
        if constexpr (kFlags) {
            const __m256i bits = _mm256_castps_si256(changed);
            if (i < flagRows && !_mm256_testz_si256(bits, bits)) {
                flags[i] = 0;
            }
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
    // Flags are only ever cleared: once none of the chunk's rows has one left (where the rows
    // change, after the first columns), their changes need not be looked at.
    auto anyFlag = [&] {
        unsigned char any = 0;
        for (int i = 0; i < flagRows; ++i) {
            any |= flags[i];
        }
        return any != 0;
    };
    int j = 0;
    for (; j + 64 <= n; j += 64) {
        if (anyFlag()) {
            stripColumnsAvx2<8, kRemaps, true>(sum, j, chunk, w, remaps, flags, flagRows);
        } else {
            stripColumnsAvx2<8, kRemaps, false>(sum, j, chunk, w, remaps, flags, flagRows);
        }
    }
    for (; j + 8 <= n; j += 8) {
        if (anyFlag()) {
            stripColumnsAvx2<1, kRemaps, true>(sum, j, chunk, w, remaps, flags, flagRows);
        } else {
            stripColumnsAvx2<1, kRemaps, false>(sum, j, chunk, w, remaps, flags, flagRows);
        }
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

} // namespace nerivo::plane::detail

#endif
