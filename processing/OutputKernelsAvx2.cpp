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

// 32 bytes to d; with kStream past the caches (d 16-byte aligned).
template <bool kStream>
NERIVO_AVX2_INLINE void
store32(void* d, __m256i v)
{
    if constexpr (kStream) {
        if ((reinterpret_cast<std::uintptr_t>(d) & 31) == 0) {
            _mm256_stream_si256(static_cast<__m256i*>(d), v);
        } else {
            _mm_stream_si128(static_cast<__m128i*>(d), _mm256_castsi256_si128(v));
            _mm_stream_si128(static_cast<__m128i*>(d) + 1, _mm256_extracti128_si256(v, 1));
        }
    } else {
        _mm256_storeu_si256(static_cast<__m256i*>(d), v);
    }
}

// Eight pixels in and out of the four registers of writePixelsAvx2 (pixels 2k and 2k + 1 in
// register k): in, each component as PixelTraits::toFloat gives it; out, each value clamped to
// 0..1 and, for integers, scaled, +0.5 and truncated as PixelTraits::fromFloat does.
template <class PIX> struct EightPixels;

template <> struct EightPixels<float> {
    NERIVO_AVX2_INLINE static void load(const float* s, __m256 px[4])
    {
        for (int k = 0; k < 4; ++k) {
            px[k] = _mm256_loadu_ps(s + 8 * k);
        }
    }

    template <bool kStream> NERIVO_AVX2_INLINE static void store(float* d, const __m256 px[4])
    {
        for (int k = 0; k < 4; ++k) {
            store32<kStream>(d + 8 * k, _mm256_castps_si256(clamp01Avx2(px[k])));
        }
    }
};

// The codes of four registers of values, as 32-bit integers.
NERIVO_AVX2_INLINE void
toCodesAvx2(const __m256 px[4], float maxValue, __m256i codes[4])
{
    const __m256 scale = _mm256_set1_ps(maxValue);
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int k = 0; k < 4; ++k) {
        codes[k]
            = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamp01Avx2(px[k]), scale), half));
    }
}

// Two pixels of integer codes per register, each code widened to 32 bits and scaled by
// PixelTraits::kToFloat.
template <class PIX, int maxValue>
NERIVO_AVX2_INLINE void
loadCodesAvx2(const PIX* s, __m256 px[4])
{
    const __m256 scale = _mm256_set1_ps(PixelTraits<PIX, maxValue>::kToFloat);
    for (int k = 0; k < 4; ++k) {
        __m256i codes;
        if constexpr (sizeof(PIX) == 2) {
            codes = _mm256_cvtepu16_epi32(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * k)));
        } else {
            codes = _mm256_cvtepu8_epi32(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * k)));
        }
        px[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(codes), scale);
    }
}

