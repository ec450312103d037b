// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// SSE2 forms of the per-pixel conversions in PixelTraits, four RGBA pixels at a time, one pixel
// per register. Every lane goes through the same single-precision operations, in the same order,
// as the scalar code, so the results are identical bit for bit; the scalar code stays the
// reference and handles the tails of rows.

#include "plane/SimdSupport.h"

#if NERIVO_X86
#include "PixelTraits.h"

#include <emmintrin.h>

template <class PIX, int maxValue> struct PixelTransfer;

namespace pixel_transfer_detail {

// maxps returns its second operand when either is NaN or both are zero, so NaN and -0 become +0
// exactly as the scalar clamp makes them.
inline __m128
clamp01(__m128 v)
{
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

// Four integer pixels (one per register, as 32-bit integers) stored as clamp01(v) × max + 0.5,
// truncated, like PixelTraits::fromFloat.
inline void
toCodes(const __m128 px[4], float maxValue, __m128i out[4])
{
    const __m128 scale = _mm_set1_ps(maxValue);
    const __m128 half = _mm_set1_ps(0.5f);
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamp01(px[k]), scale), half));
    }
}

// 16 bytes to d: with kStream past the caches (d 16-byte aligned), for output that nothing reads
// soon, so that its lines are neither read in first nor take the place of what is in the caches.
template <bool kStream>
inline void
store16(void* d, __m128i v)
{
    if constexpr (kStream) {
        _mm_stream_si128(static_cast<__m128i*>(d), v);
    } else {
        _mm_storeu_si128(static_cast<__m128i*>(d), v);
    }
}

} // namespace pixel_transfer_detail

template <> struct PixelTransfer<float, 1> {
    static void load4(const float* s, __m128 px[4])
    {
        for (int k = 0; k < 4; ++k) {
            px[k] = _mm_loadu_ps(s + 4 * k);
        }
    }

    static __m128 alpha4(const float* s)
    {
        const __m128 a01
            = _mm_shuffle_ps(_mm_loadu_ps(s), _mm_loadu_ps(s + 4), _MM_SHUFFLE(3, 3, 3, 3));
        const __m128 a23
            = _mm_shuffle_ps(_mm_loadu_ps(s + 8), _mm_loadu_ps(s + 12), _MM_SHUFFLE(3, 3, 3, 3));
        return _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
    }

    template <bool kStream = false> static void store4(float* d, const __m128 px[4])
    {
        for (int k = 0; k < 4; ++k) {
            pixel_transfer_detail::store16<kStream>(
                d + 4 * k, _mm_castps_si128(pixel_transfer_detail::clamp01(px[k])));
        }
    }
};

template <> struct PixelTransfer<unsigned char, 255> {
    using Traits = PixelTraits<unsigned char, 255>;

    static void load4(const unsigned char* s, __m128 px[4])
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128 scale = _mm_set1_ps(Traits::kToFloat);
        px[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), scale);
        px[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), scale);
        px[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), scale);
        px[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), scale);
    }

    static __m128 alpha4(const unsigned char* s)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        return _mm_mul_ps(
            _mm_cvtepi32_ps(_mm_srli_epi32(bytes, 24)), _mm_set1_ps(Traits::kToFloat));
    }

    template <bool kStream = false> static void store4(unsigned char* d, const __m128 px[4])
    {
        __m128i codes[4];
        pixel_transfer_detail::toCodes(px, 255.0f, codes);
        // Codes are 0..255, so neither saturating pack changes them.
        const __m128i words = _mm_packus_epi16(
            _mm_packs_epi32(codes[0], codes[1]), _mm_packs_epi32(codes[2], codes[3]));
        pixel_transfer_detail::store16<kStream>(d, words);
    }
};

template <> struct PixelTransfer<unsigned short, 65535> {
    using Traits = PixelTraits<unsigned short, 65535>;

    static void load4(const unsigned short* s, __m128 px[4])
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
        const __m128 scale = _mm_set1_ps(Traits::kToFloat);
        px[0] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(p01, zero)), scale);
        px[1] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(p01, zero)), scale);
        px[2] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(p23, zero)), scale);
        px[3] = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(p23, zero)), scale);
    }

    static __m128 alpha4(const unsigned short* s)
    {
        const __m128i a01
            = _mm_srli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 48);
        const __m128i a23
            = _mm_srli_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 48);
        const __m128 packed
            = _mm_shuffle_ps(_mm_castsi128_ps(a01), _mm_castsi128_ps(a23), _MM_SHUFFLE(2, 0, 2, 0));
        return _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(packed)), _mm_set1_ps(Traits::kToFloat));
    }

    template <bool kStream = false> static void store4(unsigned short* d, const __m128 px[4])
    {
        __m128i codes[4];
        pixel_transfer_detail::toCodes(px, 65535.0f, codes);
        // SSE2 packs only with signed saturation: shift 0..65535 into the signed range, pack,
        // and flip the top bit back.
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i flip = _mm_set1_epi16(-32768);
        for (int k = 0; k < 4; k += 2) {
            const __m128i words
                = _mm_packs_epi32(_mm_sub_epi32(codes[k], bias), _mm_sub_epi32(codes[k + 1], bias));
            pixel_transfer_detail::store16<kStream>(d + 4 * k, _mm_xor_si128(words, flip));
        }
    }
};

#endif
