// SPDX-License-Identifier: BSD-3-Clause
// The load step's vector kernel: the source alphas of a few rows side by side into the plane, with
// what the load records of them, lane by lane as the four-column loop of
// MatteProcessor::loadSourceRowsTogether does it, so that every level loads the same bits and
// records the same extents and bits.
#pragma once

#include "plane/EdgeDistance.h"
#include "plane/SimdSupport.h"

#include <cstdint>

namespace load_kernels {

// The kCount bits of `run` (columns x … x + kCount − 1) into a row's words.
template <int kCount>
inline void
orBits(std::uint64_t* words, int x, unsigned run)
{
    const int bit = x & 63;
    words[x >> 6] |= std::uint64_t(run) << bit;
    if (bit > 64 - kCount) {
        words[(x >> 6) + 1] |= std::uint64_t(run) >> (64 - bit);
    }
}

#if NERIVO_X86

// What the rows of one load keep of their columns besides the alphas: per row k, begin[k] and
// end[k] widened to each group of four columns that holds a value other than +0 (with kContent),
// and the bits of `rule` set in matte[k] and asked[k] (with kBits).
struct RowRecords {
    int* begin;
    int* end;
    std::uint64_t* const* matte;
    std::uint64_t* const* asked;
    nerivo::plane::MatteBits rule;
};

// Columns [c, c + (right − c) / 8 · 8) of kRows rows with AVX2, eight at a time: the alphas of
// the RGBA pixels at pix[k] (advanced past them) as PixelTraits::toFloat gives them, into
// out[k] + c onwards. The rows' source lines are read side by side, as in the four-column loop,
// and asked for further ahead than there: with eight columns a step the loop outruns a shorter
// distance. Returns the first column not loaded.
template <class PIX, int kRows, bool kContent, bool kBits>
NERIVO_AVX2 int loadAlphasAvx2(
    const PIX** pix, float* const* out, int c, int right, const RowRecords& records);

#endif

} // namespace load_kernels
