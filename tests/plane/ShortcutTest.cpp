// SPDX-License-Identifier: BSD-3-Clause
// The banded chain's shortcuts (spans of +0, rows that repeat the row above, columns past the data
// that are one value) against their literal forms in reference/, bit for bit: first the literal
// forms against the defining passes, which shows that each rule holds; then the chain against the
// literal forms, on frames where the shortcuts fire and on frames where they must not.
#include "fixtures/PlaneFixtures.h"
#include "plane/GaussianBlur.h"
#include "reference/PlaneReference.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>

using namespace nerivo;
using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::randomPlane;
using nerivo::testing::sameBits;

namespace {

constexpr int kWidth = 301;
constexpr int kHeight = 203;

struct Frame {
    const char* name;
    Plane (*make)();
    bool shortcutsFire;
};

float&
at(Plane& p, int x, int y)
{
    return p[static_cast<std::size_t>(y) * kWidth + x];
}

// A keyed subject: +0 above, left and below it, the rows below it all alike, and every row one
// value from some column on the right.
Plane
matte()
{
    Plane p(static_cast<std::size_t>(kWidth) * kHeight, 0.0f);
    for (int y = 40; y < 120; ++y) {
        for (int x = 60; x < kWidth; ++x) {
            const double edge = 90 + 12 * std::sin(0.2 * y);
            at(p, x, y) = x < edge ? 0.0f : (x < 200 ? float(0.3 + 0.5 * std::cos(0.1 * x)) : 1.0f);
        }
    }
    at(p, 150, 20) = 0.8f; // a speck above it
    return p;
}

// Noise everywhere: no row repeats, nothing is +0, no column is its neighbour.
Plane
noise()
{
    return randomPlane(kWidth, kHeight, 7u, 0.01f, 1.0f);
}

// The matte with rows that end in NaN and infinity, where a constant tail must not be taken as
// summing to nothing, and −0 in the margins, which is not +0.
Plane
specialValues()
{
    Plane p = matte();
    for (int y = 50; y < 60; ++y) {
        const float special = y % 2 ? std::numeric_limits<float>::quiet_NaN()
                                    : std::numeric_limits<float>::infinity();
        for (int x = 250; x < kWidth; ++x) {
            at(p, x, y) = special;
        }
    }
    for (int y = 0; y < 30; ++y) {
        at(p, 5 + y, y) = -0.0f;
    }
    return p;
}

void
PrintTo(const Frame& frame, std::ostream* os)
{
    *os << frame.name;
}

const Frame kFrames[] = {
    { "matte", matte, true },
    { "noise", noise, false },
    { "specialValues", specialValues, true },
};

// Whether a frame holds what each shortcut looks for: a row equal to the one above, a column of
// +0, a column equal to its left neighbour.
bool
shortcutsFire(const Plane& p)
{
    bool repeatedRow = false;
    bool zeroColumn = false;
    bool repeatedColumn = false;
    for (int y = 1; y < kHeight && !repeatedRow; ++y) {
        repeatedRow = std::memcmp(&p[std::size_t(y) * kWidth], &p[std::size_t(y - 1) * kWidth],
                          sizeof(float) * kWidth)
            == 0;
    }
    for (int x = 0; x < kWidth; ++x) {
        bool zero = true;
        bool left = x > 0;
        for (int y = 0; y < kHeight; ++y) {
            const float v = p[std::size_t(y) * kWidth + x];
            zero = zero && v == 0.0f && !std::signbit(v);
            left = left && std::memcmp(&v, &p[std::size_t(y) * kWidth + x - 1], sizeof v) == 0;
        }
        zeroColumn = zeroColumn || zero;
        repeatedColumn = repeatedColumn || left;
    }
    return repeatedRow && zeroColumn && repeatedColumn;
}

class ShortcutTest : public ::testing::TestWithParam<Frame> { };

TEST_P(ShortcutTest, LiteralFormsAreTheDefiningPasses)
{
    const Plane src = GetParam().make();
    EXPECT_EQ(shortcutsFire(src), GetParam().shortcutsFire);
    for (const int radius : { 1, 4, 17, 150 }) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        const Plane horizontal = reference::boxHorizontal(src, kWidth, kHeight, radius);
        EXPECT_TRUE(sameBits(horizontal,
            reference::boxHorizontalShortcuts(src, kWidth, kHeight, radius), kWidth, true));
        EXPECT_TRUE(sameBits(reference::boxVertical(horizontal, kWidth, kHeight, radius),
            reference::boxVerticalShortcuts(horizontal, kWidth, kHeight, radius), kWidth, true));
    }
}

TEST_P(ShortcutTest, ChainEqualsTheLiteralForms)
{
    const Plane src = GetParam().make();
    for (const double sigma : { 0.8, 3.0, 9.0 }) {
        SCOPED_TRACE("sigma " + std::to_string(sigma));
        Plane expected = src;
        Plane scratch(src.size());
        reference::gaussianBlurShortcuts(expected, scratch, kWidth, kHeight, sigma);
        forEachKernel([&] {
            Plane chained = src;
            const plane::BlurStep step { sigma, nullptr };
            plane::gaussianBlurChainBanded(chained.data(), kWidth, kHeight, &step, 1);
            EXPECT_TRUE(sameBits(expected, chained, kWidth, true));
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, ShortcutTest, ::testing::ValuesIn(kFrames),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
