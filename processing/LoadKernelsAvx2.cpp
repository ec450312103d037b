// SPDX-License-Identifier: BSD-3-Clause
#include "LoadKernels.h"

#if NERIVO_X86

#include "PixelTraits.h"

#include <algorithm>

namespace load_kernels {

namespace {

// The alphas of eight RGBA pixels, in order, as PixelTraits::toFloat gives them.
NERIVO_AVX2_INLINE __m256
alpha8(const float* s)
{
    // Per half: pixels 0, 1 | 2, 3 and so on; the shuffles leave alphas 0, 2, 4, 6 | 1, 3, 5, 7.
    const __m256 a01
        = _mm256_shuffle_ps(_mm256_loadu_ps(s), _mm256_loadu_ps(s + 8), _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 a23 = _mm256_shuffle_ps(
        _mm256_loadu_ps(s + 16), _mm256_loadu_ps(s + 24), _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 a = _mm256_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

NERIVO_AVX2_INLINE __m256
alpha8(const unsigned short* s)
{
    // Each pixel's alpha to the low bits of its 64-bit lane: alphas 0, 1 | 2, 3 and 4, 5 | 6, 7,
    // then 0, 1, 4, 5 | 2, 3, 6, 7 as 32-bit lanes, put in order by 64-bit pairs.
    const __m256i a03
        = _mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), 48);
    const __m256i a47
        = _mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16)), 48);
    const __m256 packed = _mm256_shuffle_ps(
        _mm256_castsi256_ps(a03), _mm256_castsi256_ps(a47), _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i codes
        = _mm256_permute4x64_epi64(_mm256_castps_si256(packed), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm256_mul_ps(
        _mm256_cvtepi32_ps(codes), _mm256_set1_ps(PixelTraits<unsigned short, 65535>::kToFloat));
}

NERIVO_AVX2_INLINE __m256
alpha8(const unsigned char* s)
{
    const __m256i codes
        = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), 24);
    return _mm256_mul_ps(
        _mm256_cvtepi32_ps(codes), _mm256_set1_ps(PixelTraits<unsigned char, 255>::kToFloat));
}

// How far ahead of the pixels in hand each row's source is asked for.
constexpr int kPrefetchBytes = 2048;

} // namespace

template <class PIX, int kRows, bool kContent, bool kBits>
NERIVO_AVX2 int
loadAlphasAvx2(const PIX** pix, float* const* out, int c, int right, const RowRecords& records)
{
    const nerivo::plane::MatteBits::Eight eight = records.rule.eight();
    // The rows' pointers and extents in locals for the loop: through the arrays the compiler
    // must assume that each store of an alpha or a bit may change them, and reloads them all.
    const PIX* at[kRows];
    float* to[kRows];
    int begin[kRows];
    int end[kRows];
    std::uint64_t* matte[kRows];
    std::uint64_t* asked[kRows];
    for (int k = 0; k < kRows; ++k) {
        at[k] = pix[k];
        to[k] = out[k];
        if constexpr (kContent || kBits) {
            begin[k] = records.begin[k];
            end[k] = records.end[k];
        }
        if constexpr (kBits) {
            matte[k] = records.matte[k];
            asked[k] = records.asked[k];
        }
    }
    for (; c + 8 <= right; c += 8) {
        for (int k = 0; k < kRows; ++k) {
            const char* ahead = reinterpret_cast<const char*>(at[k]) + kPrefetchBytes;
            _mm_prefetch(ahead, _MM_HINT_T0);
            if constexpr (sizeof(PIX) == 4) {
                // Eight float pixels span two lines.
                _mm_prefetch(ahead + 64, _MM_HINT_T0);
            }
            const __m256 a = alpha8(at[k]);
            _mm256_storeu_ps(to[k] + c, a);
            at[k] += 32;
            if constexpr (kContent || kBits) {
                const unsigned zero = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(
                    _mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_setzero_si256()))));
                if (zero == 0xFF) {
                    continue;
                }
                if constexpr (kContent || kBits) {
                    // The extent in groups of four, as the four-column loop widens it.
                    if ((zero & 0xF) != 0xF) {
                        begin[k] = std::min(begin[k], c);
                        end[k] = c + 4;
                    }
                    if ((zero >> 4) != 0xF) {
                        begin[k] = std::min(begin[k], c + 4);
                        end[k] = c + 8;
                    }
                }
                if constexpr (kBits) {
                    // +0 sets no bit, so a group's bits are those of its values that are not.
                    const unsigned m = eight.matte(a);
                    const unsigned s = eight.asked(a);
                    if (m | s) {
                        orBits<8>(matte[k], c, m);
                        orBits<8>(asked[k], c, s);
                    }
                }
            }
        }
    }
    for (int k = 0; k < kRows; ++k) {
        pix[k] = at[k];
        if constexpr (kContent || kBits) {
            records.begin[k] = begin[k];
            records.end[k] = end[k];
        }
    }
    return c;
}

#define NERIVO_LOAD_ALPHAS_AVX2(PIX, ROWS)                                                         \
    template int loadAlphasAvx2<PIX, ROWS, false, false>(                                          \
        const PIX**, float* const*, int, int, const RowRecords&);                                  \
    template int loadAlphasAvx2<PIX, ROWS, true, false>(                                           \
        const PIX**, float* const*, int, int, const RowRecords&);                                  \
    template int loadAlphasAvx2<PIX, ROWS, false, true>(                                           \
        const PIX**, float* const*, int, int, const RowRecords&);                                  \
    template int loadAlphasAvx2<PIX, ROWS, true, true>(                                            \
        const PIX**, float* const*, int, int, const RowRecords&);
#define NERIVO_LOAD_ALPHAS_AVX2_ROWS(PIX)                                                          \
    NERIVO_LOAD_ALPHAS_AVX2(PIX, 1)                                                                \
    NERIVO_LOAD_ALPHAS_AVX2(PIX, 2)
NERIVO_LOAD_ALPHAS_AVX2_ROWS(float)
NERIVO_LOAD_ALPHAS_AVX2_ROWS(unsigned short)
NERIVO_LOAD_ALPHAS_AVX2_ROWS(unsigned char)
#undef NERIVO_LOAD_ALPHAS_AVX2_ROWS
#undef NERIVO_LOAD_ALPHAS_AVX2

} // namespace load_kernels

#endif
