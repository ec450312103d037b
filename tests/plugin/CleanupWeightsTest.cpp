// SPDX-License-Identifier: BSD-3-Clause
// The cleanup's rows of weights at every vector level, bit for bit against the per-pixel
// definition (cleanup_kernels::weighPixel) applied pixel by pixel: rows from the two distance
// planes and words of marked pixels, with the values that break vectorised code (NaN,
// infinities, -0, alphas at the faint level and at 0.5, premultiplied alphas at or below the
// faint level, colours above 1 and below 0), rows the host left out, plane columns beyond the
// source on either side and widths that leave every tail past the groups of eight. A NaN matches
// any NaN: which of two NaNs an operation gives depends on the operand order the compiler picks,
// even between two builds of the same scalar code, and every NaN of the plane becomes 0 when it
// is written out.

#include "CleanupKernels.h"
#include "fixtures/PlaneFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using cleanup_kernels::kMinAlpha;
using cleanup_kernels::SourceRow;
using cleanup_kernels::Weights;

namespace {

enum class Depth { Byte, Short, Float };

struct WeighCase {
    Depth depth;
    bool premultiplied;
    int width; // plane columns
    int sourceWidth;
    int offset; // source column of plane column 0
};

std::string
describe(const WeighCase& c)
{
    const char* depth
        = c.depth == Depth::Byte ? "8bit" : (c.depth == Depth::Short ? "16bit" : "float");
    return std::string(depth) + (c.premultiplied ? "Premult" : "Unpremult") + "W"
        + std::to_string(c.width) + "Src" + std::to_string(c.sourceWidth) + "At"
        + (c.offset < 0 ? "Minus" + std::to_string(-c.offset) : std::to_string(c.offset));
}

void
PrintTo(const WeighCase& c, std::ostream* os)
{
    *os << describe(c);
}

std::vector<WeighCase>
weighCases()
{
    std::vector<WeighCase> cases;
    for (Depth depth : { Depth::Byte, Depth::Short, Depth::Float }) {
        for (bool premultiplied : { true, false }) {
            // The source under the whole row, at every tail of a group of eight.
            for (int width : { 1, 7, 8, 9, 15, 64, 77, 135 }) {
                cases.push_back({ depth, premultiplied, width, width, 0 });
            }
            // Plane columns beyond the source on the left, the right and both sides.
            cases.push_back({ depth, premultiplied, 77, 70, 0 });
            cases.push_back({ depth, premultiplied, 77, 80, -5 });
            cases.push_back({ depth, premultiplied, 135, 100, -13 });
            cases.push_back({ depth, premultiplied, 40, 60, 17 });
        }
    }
    return cases;
}

// Weights with every border within the values drawn below.
Weights
weightsFor(bool premultiplied, float componentScale)
{
    constexpr float kBorder = 2.0f;
    Weights w {};
    w.protect = 3.0f;
    w.range = 5.0f;
    w.tolerance = 0.3f;
    w.falloff = static_cast<float>(1.0 / (0.3 * 0.5));
    w.strength = 0.8f;
    w.color[0] = 0.1f;
    w.color[1] = 0.8f;
    w.color[2] = 0.2f;
    w.protectEnd = w.protect + (kBorder + 0.5f);
    w.rangeEnd = w.range + (kBorder + 0.5f);
    w.componentScale = componentScale;
    w.premultiplied = premultiplied;
    return w;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Draws from a fixed list of odd values a third of the time, otherwise from `usual`.
template <class T, class Usual>
T
draw(std::mt19937& rng, const std::vector<T>& odd, Usual&& usual)
{
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        return odd[std::uniform_int_distribution<std::size_t>(0, odd.size() - 1)(rng)];
    }
    return usual(rng);
}

float
planeAlpha(std::mt19937& rng)
{
    static const std::vector<float> odd = { kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f, kMinAlpha,
        std::nextafter(kMinAlpha, 1.0f), std::nextafter(kMinAlpha, 0.0f), 0.5f, 1.0f, 1.5f,
        std::numeric_limits<float>::denorm_min() };
    return draw(rng, odd, std::uniform_real_distribution<float>(0.0f, 1.0f));
}

// A depth or distance around the weights' borders (3 … 5, 5 … 7) and their ends.
float
sideDistance(std::mt19937& rng, const Weights& w)
{
    const std::vector<float> odd = { kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f, w.protect,
        w.protect + 2.0f, std::nextafter(w.protect + 2.0f, 0.0f), w.protectEnd,
        std::nextafter(w.protectEnd, kInf), w.rangeEnd, std::nextafter(w.rangeEnd, 0.0f), 1e30f };
    return draw(rng, odd, std::uniform_real_distribution<float>(0.0f, w.rangeEnd + 1.0f));
}

// A stored component: mostly near the key's colour or anywhere in range; the alpha component
// often at or just above the faint level.
template <class PIX>
PIX
component(std::mt19937& rng, int c, const Weights& w)
{
    if constexpr (std::is_same_v<PIX, float>) {
        static const std::vector<float> odd
            = { kNaN, -kNaN, kInf, -kInf, -0.0f, 0.0f, 1.0f, -1.0f, 1.5f, -0.2f, kMinAlpha,
                  std::nextafter(kMinAlpha, 0.0f), std::nextafter(kMinAlpha, 1.0f), 1e-30f, 1e30f,
                  std::numeric_limits<float>::denorm_min(), std::nextafter(1.0f, 2.0f), 0.5f };
        const float key = c < 3 ? w.color[c] : 0.5f;
        return draw(rng, odd, [&](std::mt19937& r) {
            return std::uniform_int_distribution<int>(0, 1)(r)
                ? std::uniform_real_distribution<float>(-0.5f, 1.5f)(r)
                : key + std::uniform_real_distribution<float>(-0.3f, 0.3f)(r);
        });
    } else {
        const int max = std::numeric_limits<PIX>::max();
        const std::vector<PIX> odd
            = { 0, 1, 2, 6, 7, PIX(max), PIX(max - 1), PIX(max / 2), PIX(max / 2 + 1) };
        const float key = c < 3 ? w.color[c] : 0.5f;
        return draw(rng, odd, [&](std::mt19937& r) {
            const float v = std::uniform_int_distribution<int>(0, 1)(r)
                ? std::uniform_real_distribution<float>(0.0f, 1.0f)(r)
                : key + std::uniform_real_distribution<float>(-0.3f, 0.3f)(r);
            return PIX(std::lround(std::min(std::max(v, 0.0f), 1.0f) * float(max)));
        });
    }
}

template <class PIX>
constexpr float
componentScale()
{
    if constexpr (std::is_same_v<PIX, float>) {
        return 1.0f;
    } else {
        return 1.0f / float(std::numeric_limits<PIX>::max());
    }
}

// One plane of rows with their sources, at least 300 pixels: row 1 is one the host left out, the
// last has no row ahead of it.
template <class PIX> struct Frame {
    int width;
    int rowCount;
    Weights weights;
    std::vector<std::vector<PIX>> source;
    std::vector<SourceRow<PIX>> rows;
    nerivo::testing::Plane alpha, inside, outside;

    Frame(const WeighCase& c, std::uint32_t seed)
        : width(c.width)
        , rowCount(std::max(6, 300 / c.width))
        , weights(weightsFor(c.premultiplied, componentScale<PIX>()))
    {
        std::mt19937 rng(seed);
        // Each row of its own size, so that a read past its end is caught by the sanitizers.
        source.resize(rowCount);
        for (auto& row : source) {
            row.resize(std::size_t(c.sourceWidth) * 4);
            for (std::size_t k = 0; k < row.size(); ++k) {
                row[k] = component<PIX>(rng, int(k % 4), weights);
            }
        }
        for (int j = 0; j < rowCount; ++j) {
            rows.push_back({ j == 1 ? nullptr : source[j].data(),
                j + 1 < rowCount ? source[j + 1].data() : nullptr, c.offset, c.sourceWidth });
        }
        const std::size_t count = std::size_t(c.width) * rowCount;
        for (std::size_t k = 0; k < count; ++k) {
            alpha.push_back(planeAlpha(rng));
            // As the transform leaves them, one of the two is mostly 0; both drawn at times.
            const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            inside.push_back(kind == 1 ? 0.0f : sideDistance(rng, weights));
            outside.push_back(kind == 0 ? 0.0f : sideDistance(rng, weights));
        }
    }

    float* row(nerivo::testing::Plane& plane, int j)
    {
        return plane.data() + std::size_t(j) * width;
    }
};

// The marked pixels of one word: inside bits, outside bits (rarely both), depths and
// distances, with the lanes the bits leave out holding NaN.
struct Word {
    std::uint64_t inside = 0;
    std::uint64_t outside = 0;
    float depth[64];
    float distance[64];
};

Word
markedWord(std::mt19937& rng, const Weights& w, int columns, int density)
{
    Word word;
    for (int k = 0; k < 64; ++k) {
        word.depth[k] = kNaN;
        word.distance[k] = kNaN;
        if (k >= columns || std::uniform_int_distribution<int>(0, 7)(rng) >= density) {
            continue;
        }
        const int kind = std::uniform_int_distribution<int>(0, 8)(rng);
        if (kind != 0) {
            word.inside |= std::uint64_t(kind < 5) << k;
            word.outside |= std::uint64_t(kind >= 5) << k;
        } else {
            word.inside |= std::uint64_t(1) << k;
            word.outside |= std::uint64_t(1) << k;
        }
        if (word.inside >> k & 1) {
            word.depth[k] = sideDistance(rng, w);
        }
        if (word.outside >> k & 1) {
            word.distance[k] = sideDistance(rng, w);
        }
    }
    return word;
}

// The definition's results, pixel by pixel, and how many pixels they change.
template <class PIX>
int
weighByDefinition(Frame<PIX>& f, nerivo::testing::Plane& expected,
    const std::function<void(int j, float* row)>& rowByDefinition)
{
    expected = f.alpha;
    for (int j = 0; j < f.rowCount; ++j) {
        if (f.rows[j].here) {
            rowByDefinition(j, f.row(expected, j));
        }
    }
    int changed = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        changed += std::memcmp(&expected[k], &f.alpha[k], sizeof(float)) != 0;
    }
    return changed;
}

