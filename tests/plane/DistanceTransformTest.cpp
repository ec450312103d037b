// SPDX-License-Identifier: BSD-3-Clause
#include "plane/DistanceTransform.h"

#include "fixtures/PlaneFixtures.h"
#include "plane/EdgeDistance.h"
#include "reference/PlaneReference.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::sameBits;
namespace plane = nerivo::plane;
namespace reference = nerivo::reference;

constexpr float kFar = 1e10f;

enum class Seeds { Dense, Sparse, One, None, All };

struct SeedCase {
    int width, height;
    Seeds seeds;
};

const char*
seedsName(Seeds s)
{
    switch (s) {
    case Seeds::Dense:
        return "dense";
    case Seeds::Sparse:
        return "sparse";
    case Seeds::One:
        return "one";
    case Seeds::None:
        return "none";
    case Seeds::All:
        return "all";
    }
    return "?";
}

std::ostream&
operator<<(std::ostream& os, const SeedCase& c)
{
    return os << c.width << "x" << c.height << " " << seedsName(c.seeds);
}

/// Seeds (0) among far pixels (1e10) in the given pattern.
Plane
seedPlane(const SeedCase& c, std::uint32_t seed)
{
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
    Plane p(n, kFar);
    std::mt19937 engine(seed);
    switch (c.seeds) {
    case Seeds::Dense:
    case Seeds::Sparse: {
        std::bernoulli_distribution isSeed(c.seeds == Seeds::Dense ? 0.5 : 0.02);
        for (float& v : p) {
            v = isSeed(engine) ? 0.0f : kFar;
        }
        break;
    }
    case Seeds::One:
        p[std::uniform_int_distribution<std::size_t>(0, n - 1)(engine)] = 0.0f;
        break;
    case Seeds::None:
        break;
    case Seeds::All:
        std::fill(p.begin(), p.end(), 0.0f);
        break;
    }
    return p;
}

/// What every pixel must end at: the float square root of its integer squared distance.
Plane
expectedDistances(const Plane& seeds, int width, int height)
{
    const std::vector<std::int64_t> d2 = reference::bruteForceSquaredDistance(seeds, width, height);
    Plane expected(seeds.size());
    for (std::size_t i = 0; i < d2.size(); ++i) {
        expected[i] = d2[i] < 0 ? kFar : std::sqrt(static_cast<float>(d2[i]));
    }
    return expected;
}

std::vector<SeedCase>
seedCases()
{
    // Sizes on both sides of the 64-row and 64-column parallel thresholds and of the 4- and
    // 8-wide kernels, with odd remainders; 89 ends in a whole 8-column chunk and one column
    // after the last 16-column unit.
    const std::vector<std::pair<int, int>> sizes = {
        { 1, 1 },
        { 1, 70 },
        { 70, 1 },
        { 3, 5 },
        { 13, 7 },
        { 31, 29 },
        { 64, 65 },
        { 65, 64 },
        { 89, 70 },
        { 97, 83 },
        { 130, 9 },
        { 9, 130 },
    };
    std::vector<SeedCase> cases;
    for (const auto& [w, h] : sizes) {
        for (Seeds s : { Seeds::Dense, Seeds::Sparse, Seeds::One, Seeds::None, Seeds::All }) {
            cases.push_back({ w, h, s });
        }
    }
    return cases;
}

class DistanceTransformTest : public ::testing::TestWithParam<SeedCase> { };

TEST_P(DistanceTransformTest, EqualsBruteForceNearestSeed)
{
    const SeedCase& c = GetParam();
    const Plane seeds = seedPlane(c, 31u * c.width + c.height);
    const Plane expected = expectedDistances(seeds, c.width, c.height);
    forEachKernel([&] {
        Plane p = seeds;
        plane::distanceTransform(p.data(), c.width, c.height);
        EXPECT_TRUE(sameBits(expected, p, c.width));
    });
}

