// SPDX-License-Identifier: BSD-3-Clause
// Private to the plane passes: what the banded chain and the box passes know of a row's values.
#pragma once

#include "SimdSupport.h"
#include "plane/GaussianBlur.h"
#include "plane/Plane.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nerivo::plane::detail {

// Row extents. A keyed matte is +0 over most of the frame, and so is every pass of it there: a
// box over +0 values with a sum of +0 gives +0 and leaves the sum +0. Past the subject a row is
// constant instead: its running sum keeps what rounding left in it, the same value from column to
// column. The banded chain keeps, for every row it holds, where it is +0 and from where on it is
// one value, so that its passes sum neither.

/// Columns [begin, end) (begin ≥ end: none).
using ColumnSpan = RowContent;

/// What is known of a row the banded chain holds, bit for bit: every value before column `begin`
/// is +0, every value from column `end` on is `tail` (begin ≤ end); the row's memory holds all of
/// its values all the same. {0, 0, +0}: the whole row is +0; {0, width, +0}: nothing is known.
struct RowExtent {
    int begin;
    int end;
    float tail;
};

/// The columns of a row that may hold a value other than +0.
inline ColumnSpan
nonZero(const RowExtent& e, int width)
{
    return { e.begin, isPlusZero(e.tail) ? e.end : width };
}

inline ColumnSpan
spanUnion(ColumnSpan a, ColumnSpan b)
{
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return { std::min(a.begin, b.begin), std::max(a.end, b.end) };
}

/// Sets to +0 the columns of `dirty` that lie in [x0, x1) but not in `kept`.
inline void
clearSpan(float* row, ColumnSpan dirty, int x0, int x1, ColumnSpan kept)
{
    const int begin = std::max(dirty.begin, x0);
    const int end = std::min(dirty.end, x1);
    if (begin >= end) {
        return;
    }
    if (kept.empty() || kept.begin >= end || kept.end <= begin) {
        std::memset(row + begin, 0, sizeof(float) * static_cast<std::size_t>(end - begin));
        return;
    }
    if (begin < kept.begin) {
        std::memset(row + begin, 0, sizeof(float) * static_cast<std::size_t>(kept.begin - begin));
    }
    if (kept.end < end) {
        std::memset(row + kept.end, 0, sizeof(float) * static_cast<std::size_t>(end - kept.end));
    }
}

/// Whether the bits of values[0 … n) are all zero.
inline bool
allPlusZero(const float* values, int n)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i) {
        std::uint32_t b;
        std::memcpy(&b, values + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

/// The span of a row's values that are not +0: from the first to the last.
inline ColumnSpan
contentSpan(const float* row, int width)
{
    auto clear = [&](int x) {
        std::uint32_t b;
        std::memcpy(&b, row + x, sizeof b);
        return b == 0;
    };
#if NERIVO_X86
    auto clear16 = [&](int x) {
        auto load
            = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x + i)); };
        const __m128i v
            = _mm_or_si128(_mm_or_si128(load(0), load(4)), _mm_or_si128(load(8), load(12)));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
    };
#endif
    int begin = 0;
#if NERIVO_X86
    while (begin + 16 <= width && clear16(begin)) {
        begin += 16;
    }
#endif
    while (begin < width && clear(begin)) {
        ++begin;
    }
    if (begin == width) {
        return { 0, 0 };
    }
    int end = width;
#if NERIVO_X86
    while (end - 16 >= begin && clear16(end - 16)) {
        end -= 16;
    }
#endif
    while (clear(end - 1)) {
        --end;
    }
    return { begin, end };
}

} // namespace nerivo::plane::detail
