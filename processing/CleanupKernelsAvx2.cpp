// SPDX-License-Identifier: BSD-3-Clause
#include "CleanupKernels.h"

#if NERIVO_X86

namespace cleanup_kernels {

namespace {

// clamp01 of eight values, NaN let through: max and min return their second operand when
// either is NaN, and so does the scalar clamp, whose tests both fail for a NaN.
NERIVO_AVX2_INLINE __m256
clamp01Avx2(__m256 v)
{
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// The four components of eight consecutive source pixels, converted to float, lane k from
// pixel k.
struct Components {
    __m256 r, g, b, a;
};

NERIVO_AVX2_INLINE Components
loadPixels(const float* p)
{
    // Register k holds pixel k in its low half and pixel k + 4 in its high half, so that a
    // 4 × 4 transposition of each half puts pixel k in lane k.
    __m256 x[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm256_insertf128_ps(
            _mm256_castps128_ps256(_mm_loadu_ps(p + 4 * k)), _mm_loadu_ps(p + 16 + 4 * k), 1);
    }
    const __m256 rg01 = _mm256_unpacklo_ps(x[0], x[1]);
    const __m256 ba01 = _mm256_unpackhi_ps(x[0], x[1]);
    const __m256 rg23 = _mm256_unpacklo_ps(x[2], x[3]);
    const __m256 ba23 = _mm256_unpackhi_ps(x[2], x[3]);
    return { _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0)),
        _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2)),
        _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0)),
        _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(3, 2, 3, 2)) };
}

NERIVO_AVX2_INLINE Components
loadPixels(const unsigned char* p)
{
    // One pixel per 32-bit lane.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i low = _mm256_set1_epi32(0xff);
    return { _mm256_cvtepi32_ps(_mm256_and_si256(v, low)),
        _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), low)),
        _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), low)),
        _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24)) };
}

NERIVO_AVX2_INLINE Components
loadPixels(const unsigned short* p)
{
    // Red and green of a pixel share a 32-bit word, blue and alpha the next one: the even and
    // the odd words of the eight pixels, each put in pixel order.
    const __m256 v0 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    const __m256 v1
        = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16)));
    const __m256i rg = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i ba = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i low = _mm256_set1_epi32(0xffff);
    return { _mm256_cvtepi32_ps(_mm256_and_si256(rg, low)),
        _mm256_cvtepi32_ps(_mm256_srli_epi32(rg, 16)),
        _mm256_cvtepi32_ps(_mm256_and_si256(ba, low)),
        _mm256_cvtepi32_ps(_mm256_srli_epi32(ba, 16)) };
}

// The weights' numbers, one in every lane.
struct Broadcast {
    __m256 protect, range, tolerance, falloff, strength, red, green, blue, scale;
    explicit NERIVO_AVX2_INLINE Broadcast(const Weights& w)
        : protect(_mm256_set1_ps(w.protect))
        , range(_mm256_set1_ps(w.range))
        , tolerance(_mm256_set1_ps(w.tolerance))
        , falloff(_mm256_set1_ps(w.falloff))
        , strength(_mm256_set1_ps(w.strength))
        , red(_mm256_set1_ps(w.color[0]))
        , green(_mm256_set1_ps(w.color[1]))
        , blue(_mm256_set1_ps(w.color[2]))
        , scale(_mm256_set1_ps(w.componentScale))
    {
    }
};

// weighPixel's clamp01(1 - (d - border) * 0.5).
NERIVO_AVX2_INLINE __m256
sideWeight(__m256 d, __m256 border)
{
    return clamp01Avx2(_mm256_sub_ps(
        _mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_sub_ps(d, border), _mm256_set1_ps(0.5f))));
}

// Lanes where v != 0, NaN included, as weighPixel's tests let it through.
NERIVO_AVX2_INLINE __m256
nonZero(__m256 v)
{
    return _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ);
}