// The fused seeding must give both planes exactly as seeding them and then transforming each
// does, with alpha values on both sides of the level, at it, and NaN and infinities (which the
// comparison sends outside the matte, or into it for +inf).
TEST_P(DistanceTransformTest, SeededPairEqualsSeedingThenTwoTransforms)
{
    const SeedCase& c = GetParam();
    const Plane seeds = seedPlane(c, 17u * c.width + c.height);
    const float special[] = { 0.5f, std::nextafter(0.5f, 0.0f),
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1.0f, 0.0f };
    Plane alpha(seeds.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        alpha[i] = i % 5 == 0 ? special[(i / 5) % 7] : (seeds[i] == 0.0f ? 0.75f : 0.25f);
    }
    Plane outside(alpha.size()), inside(alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i) {
        outside[i] = alpha[i] >= 0.5f ? 0.0f : kFar;
        inside[i] = alpha[i] >= 0.5f ? kFar : 0.0f;
    }
    plane::distanceTransform(outside.data(), c.width, c.height);
    plane::distanceTransform(inside.data(), c.width, c.height);
    forEachKernel([&] {
        // Whatever the planes held before does not matter.
        Plane o(alpha.size(), -3.0f), in(alpha.size(), 7.0f);
        const Plane before = alpha;
        plane::distanceTransformSeeded(
            alpha.data(), 0.5f, kFar, o.data(), in.data(), c.width, c.height);
        EXPECT_TRUE(sameBits(outside, o, c.width)) << "outside";
        EXPECT_TRUE(sameBits(inside, in, c.width)) << "inside";
        EXPECT_TRUE(sameBits(before, alpha, c.width)) << "alpha is only read";

        // Alpha filled row by row by the producer, as the render loads it: every row exactly
        // once, before it is read, with the same result.
        Plane produced(alpha.size(), -1.0f);
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(c.height));
        plane::distanceTransformSeeded(produced.data(), 0.5f, kFar, o.data(), in.data(), c.width,
            c.height, [&](int y0, int count) {
                for (int y = y0; y < y0 + count; ++y) {
                    ++calls[static_cast<std::size_t>(y)];
                    std::copy_n(alpha.begin() + std::ptrdiff_t(y) * c.width, c.width,
                        produced.begin() + std::ptrdiff_t(y) * c.width);
                }
            });
        EXPECT_TRUE(sameBits(alpha, produced, c.width)) << "produced alpha";
        EXPECT_TRUE(sameBits(outside, o, c.width)) << "outside, produced alpha";
        EXPECT_TRUE(sameBits(inside, in, c.width)) << "inside, produced alpha";
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(calls[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, DistanceTransformTest, ::testing::ValuesIn(seedCases()), [](const auto& info) {
        return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_"
            + seedsName(info.param.seeds);
    });

// Any non-negative costs, not only 0 and the far value: the kernels must still follow the
// defining sweeps and envelope operation for operation.
TEST(DistanceTransform, ArbitraryCostsFollowTheLiteralPasses)
{
    for (const auto& size :
        std::vector<std::pair<int, int>> { { 5, 3 }, { 17, 70 }, { 70, 17 }, { 101, 99 } }) {
        // Named copies, not structured bindings: the lambdas below capture them, which C++17
        // allows only for variables.
        const int width = size.first, height = size.second;
        std::mt19937 engine(width * 7 + height);
        std::uniform_real_distribution<float> cost(0.0f, 30.0f);
        std::bernoulli_distribution far(0.3);
        Plane src(static_cast<std::size_t>(width) * height);
        for (float& v : src) {
            v = far(engine) ? kFar : cost(engine);
        }
        Plane expected = src;
        reference::distanceTransform(expected, width, height);
        forEachKernel([&] {
            Plane p = src;
            plane::distanceTransform(p.data(), width, height);
            EXPECT_TRUE(sameBits(expected, p, width)) << width << "x" << height;
        });
    }
}

// Far values above 1e10 (squares above 1e20) and NaN lie outside what the fast column kernels
// assume; such columns must still come out exactly as the defining passes make them.
TEST(DistanceTransform, CostsBeyondTheFarValueFollowTheLiteralPasses)
{
    const int width = 83, height = 71;
    std::mt19937 engine(41);
    std::uniform_real_distribution<float> cost(0.0f, 30.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    Plane src(static_cast<std::size_t>(width) * height);
    for (float& v : src) {
        const int p = pick(engine);
        v = p < 3 ? kFar : (p == 3 ? 1.2e10f : cost(engine));
    }
    // Rows without any small cost square 1.2e10 to 1.44e20; one NaN spoils its own column only.
    for (int x = 0; x < width; ++x) {
        src[5 * width + x] = 1.2e10f;
    }
    src[17 * width + 40] = std::numeric_limits<float>::quiet_NaN();
    Plane expected = src;
    reference::distanceTransform(expected, width, height);
    forEachKernel([&] {
        Plane p = src;
        plane::distanceTransform(p.data(), width, height);
        EXPECT_TRUE(sameBits(expected, p, width));
    });
}

TEST(DistanceTransform, RowsWithoutSeedsTakeTheirDistancesFromTheColumns)
{
    const int width = 11, height = 15;
    Plane p(static_cast<std::size_t>(width) * height, kFar);
    p[1 * width + 2] = 0.0f; // (2, 1)
    p[12 * width + 8] = 0.0f; // (8, 12)
    plane::distanceTransform(p.data(), width, height);
    for (int y = 2; y < 12; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = (x - 2) * (x - 2) + (y - 1) * (y - 1);
            const int b = (x - 8) * (x - 8) + (y - 12) * (y - 12);
            EXPECT_EQ(p[static_cast<std::size_t>(y) * width + x],
                std::sqrt(static_cast<float>(std::min(a, b))))
                << "x " << x << ", y " << y;
        }
    }
}

TEST(DistanceTransform, SingleSeedIsExactAcrossALargePlane)
{
    // Squared distances up to about 2^21: still exact in a float.
    const int width = 1000, height = 700, x0 = 313, y0 = 517;
    Plane p(static_cast<std::size_t>(width) * height, kFar);
    p[static_cast<std::size_t>(y0) * width + x0] = 0.0f;
    plane::distanceTransform(p.data(), width, height);
    for (int y = 0; y < height; y += 7) {
        for (int x = 0; x < width; x += 3) {
            const std::int64_t d2
                = std::int64_t(x - x0) * (x - x0) + std::int64_t(y - y0) * (y - y0);
            ASSERT_EQ(p[static_cast<std::size_t>(y) * width + x], std::sqrt(static_cast<float>(d2)))
                << "x " << x << ", y " << y;
        }
    }
}

TEST(DistanceTransform, EmptyPlaneIsNeitherReadNorWritten)
{
    plane::distanceTransform(nullptr, 0, 0);
    plane::distanceTransform(nullptr, 0, 100);
    plane::distanceTransform(nullptr, 100, 0);
    plane::distanceTransform(nullptr, -3, 100);
    Plane p(4, kFar);
    plane::distanceTransform(p.data(), 4, -1);
    EXPECT_EQ(p, Plane(4, kFar));
}

TEST(DistanceTransform, OnePixelPlaneKeepsItsValue)
{
    float seed = 0.0f;
    plane::distanceTransform(&seed, 1, 1);
    EXPECT_EQ(seed, 0.0f);
    float far = kFar;
    plane::distanceTransform(&far, 1, 1);
    EXPECT_EQ(far, kFar);
}

// ---------------------------------------------------------------------------------------------
// The 1-D transform on its own.

class DistanceTransform1DTest : public ::testing::TestWithParam<int> { };

TEST_P(DistanceTransform1DTest, IntegerCostsEqualBruteForceMinimum)
{
    const int n = GetParam();
    std::mt19937 engine(n);
    std::uniform_int_distribution<int> cost(0, 400);
    std::bernoulli_distribution none(0.25);
    std::vector<float> f(n);
    for (float& v : f) {
        v = none(engine) ? 1e20f : static_cast<float>(cost(engine));
    }
    const std::vector<float> before = f;
    std::vector<float> d(n, -1.0f);
    plane::distanceTransform1D(f.data(), d.data(), n);
    EXPECT_EQ(d, reference::bruteForce1D(f));
    EXPECT_EQ(f, before);
}

TEST_P(DistanceTransform1DTest, FloatCostsStayWithinRoundingOfBruteForce)
{
    const int n = GetParam();
    std::mt19937 engine(n + 1000);
    std::uniform_real_distribution<float> cost(0.0f, 50.0f);
    std::vector<float> f(n);
    for (float& v : f) {
        v = cost(engine);
    }
    std::vector<float> d(n);
    plane::distanceTransform1D(f.data(), d.data(), n);
    const std::vector<float> expected = reference::bruteForce1D(f);
    // The envelope adds the costs to squares up to n², so a near tie between two parabolas may
    // pick one that is higher by about the rounding at that magnitude.
    const double slack = 2.0 * n * n * std::ldexp(1.0, -23);
    for (int q = 0; q < n; ++q) {
        EXPECT_LE(expected[q], d[q]) << "q " << q;
        EXPECT_NEAR(d[q], expected[q], slack + 4e-6 * (1.0f + expected[q])) << "q " << q;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DistanceTransform1DTest, ::testing::Values(1, 2, 3, 17, 100, 1000));

TEST(DistanceTransform1D, AllFarStaysFar)
{
    const std::vector<float> f(50, 1e20f);
    std::vector<float> d(50);
    plane::distanceTransform1D(f.data(), d.data(), 50);
    EXPECT_EQ(d, f);
}

TEST(DistanceTransform1D, NonPositiveLengthDoesNothing)
{
    const std::vector<float> f(3, 2.0f);
    std::vector<float> d(3, -1.0f);
    plane::distanceTransform1D(f.data(), d.data(), 0);
    plane::distanceTransform1D(f.data(), d.data(), -5);
    EXPECT_EQ(d, std::vector<float>(3, -1.0f));
}

TEST(DistanceTransform1D, CostsNearFloatOverflowStayInBounds)
{
    // Far outside the documented range; the transform must still neither crash nor write
    // outside d.
    std::vector<float> f = { 3e38f, 0.0f, 3e38f, 1.0f, 3e38f };
    std::vector<float> d(f.size() + 2, -1.0f);
    plane::distanceTransform1D(f.data(), d.data() + 1, static_cast<int>(f.size()));
    EXPECT_EQ(d.front(), -1.0f);
    EXPECT_EQ(d.back(), -1.0f);
}

} // namespace

namespace {

// The transform bounded to a reach, as the cleanup uses it: bit for bit the exact one wherever
// that is below the reach, at least the reach elsewhere; with a floor below the reach, where the
// exact one is at most the floor, anything from it up to the floor, and in the columns it flags
// as within both floors nothing above them. Mattes with the shapes that let the bounded pass
// skip rows (solid interiors, wide empty surroundings, specks in between) and the seed patterns
// above, at reaches from a pixel to beyond the plane, floors of none (negative, NaN, or not below
// the reach) and from 0 up.
struct MatteCase {
    int width, height;
    const char* name;
    float specks = 0.003f; // the share of matte specks outside the blobs
};

// With a third of the pixels specks, costs are small between the blobs (the windows of the
// bounded pass) and large inside them (its envelopes), in the same columns.
const MatteCase kMatteCases[] = {
    { 640, 480, "blobsAndSpecks" },
    { 640, 480, "blobsInGrain", 0.3f },
    { 97, 300, "narrowAndTall" },
    { 1000, 40, "wideAndFlat" },
    { 33, 1000, "fewColumns" },
};

Plane
matte(const MatteCase& c, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Disc {
        float x, y, r;
    };
    std::vector<Disc> discs;
    for (int i = 0; i < 4; ++i) {
        discs.push_back({ unit(random) * c.width, unit(random) * c.height,
            (0.1f + 0.3f * unit(random)) * std::min(c.width, c.height) });
    }
    Plane alpha(static_cast<std::size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            float a = unit(random) < c.specks ? 0.9f : 0.1f;
            for (const Disc& d : discs) {
                if (std::hypot(x - d.x, y - d.y) < d.r) {
                    a = 1.0f;
                }
            }
            alpha[static_cast<std::size_t>(y) * c.width + x] = a;
        }
    }
    return alpha;
}

class BoundedTransformTest : public ::testing::TestWithParam<MatteCase> { };

TEST_P(BoundedTransformTest, ExactBelowTheReach)
{
    const MatteCase& c = GetParam();
    std::vector<Plane> alphas = { matte(c, 3u * c.width + c.height) };
    for (const Seeds s : { Seeds::Dense, Seeds::Sparse, Seeds::One, Seeds::None, Seeds::All }) {
        const Plane seeds = seedPlane({ c.width, c.height, s }, 5u * c.width + c.height);
        Plane alpha(seeds.size());
        for (std::size_t i = 0; i < alpha.size(); ++i) {
            alpha[i] = seeds[i] == 0.0f ? 1.0f : 0.0f;
        }
        alphas.push_back(alpha);
    }
    // Fine noise, a seed of either side next to every pixel of its row, in the left half (columns
    // within every floor but 0) beside the matte: columns kept and transformed side by side.
    Plane mixed = alphas[0];
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width / 2; ++x) {
            mixed[static_cast<std::size_t>(y) * c.width + x] = (x + y) % 2 ? 0.9f : 0.1f;
        }
    }
    alphas.push_back(mixed);
    const std::size_t n = alphas[0].size();
    int flagged = 0; // flags of columns within the floors, so that those are checked too
    for (const Plane& alpha : alphas) {
        Plane outside(n), inside(n);
        plane::distanceTransformSeeded(
            alpha.data(), 0.5f, kFar, outside.data(), inside.data(), c.width, c.height);
        // Whether a bounded distance v stands for the exact one e.
        auto stands = [](float e, float v, float reach, float floor) {
            if (e <= floor && floor < reach) {
                return v >= e && v <= floor;
            }
            return e < reach ? std::memcmp(&e, &v, sizeof(float)) == 0 : v >= reach;
        };
        forEachKernel([&] {
            for (const float reach : { 1.0f, 3.5f, 12.0f, 42.0f, 300.0f }) {
                for (const float floor : { -1.0f, std::nanf(""), 0.0f, 6.5f }) {
                    Plane o(n, -1.0f), in(n, -1.0f);
                    std::vector<unsigned char> within(
                        std::size_t((c.width + plane::kFloorColumns - 1) / plane::kFloorColumns),
                        2);
                    plane::distanceTransformSeededWithin(alpha.data(), 0.5f, kFar, o.data(),
                        in.data(), c.width, c.height, reach, 0.5f * reach, floor, 0.5f * floor, {},
                        within.data());
                    flagged += int(std::count(within.begin(), within.end(), 1));
                    for (std::size_t i = 0; i < n; ++i) {
                        const unsigned char flag = within[i % c.width / plane::kFloorColumns];
                        ASSERT_TRUE(
                            flag == 0 || (flag == 1 && o[i] <= floor && in[i] <= 0.5f * floor))
                            << "reach " << reach << " floor " << floor << " pixel " << i % c.width
                            << "," << i / c.width << ": flag " << int(flag) << ", outside " << o[i]
                            << ", inside " << in[i];
                    }
                    for (std::size_t i = 0; i < n; ++i) {
                        ASSERT_TRUE(stands(outside[i], o[i], reach, floor)
                            && stands(inside[i], in[i], 0.5f * reach, 0.5f * floor))
                            << "reach " << reach << " floor " << floor << " pixel " << i % c.width
                            << "," << i / c.width << ": outside " << outside[i] << " → " << o[i]
                            << ", inside " << inside[i] << " → " << in[i];
                    }
                }
            }
        });
    }
    if (plane::detectedSimdLevel() == plane::SimdLevel::Avx2) {
        EXPECT_GT(flagged, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Mattes, BoundedTransformTest, ::testing::ValuesIn(kMatteCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Distances worked out pixel by pixel from bits of the matte: for every pixel asked about, a
// depth (matte) or distance (the rest) below its reach comes out, bit for bit the transform's,
// exactly where the transform's is below the reach. Widths that end in a partial word, single
// rows and columns, NaN alphas, asked and unasked pixels on both sides, reaches from a pixel to
// the largest taken.
const MatteCase kEdgeCases[] = {
    { 640, 480, "blobsAndSpecks" },
    { 640, 480, "blobsInGrain", 0.3f },
    { 97, 300, "narrowAndTall" },
    { 1000, 40, "wideAndFlat" },
    { 33, 1000, "fewColumns" },
    { 1, 1, "onePixel" },
    { 130, 1, "oneRow" },
    { 1, 130, "oneColumn" },
    { 65, 64, "oneWordAndOneColumn" },
};

class EdgeDistanceTest : public ::testing::TestWithParam<MatteCase> { };

TEST_P(EdgeDistanceTest, NearPixelsAreThoseBelowTheReachWithTheTransformsBits)
{
    const MatteCase& c = GetParam();
    const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
    // Alphas: the mattes above (faint surroundings at 0.1, asked about), seed patterns with
    // unasked (0) and asked (0.3) surroundings, and the blobs with NaN specks.
    std::vector<Plane> alphas = { matte(c, 7u * c.width + c.height) };
    for (const Seeds s : { Seeds::Dense, Seeds::Sparse, Seeds::One, Seeds::None, Seeds::All }) {
        const Plane seeds = seedPlane({ c.width, c.height, s }, 11u * c.width + c.height);
        for (const float around : { 0.0f, 0.3f }) {
            Plane alpha(n);
            for (std::size_t i = 0; i < n; ++i) {
                alpha[i] = seeds[i] == 0.0f ? 1.0f : around;
            }
            alphas.push_back(alpha);
        }
    }
    Plane withNaN = alphas[0];
    for (std::size_t i = 0; i < n; i += 37) {
        withNaN[i] = std::numeric_limits<float>::quiet_NaN();
    }
    alphas.push_back(withNaN);

    constexpr float kLevel = 0.5f;
    constexpr float kFloor = 0.0001f;
    const std::pair<int, int> reaches[] = { { 1, 1 }, { 2, 5 }, { 13, 23 }, { 43, 7 }, { 70, 130 },
        { plane::EdgeDistances::kMaxReach, plane::EdgeDistances::kMaxReach } };
    for (std::size_t a = 0; a < alphas.size(); ++a) {
        const Plane& alpha = alphas[a];
        Plane outside(n), inside(n);
        plane::distanceTransformSeeded(
            alpha.data(), kLevel, kFar, outside.data(), inside.data(), c.width, c.height);
        for (const auto& reachPair : reaches) {
            // Plain variables: the kernels' lambda below captures them.
            const int insideReach = reachPair.first;
            const int outsideReach = reachPair.second;
            plane::EdgeDistances distances(c.width, c.height, insideReach, outsideReach);
            // Rows recorded from two threads, as the render's tasks do.
            const int half = c.height / 2;
            std::thread other(
                [&] { distances.recordRows(alpha.data(), kLevel, kFloor, half, c.height - half); });
            distances.recordRows(alpha.data(), kLevel, kFloor, 0, half);
            other.join();
            // The survey's bound: for every pixel asked about that has a pixel of the other kind
            // in the square of side 2·reach − 1 around it (counted with an integral image of each
            // kind), one more than its distance along its row to that kind, the reach at most.
            std::int64_t bound = 0;
            for (const bool matteTargets : { false, true }) {
                const int reach = matteTargets ? outsideReach : insideReach;
                std::vector<std::int64_t> sum(std::size_t(c.width + 1) * (c.height + 1), 0);
                auto s = [&](int x, int y) -> std::int64_t& {
                    return sum[std::size_t(y) * (c.width + 1) + x];
                };
                for (int y = 0; y < c.height; ++y) {
                    for (int x = 0; x < c.width; ++x) {
                        const bool isMatte = alpha[std::size_t(y) * c.width + x] >= kLevel;
                        s(x + 1, y + 1) = s(x, y + 1) + s(x + 1, y) - s(x, y)
                            + (isMatte == matteTargets ? 1 : 0);
                    }
                }
                // The distance along each row to its nearest target, by two sweeps.
                std::vector<std::int64_t> along(n);
                for (int y = 0; y < c.height; ++y) {
                    std::int64_t* row = along.data() + std::size_t(y) * c.width;
                    std::int64_t d = 1 << 20;
                    for (int x = 0; x < c.width; ++x) {
                        const bool isMatte = alpha[std::size_t(y) * c.width + x] >= kLevel;
                        d = isMatte == matteTargets ? 0 : d + 1;
                        row[x] = d;
                    }
                    d = 1 << 20;
                    for (int x = c.width - 1; x >= 0; --x) {
                        const bool isMatte = alpha[std::size_t(y) * c.width + x] >= kLevel;
                        d = isMatte == matteTargets ? 0 : d + 1;
                        row[x] = std::min(row[x], d);
                    }
                }
                for (int y = 0; y < c.height; ++y) {
                    for (int x = 0; x < c.width; ++x) {
                        const float v = alpha[std::size_t(y) * c.width + x];
                        if (!(v > kFloor) || (v >= kLevel) == matteTargets) {
                            continue;
                        }
                        const int x0 = std::max(0, x - reach + 1);
                        const int x1 = std::min(c.width, x + reach);
                        const int y0 = std::max(0, y - reach + 1);
                        const int y1 = std::min(c.height, y + reach);
                        if (s(x1, y1) - s(x0, y1) - s(x1, y0) + s(x0, y0) > 0) {
                            bound += std::min<std::int64_t>(
                                reach, along[std::size_t(y) * c.width + x] + 1);
                        }
                    }
                }
            }
            // The survey of every kernel (AVX2's measures a look along a row from the ends of its
            // runs), each of a plane of its own; the render's below.
            forEachKernel(
                [&] {
                    plane::EdgeDistances each(c.width, c.height, insideReach, outsideReach);
                    each.recordRows(alpha.data(), kLevel, kFloor, 0, c.height);
                    ASSERT_EQ(each.survey().lookups, bound)
                        << "alpha " << a << ", reaches " << insideReach << "/" << outsideReach;
                },
                true);
            ASSERT_EQ(distances.survey().lookups, bound);
            // The searches of every kernel: AVX2's takes the ends of runs of targets, the others
            // look pixel by pixel.
            forEachKernel(
                [&] {
                    for (int y = 0; y < c.height; ++y) {
                        for (int w = 0; w < distances.words(); ++w) {
                            std::uint64_t insideBits = 0;
                            std::uint64_t outsideBits = 0;
                            // A lane whose bit is clear keeps what the caller left in it.
                            constexpr float kUntouched = -7.0f;
                            float depth[64], distance[64];
                            std::fill_n(depth, 64, kUntouched);
                            std::fill_n(distance, 64, kUntouched);
                            distances.nearPixels(y, w, insideBits, depth, outsideBits, distance);
                            for (int bit = 0; bit < 64; ++bit) {
                                const int x = 64 * w + bit;
                                const std::size_t i = static_cast<std::size_t>(y) * c.width + x;
                                const bool in = (insideBits >> bit) & 1;
                                const bool out = (outsideBits >> bit) & 1;
                                ASSERT_TRUE((in || depth[bit] == kUntouched)
                                    && (out || distance[bit] == kUntouched))
                                    << "pixel " << x << "," << y
                                    << ": a lane without its bit written";
                                if (x >= c.width || !(alpha[i] > kFloor)) {
                                    ASSERT_FALSE(in || out)
                                        << "pixel " << x << "," << y << " not asked";
                                    continue;
                                }
                                const bool isMatte = alpha[i] >= kLevel;
                                const float expected = isMatte ? inside[i] : outside[i];
                                const float reach = float(isMatte ? insideReach : outsideReach);
                                const bool near = expected < reach;
                                const float got = isMatte ? depth[bit] : distance[bit];
                                ASSERT_TRUE((isMatte ? in : out) == near && !(isMatte ? out : in)
                                    && (!near || std::memcmp(&got, &expected, sizeof(float)) == 0))
                                    << "alpha " << a << ", reaches " << insideReach << "/"
                                    << outsideReach << ", pixel " << x << "," << y
                                    << (isMatte ? " depth " : " distance ") << expected
                                    << (near ? " got " : " reported near") << got;
                            }
                        }
                    }
                },
                true);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Mattes, EdgeDistanceTest, ::testing::ValuesIn(kEdgeCases),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The survey's estimate, which picks between the searches and two transformed planes: a word
// whose rows cross the edge once or twice is searched for its 64 pixels together, and costs far
// less than its pixels' look-ups (with AVX2, whose searches go by the ends of runs); a word of
// many runs is searched pixel by pixel and costs its look-ups. Faint alpha everywhere else, so
// that every pixel is asked about.
TEST(EdgeDistanceSurvey, EstimateFollowsHowTheWordsAreSearched)
{
    constexpr int kWidth = 256;
    constexpr int kHeight = 96;
    constexpr int kReach = 60;
    struct Case {
        const char* name;
        bool matte(int x, int y) const { return stripes ? x % 2 == 0 : x < kWidth / 2 + y / 8; }
        bool stripes;
    };
    for (const Case& c : { Case { "edge", false }, Case { "stripes", true } }) {
        Plane alpha(std::size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                alpha[std::size_t(y) * kWidth + x] = c.matte(x, y) ? 1.0f : 0.01f;
            }
        }
        forEachKernel([&] {
            plane::EdgeDistances distances(kWidth, kHeight, kReach, kReach);
            distances.recordRows(alpha.data(), 0.5f, 0.0001f, 0, kHeight);
            const plane::EdgeDistances::SearchWork work = distances.survey();
            ASSERT_GT(work.lookups, 0) << c.name;
            if (c.stripes || plane::activeSimdLevel() != plane::SimdLevel::Avx2) {
                EXPECT_EQ(work.estimate, work.lookups) << c.name;
            } else {
                EXPECT_LT(work.estimate, work.lookups / 2) << c.name;
            }
        });
    }
}

} // namespace

namespace {

// With a budget the survey looks at a sample of the rows first: over the budget it stops there,
// within it it goes on to every row, and then finds what it finds without one. Stripes of
// matte and faint alpha over the top half, a single speck further down (in no sampled block)
// that only the rest of the survey finds; on a frame's plane and on a tile's, whose sample is
// denser.
struct SurveyPlane {
    int height;
    int speckY;
};

class EdgeDistanceSurveySample : public ::testing::TestWithParam<SurveyPlane> { };

TEST_P(EdgeDistanceSurveySample, BudgetStopsAfterTheSampleOrSurveysEveryRow)
{
    constexpr int kWidth = 192;
    const int kHeight = GetParam().height;
    constexpr int kReach = 5;
    Plane alpha(std::size_t(kWidth) * kHeight, 0.0f);
    for (int y = 0; y < kHeight / 2; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            alpha[std::size_t(y) * kWidth + x] = x % 4 == 0 ? 1.0f : 0.01f;
        }
    }
    const int speckY = GetParam().speckY;
    alpha[std::size_t(speckY) * kWidth + 100] = 1.0f;
    alpha[std::size_t(speckY) * kWidth + 101] = 0.01f;
    auto surveyed = [&](std::int64_t budget) {
        auto distances = std::make_unique<plane::EdgeDistances>(kWidth, kHeight, kReach, kReach);
        distances->recordRows(alpha.data(), 0.5f, 0.0001f, 0, kHeight);
        const plane::EdgeDistances::SearchWork work = distances->survey(budget);
        return std::make_pair(std::move(distances), work);
    };
    const auto [all, full] = surveyed(plane::EdgeDistances::kNoBudget);
    ASSERT_TRUE(full.complete);
    ASSERT_GT(full.estimate, 0);

    const auto [stopped, sample] = surveyed(full.estimate / 4);
    EXPECT_FALSE(sample.complete);
    EXPECT_LT(sample.lookups, full.lookups);
    EXPECT_GT(sample.estimate, full.estimate / 4);

    const auto [within, work] = surveyed(full.estimate * 2);
    ASSERT_TRUE(work.complete);
    EXPECT_EQ(work.lookups, full.lookups);
    EXPECT_EQ(work.estimate, full.estimate);
    for (int y = 0; y < kHeight; ++y) {
        for (int w = 0; w < all->words(); ++w) {
            std::uint64_t in[2] = {}, out[2] = {};
            float depth[2][64], distance[2][64];
            all->nearPixels(y, w, in[0], depth[0], out[0], distance[0]);
            within->nearPixels(y, w, in[1], depth[1], out[1], distance[1]);
            ASSERT_EQ(in[0], in[1]) << y << "," << w;
            ASSERT_EQ(out[0], out[1]) << y << "," << w;
        }
    }
    std::uint64_t in = 0, out = 0;
    float depth[64], distance[64];
    within->nearPixels(speckY, 1, in, depth, out, distance);
    EXPECT_EQ(in, std::uint64_t(1) << (100 - 64));
    EXPECT_EQ(depth[100 - 64], 1.0f);
    EXPECT_EQ(out, std::uint64_t(1) << (101 - 64));
    EXPECT_EQ(distance[101 - 64], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Planes, EdgeDistanceSurveySample,
    ::testing::Values(SurveyPlane { 1100, 700 }, // 18 blocks, every 8th sampled; speck in block 10
        SurveyPlane { 640, 460 })); // 10 blocks, every 5th sampled; speck in block 7

} // namespace
