// SPDX-License-Identifier: BSD-3-Clause
// The output step's arithmetic for the pixels of a row that have a source pixel: the scalar loop
// of writeSourcePixels is its definition, and the vector kernels do lane by lane the same
// operations in the same order, so that every level writes the same bits.
#pragma once

#include "PixelTraits.h"
#include "PixelTransfer.h"
#include "ofxsImageEffect.h"
#include "plane/SimdLevel.h"
#include "plane/SimdSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace output_kernels {

#if NERIVO_X86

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
// as the scalar loop of writeSourcePixels.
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

// Pixels [0, count / 8 · 8) of writeSourcePixels with AVX2, eight at a time, two per register:
// lane by lane the operations of transferPixel and store4, in the same order, with one division
// for eight pixels. Register k holds pixels 2k (low half) and 2k + 1 (high half), so a pixel's
// factor and alpha are spread over its half by one permutation each. With kStream the pixels go
// past the caches (dst 16-byte aligned). Returns the number of pixels written.
//
// Premultiplied, eight pixels whose new alphas are all not above 0 are written as zeros without
// reading the source; where only four of them are, their pixels come out +0 from the arithmetic
// as well (a colour clamped to 0..1 times an alpha not above 0, or NaN, clamps to +0), which is
// what the four-pixel loop writes for them.
template <class PIX, int kPremult, bool kStream>
NERIVO_AVX2 int writePixelsAvx2(const PIX* src, PIX* dst, const float* alpha, int count);

#endif

// Output pixels [0, count) of a row from the source pixels under them: the colour un-premultiplied
// when the source is premultiplied, re-weighted by the new alpha unless it is un-premultiplied,
// and the new alpha (0 without a plane). With `stream` (dst 16-byte aligned) the vector levels
// write past the caches, and the caller then fences. The premultiplication state is a template
// argument so that each of the three loops is free of per-pixel branches.
template <class PIX, int maxValue, int kPremult>
void
writeSourcePixels(nerivo::plane::SimdLevel level, const PIX* src, PIX* dst, const float* alpha,
    int count, bool stream)
{
    using Traits = PixelTraits<PIX, maxValue>;
    // The definition of the arithmetic: pixels [from, to).
    auto scalarPixels = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const PIX* s = src + std::size_t(i) * 4;
            PIX* d = dst + std::size_t(i) * 4;
            float r = Traits::toFloat(s[0]);
            float g = Traits::toFloat(s[1]);
            float b = Traits::toFloat(s[2]);
            if constexpr (kPremult == OFX::eImagePreMultiplied) {
                // Colour of an alpha not above 0.0001 is 0: a factor of 0 gives exactly that, NaN
                // and infinities included, since the clamp sends NaN to 0.
                const float a = Traits::toFloat(s[3]);
                const float q = a > 0.0001f ? 1.0f / a : 0.0f;
                r = Traits::clamp01(q * r);
                g = Traits::clamp01(q * g);
                b = Traits::clamp01(q * b);
            }
            const float h = alpha ? alpha[i] : 0.0f;
            if constexpr (kPremult != OFX::eImageUnPreMultiplied) {
                r *= h;
                g *= h;
                b *= h;
            }
            d[0] = Traits::fromFloat(r);
            d[1] = Traits::fromFloat(g);
            d[2] = Traits::fromFloat(b);
            d[3] = Traits::fromFloat(h);
        }
    };
    int i = 0;
#if NERIVO_X86
    if (level == nerivo::plane::SimdLevel::Avx2) {
        // Streamed, the row's first pixels up to a cache line's start are written one by one, so
        // that every group of eight fills whole lines with whole 32-byte stores: a store that
        // straddles two 32-byte halves goes out as two, and a group that straddles lines leaves
        // the write-combining buffers with partial lines to join. Pixels are at least 4-byte
        // aligned, and the lead is short of one line.
        if (stream) {
            const std::size_t offset = reinterpret_cast<std::uintptr_t>(dst) & 63;
            i = std::min(count, int((64 - offset) % 64 / (4 * sizeof(PIX))));
            scalarPixels(0, i);
        }
        const int done = stream ? writePixelsAvx2<PIX, kPremult, true>(src + std::size_t(i) * 4,
                             dst + std::size_t(i) * 4, alpha ? alpha + i : nullptr, count - i)
                                : writePixelsAvx2<PIX, kPremult, false>(src, dst, alpha, count);
        i += done;
    }
    using Transfer = PixelTransfer<PIX, maxValue>;
    for (; level != nerivo::plane::SimdLevel::Scalar && i + 4 <= count; i += 4) {
        const __m128 h4 = alpha ? _mm_loadu_ps(alpha + i) : _mm_setzero_ps();
        if constexpr (kPremult == OFX::eImagePreMultiplied) {
            // Where the new alpha is not above 0 (NaN included) every component comes out 0
            // whatever the source holds, since the colour is clamped to 0..1 before it is
            // multiplied by that alpha: a matte's empty outside is written without reading it.
            if (_mm_movemask_ps(_mm_cmpgt_ps(h4, _mm_setzero_ps())) == 0) {
                char* d = reinterpret_cast<char*>(dst + std::size_t(i) * 4);
                if (stream) {
                    for (std::size_t b = 0; b < 4 * 4 * sizeof(PIX); b += 16) {
                        pixel_transfer_detail::store16<true>(d + b, _mm_setzero_si128());
                    }
                } else {
                    std::memset(d, 0, 4 * 4 * sizeof(PIX));
                }
                continue;
            }
        }
        __m128 px[4];
        Transfer::load4(src + std::size_t(i) * 4, px);
        const __m128 q4
            = kPremult == OFX::eImagePreMultiplied ? unpremultiplyFactors(px) : _mm_setzero_ps();
        px[0] = transferPixel<kPremult>(px[0], _mm_shuffle_ps(q4, q4, _MM_SHUFFLE(0, 0, 0, 0)),
            _mm_shuffle_ps(h4, h4, _MM_SHUFFLE(0, 0, 0, 0)));
        px[1] = transferPixel<kPremult>(px[1], _mm_shuffle_ps(q4, q4, _MM_SHUFFLE(1, 1, 1, 1)),
            _mm_shuffle_ps(h4, h4, _MM_SHUFFLE(1, 1, 1, 1)));
        px[2] = transferPixel<kPremult>(px[2], _mm_shuffle_ps(q4, q4, _MM_SHUFFLE(2, 2, 2, 2)),
            _mm_shuffle_ps(h4, h4, _MM_SHUFFLE(2, 2, 2, 2)));
        px[3] = transferPixel<kPremult>(px[3], _mm_shuffle_ps(q4, q4, _MM_SHUFFLE(3, 3, 3, 3)),
            _mm_shuffle_ps(h4, h4, _MM_SHUFFLE(3, 3, 3, 3)));
        if (stream) {
            Transfer::template store4<true>(dst + std::size_t(i) * 4, px);
        } else {
            Transfer::store4(dst + std::size_t(i) * 4, px);
        }
    }
#else
    (void)level;
    (void)stream;
#endif
    scalarPixels(i, count);
}

} // namespace output_kernels