template <class T> struct Tag {
    using type = T;
};

// Calls check with the tag of the case's component type.
template <class Check>
void
forDepth(Depth depth, Check&& check)
{
    switch (depth) {
    case Depth::Byte:
        return check(Tag<unsigned char>());
    case Depth::Short:
        return check(Tag<unsigned short>());
    default:
        return check(Tag<float>());
    }
}

// Flags of whole columns for a row of `width` (two of every three groups of kWholeColumns), with
// the depths and distances of those columns in every row redrawn at most protect and range, as
// the transform leaves them there: 0, the border itself, just below it, or anywhere below.
template <class PIX>
std::vector<unsigned char>
makeColumnsWhole(Frame<PIX>& f)
{
    constexpr int kGroup = cleanup_kernels::kWholeColumns;
    std::vector<unsigned char> whole(std::size_t((f.width + kGroup - 1) / kGroup));
    std::mt19937 rng(17);
    auto within = [&](float border) {
        const std::vector<float> odd = { 0.0f, border, std::nextafter(border, 0.0f) };
        return draw(rng, odd, std::uniform_real_distribution<float>(0.0f, border));
    };
    for (std::size_t g = 0; g < whole.size(); ++g) {
        whole[g] = g % 3 != 2;
    }
    for (int j = 0; j < f.rowCount; ++j) {
        for (int i = 0; i < f.width; ++i) {
            if (whole[std::size_t(i / kGroup)]) {
                const bool matte = std::uniform_int_distribution<int>(0, 1)(rng);
                f.row(f.inside, j)[i] = matte ? within(f.weights.protect) : 0.0f;
                f.row(f.outside, j)[i] = matte ? 0.0f : within(f.weights.range);
            }
        }
    }
    return whole;
}

