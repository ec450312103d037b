// SPDX-License-Identifier: BSD-3-Clause
#include "OutputKernels.h"

#if NERIVO_X86

#include <cstdint>

namespace output_kernels {

namespace {

// pixel_transfer_detail::clamp01 of eight values.
NERIVO_AVX2_INLINE __m256
clamp01Avx2(__m256 v)
{
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// Two pixels to d; with kStream past the caches (d 16-byte aligned).
template <bool kStream>
NERIVO_AVX2_INLINE void
storeTwoPixels(float* d, __m256 v)
{
    if constexpr (kStream) {
        if ((reinterpret_cast<std::uintptr_t>(d) & 31) == 0) {
            _mm256_stream_ps(d, v);
        } else {
            _mm_stream_ps(d, _mm256_castps256_ps128(v));
            _mm_stream_ps(d + 4, _mm256_extractf128_ps(v, 1));
        }
    } else {
        _mm256_storeu_ps(d, v);
    }
}

} // namespace

template <int kPremult, bool kStream>
NERIVO_AVX2 int
writeFloatPixelsAvx2(const float* src, float* dst, const float* alpha, int count)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 threshold = _mm256_set1_ps(0.0001f);
    const __m256i spread[4] = { _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
        _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3), _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5),
        _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7) };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        float* d = dst + size_t(i) * 4;
        const __m256 h8 = alpha ? _mm256_loadu_ps(alpha + i) : zero;
        if constexpr (kPremult == OFX::eImagePreMultiplied) {
            if (_mm256_movemask_ps(_mm256_cmp_ps(h8, zero, _CMP_GT_OQ)) == 0) {
                for (int k = 0; k < 4; ++k) {
                    storeTwoPixels<kStream>(d + 8 * k, zero);
                }
                continue;
            }
        }
        const float* s = src + size_t(i) * 4;
        __m256 px[4];
        for (int k = 0; k < 4; ++k) {
            px[k] = _mm256_loadu_ps(s + 8 * k);
        }
        // Factors in the order 0, 2, 4, 6 | 1, 3, 5, 7: lane k of each half is register k's.
        __m256 q = zero;
        if constexpr (kPremult == OFX::eImagePreMultiplied) {
            const __m256 a01 = _mm256_shuffle_ps(px[0], px[1], _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 a23 = _mm256_shuffle_ps(px[2], px[3], _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 a = _mm256_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
            q = _mm256_and_ps(_mm256_cmp_ps(a, threshold, _CMP_GT_OQ), _mm256_div_ps(one, a));
        }
        for (int k = 0; k < 4; ++k) {
            const __m256 h = _mm256_permutevar8x32_ps(h8, spread[k]);
            __m256 v = px[k];
            if constexpr (kPremult == OFX::eImagePreMultiplied) {
                const __m256 qk = k == 0 ? _mm256_permute_ps(q, _MM_SHUFFLE(0, 0, 0, 0))
                    : k == 1             ? _mm256_permute_ps(q, _MM_SHUFFLE(1, 1, 1, 1))
                    : k == 2             ? _mm256_permute_ps(q, _MM_SHUFFLE(2, 2, 2, 2))
                                         : _mm256_permute_ps(q, _MM_SHUFFLE(3, 3, 3, 3));
                v = clamp01Avx2(_mm256_mul_ps(qk, v));
            }
            if constexpr (kPremult != OFX::eImageUnPreMultiplied) {
                v = _mm256_mul_ps(v, h);
            }
            // Colour from v, alpha from h (lanes 3 and 7).
            storeTwoPixels<kStream>(d + 8 * k, clamp01Avx2(_mm256_blend_ps(v, h, 0x88)));
        }
    }
    return i;
}

template int writeFloatPixelsAvx2<OFX::eImagePreMultiplied, false>(
    const float*, float*, const float*, int);
template int writeFloatPixelsAvx2<OFX::eImagePreMultiplied, true>(
    const float*, float*, const float*, int);
template int writeFloatPixelsAvx2<OFX::eImageUnPreMultiplied, false>(
    const float*, float*, const float*, int);
template int writeFloatPixelsAvx2<OFX::eImageUnPreMultiplied, true>(
    const float*, float*, const float*, int);
template int writeFloatPixelsAvx2<OFX::eImageOpaque, false>(
    const float*, float*, const float*, int);
template int writeFloatPixelsAvx2<OFX::eImageOpaque, true>(const float*, float*, const float*, int);

} // namespace output_kernels

#endif
