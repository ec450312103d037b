// SPDX-License-Identifier: BSD-3-Clause
// The banded blur against the whole-plane passes, bit for bit: the bands cut every column's chain
// of additions, so any fault in carrying the sums, in the ring of rows or in the order of the
// passes shows as a changed bit somewhere.
#include "fixtures/PlaneFixtures.h"
#include "plane/GaussianBlur.h"
#include "plane/Parallel.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nerivo;
using nerivo::testing::forEachKernel;
using nerivo::testing::Plane;
using nerivo::testing::randomPlane;
using nerivo::testing::sameBits;

namespace {

struct BandedCase {
    int width, height;
    double sigma;
    const char* name;
};

// Radius classes: one box of radius 1 (σ 1), equal boxes, mixed widths, radii beyond a band and
// beyond the plane; sizes that are odd, narrower than a vector or a strip, one band or many, and
// tile-sized with margins.
const BandedCase kBandedCases[] = {
    { 1, 1, 3.0, "onePixel" },
    { 1, 300, 2.0, "oneColumnManyBands" },
    { 301, 1, 2.0, "oneRow" },
    { 7, 5, 1.2, "tinyOdd" },
    { 33, 190, 1.0, "singleBoxOfRadiusOne" },
    { 257, 131, 0.75, "smallestChoke" },
    { 513, 127, 3.0, "threeStripsAroundOneBand" },
    { 70, 419, 5.0, "sigmaFiveManyBands" },
    { 101, 333, 40.0, "radiusBeyondABand" },
    { 45, 38, 50.0, "radiusBeyondThePlane" },
    { 670, 670, 4.0, "tileWithMargins" },
    { 1001, 243, 2.5, "oddWide" },
};

class BandedBlurTest : public ::testing::TestWithParam<BandedCase> { };

TEST_P(BandedBlurTest, EqualsTheWholePlanePasses)
{
    const BandedCase& c = GetParam();
    const Plane src = randomPlane(c.width, c.height, 23u * c.width + c.height);
    const plane::RemapCoefficients remap = plane::remapCoefficients(c.sigma, 0.7 * c.sigma);
    Plane blurred = src;
    Plane scratch(src.size());
    plane::gaussianBlur(blurred.data(), scratch.data(), c.width, c.height, c.sigma);
    Plane remapped = blurred;
    plane::remapEdge(remapped.data(), c.width, c.height, c.sigma, 0.7 * c.sigma);

    plane::PlaneCache cache;
    forEachKernel([&] {
        Plane banded = src;
        plane::gaussianBlurBanded(banded.data(), c.width, c.height, c.sigma);
        EXPECT_TRUE(sameBits(blurred, banded, c.width)) << "blur";
        Plane bandedRemap = src;
        plane::gaussianBlurBanded(bandedRemap.data(), c.width, c.height, c.sigma, &remap, &cache);
        EXPECT_TRUE(sameBits(remapped, bandedRemap, c.width)) << "blur and remap";
    });
}

// A plane filled by the producer inside the first pass, as the render loads its alpha, gives the
// same bits as one filled before, every row produced exactly once, whatever the plane held.
TEST_P(BandedBlurTest, ProducedPlaneEqualsTheFilledOne)
{
    const BandedCase& c = GetParam();
    const Plane src = randomPlane(c.width, c.height, 7u * c.width + c.height);
    const plane::RemapCoefficients remap = plane::remapCoefficients(c.sigma, 0.7 * c.sigma);
    Plane expected = src;
    plane::gaussianBlurBanded(expected.data(), c.width, c.height, c.sigma, &remap);
    forEachKernel([&] {
        Plane produced(src.size(), std::numeric_limits<float>::quiet_NaN());
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(c.height));
        plane::gaussianBlurBanded(
            produced.data(), c.width, c.height, c.sigma, &remap, nullptr, [&](int y0, int count) {
                for (int y = y0; y < y0 + count; ++y) {
                    ++calls[static_cast<std::size_t>(y)];
                    std::copy_n(src.begin() + std::ptrdiff_t(y) * c.width, c.width,
                        produced.begin() + std::ptrdiff_t(y) * c.width);
                }
            });
        EXPECT_TRUE(sameBits(expected, produced, c.width));
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(calls[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, BandedBlurTest, ::testing::ValuesIn(kBandedCases),
    [](const auto& info) { return std::string(info.param.name); });

// The remap that follows a box's vertical pass, in every kernel, sends what a blur of a float
// alpha can hold where remapEdge sends it: NaN and the overflows to 1, the far negatives to 0,
// and values that land on the ramp's ends or just inside them to those bits.
TEST(BandedBlur, RemapOfSpecialValuesAsRemapEdge)
{
    const int width = 45;
    const int height = 160;
    Plane src = randomPlane(width, height, 11u, -0.5f, 1.5f);
    const float kSpecial[] = { std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f,
        -1e30f, -0.0f, 0.0f, 1.0f, std::numeric_limits<float>::denorm_min() };
    // Sparse, so that most of the plane stays finite around them.
    for (std::size_t i = 0; i < src.size(); i += 97) {
        src[i] = kSpecial[(i / 97) % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
    }
    for (const double shift : { 0.0, 1.3, -2.0 }) {
        const double sigma = 1.5;
        const plane::RemapCoefficients remap = plane::remapCoefficients(sigma, shift);
        Plane expected = src;
        Plane scratch(src.size());
        plane::gaussianBlur(expected.data(), scratch.data(), width, height, sigma);
        plane::remapEdge(expected.data(), width, height, sigma, shift);
        forEachKernel([&] {
            Plane banded = src;
            plane::gaussianBlurBanded(banded.data(), width, height, sigma, &remap);
            EXPECT_TRUE(sameBits(expected, banded, width)) << "shift " << shift;
        });
    }
}

// σ whose three boxes are all of radius 0 leaves the plane alone; with a remap it is remapped
// exactly as remapEdge does it.
TEST(BandedBlur, IdentityBoxesOnlyRemap)
{
    const int width = 19;
    const int height = 300;
    const Plane src = randomPlane(width, height, 5u);
    const plane::RemapCoefficients remap = plane::remapCoefficients(0.5, 0.3);
    Plane expected = src;
    plane::remapEdge(expected.data(), width, height, 0.5, 0.3);
    Plane banded = src;
    plane::gaussianBlurBanded(banded.data(), width, height, 0.5);
    EXPECT_TRUE(sameBits(src, banded, width));
    plane::gaussianBlurBanded(banded.data(), width, height, 0.5, &remap);
    EXPECT_TRUE(sameBits(expected, banded, width));

    // Where no box runs, and where σ is no blur at all, a producer still fills every row.
    auto produce = [&](Plane& p) {
        return [&](int y0, int count) {
            std::copy_n(src.begin() + std::ptrdiff_t(y0) * width, std::ptrdiff_t(count) * width,
                p.begin() + std::ptrdiff_t(y0) * width);
        };
    };
    for (const double sigma : { 0.5, 0.0, std::nan("") }) {
        Plane p(src.size(), -1.0f);
        plane::gaussianBlurBanded(p.data(), width, height, sigma, nullptr, nullptr, produce(p));
        EXPECT_TRUE(sameBits(src, p, width)) << sigma;
    }
    Plane p(src.size(), -1.0f);
    plane::gaussianBlurBanded(p.data(), width, height, 0.5, &remap, nullptr, produce(p));
    EXPECT_TRUE(sameBits(expected, p, width)) << "remap only";
}

} // namespace

namespace {

// The render's three blurs in one wavefront against the same blurs and remaps one after another
// on whole planes, bit for bit; with the rows produced inside the chain, as the render loads
// its alpha.
struct ChainCase {
    int width, height;
    double sigmas[3];
    bool remapped[3];
    const char* name;
};

const ChainCase kChainCases[] = {
    { 3998, 300, { 2.0, 4.0, 5.0 }, { true, true, false }, "renderAtFourK" },
    { 301, 677, { 1.0, 0.75, 2.5 }, { true, true, false }, "smallBoxesManyBands" },
    { 97, 1203, { 0.5, 6.0, 20.0 }, { true, true, false }, "identityFirstThenWide" },
    { 45, 38, { 3.0, 30.0, 1.5 }, { false, true, true }, "radiusBeyondThePlane" },
    { 1000, 33, { 2.0, 0.0, 4.0 }, { true, true, false }, "noBlurBetween" },
    { 50, 40, { 0.5, 0.0, 0.3 }, { true, true, false }, "remapWithoutAnyBox" },
    // Boxes wider than the tallest band, and ones whose rows leave too little room for the
    // workers: those steps run as whole-plane passes between chains.
    { 300, 500, { 2.0, 80.0, 3.0 }, { true, true, false }, "boxBeyondTheTallestBand" },
    { 200, 900, { 30.0, 1.0, 25.0 }, { true, false, true }, "wideBoxesFirstAndLast" },
};

class BandedChainTest : public ::testing::TestWithParam<ChainCase> { };

TEST_P(BandedChainTest, EqualsTheBlursOneAfterAnother)
{
    const ChainCase& c = GetParam();
    const Plane src = randomPlane(c.width, c.height, 11u * c.width + c.height);
    plane::RemapCoefficients remaps[3];
    plane::BlurStep steps[3];
    Plane expected = src;
    Plane scratch(src.size());
    for (int i = 0; i < 3; ++i) {
        const double sigma = c.sigmas[i];
        remaps[i] = plane::remapCoefficients(sigma > 0 ? sigma : 1.0, 0.5 * sigma);
        steps[i] = { sigma, c.remapped[i] ? &remaps[i] : nullptr };
        if (sigma > 0) {
            plane::gaussianBlur(expected.data(), scratch.data(), c.width, c.height, sigma);
            if (c.remapped[i]) {
                plane::remapEdge(expected.data(), c.width, c.height, sigma, 0.5 * sigma);
            }
        }
    }
    plane::PlaneCache cache;
    forEachKernel([&] {
        // Band heights and the number of workers follow the thread count.
        for (const int threads : { 1, 2, 7 }) {
            const plane::ConcurrencyLimit limit(threads);
            Plane chained = src;
            plane::gaussianBlurChainBanded(chained.data(), c.width, c.height, steps, 3, &cache);
            EXPECT_TRUE(sameBits(expected, chained, c.width)) << threads << " threads";
        }

        // Rows produced into a plane of NaN, and each row copied out when it is handed on as
        // final: the copies must make the blurred plane, every row produced and consumed once.
        // (The chain's plane itself is left unspecified when a consumer takes the result.)
        Plane produced(src.size(), std::numeric_limits<float>::quiet_NaN());
        Plane consumed(src.size(), std::numeric_limits<float>::quiet_NaN());
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(c.height));
        std::vector<std::atomic<int>> finished(static_cast<std::size_t>(c.height));
        auto rows = [&](const Plane& p, int y) { return p.begin() + std::ptrdiff_t(y) * c.width; };
        plane::RowPipeline pipeline;
        pipeline.produce = [&](int y0, int count) {
            for (int y = y0; y < y0 + count; ++y) {
                ++calls[static_cast<std::size_t>(y)];
            }
            std::copy_n(rows(src, y0), std::ptrdiff_t(count) * c.width,
                produced.begin() + std::ptrdiff_t(y0) * c.width);
        };
        pipeline.consume = [&](int y0, int count, const float* result, std::size_t stride) {
            for (int y = y0; y < y0 + count; ++y) {
                ++finished[static_cast<std::size_t>(y)];
                std::copy_n(result + std::size_t(y - y0) * stride, c.width,
                    consumed.begin() + std::ptrdiff_t(y) * c.width);
            }
        };
        plane::gaussianBlurChainBanded(
            produced.data(), c.width, c.height, steps, 3, &cache, pipeline);
        EXPECT_TRUE(sameBits(expected, consumed, c.width)) << "consumed";
        for (int y = 0; y < c.height; ++y) {
            ASSERT_EQ(calls[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
            ASSERT_EQ(finished[static_cast<std::size_t>(y)].load(), 1) << "row " << y;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, BandedChainTest, ::testing::ValuesIn(kChainCases),
    [](const auto& info) { return std::string(info.param.name); });

// A producer that fails stops every worker (none is left waiting for the band that failed), and
// its exception reaches the caller.
// Below a subject every row of a blurred matte is the row above it, and the horizontal passes
// copy such a row's output instead of summing it again. Runs of equal rows (of noise, of NaN, of a
// flat value), broken by rows that differ from the one above in one value only, must give the
// whole-plane passes' bits.
TEST(BandedBlur, RowsEqualToTheRowAboveAsTheWholePlanePasses)
{
    const int width = 203;
    const int height = 700;
    const Plane noise = randomPlane(width, height, 41u);
    Plane src(noise.size());
    auto row = [&](auto& p, int y) { return p.begin() + std::ptrdiff_t(y) * width; };
    unsigned state = 777u;
    auto next = [&](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int y = 0; y < height;) {
        const int run = 1 + int(next(40));
        const unsigned kind = next(5);
        std::copy_n(row(noise, y), width, row(src, y));
        if (kind == 1) {
            row(src, y)[next(unsigned(width))] = std::numeric_limits<float>::quiet_NaN();
        } else if (kind == 2) {
            std::fill_n(row(src, y), width, 0.25f);
        }
        for (int i = y + 1; i < std::min(height, y + run); ++i) {
            std::copy_n(row(src, y), width, row(src, i));
        }
        y += run;
        if (y < height && kind == 3) {
            // A row that differs from the run only at one end.
            std::copy_n(row(src, y - 1), width, row(src, y));
            row(src, y)[next(2) ? 0 : width - 1] += 0.5f;
            ++y;
        }
    }
    // And long runs of noise, each ended by a row that differs from it in one column only: the
    // first, the last, or one of 192 … 199, which the vertical kernel takes 8 at a time after
    // three groups of 64 (a row is found to repeat the one above only where every group says so).
    Plane runs(src.size());
    for (int y = 0; y < height; ++y) {
        const int run = y / 41;
        std::copy_n(row(noise, run), width, row(runs, y));
        if (y % 41 == 40) {
            const int columns[] = { 0, width - 1, width - 8 };
            row(runs, y)[columns[run % 3]] += 0.5f;
        }
    }
    const plane::RemapCoefficients remap = plane::remapCoefficients(1.5, 0.5);
    const plane::BlurStep steps[] = { { 1.5, &remap }, { 3.0, nullptr } };
    for (const Plane* input : { &src, &runs }) {
        Plane expected = *input;
        Plane scratch(input->size());
        plane::gaussianBlur(expected.data(), scratch.data(), width, height, 1.5);
        plane::remapEdge(expected.data(), width, height, 1.5, 0.5);
        plane::gaussianBlur(expected.data(), scratch.data(), width, height, 3.0);
        forEachKernel([&] {
            Plane chained = *input;
            plane::gaussianBlurChainBanded(chained.data(), width, height, steps, 2);
            EXPECT_TRUE(sameBits(expected, chained, width, true));
        });
    }
}

// A keyed matte is +0 over most of the frame, and the chain skips the columns where every row it
// reads and every sum is +0. Mattes with +0 margins and runs of +0 rows, specks, −0, values so
// small beside 1 that a row's sum does not come back to +0 after them, a lone value in the first
// or the last column, and a remap that lifts +0 above it: the whole-plane passes' bits, also when
// the chain's buffers come from a cache that a plane of noise has just left them in.
TEST(BandedBlur, MattesWithZeroMarginsAsTheWholePlanePasses)
{
    const int width = 613;
    const int height = 587;
    // Two layouts: the blob in the middle, with specks and small values across the rows below
    // it and lone values in both end columns near the top; and the blob in the right half, +0
    // rows above it and +0 columns on its left, the rest near the bottom with an infinity and a
    // NaN. Past the blob the rows and the column sums keep what rounding left, the same from
    // column to column far enough to the right.
    auto makeMatte = [&](double cx, int top) {
        Plane matte(std::size_t(width) * height, 0.0f);
        auto at = [&](int x, int y) -> float& { return matte[std::size_t(y) * width + x]; };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double d = std::hypot((x - cx) / 1.3, y - 300.0);
                const double wobble = 4 * std::sin(0.9 * x + 0.3 * y);
                at(x, y) = std::clamp(float(120 - (d + wobble)), 0.0f, 1.0f);
            }
        }
        const int shift = top == 0 ? 0 : 60;
        for (int i = 0; i < 40; ++i) {
            at(250 + 7 * i, 100 + shift + 3 * i) = 0.9f; // specks
            at(260 + 5 * i, 380 + 2 * i) = 1e-30f; // beside 1 nothing, but not +0
            at(330 + 3 * i, 200 + 4 * i) = 3e-9f;
            at(20 + i, (top == 0 ? 60 : 480) + i) = -0.0f;
        }
        at(0, top + 30) = 0.5f;
        at(width - 1, top + 40) = 0.25f;
        at(width - 1, height - 1) = 0.75f;
        if (top > 0) {
            // Rows whose sums turn infinite and NaN past their last value.
            at(width - 1, 520) = std::numeric_limits<float>::infinity();
            at(590, 565) = std::numeric_limits<float>::quiet_NaN();
            // And a row whose values overflow every column sum on its right into infinity.
            std::fill_n(&at(450, 545), width - 450, 3e38f);
        }
        return matte;
    };
    const Plane mattes[] = { makeMatte(400.0, 0), makeMatte(430.0, 500) };
    const plane::RemapCoefficients choke = plane::remapCoefficients(4.0, 1.0);
    const plane::RemapCoefficients feather = plane::remapCoefficients(5.0, -1.5);
    const plane::RemapCoefficients lift { -0.25f, 1.0f }; // +0 becomes 0.75
    struct Chain {
        plane::BlurStep steps[3];
        const char* name;
    };
    const Chain chains[] = {
        { { { 2.0, nullptr }, { 4.0, &choke }, { 5.0, &feather } }, "asTheRender" },
        { { { 1.0, nullptr }, { 2.0, &lift }, { 1.5, nullptr } }, "liftedBetween" },
        { { { 3.0, &choke }, { 1.0, nullptr }, { 2.5, &lift } }, "liftedAtTheEnd" },
    };
    const Plane noise = randomPlane(width, height, 5u);
    for (const Chain& chain : chains) {
        for (const Plane& matte : mattes) {
            SCOPED_TRACE(std::string(chain.name) + (&matte == mattes ? ", middle" : ", right"));
            Plane expected = matte;
            Plane scratch(matte.size());
            for (const plane::BlurStep& step : chain.steps) {
                plane::gaussianBlur(expected.data(), scratch.data(), width, height, step.sigma);
                if (step.remap) {
                    for (float& v : expected) {
                        v = plane::remapValue(v, *step.remap);
                    }
                }
            }
            plane::PlaneCache cache;
            forEachKernel([&] {
                for (const int threads : { 1, 2, 7 }) {
                    const plane::ConcurrencyLimit limit(threads);
                    Plane dirty = noise;
                    plane::gaussianBlurChainBanded(
                        dirty.data(), width, height, chain.steps, 3, &cache);
                    Plane chained = matte;
                    plane::gaussianBlurChainBanded(
                        chained.data(), width, height, chain.steps, 3, &cache);
                    EXPECT_TRUE(sameBits(expected, chained, width, true)) << threads << " threads";

                    plane::gaussianBlurChainBanded(
                        dirty.data(), width, height, chain.steps, 3, &cache);
                    Plane consumed(matte.size(), std::numeric_limits<float>::quiet_NaN());
                    Plane produced = matte;
                    plane::gaussianBlurChainBanded(produced.data(), width, height, chain.steps, 3,
                        &cache,
                        plane::RowPipeline {
                            {}, [&](int y0, int count, const float* result, std::size_t stride) {
                                for (int y = y0; y < y0 + count; ++y) {
                                    std::copy_n(result + std::size_t(y - y0) * stride, width,
                                        consumed.begin() + std::ptrdiff_t(y) * width);
                                }
                            } });
                    EXPECT_TRUE(sameBits(expected, consumed, width, true))
                        << threads << " threads, consumed";
                }
            });
        }
    }
}

TEST(BandedBlur, ProducerFailureReachesTheCaller)
{
    const int width = 300;
    const int height = 2000;
    Plane p(static_cast<std::size_t>(width) * height, 0.5f);
    for (const int failingRow : { 0, 700, height - 1 }) {
        auto produce = [&](int y0, int count) {
            if (failingRow >= y0 && failingRow < y0 + count) {
                throw std::runtime_error("row " + std::to_string(failingRow));
            }
        };
        const plane::BlurStep steps[] = { { 2.0, nullptr }, { 5.0, nullptr } };
        try {
            plane::gaussianBlurChainBanded(
                p.data(), width, height, steps, 2, nullptr, plane::RowPipeline { produce, {} });
            ADD_FAILURE() << "no exception for row " << failingRow;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "row " + std::to_string(failingRow));
        }
    }
}

} // namespace
