// SPDX-License-Identifier: BSD-3-Clause
// The bounded, fused distances against the cleanup's literal steps: seeds from the alpha, two
// whole-plane transforms, then every value at or beyond the reach replaced by the reach.
#include "plane/MatteDistances.h"

#include "fixtures/PlaneFixtures.h"
#include "plane/DistanceTransform.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

using namespace nerivo;
using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::sameBits;

namespace {

constexpr float kLevel = 0.5f;

// Blobs with ragged edges, specks of both kinds, and a NaN or two: what a keyer leaves.
Plane
matte(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Plane alpha(static_cast<std::size_t>(width) * height);
    const float cx = width * u(rng);
    const float cy = height * u(rng);
    const float r = 0.4f * std::max(width, height) * u(rng);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float d = std::hypot(x - cx, y - cy) + 3.0f * std::sin(0.7f * x + 0.3f * y);
            float a = d < r ? 0.9f : 0.1f;
            const float speck = u(rng);
            if (speck < 0.01f) {
                a = 1.0f - a;
            } else if (speck > 0.999f) {
                a = std::numeric_limits<float>::quiet_NaN();
            }
            alpha[static_cast<std::size_t>(y) * width + x] = a;
        }
    }
    return alpha;
}

struct DistanceCase {
    int width, height, reach;
    const char* name;
};

const DistanceCase kCases[] = {
    { 1, 1, 3, "onePixel" },
    { 1, 157, 7, "oneColumn" },
    { 163, 1, 7, "oneRow" },
    { 37, 29, 1, "reachOne" },
    { 131, 97, 5, "smallReach" },
    { 301, 211, 42, "renderReach" },
    { 67, 45, 500, "reachBeyondThePlane" },
    { 17, 530, 24, "tallNarrow" },
};

class MatteDistancesTest : public ::testing::TestWithParam<DistanceCase> { };

TEST_P(MatteDistancesTest, EqualTheWholePlaneTransformsBelowTheReach)
{
    const DistanceCase& c = GetParam();
    for (unsigned seed : { 1u, 2u, 3u }) {
        const Plane alpha = matte(c.width, c.height, seed * 31u + c.width);
        Plane outside(alpha.size());
        Plane inside(alpha.size());
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            const bool m = alpha[i] >= kLevel;
            outside[i] = m ? 0.0f : 1e10f;
            inside[i] = m ? 1e10f : 0.0f;
        }
        plane::distanceTransform(outside.data(), c.width, c.height);
        plane::distanceTransform(inside.data(), c.width, c.height);
        const float reach = static_cast<float>(c.reach);
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            outside[i] = std::min(outside[i], reach);
            inside[i] = std::min(inside[i], reach);
        }
        forEachKernel([&] {
            Plane o(alpha.size(), -1.0f);
            Plane n(alpha.size(), -1.0f);
            plane::matteDistances(
                alpha.data(), o.data(), n.data(), c.width, c.height, kLevel, c.reach);
            EXPECT_TRUE(sameBits(outside, o, c.width)) << "outside, seed " << seed;
            EXPECT_TRUE(sameBits(inside, n, c.width)) << "inside, seed " << seed;
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MatteDistancesTest, ::testing::ValuesIn(kCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