// With `wholeColumns` the rows are weighed with flags of whole columns (makeColumnsWhole).
template <class PIX>
void
checkRowsFromPlanes(const WeighCase& c, bool wholeColumns = false)
{
    Frame<PIX> f(c, 7u + std::uint32_t(c.width));
    const std::vector<unsigned char> whole
        = wholeColumns ? makeColumnsWhole(f) : std::vector<unsigned char>();
    nerivo::testing::Plane expected;
    const int changed = weighByDefinition<PIX>(f, expected, [&](int j, float* row) {
        const float* inside = f.row(f.inside, j);
        const float* outside = f.row(f.outside, j);
        for (int i = 0; i < f.width; ++i) {
            if (!(row[i] <= kMinAlpha)) {
                cleanup_kernels::weighPixel(
                    f.weights, f.rows[j], i, row + i, row[i], inside[i], outside[i]);
            }
        }
    });
    // The values must reach the arithmetic, not only the tests in front of it.
    ASSERT_GT(changed, 0);
    nerivo::testing::forEachKernel(
        [&] {
            nerivo::testing::Plane actual = f.alpha;
            for (int j = 0; j < f.rowCount; ++j) {
                cleanup_kernels::weighRowFromPlanes(f.weights, f.rows[j], f.row(actual, j),
                    f.row(f.inside, j), f.row(f.outside, j), f.width,
                    wholeColumns ? whole.data() : nullptr);
            }
            EXPECT_TRUE(nerivo::testing::sameBits(expected, actual, f.width, true));
        },
        true);
}