// weighPixel for the eight plane pixels at alpha (old alphas a) whose source pixels start at
// pix, with the weights of their depths and distances (sideWeight), each lane taken only where
// `asked` is set; a lane left is not stored.
template <class PIX, bool kPremult>
NERIVO_AVX2_INLINE void
weighGroup(const Broadcast& c, const PIX* pix, const PIX* ahead, float* alpha, __m256 a,
    __m256 protectWeight, __m256 rangeWeight, __m256 asked)
{
    const __m256 live
        = _mm256_and_ps(asked, _mm256_and_ps(nonZero(protectWeight), nonZero(rangeWeight)));
    if (_mm256_testz_ps(live, live)) {
        return;
    }
    if (ahead) {
        // The pixels' 32 components take at most three lines.
        constexpr int kBytes = 32 * int(sizeof(PIX));
        const char* first = reinterpret_cast<const char*>(ahead);
        for (int at = 0; at < kBytes; at += 64) {
            _mm_prefetch(first + at, _MM_HINT_T0);
        }
        _mm_prefetch(first + kBytes - 1, _MM_HINT_T0);
    }
    Components s = loadPixels(pix);
    __m256 r = _mm256_mul_ps(s.r, c.scale);
    __m256 g = _mm256_mul_ps(s.g, c.scale);
    __m256 b = _mm256_mul_ps(s.b, c.scale);
    if constexpr (kPremult) {
        const __m256 pa = _mm256_mul_ps(s.a, c.scale);
        const __m256 divides = _mm256_cmp_ps(pa, _mm256_set1_ps(kMinAlpha), _CMP_GT_OQ);
        const __m256 q = _mm256_div_ps(_mm256_set1_ps(1.0f), pa);
        r = _mm256_blendv_ps(r, clamp01Avx2(_mm256_mul_ps(r, q)), divides);
        g = _mm256_blendv_ps(g, clamp01Avx2(_mm256_mul_ps(g, q)), divides);
        b = _mm256_blendv_ps(b, clamp01Avx2(_mm256_mul_ps(b, q)), divides);
    }
    const __m256 dg = _mm256_sub_ps(g, c.green);
    const __m256 dr = _mm256_sub_ps(r, c.red);
    const __m256 db = _mm256_sub_ps(b, c.blue);
    const __m256 dist = _mm256_sqrt_ps(_mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(dg, dg), _mm256_mul_ps(dr, dr)), _mm256_mul_ps(db, db)));
    const __m256 colorMatch = clamp01Avx2(_mm256_mul_ps(
        _mm256_sub_ps(c.tolerance, _mm256_mul_ps(dist, _mm256_set1_ps(kInvSqrt3))), c.falloff));
    const __m256 store = _mm256_and_ps(live, nonZero(colorMatch));
    const __m256 weighed = _mm256_mul_ps(
        _mm256_sub_ps(_mm256_set1_ps(1.0f),
            _mm256_mul_ps(
                _mm256_mul_ps(_mm256_mul_ps(colorMatch, c.strength), protectWeight), rangeWeight)),
        a);
    _mm256_maskstore_ps(alpha, _mm256_castps_si256(store), weighed);
}

// Lane k set where bit 8g + k of bits is.
NERIVO_AVX2_INLINE __m256
groupLanes(std::uint64_t bits, int g)
{
    const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i byte = _mm256_set1_epi32(int((bits >> (8 * g)) & 0xff));
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(byte, laneBit), laneBit));
}

