// SPDX-License-Identifier: BSD-3-Clause
// The cleanup's weights, row by row: the per-pixel definition (weighPixel) and the rows that use
// it, with vector kernels that take eight pixels at a time lane by lane through the same
// operations in the same order, so that every level writes the same bits. No OpenFX type: the
// caller hands over the numbers of its plan and plain rows.
#pragma once

#include "plane/SimdSupport.h"

#include <cmath>
#include <cstdint>

namespace cleanup_kernels {

constexpr float kMinAlpha = 0.0001f; // alpha at or below this is left alone and never read
constexpr float kInvSqrt3 = 0.57735026f;

// The numbers the weights are made of.
struct Weights {
    float protect;
    float range;
    float tolerance;
    float falloff;
    float strength;
    float color[3];
    // Past these a weight is 0 whatever the rounding of its arithmetic.
    float protectEnd;
    float rangeEnd;
    // Brings a stored component to 0..1.
    float componentScale;
    bool premultiplied;
};

// The source pixels under one row of the plane: plane column i reads the pixel at source column
// clamp(i + offset, 0, width - 1) of `here`. `here` is null for a row the host left out, whose
// pixels are all left as they are; `ahead` (or null) is the row asked for ahead of it.
template <class PIX> struct SourceRow {
    const PIX* here;
    const PIX* ahead;
    int offset;
    int width;
};

// Unlike the output stage's clamp this one lets NaN through, as the weights are defined; a NaN
// that reaches the plane becomes 0 when it is written out.
inline float
clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The definition: the weights of plane column i (alpha a above the faint level, its row's source
// not left out) at depth ins inside the matte and distance outs outside it, rewriting *alpha (the
// pixel's alpha) only where they take something away. Nothing else of the plane is read, so any
// split of a row's pixels (groups of eight, tails, clamped columns) gives the same bits.
template <class PIX>
inline void
weighPixel(const Weights& w, const SourceRow<PIX>& src, int i, float* alpha, float a, float ins,
    float outs)
{
    const float protectWeight = clamp01(1.0f - (ins - w.protect) * 0.5f);
    if (protectWeight == 0.0f) {
        return;
    }
    const float rangeWeight = clamp01(1.0f - (outs - w.range) * 0.5f);
    if (rangeWeight == 0.0f) {
        return;
    }
    int x = i + src.offset;
    x = x < 0 ? 0 : (x > src.width - 1 ? src.width - 1 : x);
    const std::size_t offset = std::size_t(x) * 4;
    const PIX* pix = src.here + offset;
#if NERIVO_X86
    // The edge crosses the rows below about where it crosses this one, and its pixels lie
    // too far apart for the hardware to fetch them ahead.
    if (src.ahead) {
        _mm_prefetch(reinterpret_cast<const char*>(src.ahead + offset), _MM_HINT_T0);
    }
#endif
    const float componentScale = w.componentScale;
    float r = static_cast<float>(pix[0]) * componentScale;
    float g = static_cast<float>(pix[1]) * componentScale;
    float b = static_cast<float>(pix[2]) * componentScale;
    const float pa = static_cast<float>(pix[3]) * componentScale;
    if (w.premultiplied && pa > kMinAlpha) {
        const float q = 1.0f / pa;
        r = clamp01(r * q);
        g = clamp01(g * q);
        b = clamp01(b * q);
    }
    const float dg = g - w.color[1];
    const float dr = r - w.color[0];
    const float db = b - w.color[2];
    const float dist = std::sqrt(dg * dg + dr * dr + db * db);
    // 1/sqrt(3) maps the distance onto 0..1 across the unit cube's diagonal.
    const float colorMatch = clamp01((w.tolerance - dist * kInvSqrt3) * w.falloff);
    if (colorMatch == 0.0f) {
        return;
    }
    *alpha = (1.0f - colorMatch * w.strength * protectWeight * rangeWeight) * a;
}

// Weighs a row of `width` plane pixels (alpha, with the row's depths inside the matte and
// distances outside it): every pixel above the faint level. A NaN is never passed over. With
// `whole`, one flag per kWholeColumns columns (index i / kWholeColumns): where it is set every
// depth of those columns is at most protect and every distance at most range, so both weights are 1
// there and the vector kernels do not read them.
constexpr int kWholeColumns = 16;
template <class PIX>
void weighRowFromPlanes(const Weights& w, const SourceRow<PIX>& src, float* alpha,
    const float* inside, const float* outside, int width, const unsigned char* whole = nullptr);

// Weighs the pixels of plane columns x0 … x0 + 63 (below `width`) that the bits mark: bit k of
// insideBits a matte pixel at depth depth[k], bit k of outsideBits one at distance distance[k]
// outside the matte. A pixel is at no distance from its own side. Lanes of depth and distance
// whose bit is clear are read but not used.
template <class PIX>
void weighMarkedPixels(const Weights& w, const SourceRow<PIX>& src, float* alpha, int x0, int width,
    std::uint64_t insideBits, const float* depth, std::uint64_t outsideBits, const float* distance);

#if NERIVO_X86
// The AVX2 parts of those rows: the groups of eight columns [begin + 8k, begin + 8k + 8) below
// end, each all within the source columns (0 <= begin + offset, end + offset <= width).
template <class PIX>
NERIVO_AVX2 void weighGroupsFromPlanesAvx2(const Weights& w, const SourceRow<PIX>& src,
    float* alpha, const float* inside, const float* outside, int begin, int end,
    const unsigned char* whole);
// Eight-column groups of one word of weighMarkedPixels, `groups` bit g for columns
// x0 + 8g … x0 + 8g + 7, each within the plane row and the source columns.
template <class PIX>
NERIVO_AVX2 void weighMarkedGroupsAvx2(const Weights& w, const SourceRow<PIX>& src, float* alpha,
    int x0, unsigned groups, std::uint64_t insideBits, const float* depth,
    std::uint64_t outsideBits, const float* distance);
#endif

} // namespace cleanup_kernels
