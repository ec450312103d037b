// SPDX-License-Identifier: BSD-3-Clause
// The pass-through render, pixel by pixel and bit by bit, against the transfer arithmetic written
// out plainly here: conversions in, un-premultiplication, re-weighting, clamping and conversion
// out. The frames are made of the values that break vectorised code (NaN, infinities, -0,
// alphas at the 0.0001 threshold, colours above 1 or below 0, rows of alphas not above 0) at
// widths that leave every possible tail of four pixels, in rows whose start is not 16-byte
// aligned.

#include "NerivoFixture.h"
#include "TransferReference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace nerivo;
using namespace nerivo::test::transfer;
using host::BitDepth;

namespace {

struct TransferCase {
    BitDepth depth;
    const char* premultiplication;
    int width;
    int rows = 5;
    // Columns and rows of the window beyond the source on every side.
    int beyond = 1;
};

std::string
describe(const TransferCase& c)
{
    const std::string depth = c.depth == BitDepth::Byte ? "8bit"
        : c.depth == BitDepth::Short                    ? "16bit"
                                                        : "float";
    const std::string state = c.premultiplication == std::string(kOfxImagePreMultiplied) ? "Premult"
        : c.premultiplication == std::string(kOfxImageUnPreMultiplied) ? "Unpremult"
                                                                       : "Opaque";
    return depth + state + "W" + std::to_string(c.width) + (c.rows != 5 ? "Large" : "");
}

std::string
caseName(const testing::TestParamInfo<TransferCase>& info)
{
    return describe(info.param);
}

void
PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << describe(c);
}

class PixelTransfer : public testing::TestWithParam<TransferCase> {
protected:
    host::EffectInstance instance { test::nerivo() };

    void TearDown() override
    {
        EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
    }

    template <class T> void check()
    {
        const TransferCase& c = GetParam();
        const std::string state = c.premultiplication;
        const bool premultiplied = state == kOfxImagePreMultiplied;
        const bool unpremultiplied = state == kOfxImageUnPreMultiplied;
        const bool opaque = !premultiplied && !unpremultiplied;

        // Odd origin, and one component of padding per row so that rows start off alignment.
        const int kRows = c.rows;
        const OfxRectI srcBounds { -3, 2, -3 + c.width, 2 + kRows };
        auto src = std::make_shared<host::Image>(srcBounds, c.depth, 4, false, int(sizeof(T)));
        src->premultiplication = state;
        std::mt19937 rng(1234u + unsigned(c.width));
        const size_t count = size_t(c.width) * kRows * 4;
        std::vector<T> values = adversarialComponents<T>(rng, count);
        // Every pixel's alpha is drawn from the list too; shuffling pairs every special colour
        // with special alphas somewhere in the frame.
        std::shuffle(values.begin(), values.end(), rng);
        size_t next = 0;
        for (int y = srcBounds.y1; y < srcBounds.y2; ++y) {
            for (int x = srcBounds.x1; x < srcBounds.x2; ++x) {
                T* p = src->pixel<T>(x, y);
                for (int k = 0; k < 4; ++k) {
                    p[k] = values[next++];
                }
            }
        }
        // Two rows of a matte's empty outside: alphas not above 0 (NaN among them for float)
        // under colours from the list, where the output is 0 whatever the colour.
        std::vector<T> empty = { T(0) };
        if constexpr (std::is_same_v<T, float>) {
            empty = { 0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::quiet_NaN(), -1e-30f, 0.0f };
        }
        for (int y : { srcBounds.y1 + 1, srcBounds.y1 + 3 }) {
            for (int x = srcBounds.x1; x < srcBounds.x2; ++x) {
                src->pixel<T>(x, y)[3] = empty[size_t(x - srcBounds.x1) % empty.size()];
            }
        }
        instance.connectClip("Source", src);

        // Two columns and a row beyond the source on every side: there the colour is 0 and the
        // alpha that of the nearest source pixel.
        const OfxRectI window { srcBounds.x1 - 2 * c.beyond, srcBounds.y1 - c.beyond,
            srcBounds.x2 + 2 * c.beyond, srcBounds.y2 + c.beyond };
        const auto out = test::render(instance, window, c.depth, { 1, 1 }, 0.25f);
        ASSERT_EQ(out.status, kOfxStatOK);

        for (int y = window.y1; y < window.y2; ++y) {
            for (int x = window.x1; x < window.x2; ++x) {
                const int nx = std::clamp(x, srcBounds.x1, srcBounds.x2 - 1);
                const int ny = std::clamp(y, srcBounds.y1, srcBounds.y2 - 1);
                const T* edge = src->pixel<T>(nx, ny);
                const float h = opaque ? 1.0f : toFloat(edge[3]);
                T expected[4];
                outputPixel(src->pixel<T>(x, y), h, premultiplied, unpremultiplied, expected);
                const T* o = out.image.pixel<T>(x, y);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(bits(o[k]), bits(expected[k]))
                        << "pixel " << x << "," << y << " component " << k << ": got "
                        << double(o[k]) << ", want " << double(expected[k]);
                }
            }
        }
    }
};

std::vector<TransferCase>
transferCases()
{
    std::vector<TransferCase> cases;
    for (BitDepth depth : { BitDepth::Byte, BitDepth::Short, BitDepth::Float }) {
        for (const char* state :
            { kOfxImagePreMultiplied, kOfxImageUnPreMultiplied, kOfxImageOpaque }) {
            for (int width : { 1, 3, 7, 17, 257 }) {
                cases.push_back({ depth, state, width });
            }
            // An output of 4 MiB and more is written past the caches, in rows that start
            // aligned (the source's own rows still do not).
            const int bytesPerPixel = 4 * host::bytesPerComponent(depth);
            cases.push_back({ depth, state, 256, (4 << 20) / (256 * bytesPerPixel) + 3, 0 });
        }
    }
    return cases;
}

} // namespace

TEST_P(PixelTransfer, MatchesTheScalarArithmeticBitForBit)
{
    switch (GetParam().depth) {
    case BitDepth::Byte:
        check<unsigned char>();
        break;
    case BitDepth::Short:
        check<unsigned short>();
        break;
    default:
        check<float>();
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, PixelTransfer, testing::ValuesIn(transferCases()), caseName);
