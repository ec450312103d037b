// SPDX-License-Identifier: BSD-3-Clause
#include "Image.h"

#include "HostError.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using nerivo::host::HostError;

struct LayoutCase {
    BitDepth depth;
    int components;
    bool topDown;
    int padding;
    const char* name;
};

void
PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

const LayoutCase kLayouts[] = {
    { BitDepth::Byte, 4, false, 0, "ByteRGBA" },
    { BitDepth::Short, 4, true, 0, "ShortRGBATopDown" },
    { BitDepth::Float, 4, false, 12, "FloatRGBAPadded" },
    { BitDepth::Float, 4, true, 4, "FloatRGBATopDownPadded" },
    { BitDepth::Byte, 1, true, 3, "ByteAlphaTopDownPadded" },
};

class ImageLayoutTest : public testing::TestWithParam<LayoutCase> { };

// Every pixel must be where data() + rows × rowBytes + columns × pixel size says, rows must not
// overlap, and the memory order of rows must follow the storage direction.
TEST_P(ImageLayoutTest, PixelAddressesFollowRowBytes)
{
    const LayoutCase& c = GetParam();
    const OfxRectI bounds { -4, 3, 9, 10 };
    Image image(bounds, c.depth, c.components, c.topDown, c.padding);
    const int bpp = c.components * nerivo::host::bytesPerComponent(c.depth);
    const std::ptrdiff_t rowSize = static_cast<std::ptrdiff_t>(13) * bpp + c.padding;
    EXPECT_EQ(image.rowBytes(), c.topDown ? -rowSize : rowSize);
    EXPECT_EQ(image.data(), image.pixelAddress(bounds.x1, bounds.y1));
    auto* base = static_cast<unsigned char*>(image.data());
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            ASSERT_EQ(image.pixelAddress(x, y),
                base + (y - bounds.y1) * image.rowBytes() + (x - bounds.x1) * bpp)
                << x << "," << y;
    // Top-down storage puts the top row lowest in memory.
    auto* top = static_cast<unsigned char*>(image.pixelAddress(bounds.x1, bounds.y2 - 1));
    EXPECT_EQ(c.topDown, top < base);
    // Writing every pixel's components must not disturb any other pixel.
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int k = 0; k < c.components; ++k)
                setComponent(image, x, y, k, (x + 20 + y * 3 + k) % 50);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int k = 0; k < c.components; ++k)
                ASSERT_EQ(component(image, x, y, k), (x + 20 + y * 3 + k) % 50);
}

