// SPDX-License-Identifier: BSD-3-Clause
// The load's AVX2 kernel called directly, one and two rows at a time, against the load written out
// plainly: each alpha as value × (1 / max), the extent of the groups of four columns that hold a
// value other than +0, and the rule's bits, over rows whose first column falls anywhere in a word
// of bits (so that groups of eight cross words) and whose lengths leave every tail of eight.

#include "LoadKernels.h"

#include "TransferReference.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if NERIVO_X86

using namespace nerivo::test::transfer;

namespace {

// A stored alpha: mostly 0 (a matte's outside), now and then an odd value.
template <class T>
T
alphaCode(std::mt19937& rng, size_t i)
{
    const int max = std::numeric_limits<T>::max();
    // Codes either side of both thresholds, and the ends.
    const int odd[] = { 1, max / 2, max / 2 + 1, max / 16, max / 16 + 1, max - 1, max };
    return T(rng() % 3 || i % 11 == 0 ? 0 : odd[rng() % std::size(odd)]);
}

template <>
float
alphaCode<float>(std::mt19937& rng, size_t i)
{
    const float odd[] = { std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.5f,
        std::nextafter(0.5f, 0.0f), 0.0625f, std::nextafter(0.0625f, 1.0f), 1.0f, -1.0f,
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
    return rng() % 3 || i % 11 == 0 ? 0.0f : odd[rng() % std::size(odd)];
}

template <class T, int kRows, bool kContent, bool kBits>
void
checkRows(std::mt19937& rng, int first, int count)
{
    const nerivo::plane::MatteBits rule { 0.5f, 0.0625f };
    const int width = first + count;
    const int words = (width + 63) / 64 + 1;
    std::vector<std::vector<T>> src(kRows);
    std::vector<std::vector<float>> plane(kRows, std::vector<float>(size_t(width), -7.0f));
    std::vector<std::vector<std::uint64_t>> matteWords(kRows, std::vector<std::uint64_t>(words));
    std::vector<std::vector<std::uint64_t>> askedWords(kRows, std::vector<std::uint64_t>(words));
    const T* pix[kRows];
    float* out[kRows];
    std::uint64_t* matte[kRows];
    std::uint64_t* asked[kRows];
    int begin[kRows];
    int end[kRows];
    for (int k = 0; k < kRows; ++k) {
        // Colours from the list, alphas mostly +0 (a matte's outside) with odd values between.
        src[k] = adversarialComponents<T>(rng, size_t(count) * 4 + 4);
        std::shuffle(src[k].begin(), src[k].end(), rng);
        for (int i = 0; i < count; ++i) {
            src[k][size_t(i) * 4 + 3] = alphaCode<T>(rng, size_t(i));
        }
        pix[k] = src[k].data();
        out[k] = plane[k].data();
        matte[k] = matteWords[k].data();
        asked[k] = askedWords[k].data();
        begin[k] = width;
        end[k] = first;
    }
    const load_kernels::RowRecords records { begin, end, matte, asked, rule };
    const int c
        = load_kernels::loadAlphasAvx2<T, kRows, kContent, kBits>(pix, out, first, width, records);
    ASSERT_EQ(c, first + count / 8 * 8);
    for (int k = 0; k < kRows; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        EXPECT_EQ(pix[k], src[k].data() + size_t(c - first) * 4);
        int wantBegin = width;
        int wantEnd = first;
        for (int x = 0; x < width; ++x) {
            const bool loaded = x >= first && x < c;
            const float a = loaded ? toFloat(src[k][size_t(x - first) * 4 + 3]) : -7.0f;
            ASSERT_EQ(bits(plane[k][size_t(x)]), bits(a)) << "column " << x;
            const bool m = (matte[k][x >> 6] >> (x & 63)) & 1;
            const bool s = (asked[k][x >> 6] >> (x & 63)) & 1;
            ASSERT_EQ(m, kBits && loaded && rule.matte(a)) << "column " << x;
            ASSERT_EQ(s, kBits && loaded && rule.asked(a)) << "column " << x;
            if (loaded && !nerivo::plane::isPlusZero(a)) {
                const int group = first + (x - first) / 4 * 4;
                wantBegin = std::min(wantBegin, group);
                wantEnd = group + 4;
            }
        }
        for (int w = (width + 63) / 64; w < words; ++w) {
            EXPECT_EQ(matte[k][w] | asked[k][w], 0u) << "word " << w;
        }
        if (kContent || kBits) {
            EXPECT_EQ(begin[k], wantBegin);
            EXPECT_EQ(end[k], wantEnd);
        }
    }
}

template <class T>
void
checkType()
{
    std::mt19937 rng(11u + unsigned(sizeof(T)));
    for (int first : { 0, 3, 57, 60, 61 }) {
        for (int count : { 0, 7, 8, 9, 15, 16, 23, 40, 71, 130 }) {
            SCOPED_TRACE("columns " + std::to_string(first) + " + " + std::to_string(count));
            checkRows<T, 1, false, false>(rng, first, count);
            checkRows<T, 1, true, false>(rng, first, count);
            checkRows<T, 2, false, true>(rng, first, count);
            checkRows<T, 2, true, true>(rng, first, count);
        }
    }
}

} // namespace

TEST(LoadKernels, Avx2LoadsAndRecordsAsThePlainLoad)
{
    if (nerivo::plane::detectedSimdLevel() != nerivo::plane::SimdLevel::Avx2) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    checkType<unsigned char>();
    checkType<unsigned short>();
    checkType<float>();
}

#endif
