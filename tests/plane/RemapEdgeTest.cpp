// SPDX-License-Identifier: BSD-3-Clause
#include "plane/RemapEdge.h"

#include "fixtures/PlaneFixtures.h"
#include "reference/PlaneReference.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <string>

namespace {

using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::randomPlane;
using nerivo::testing::sameBits;
namespace plane = nerivo::plane;
namespace reference = nerivo::reference;

// Standard normal values, written out so that the table does not lean on the code under test.
constexpr double kPhiAt0 = 0.3989422804014327; // φ(0)
constexpr double kPhiAt15 = 0.12951759566589174; // φ(1.5)
constexpr double kCdfAt15 = 0.9331927987311419; // Φ(1.5)

struct RemapCase {
    const char* name;
    double sigma;
    double shift;
    double level;
    double gain;
    bool keepsEnds; // 0 → 0 and 1 → 1; false only where the gain cap bites
};

std::ostream&
operator<<(std::ostream& os, const RemapCase& c)
{
    return os << c.name << " (σ " << c.sigma << ", shift " << c.shift << ")";
}

// σ follows the stages that use the remap: smoothing max(0.5, s/2), choke max(0.75, |c|/1.5).
const RemapCase kRemapCases[] = {
    // Smoothing: level ½ and gain exactly 1 while σ ≤ 1.5·φ(0) ≈ 0.598.
    { "smoothHalf", 0.5, 0.0, 0.5, 1.0, true },
    { "smoothJustBelowGainBound", 0.59, 0.0, 0.5, 1.0, true },
    { "smoothOne", 1.0, 0.0, 0.5, 1.0 / (1.5 * kPhiAt0), true },
    { "smoothThree", 3.0, 0.0, 0.5, 3.0 / (1.5 * kPhiAt0), true },
    // A tiny choke: level just above ½, gain about 1.25.
    { "chokeTiny", 0.75, 0.01, 0.5053190728, 1.2534255480, true },
    // Small chokes keep σ at 0.75 and move the level; the 0-and-1 bound sets the gain.
    { "chokeHalf", 0.75, 0.5, 0.7475074624, 1.0 / (2.0 * (1.0 - 0.7475074624)), true },
    { "growHalf", 0.75, -0.5, 1.0 - 0.7475074624, 1.0 / (2.0 * (1.0 - 0.7475074624)), true },
    // From 1.5 × 0.75 up the level stays at Φ(±1.5); gain 1/(2Φ(−1.5)) while σ < about 1.45 …
    { "chokeOnePointFive", 1.0, 1.5, kCdfAt15, 1.0 / (2.0 * (1.0 - kCdfAt15)), true },
    { "chokeTwo", 2.0 / 1.5, 2.0, kCdfAt15, 1.0 / (2.0 * (1.0 - kCdfAt15)), true },
    // … then σ/(1.5·φ(1.5)), in proportion to σ.
    { "chokeSix", 4.0, 6.0, kCdfAt15, 4.0 / (1.5 * kPhiAt15), true },
    { "growSix", 4.0, -6.0, 1.0 - kCdfAt15, 4.0 / (1.5 * kPhiAt15), true },
    { "chokeThirty", 20.0, 30.0, kCdfAt15, 20.0 / (1.5 * kPhiAt15), true },
    // A shift far beyond σ: the level rounds to 1 and the gain hits its cap of 10000.
    { "chokeFarBeyondSigma", 0.75, 10.0, 1.0, 10000.0, false },
};

class RemapEdgeTest : public ::testing::TestWithParam<RemapCase> { };

TEST_P(RemapEdgeTest, CoefficientsMatchTheTable)
{
    const RemapCase& c = GetParam();
    const plane::RemapCoefficients k = plane::remapCoefficients(c.sigma, c.shift);
    EXPECT_NEAR(k.level, c.level, 1e-6);
    EXPECT_NEAR(k.gain, c.gain, 2e-5 * c.gain);
}

TEST_P(RemapEdgeTest, LevelGoesToHalfAndEndsStayPut)
{
    const RemapCase& c = GetParam();
    const plane::RemapCoefficients k = plane::remapCoefficients(c.sigma, c.shift);
    Plane values = { k.level, 0.0f, 1.0f };
    plane::remapEdge(values.data(), 3, 1, c.sigma, c.shift);
    EXPECT_EQ(values[0], 0.5f);
    if (c.keepsEnds) {
        EXPECT_EQ(values[1], 0.0f);
        // An opaque 1 may come back a few units of the last place below 1.
        EXPECT_LE(values[2], 1.0f);
        EXPECT_GE(values[2], 1.0f - 4 * std::numeric_limits<float>::epsilon());
    }
}

TEST_P(RemapEdgeTest, EveryOutputLiesInZeroToOneAndOrderIsKept)
{
    const RemapCase& c = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    Plane values = { -inf, -1e30f, -5.0f, -0.0f, 0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f,
        7.0f, 1e30f, inf };
    const int n = static_cast<int>(values.size());
    plane::remapEdge(values.data(), n, 1, c.sigma, c.shift);
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(values[i], 0.0f) << "input " << i;
        EXPECT_LE(values[i], 1.0f) << "input " << i;
        if (i > 0) {
            EXPECT_GE(values[i], values[i - 1]) << "input " << i;
        }
    }
    Plane nan = { std::numeric_limits<float>::quiet_NaN() };
    plane::remapEdge(nan.data(), 1, 1, c.sigma, c.shift);
    EXPECT_GE(nan[0], 0.0f);
    EXPECT_LE(nan[0], 1.0f);
}

TEST_P(RemapEdgeTest, EveryElementFollowsTheLiteralRemap)
{
    const RemapCase& c = GetParam();
    const int width = 67, height = 29;
    const Plane src = randomPlane(width, height, 23, -0.25f, 1.25f);
    Plane expected = src;
    reference::remapEdge(expected, c.sigma, c.shift);
    forEachKernel([&] {
        Plane p = src;
        plane::remapEdge(p.data(), width, height, c.sigma, c.shift);
        EXPECT_TRUE(sameBits(expected, p, width));
    });
}

INSTANTIATE_TEST_SUITE_P(Stages, RemapEdgeTest, ::testing::ValuesIn(kRemapCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemapEdge, SmoothingAtHalfPixelGivesValuesBackUpToRounding)
{
    const int width = 31, height = 17;
    const Plane src = randomPlane(width, height, 29);
    Plane p = src;
    plane::remapEdge(p.data(), width, height, 0.5, 0.0);
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_NEAR(p[i], src[i], 6e-8) << "element " << i;
    }
}

TEST(RemapEdge, EmptyPlaneIsNotTouched)
{
    plane::remapEdge(nullptr, 0, 7, 1.0, 0.5);
    plane::remapEdge(nullptr, 7, -1, 1.0, 0.5);
    SUCCEED();
}

} // namespace