template <class PIX>
void
checkMarkedPixels(const WeighCase& c)
{
    Frame<PIX> f(c, 11u + std::uint32_t(c.width));
    const int words = (f.width + 63) / 64;
    // Every density of marks, from single pixels to whole words, row by row.
    std::mt19937 rng(5);
    std::vector<Word> marks;
    for (int j = 0; j < f.rowCount; ++j) {
        for (int w = 0; w < words; ++w) {
            const int density = (j * words + w) % 3 == 0 ? 1 : ((j * words + w) % 3 == 1 ? 4 : 8);
            marks.push_back(markedWord(rng, f.weights, std::min(64, f.width - 64 * w), density));
        }
    }
    nerivo::testing::Plane expected;
    const int changed = weighByDefinition<PIX>(f, expected, [&](int j, float* row) {
        for (int w = 0; w < words; ++w) {
            const Word& m = marks[std::size_t(j * words + w)];
            for (int bit = 0; bit < 64; ++bit) {
                const bool isMatte = m.inside >> bit & 1;
                if (isMatte || (m.outside >> bit & 1)) {
                    const int i = 64 * w + bit;
                    cleanup_kernels::weighPixel(f.weights, f.rows[j], i, row + i, row[i],
                        isMatte ? m.depth[bit] : 0.0f, isMatte ? 0.0f : m.distance[bit]);
                }
            }
        }
    });
    ASSERT_GT(changed, 0);
    nerivo::testing::forEachKernel(
        [&] {
            nerivo::testing::Plane actual = f.alpha;
            for (int j = 0; j < f.rowCount; ++j) {
                for (int w = 0; w < words; ++w) {
                    const Word& m = marks[std::size_t(j * words + w)];
                    cleanup_kernels::weighMarkedPixels(f.weights, f.rows[j], f.row(actual, j),
                        64 * w, f.width, m.inside, m.depth, m.outside, m.distance);
                }
            }
            EXPECT_TRUE(nerivo::testing::sameBits(expected, actual, f.width, true));
        },
        true);
}

class CleanupWeights : public ::testing::TestWithParam<WeighCase> { };

} // namespace

TEST_P(CleanupWeights, RowsFromPlanesMatchTheDefinitionBitForBit)
{
    forDepth(GetParam().depth,
        [&](auto tag) { checkRowsFromPlanes<typename decltype(tag)::type>(GetParam()); });
}

// Where the transform tells that both weights are whole the kernels take them as 1 without
// reading the planes: the same bits as reading them.
TEST_P(CleanupWeights, RowsWithWholeColumnsMatchTheDefinitionBitForBit)
{
    forDepth(GetParam().depth,
        [&](auto tag) { checkRowsFromPlanes<typename decltype(tag)::type>(GetParam(), true); });
}

TEST_P(CleanupWeights, MarkedPixelsMatchTheDefinitionBitForBit)
{
    forDepth(GetParam().depth,
        [&](auto tag) { checkMarkedPixels<typename decltype(tag)::type>(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Rows, CleanupWeights, ::testing::ValuesIn(weighCases()),
    [](const ::testing::TestParamInfo<WeighCase>& info) { return describe(info.param); });