template <class PIX, bool kPremult>
NERIVO_AVX2_INLINE void
fromPlanes(const Weights& w, const SourceRow<PIX>& src, float* alpha, const float* inside,
    const float* outside, int begin, int end, const unsigned char* whole)
{
    const Broadcast c(w);
    const __m256 faint = _mm256_set1_ps(kMinAlpha);
    const __m256 deep = _mm256_set1_ps(w.protectEnd);
    const __m256 far = _mm256_set1_ps(w.rangeEnd);
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int i = begin; i < end; i += 8) {
        const __m256 a = _mm256_loadu_ps(alpha + i);
        // Not faint, NaN included; groups wholly past the ends or faint read no source.
        const __m256 asked = _mm256_cmp_ps(a, faint, _CMP_NLE_UQ);
        const std::size_t at = std::size_t(i + src.offset) * 4;
        const PIX* ahead = src.ahead ? src.ahead + at : nullptr;
        if (whole && whole[i / kWholeColumns] && whole[(i + 7) / kWholeColumns]) {
            // Depths at most protect and distances at most range: sideWeight gives 1 for each,
            // and no group is past the ends.
            if (!_mm256_testz_ps(asked, asked)) {
                weighGroup<PIX, kPremult>(c, src.here + at, ahead, alpha + i, a, one, one, asked);
            }
            continue;
        }
        const __m256 ins = _mm256_loadu_ps(inside + i);
        const __m256 outs = _mm256_loadu_ps(outside + i);
        const __m256 near = _mm256_and_ps(asked,
            _mm256_and_ps(
                _mm256_cmp_ps(ins, deep, _CMP_NGT_UQ), _mm256_cmp_ps(outs, far, _CMP_NGT_UQ)));
        if (_mm256_testz_ps(near, near)) {
            continue;
        }
        weighGroup<PIX, kPremult>(c, src.here + at, ahead, alpha + i, a, sideWeight(ins, c.protect),
            sideWeight(outs, c.range), asked);
    }
}

} // namespace

template <class PIX>
NERIVO_AVX2 void
weighGroupsFromPlanesAvx2(const Weights& w, const SourceRow<PIX>& src, float* alpha,
    const float* inside, const float* outside, int begin, int end, const unsigned char* whole)
{
    if (w.premultiplied) {
        fromPlanes<PIX, true>(w, src, alpha, inside, outside, begin, end, whole);
    } else {
        fromPlanes<PIX, false>(w, src, alpha, inside, outside, begin, end, whole);
    }
}

template <class PIX>
NERIVO_AVX2 void
weighMarkedGroupsAvx2(const Weights& w, const SourceRow<PIX>& src, float* alpha, int x0,
    unsigned groups, std::uint64_t insideBits, const float* depth, std::uint64_t outsideBits,
    const float* distance)
{
    const Broadcast c(w);
    const __m256 zero = _mm256_setzero_ps();
    for (; groups; groups &= groups - 1) {
        const int g = __builtin_ctz(groups);
        const int i = x0 + 8 * g;
        const __m256 matte = groupLanes(insideBits, g);
        const __m256 asked = _mm256_or_ps(matte, groupLanes(outsideBits, g));
        const __m256 ins = _mm256_blendv_ps(zero, _mm256_loadu_ps(depth + 8 * g), matte);
        const __m256 outs = _mm256_blendv_ps(_mm256_loadu_ps(distance + 8 * g), zero, matte);
        const std::size_t at = std::size_t(i + src.offset) * 4;
        const PIX* ahead = src.ahead ? src.ahead + at : nullptr;
        const __m256 protectWeight = sideWeight(ins, c.protect);
        const __m256 rangeWeight = sideWeight(outs, c.range);
        if (w.premultiplied) {
            weighGroup<PIX, true>(c, src.here + at, ahead, alpha + i, _mm256_loadu_ps(alpha + i),
                protectWeight, rangeWeight, asked);
        } else {
            weighGroup<PIX, false>(c, src.here + at, ahead, alpha + i, _mm256_loadu_ps(alpha + i),
                protectWeight, rangeWeight, asked);
        }
    }
}

#define NERIVO_CLEANUP_KERNELS(PIX)                                                                \
    template void weighGroupsFromPlanesAvx2<PIX>(const Weights&, const SourceRow<PIX>&, float*,    \
        const float*, const float*, int, int, const unsigned char*);                               \
    template void weighMarkedGroupsAvx2<PIX>(const Weights&, const SourceRow<PIX>&, float*, int,   \
        unsigned, std::uint64_t, const float*, std::uint64_t, const float*);
NERIVO_CLEANUP_KERNELS(unsigned char)
NERIVO_CLEANUP_KERNELS(unsigned short)
NERIVO_CLEANUP_KERNELS(float)
#undef NERIVO_CLEANUP_KERNELS

} // namespace cleanup_kernels

#endif