TEST_P(ImageLayoutTest, ViewSharesPixelsOverClippedBounds)
{
    const LayoutCase& c = GetParam();
    Image image({ 0, 0, 10, 8 }, c.depth, c.components, c.topDown, c.padding);
    const Image view = image.view({ 6, -2, 15, 5 });
    EXPECT_EQ(view.bounds().x1, 6);
    EXPECT_EQ(view.bounds().y1, 0);
    EXPECT_EQ(view.bounds().x2, 10);
    EXPECT_EQ(view.bounds().y2, 5);
    EXPECT_EQ(view.rowBytes(), image.rowBytes());
    EXPECT_EQ(view.data(), image.pixelAddress(6, 0));
    EXPECT_TRUE(view.sharesPixelsWith(image));
    EXPECT_EQ(view.pixelAddress(5, 0), nullptr);
    EXPECT_EQ(view.pixelAddress(6, 5), nullptr);
    setComponent(image, 9, 4, 0, 42);
    EXPECT_EQ(component(view, 9, 4, 0), 42);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ImageLayoutTest, testing::ValuesIn(kLayouts),
    [](const testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(ImageTest, PixelsOutsideBoundsHaveNoAddress)
{
    Image image({ 2, 3, 5, 7 }, BitDepth::Float);
    EXPECT_NE(image.pixelAddress(2, 3), nullptr);
    EXPECT_NE(image.pixelAddress(4, 6), nullptr);
    for (auto [x, y] : { std::pair { 1, 3 }, { 5, 3 }, { 2, 2 }, { 2, 7 } })
        EXPECT_EQ(image.pixelAddress(x, y), nullptr) << x << "," << y;
}

TEST(ImageTest, DisjointViewHasNoPixels)
{
    Image image({ 0, 0, 4, 4 }, BitDepth::Byte);
    const Image view = image.view({ 10, 10, 12, 12 });
    EXPECT_EQ(view.data(), nullptr);
    EXPECT_EQ(view.width(), 0);
    EXPECT_EQ(view.height(), 0);
    EXPECT_EQ(view.pixelAddress(10, 10), nullptr);
}

TEST(ImageTest, ViewKeepsPixelsAliveAfterTheImage)
{
    Image view({ 0, 0, 1, 1 }, BitDepth::Byte);
    {
        Image image({ 0, 0, 4, 4 }, BitDepth::Short, 4, true);
        setComponent(image, 3, 3, 2, 1234);
        view = image.view({ 2, 2, 4, 4 });
    }
    EXPECT_EQ(component(view, 3, 3, 2), 1234);
}

TEST(ImageTest, CloneOwnsSeparatePixels)
{
    auto frame = patternFrame({ -1, -1, 6, 4 }, BitDepth::Short, true, 6);
    Image copy = frame->clone();
    EXPECT_FALSE(copy.sharesPixelsWith(*frame));
    EXPECT_GT(copy.rowBytes(), 0);
    for (int y = -1; y < 4; ++y)
        for (int x = -1; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(component(copy, x, y, c), component(*frame, x, y, c));
    setComponent(copy, 0, 0, 0, 7);
    EXPECT_NE(component(*frame, 0, 0, 0), 7);
}

// One component through the host's conversion: stored value in, stored value out.
struct ConversionCase {
    BitDepth from, to;
    double in, out;
};

TEST(ImageTest, ConvertsDepthsTheWayTheHostDocuments)
{
    const double nan = std::nan("");
    const ConversionCase cases[] = {
        { BitDepth::Byte, BitDepth::Short, 200, 200 * 257 },
        { BitDepth::Short, BitDepth::Byte, 128 * 257 + 128, 128 }, // half-way rounds up
        { BitDepth::Short, BitDepth::Byte, 128 * 257 + 127, 128 },
        { BitDepth::Short, BitDepth::Byte, 128 * 257 - 129, 127 },
        { BitDepth::Byte, BitDepth::Float, 51, 0.2f },
        { BitDepth::Float, BitDepth::Byte, 1.5, 255 }, // clamped
        { BitDepth::Float, BitDepth::Short, -0.25, 0 },
        { BitDepth::Float, BitDepth::Short, nan, 0 },
        { BitDepth::Float, BitDepth::Float, 7.5, 7.5 }, // floats are not clamped
    };
    for (const auto& c : cases) {
        Image from({ 0, 0, 1, 1 }, c.from), to({ 0, 0, 1, 1 }, c.to);
        setComponent(from, 0, 0, 1, c.in);
        nerivo::host::convertPixels(from, to, from.bounds());
        EXPECT_EQ(component(to, 0, 0, 1), c.out) << c.in;
    }
}

TEST(ImageTest, ConvertsComponentsAndOnlyInsideTheRegion)
{
    Image rgba({ 0, 0, 3, 1 }, BitDepth::Byte, 4), alpha({ 0, 0, 3, 1 }, BitDepth::Byte, 1);
    fill(rgba, 90);
    setComponent(rgba, 1, 0, 3, 40);
    fill(alpha, 7);
    nerivo::host::convertPixels(rgba, alpha, { 1, 0, 2, 1 });
    EXPECT_EQ(component(alpha, 1, 0, 0), 40) << "RGBA to Alpha keeps the alpha";
    EXPECT_EQ(component(alpha, 0, 0, 0), 7) << "outside the region";
    nerivo::host::convertPixels(alpha, rgba, rgba.bounds());
    EXPECT_EQ(component(rgba, 0, 0, 0), 0) << "Alpha to RGBA: black colour";
    EXPECT_EQ(component(rgba, 1, 0, 3), 40);
    nerivo::host::clearPixels(rgba, { 2, 0, 9, 9 });
    EXPECT_EQ(component(rgba, 2, 0, 3), 0);
    EXPECT_EQ(component(rgba, 1, 0, 3), 40);
}

TEST(ImageTest, RejectsMalformedImages)
{
    EXPECT_THROW(Image({ 0, 0, 2, 2 }, BitDepth::Byte, 2), HostError);
    EXPECT_THROW(Image({ 0, 0, 2, 2 }, BitDepth::Byte, 4, false, -1), HostError);
    EXPECT_THROW(Image({ 3, 0, 2, 2 }, BitDepth::Byte), HostError);
    EXPECT_THROW(Image::uninitialised({ 0, 0, 2, 2 }, BitDepth::Byte, 2), HostError);
    EXPECT_THROW(Image::uninitialised({ 3, 0, 2, 2 }, BitDepth::Float), HostError);
}

// An uninitialised image has the layout of a plain bottom-up one; only the clearing is left out.
TEST(ImageTest, UninitialisedImageHasThePlainLayout)
{
    const OfxRectI bounds { -3, 2, 14, 9 };
    Image plain(bounds, BitDepth::Short, 3);
    Image image = Image::uninitialised(bounds, BitDepth::Short, 3);
    EXPECT_EQ(image.rowBytes(), plain.rowBytes());
    EXPECT_EQ(image.components(), 3);
    EXPECT_EQ(image.depth(), BitDepth::Short);
    EXPECT_EQ(image.pixelAddress(-3, 2), image.data());
    EXPECT_EQ(static_cast<unsigned char*>(image.pixelAddress(13, 8)),
        static_cast<unsigned char*>(image.data()) + 6 * plain.rowBytes() + 16 * 6);
    EXPECT_EQ(Image::uninitialised({ 4, 4, 4, 9 }, BitDepth::Float).data(), nullptr);
}

} // namespace
