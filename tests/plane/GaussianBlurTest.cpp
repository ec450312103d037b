// SPDX-License-Identifier: BSD-3-Clause
#include "plane/GaussianBlur.h"

#include "fixtures/PlaneFixtures.h"
#include "reference/PlaneReference.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::randomPlane;
using nerivo::testing::sameBits;
namespace plane = nerivo::plane;
namespace reference = nerivo::reference;

// Tests the blur from its parts upwards: first the box radii derived from σ, then the single
// horizontal and vertical passes, then the whole blur. Where the arithmetic is fixed, results must
// match the reference implementations bit for bit, and forEachKernel repeats most of these
// comparisons with fresh output planes. Later tests hold whatever the rounding does: identity,
// constancy, symmetry, borders and empty planes. The last group measures the distance from a true
// Gaussian within set tolerances. The tests share only constant tables, so they can run in any
// order.
const double kInvSqrt3 = 1.0 / std::sqrt(3.0);

// ---------------------------------------------------------------------------------------------
// Box radii from σ.

struct RadiiCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char* name;
    double sigma;
    // Radii of the three boxes, smallest first. A box of radius r is w = 2r + 1 wide and has
    // variance (w² - 1) / 12, and the variances of successive boxes add up. For σ = 2 the widths
    // 3, 3 and 5 give 8/12 + 8/12 + 24/12 = 3.33, near the wanted σ² = 4.
    int r0, r1, r2;
};

// Must stay below kInvSqrt3: both are initialised at run time, in order of definition, and two
// rows compute their σ from it. Those rows are adjacent doubles around the point where the last
// box first grows from width 1 to width 3.
const RadiiCase kRadiiCases[] = {
    { "zero", 0.0, 0, 0, 0 },
    { "negative", -2.0, 0, 0, 0 },
    { "half", 0.5, 0, 0, 0 },
    // 12σ² rounds just above 4 at the double nearest 1/√3, so the bound itself is not a case.
    { "justBelowInvSqrt3", std::nextafter(kInvSqrt3, 0.0), 0, 0, 0 },
    { "justAboveInvSqrt3", std::nextafter(kInvSqrt3, 1.0), 0, 0, 1 },
    { "smallestChoke", 0.75, 0, 0, 1 },
    { "one", 1.0, 0, 0, 1 },
    { "onePointTwo", 1.2, 0, 1, 1 },
    { "onePointFive", 1.5, 1, 1, 1 },
    { "two", 2.0, 1, 1, 2 },
    { "three", 3.0, 2, 2, 3 },
    { "five", 5.0, 4, 4, 5 },
    { "ten", 10.0, 9, 9, 10 },
};

class BoxRadiiTest : public ::testing::TestWithParam<RadiiCase> { };

TEST_P(BoxRadiiTest, MatchesTable)
{
    const RadiiCase& c = GetParam();
    const plane::BoxRadii radii = plane::gaussianBoxRadii(c.sigma);
    EXPECT_EQ(radii.r[0], c.r0);
    EXPECT_EQ(radii.r[1], c.r1);
    EXPECT_EQ(radii.r[2], c.r2);
}

