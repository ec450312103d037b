// SPDX-License-Identifier: BSD-3-Clause
// The vector kernels of the output step: lane by lane the operations of the scalar loop of
// MatteProcessor::writeFromSource, in the same order, so that every level writes the same bits.
#pragma once

#include "PixelTransfer.h"
#include "ofxsImageEffect.h"
#include "plane/SimdSupport.h"

#if NERIVO_X86

namespace output_kernels {

// Un-premultiplying factors of four pixels: 1 / a where a > 0.0001, else 0 (NaN included, by the
// mask). A true division, one for four pixels: a reciprocal estimate would change the bits.
inline __m128
unpremultiplyFactors(const __m128 px[4])
{
    const __m128 a01 = _mm_shuffle_ps(px[0], px[1], _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 a23 = _mm_shuffle_ps(px[2], px[3], _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 a = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_and_ps(_mm_cmpgt_ps(a, _mm_set1_ps(0.0001f)), _mm_div_ps(_mm_set1_ps(1.0f), a));
}

// One output pixel from its source pixel s, its factor q and its new alpha h, each of these two in
// every lane; the final clamp is left to PixelTransfer::store4. Lane by lane the same operations
// as the scalar loop of writeFromSource.
template <int kPremult>
inline __m128
transferPixel(__m128 s, __m128 q, __m128 h)
{
    __m128 v = s;
    if constexpr (kPremult == OFX::eImagePreMultiplied) {
        v = pixel_transfer_detail::clamp01(_mm_mul_ps(q, v));
    }
    if constexpr (kPremult != OFX::eImageUnPreMultiplied) {
        v = _mm_mul_ps(v, h);
    }
    // Colour from v, alpha from h.
    const __m128 rgb = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(rgb, v), _mm_andnot_ps(rgb, h));
}

// writeFromSource's float pixels [0, count / 8 · 8) with AVX2, eight at a time, two per
// register: lane by lane the operations of transferPixel and store4, in the same order, with one
// division for eight pixels. Register k holds pixels 2k (low half) and 2k + 1 (high half), so a
// pixel's factor and alpha are spread over its half by one permutation each. With kStream the
// pixels go past the caches (dst 16-byte aligned). Returns the number of pixels written.
//
// Premultiplied, eight pixels whose new alphas are all not above 0 are written as zeros without
// reading the source; where only four of them are, their pixels come out +0 from the arithmetic
// as well (a colour clamped to 0..1 times an alpha not above 0, or NaN, clamps to +0), which is
// what the four-pixel loop writes for them.
template <int kPremult, bool kStream>
NERIVO_AVX2 int writeFloatPixelsAvx2(const float* src, float* dst, const float* alpha, int count);

} // namespace output_kernels

#endif