template <> struct EightPixels<unsigned short> {
    NERIVO_AVX2_INLINE static void load(const unsigned short* s, __m256 px[4])
    {
        loadCodesAvx2<unsigned short, 65535>(s, px);
    }

    template <bool kStream>
    NERIVO_AVX2_INLINE static void store(unsigned short* d, const __m256 px[4])
    {
        __m256i codes[4];
        toCodesAvx2(px, 65535.0f, codes);
        // Codes are 0..65535, so the unsigned saturating pack keeps them; it packs within each
        // half (pixels 2k, 2k + 2 | 2k + 1, 2k + 3), and the permutation puts them in order.
        for (int k = 0; k < 4; k += 2) {
            const __m256i words = _mm256_packus_epi32(codes[k], codes[k + 1]);
            store32<kStream>(d + 8 * k, _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }
};

template <> struct EightPixels<unsigned char> {
    NERIVO_AVX2_INLINE static void load(const unsigned char* s, __m256 px[4])
    {
        loadCodesAvx2<unsigned char, 255>(s, px);
    }

    template <bool kStream>
    NERIVO_AVX2_INLINE static void store(unsigned char* d, const __m256 px[4])
    {
        __m256i codes[4];
        toCodesAvx2(px, 255.0f, codes);
        // Codes are 0..255, so neither saturating pack changes them. The packs work within each
        // half, which then holds pixels 0, 2, 4, 6 | 1, 3, 5, 7.
        const __m256i bytes = _mm256_packus_epi16(
            _mm256_packus_epi32(codes[0], codes[1]), _mm256_packus_epi32(codes[2], codes[3]));
        store32<kStream>(
            d, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
};

// How far ahead of the pixels in hand the source is asked for, in pixels: about 2 KiB of float
// pixels, far enough for lines that come from memory.
constexpr int kPrefetchPixels = 128;

} // namespace

template <class PIX, int kPremult, bool kStream>
NERIVO_AVX2 int
writePixelsAvx2(const PIX* src, PIX* dst, const float* alpha, int count)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 threshold = _mm256_set1_ps(0.0001f);
    const __m256i spread[4] = { _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1),
        _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3), _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5),
        _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7) };
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        PIX* d = dst + size_t(i) * 4;
        // The source lines of the group ahead, unless premultiplied and its pixels are all
        // written as zeros: those lines are never read.
        if (i + kPrefetchPixels + 8 <= count) {
            const int ahead = i + kPrefetchPixels;
            bool read = true;
            if constexpr (kPremult == OFX::eImagePreMultiplied) {
                read = alpha
                    && _mm256_movemask_ps(
                           _mm256_cmp_ps(_mm256_loadu_ps(alpha + ahead), zero, _CMP_GT_OQ))
                        != 0;
            }
            if (read) {
                const char* line = reinterpret_cast<const char*>(src + size_t(ahead) * 4);
                for (size_t b = 0; b < 32 * sizeof(PIX); b += 64) {
                    _mm_prefetch(line + b, _MM_HINT_T0);
                }
            }
        }
        const __m256 h8 = alpha ? _mm256_loadu_ps(alpha + i) : zero;
        if constexpr (kPremult == OFX::eImagePreMultiplied) {
            if (_mm256_movemask_ps(_mm256_cmp_ps(h8, zero, _CMP_GT_OQ)) == 0) {
                for (size_t b = 0; b < 32 * sizeof(PIX); b += 32) {
                    store32<kStream>(reinterpret_cast<char*>(d) + b, _mm256_setzero_si256());
                }
                continue;
            }
        }
        const PIX* s = src + size_t(i) * 4;
        __m256 px[4];
        EightPixels<PIX>::load(s, px);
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
            px[k] = _mm256_blend_ps(v, h, 0x88);
        }
        EightPixels<PIX>::template store<kStream>(d, px);
    }
    return i;
}

#define NERIVO_WRITE_PIXELS_AVX2(PIX, PREMULT)                                                     \
    template int writePixelsAvx2<PIX, PREMULT, false>(const PIX*, PIX*, const float*, int);        \
    template int writePixelsAvx2<PIX, PREMULT, true>(const PIX*, PIX*, const float*, int);
#define NERIVO_WRITE_PIXELS_AVX2_ALL(PIX)                                                          \
    NERIVO_WRITE_PIXELS_AVX2(PIX, OFX::eImagePreMultiplied)                                        \
    NERIVO_WRITE_PIXELS_AVX2(PIX, OFX::eImageUnPreMultiplied)                                      \
    NERIVO_WRITE_PIXELS_AVX2(PIX, OFX::eImageOpaque)
NERIVO_WRITE_PIXELS_AVX2_ALL(float)
NERIVO_WRITE_PIXELS_AVX2_ALL(unsigned short)
NERIVO_WRITE_PIXELS_AVX2_ALL(unsigned char)
#undef NERIVO_WRITE_PIXELS_AVX2_ALL
#undef NERIVO_WRITE_PIXELS_AVX2

} // namespace output_kernels

#endif
