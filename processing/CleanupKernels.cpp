// SPDX-License-Identifier: BSD-3-Clause
#include "CleanupKernels.h"

#include "plane/SimdLevel.h"

#include <algorithm>

namespace cleanup_kernels {

namespace {

// The plane columns [begin, end) of a row of `width` whose source columns follow one another
// unclamped.
struct InOrder {
    int begin;
    int end;
};

template <class PIX>
InOrder
columnsInOrder(const SourceRow<PIX>& src, int width)
{
    const int begin = std::clamp(-src.offset, 0, width);
    return { begin, std::clamp(src.width - src.offset, begin, width) };
}

bool
useAvx2()
{
    return nerivo::plane::activeSimdLevel() == nerivo::plane::SimdLevel::Avx2;
}

} // namespace

template <class PIX>
void
weighRowFromPlanes(const Weights& w, const SourceRow<PIX>& src, float* alpha, const float* inside,
    const float* outside, int width, const unsigned char* whole)
{
    if (!src.here) {
        return;
    }
    auto weighOne = [&](int i) {
        const float a = alpha[i];
        // Cheap tests first: only the band around the edge reads the source.
        if (a <= kMinAlpha) {
            return;
        }
        weighPixel(w, src, i, alpha + i, a, inside[i], outside[i]);
    };
    int i = 0;
#if NERIVO_X86
    if (useAvx2()) {
        const InOrder inOrder = columnsInOrder(src, width);
        for (; i < inOrder.begin; ++i) {
            weighOne(i);
        }
        i += (inOrder.end - inOrder.begin) / 8 * 8;
        weighGroupsFromPlanesAvx2(w, src, alpha, inside, outside, inOrder.begin, i, whole);
    }
    // Past protectEnd inside the matte and rangeEnd outside it a weight is 0, so groups of
    // pixels that are all past those or too faint are passed over without reading the source.
    // A NaN fails every test and is never passed over.
    const __m128 faint = _mm_set1_ps(kMinAlpha);
    const __m128 deep = _mm_set1_ps(w.protectEnd);
    const __m128 far = _mm_set1_ps(w.rangeEnd);
    for (; i + 4 <= width; i += 4) {
        const __m128 untouched = _mm_or_ps(_mm_cmple_ps(_mm_loadu_ps(alpha + i), faint),
            _mm_or_ps(_mm_cmpgt_ps(_mm_loadu_ps(inside + i), deep),
                _mm_cmpgt_ps(_mm_loadu_ps(outside + i), far)));
        if (_mm_movemask_ps(untouched) == 0xf) {
            continue;
        }
        for (int k = i; k < i + 4; ++k) {
            weighOne(k);
        }
    }
#endif
    for (; i < width; ++i) {
        weighOne(i);
    }
}

template <class PIX>
void
weighMarkedPixels(const Weights& w, const SourceRow<PIX>& src, float* alpha, int x0, int width,
    std::uint64_t insideBits, const float* depth, std::uint64_t outsideBits, const float* distance)
{
    if (!src.here) {
        return;
    }
    std::uint64_t rest = insideBits | outsideBits;
#if NERIVO_X86
    if (rest && useAvx2()) {
        const InOrder inOrder = columnsInOrder(src, width);
        unsigned groups = 0;
        for (int g = 0; g < 8; ++g) {
            const int first = x0 + 8 * g;
            const std::uint64_t group = std::uint64_t(0xff) << (8 * g);
            if ((rest & group) && first >= inOrder.begin && first + 8 <= inOrder.end) {
                groups |= 1u << g;
                rest &= ~group;
            }
        }
        if (groups) {
            weighMarkedGroupsAvx2(
                w, src, alpha, x0, groups, insideBits, depth, outsideBits, distance);
        }
    }
#endif
    for (; rest; rest &= rest - 1) {
        const int bit = __builtin_ctzll(rest);
        const bool isMatte = (insideBits >> bit) & 1;
        const int i = x0 + bit;
        weighPixel(w, src, i, alpha + i, alpha[i], isMatte ? depth[bit] : 0.0f,
            isMatte ? 0.0f : distance[bit]);
    }
}

#define NERIVO_CLEANUP_ROWS(PIX)                                                                   \
    template void weighRowFromPlanes<PIX>(const Weights&, const SourceRow<PIX>&, float*,           \
        const float*, const float*, int, const unsigned char*);                                    \
    template void weighMarkedPixels<PIX>(const Weights&, const SourceRow<PIX>&, float*, int, int,  \
        std::uint64_t, const float*, std::uint64_t, const float*);
NERIVO_CLEANUP_ROWS(unsigned char)
NERIVO_CLEANUP_ROWS(unsigned short)
NERIVO_CLEANUP_ROWS(float)
#undef NERIVO_CLEANUP_ROWS

} // namespace cleanup_kernels