INSTANTIATE_TEST_SUITE_P(Sigmas, BoxRadiiTest, ::testing::ValuesIn(kRadiiCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoxRadii, FollowTheRuleOverAWideRangeOfSigma)
{
    // The geometric step gives about 800 values, spaced in proportion to σ, so the small ones,
    // where a slight change already switches a radius, are sampled as densely as the large ones.
    for (double sigma = 0.01; sigma < 300.0; sigma *= 1.013) {
        const plane::BoxRadii radii = plane::gaussianBoxRadii(sigma);
        const std::vector<int> expected = reference::boxRadii(sigma);
        ASSERT_EQ(std::vector<int>(radii.r, radii.r + 3), expected) << "sigma " << sigma;
    }
}

TEST(BoxRadii, AbsurdSigmaGivesFiniteRadii)
{
    // 1e300 is finite, but its square overflows a double, so it tests the arithmetic inside the
    // rule rather than the argument itself.
    for (double sigma : { std::numeric_limits<double>::quiet_NaN(), 1e300,
             std::numeric_limits<double>::infinity() }) {
        const plane::BoxRadii radii = plane::gaussianBoxRadii(sigma);
        for (int r : radii.r) {
            EXPECT_GE(r, 0) << "sigma " << sigma;
            // Below 2^30 the box width 2r + 1 is at most 2^31 - 1, which still fits in an int.
            EXPECT_LT(r, 1 << 30) << "sigma " << sigma;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Single box passes against the literal running sums, for every radius up to beyond the plane.

struct Size {
    int width, height;
};

// Builds the test name from the size alone, so a size listed twice in one suite would give a
// duplicate name, which GoogleTest rejects.
std::string
sizeName(const ::testing::TestParamInfo<Size>& info)
{
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Single rows and columns, small odd sizes, and widths around the 256-column strips of the
// vertical pass: 257 leaves a strip of one column, and 513 is two full strips and one column.
const Size kPassSizes[] = {
    { 1, 1 },
    { 1, 37 },
    { 37, 1 },
    { 3, 5 },
    { 7, 9 },
    { 17, 4 },
    { 9, 70 },
    { 255, 3 },
    { 256, 5 },
    { 257, 6 },
    { 513, 7 },
    { 31, 67 },
};

class BoxPassTest : public ::testing::TestWithParam<Size> { };

// Covers every radius from the plain copy at 0 to windows that overhang both ends of the row. From
// radius width - 1 on, every window contains the whole row, and larger radii only add more repeats
// of the border values.
TEST_P(BoxPassTest, HorizontalEqualsLiteralSums)
{
    const int width = GetParam().width, height = GetParam().height;
    const Plane src = randomPlane(width, height, 11u * width + height, -0.5f, 1.5f);
    std::vector<int> radii;
    for (int r = 0; r <= width + 2; ++r) {
        radii.push_back(r);
    }
    // One radius far past the plane: a row of 7 pixels gets 71, so nearly the whole window of 143
    // lies outside it.
    radii.push_back(3 * width + 50);
    for (int radius : radii) {
        const Plane expected = reference::boxHorizontal(src, width, height, radius);
        // Threads only split the rows, which the first radii and the largest one show as well.
        const bool oneThread = radius > 12 && radius <= width + 2;
        forEachKernel(
            [&] {
                // Prefilled with a value that no average of the source can reach, so a pixel the
                // pass leaves unwritten shows up as a mismatch.
                Plane dst(src.size(), -7.0f);
                plane::boxBlurHorizontal(src.data(), dst.data(), width, height, radius);
                EXPECT_TRUE(sameBits(expected, dst, width)) << "radius " << radius;
            },
            oneThread);
        // EXPECT_TRUE does not leave the test, so without this a broken kernel would repeat its
        // failure for every remaining radius, over 500 of them at width 513.
        if (HasFailure()) {
            return;
        }
    }
}

// Same scheme as the horizontal test, but the radii follow the height, since the window now runs
// down the columns.
TEST_P(BoxPassTest, VerticalEqualsLiteralSums)
{
    const int width = GetParam().width, height = GetParam().height;
    const Plane src = randomPlane(width, height, 13u * width + height, -0.5f, 1.5f);
    std::vector<int> radii;
    for (int r = 0; r <= height + 2; ++r) {
        radii.push_back(r);
    }
    radii.push_back(3 * height + 50);
    for (int radius : radii) {
        const Plane expected = reference::boxVertical(src, width, height, radius);
        // Threads only split the strips, which the first radii and the largest one show as well.
        const bool oneThread = radius > 12 && radius <= height + 2;
        forEachKernel(
            [&] {
                Plane dst(src.size(), -7.0f);
                plane::boxBlurVertical(src.data(), dst.data(), width, height, radius);
                EXPECT_TRUE(sameBits(expected, dst, width)) << "radius " << radius;
            },
            oneThread);
        if (HasFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxPassTest, ::testing::ValuesIn(kPassSizes), sizeName);

// A matte is mostly flat: long runs of one value, which the vector kernels pass over without
// adding. Runs of zeros of either sign, of ones and of values that never cancel (NaN, the
// infinities, huge and tiny ones), between random stretches, must still give the literal sums.
TEST(BoxPass, FlatRunsEqualLiteralSums)
{
    const int width = 301;
    const int height = 19;
    // In a running sum, +inf entering and later leaving gives inf - inf = NaN, which then stays to
    // the end of the row. 1e30 swallows the small values added beside it, so they are missing once
    // it leaves. A kernel that skips flat runs has to reproduce these leftovers too. The two zeros
    // compare equal but differ in their sign bit, which a comparison of bits sees.
    const float kRunValues[] = { 0.0f, -0.0f, 1.0f, 0.3f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f,
        1e-30f };
    const Plane noise = randomPlane(width, height, 29u, -0.5f, 1.5f);
    Plane src(noise.size());
    unsigned state = 12345u;
    // A small linear congruential generator whose unsigned state wraps at 2^32. The low 8 bits are
    // shifted away because they repeat with very short periods.
    auto next = [&](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width;) {
            const int run = 1 + int(next(90));
            // Draws 0 to 10: the nine lowest pick a run value, and 9 and 10 leave a stretch of
            // noise.
            const unsigned kind = next(std::size(kRunValues) + 2);
            // A run may be longer than what is left of the row. The fill is cut at the width, and
            // the overshoot of x then ends the row's loop.
            for (int i = x; i < std::min(width, x + run); ++i) {
                const std::size_t at = std::size_t(y) * width + i;
                src[at] = kind < std::size(kRunValues) ? kRunValues[kind] : noise[at];
            }
            x += run;
        }
    }
    // Every row of a group of 8 the same but one, so that whole tiles are flat as well.
    for (int y = 8; y < 16; ++y) {
        std::copy_n(src.begin() + 8 * width, width, src.begin() + std::ptrdiff_t(y) * width);
    }
    // Runs are drawn up to 90 pixels long, so the 41-wide window of radius 20 can lie wholly
    // inside one, while radius 64 spans 129 and radius 200 exceeds the row of 301.
    for (int radius : { 0, 1, 2, 3, 7, 20, 64, 200 }) {
        const Plane expected = reference::boxHorizontal(src, width, height, radius);
        forEachKernel([&] {
            Plane dst(src.size(), -7.0f);
            plane::boxBlurHorizontal(src.data(), dst.data(), width, height, radius);
            EXPECT_TRUE(sameBits(expected, dst, width, true)) << "radius " << radius;
        });
    }
}

// Column sums are per column, so the strip width must not show in the result.
class StripDivisionTest : public ::testing::TestWithParam<Size> { };

// The pass runs once and the reference is recomputed with each strip width, from single columns
// (1) to one strip over the whole plane (1000).
TEST_P(StripDivisionTest, AnyStripWidthGivesTheSameResult)
{
    const int width = GetParam().width, height = GetParam().height;
    const Plane src = randomPlane(width, height, 17u * width + height);
    const int radius = 4;
    Plane dst(src.size());
    plane::boxBlurVertical(src.data(), dst.data(), width, height, radius);
    for (int strip : { 1, 3, 100, 256, 1000 }) {
        EXPECT_TRUE(sameBits(reference::boxVertical(src, width, height, radius, strip), dst, width))
            << "strips of " << strip;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, StripDivisionTest,
    ::testing::Values(Size { 255, 9 }, Size { 257, 9 }, Size { 513, 5 }, Size { 700, 4 }),
    sizeName);

// ---------------------------------------------------------------------------------------------
// The whole blur against the literal three box pairs.

struct BlurCase {
    // The sizes include planes smaller than the window. Three equal boxes of variance σ² have
    // width √(4σ² + 1), roughly 2σ, so σ = 50 means windows of about 100 pixels on a plane of 45
    // by 38.
    int width, height;
    double sigma;
    const char* name;
};

const BlurCase kBlurCases[] = {
    { 1, 1, 3.0, "onePixel" },
    { 1, 40, 2.0, "oneColumn" },
    { 40, 1, 2.0, "oneRow" },
    { 7, 5, 1.2, "tinyOdd" },
    { 17, 23, 0.75, "smallestChoke" },
    { 33, 31, 1.0, "sigmaOne" },
    { 257, 19, 1.5, "pastOneStrip" },
    { 513, 13, 3.0, "threeStrips" },
    { 70, 90, 5.0, "sigmaFive" },
    { 101, 67, 10.0, "sigmaTen" },
    { 45, 38, 50.0, "sigmaBeyondPlane" },
};

class GaussianBlurTest : public ::testing::TestWithParam<BlurCase> { };

// The final scratch plane is compared as well as the result. The two scratch planes start with
// different fills, 0 and -3, so they can only agree if the blur overwrites every scratch pixel and
// never lets the old content through.
TEST_P(GaussianBlurTest, EqualsThreeLiteralBoxPairs)
{
    const BlurCase& c = GetParam();
    const Plane src = randomPlane(c.width, c.height, 19u * c.width + c.height);
    Plane expected = src;
    Plane expectedScratch(src.size(), 0.0f);
    reference::gaussianBlur(expected, expectedScratch, c.width, c.height, c.sigma);
    forEachKernel([&] {
        Plane blurred = src;
        Plane scratch(src.size(), -3.0f);
        plane::gaussianBlur(blurred.data(), scratch.data(), c.width, c.height, c.sigma);
        EXPECT_TRUE(sameBits(expected, blurred, c.width));
        EXPECT_TRUE(sameBits(expectedScratch, scratch, c.width)) << "scratch plane";
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, GaussianBlurTest, ::testing::ValuesIn(kBlurCases),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Behaviour that holds whatever the arithmetic.

TEST(GaussianBlur, NonPositiveOrNonFiniteSigmaTouchesNeitherPlane)
{
    const int width = 23, height = 11;
    const Plane src = randomPlane(width, height, 1);
    const Plane scratchBefore = randomPlane(width, height, 2);
    // Infinite and NaN σ have no box widths either.
    for (double sigma : { 0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() }) {
        Plane p = src;
        Plane scratch = scratchBefore;
        plane::gaussianBlur(p.data(), scratch.data(), width, height, sigma);
        EXPECT_TRUE(sameBits(src, p, width)) << "sigma " << sigma;
        EXPECT_TRUE(sameBits(scratchBefore, scratch, width)) << "sigma " << sigma;
    }
}

// Here σ is positive but all three radii are 0, so the passes do run and each copies its input:
// the plane keeps its bits and the scratch plane ends up equal to it.
TEST(GaussianBlur, SigmaBelowInvSqrt3IsIdentityAndCopiesIntoScratch)
{
    const int width = 29, height = 13;
    const Plane src = randomPlane(width, height, 3);
    for (double sigma : { 1e-6, 0.25, 0.5, std::nextafter(kInvSqrt3, 0.0) }) {
        Plane p = src;
        Plane scratch(src.size(), 5.0f);
        plane::gaussianBlur(p.data(), scratch.data(), width, height, sigma);
        EXPECT_TRUE(sameBits(src, p, width)) << "sigma " << sigma;
        EXPECT_TRUE(sameBits(src, scratch, width)) << "sigma " << sigma;
    }
}

// σ = 0.75 gives the radii 0, 0 and 1. The first two box pairs change nothing, and the third
// averages 3 by 3 pixels. The expected plane is built across first and then down, because the
// other order could round differently.
TEST(GaussianBlur, SmallestChokeSigmaIsOneThreeByThreeBox)
{
    const int width = 41, height = 27;
    const Plane src = randomPlane(width, height, 4);
    Plane across(src.size());
    Plane expected(src.size());
    plane::boxBlurHorizontal(src.data(), across.data(), width, height, 1);
    plane::boxBlurVertical(across.data(), expected.data(), width, height, 1);
    Plane p = src;
    Plane scratch(src.size());
    plane::gaussianBlur(p.data(), scratch.data(), width, height, 0.75);
    EXPECT_TRUE(sameBits(expected, p, width));
}

// Repeated border values keep every window full, so edges must not darken. 0.7 has no exact binary
// form and the sums round, hence a tolerance instead of equality. Checking the lowest and highest
// pixel bounds all the others.
TEST(GaussianBlur, ConstantPlaneStaysConstantUpToTheBorders)
{
    const float value = 0.7f;
    for (const Size size : { Size { 1, 1 }, Size { 5, 3 }, Size { 40, 30 }, Size { 300, 7 } }) {
        for (double sigma : { 0.75, 1.0, 3.0, 10.0, 50.0 }) {
            Plane p(static_cast<std::size_t>(size.width) * size.height, value);
            Plane scratch(p.size());
            plane::gaussianBlur(p.data(), scratch.data(), size.width, size.height, sigma);
            const auto [low, high] = std::minmax_element(p.begin(), p.end());
            EXPECT_NEAR(*low, value, 2e-6) << size.width << "x" << size.height << " σ " << sigma;
            EXPECT_NEAR(*high, value, 2e-6) << size.width << "x" << size.height << " σ " << sigma;
        }
    }
}

TEST(GaussianBlur, LonePixelSpreadsSymmetricallyAndKeepsItsSum)
{
    // Leaves 60 pixels on every side of the centre. At σ = 10 the radii 9, 9 and 10 spread the
    // pixel by at most 28, so nothing reaches a border, where repetition would change the sum.
    const int size = 121, centre = 60;
    for (double sigma : { 1.0, 3.0, 10.0 }) {
        Plane p(static_cast<std::size_t>(size) * size, 0.0f);
        p[static_cast<std::size_t>(centre) * size + centre] = 1.0f;
        Plane scratch(p.size());
        plane::gaussianBlur(p.data(), scratch.data(), size, size, sigma);
        double sum = 0.0;
        for (float v : p) {
            sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5) << "sigma " << sigma;
        auto at = [&](int x, int y) { return p[static_cast<std::size_t>(y) * size + x]; };
        for (int d = 1; d < 40; ++d) {
            EXPECT_NEAR(at(centre + d, centre), at(centre - d, centre), 1e-7) << "σ " << sigma;
            EXPECT_NEAR(at(centre, centre + d), at(centre, centre - d), 1e-7) << "σ " << sigma;
            // Compares the row through the centre with the column through it. The two passes may
            // round differently, so this is a tolerance and not a comparison of bits.
            EXPECT_NEAR(at(centre + d, centre), at(centre, centre + d), 1e-7) << "σ " << sigma;
        }
    }
}

// With radius 1 the first window reads the border pixel twice: (1 + 1 + 0) / 3 = 2/3, and the
// second gives (1 + 0 + 0) / 3 = 1/3. From the third pixel on the result must be exactly 0, so
// nothing of the 1 may linger in the sum. The same five values then serve as a column, with width
// and height swapped.
TEST(BoxPass, BorderValueRepeatsBeyondTheEdge)
{
    const Plane row = { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    Plane out(row.size());
    plane::boxBlurHorizontal(row.data(), out.data(), 5, 1, 1);
    EXPECT_FLOAT_EQ(out[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 3.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(out[4], 0.0f);
    plane::boxBlurVertical(row.data(), out.data(), 1, 5, 1);
    EXPECT_FLOAT_EQ(out[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 3.0f);
    EXPECT_EQ(out[2], 0.0f);
}

// With a single pixel along the pass, the whole window holds repeats of that pixel, so the average
// is the pixel itself up to rounding. The horizontal limit stays fixed at 2.4e-7 for all radii,
// whereas the vertical one grows from 2.4e-7 at radius 1 to about 6e-4 at radius 5000.
TEST(BoxPass, OnePixelAcrossThePassIsKeptWhateverTheRadius)
{
    const int length = 19;
    const Plane line = randomPlane(1, length, 5);
    for (int radius : { 1, 4, 30, 5000 }) {
        Plane out(line.size());
        plane::boxBlurHorizontal(line.data(), out.data(), 1, length, radius);
        for (int i = 0; i < length; ++i) {
            EXPECT_NEAR(out[i], line[i], 2.4e-7) << "horizontal radius " << radius;
        }
        // Column sums are 32-bit: each of the 2r + 1 additions may round by half an ulp.
        const double tolerance = (2.0 * radius + 2.0) * 6e-8;
        plane::boxBlurVertical(line.data(), out.data(), length, 1, radius);
        for (int i = 0; i < length; ++i) {
            EXPECT_NEAR(out[i], line[i], tolerance) << "vertical radius " << radius;
        }
    }
}

// Null pointers make any access to a pixel likely to crash, so the test passes by returning from
// every call.
TEST(BoxPass, EmptyPlaneIsNeitherReadNorWritten)
{
    for (int radius : { 0, 3 }) {
        plane::boxBlurHorizontal(nullptr, nullptr, 0, 5, radius);
        plane::boxBlurHorizontal(nullptr, nullptr, 5, 0, radius);
        plane::boxBlurVertical(nullptr, nullptr, 0, 5, radius);
        plane::boxBlurVertical(nullptr, nullptr, -1, 5, radius);
    }
    plane::gaussianBlur(nullptr, nullptr, 0, 0, 3.0);
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// Against a true Gaussian: three boxes stay close to it away from the borders.

struct OracleCase {
    double sigma;
    double tolerance; // largest |difference| seen on this pattern, with headroom
};

class GaussianOracleTest : public ::testing::TestWithParam<OracleCase> { };

TEST_P(GaussianOracleTest, StaysCloseToTheTrueGaussian)
{
    const OracleCase c = GetParam();
    // Pixels nearer than this to an edge are left out of the comparison, so border handling cannot
    // affect it. σ = 10 gives 54, well beyond the 28 pixels the three boxes reach.
    const int border = static_cast<int>(std::ceil(5.0 * c.sigma)) + 4;
    // Leaves 80 by 80 compared pixels for every σ. The disc of radius 25 + σ, 35 at most, fits
    // inside them with its edge, where the two blurs can differ most.
    const int size = 2 * border + 80;
    // A matte-like pattern: a hard-edged disc over faint noise.
    Plane src = randomPlane(size, size, 7, 0.0f, 0.2f);
    const double radius = 25.0 + c.sigma;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - size / 2.0, dy = y - size / 2.0;
            if (dx * dx + dy * dy < radius * radius) {
                src[static_cast<std::size_t>(y) * size + x] = 1.0f;
            }
        }
    }
    const std::vector<double> truth = reference::trueGaussian(src, size, size, c.sigma);
    Plane blurred = src;
    Plane scratch(src.size());
    plane::gaussianBlur(blurred.data(), scratch.data(), size, size, c.sigma);
    double worst = 0.0;
    for (int y = border; y < size - border; ++y) {
        for (int x = border; x < size - border; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * size + x;
            worst = std::max(worst, std::fabs(blurred[i] - truth[i]));
        }
    }
    // Writes the measured difference into the test report, so the tolerances can be judged against
    // it even when the test passes.
    RecordProperty("worstDifference", std::to_string(worst));
    EXPECT_LE(worst, c.tolerance);
}

// The test name uses σ cut to an integer, so two cases with the same whole part, such as 1.0 and
// 1.5, would collide.
INSTANTIATE_TEST_SUITE_P(Sigmas, GaussianOracleTest,
    // Measured on this pattern: 0.074, 0.0115 and 0.0071. At σ = 1 the rule
    // gives a single 3-wide box (variance 2/3 instead of 1), hence the gap.
    ::testing::Values(
        OracleCase { 1.0, 0.09 }, OracleCase { 3.0, 0.015 }, OracleCase { 10.0, 0.01 }),
    [](const auto& info) { return "sigma" + std::to_string(static_cast<int>(info.param.sigma)); });

} // namespace
