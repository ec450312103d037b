// SPDX-License-Identifier: BSD-3-Clause
// The built-in sample: what makeSampleFrame promises about its content, and what nerivo sample
// writes of it.
#include "CliTestSupport.h"
#include "SampleFrame.h"

#include <cmath>

namespace {

using nerivo::cli::makeSampleFrame;
using nerivo::cli::SampleFrame;

class SampleFrameTest : public ::testing::TestWithParam<std::pair<int, int>> { };

TEST_P(SampleFrameTest, HoldsWhatAKeyedFrameHolds)
{
    const auto [width, height] = GetParam();
    const SampleFrame frame = makeSampleFrame(width, height);
    ASSERT_EQ(frame.pixels.size(), static_cast<std::size_t>(width) * height * 4);
    const double u = height / 1080.0;

    int transparent = 0, opaque = 0, partial = 0;
    for (std::size_t i = 3; i < frame.pixels.size(); i += 4) {
        float a = frame.pixels[i];
        ASSERT_TRUE(a >= 0.0f && a <= 1.0f) << a;
        transparent += a == 0.0f;
        opaque += a == 1.0f;
        partial += a > 0.0f && a < 1.0f;
    }
    EXPECT_GT(transparent, 0);
    EXPECT_GT(opaque, 0);
    EXPECT_GT(partial, 0);

    // Specks: screen green, detached from the subject (transparent around them), most of them
    // at least half opaque and a few faint.
    ASSERT_GE(frame.specks.size(), 20u);
    int strong = 0, faint = 0;
    for (const auto& s : frame.specks) {
        const float* p = frame.pixel(static_cast<int>(s.x), static_cast<int>(s.y));
        EXPECT_GT(p[1], 0.8f);
        EXPECT_LT(p[0], 0.25f);
        EXPECT_LT(p[2], 0.25f);
        (p[3] >= 0.5f ? strong : faint) += p[3] > 0.1f;
    }
    EXPECT_GT(strong, faint);
    EXPECT_GT(faint, 0);

    // Interior detail: the same green, with nothing but opaque matte for well over the default
    // inner protection (10 px at 1080 lines) around it.
    ASSERT_FALSE(frame.interiorDetails.empty());
    for (const auto& d : frame.interiorDetails) {
        const float* centre = frame.pixel(static_cast<int>(d.x), static_cast<int>(d.y));
        EXPECT_GT(centre[1], 0.8f);
        EXPECT_EQ(centre[3], 1.0f);
        double reach = d.radius + 15 * u;
        for (int k = 0; k < 16; ++k) {
            double angle = k * 3.14159265358979 / 8;
            int x = static_cast<int>(d.x + reach * std::cos(angle));
            int y = static_cast<int>(d.y + reach * std::sin(angle));
            EXPECT_EQ(frame.pixel(x, y)[3], 1.0f) << "around " << d.x << "," << d.y;
        }
    }
}

TEST(SampleFrameTest, HoldsSpillTintedFurAndASoftBand)
{
    // What a tolerance test needs: soft pixels whose colour lies between the subject's and the
    // screen's, neither of them.
    const SampleFrame frame = makeSampleFrame(1920, 1080);
    auto spillTinted
        = [](const float* p) { return p[3] > 0.05f && p[3] < 0.95f && p[1] > 0.3f && p[1] < 0.8f; };
    ASSERT_GE(frame.furRoots.size(), 50u);
    int tintedStrands = 0;
    for (const auto& root : frame.furRoots) {
        bool tinted = false;
        for (int dy = 2; dy < static_cast<int>(root.radius * 0.6) && !tinted; ++dy)
            for (int dx = -6; dx <= 6 && !tinted; ++dx)
                tinted = spillTinted(
                    frame.pixel(static_cast<int>(root.x) + dx, static_cast<int>(root.y) - dy));
        tintedStrands += tinted;
    }
    EXPECT_GT(tintedStrands, static_cast<int>(frame.furRoots.size()) * 3 / 4);
    const auto& band = frame.spillBand;
    for (int dy = 1; dy <= static_cast<int>(band.radius * 0.6); ++dy)
        EXPECT_TRUE(
            spillTinted(frame.pixel(static_cast<int>(band.x), static_cast<int>(band.y) - dy)))
            << "band pixel " << dy << " above the outline";
}

INSTANTIATE_TEST_SUITE_P(Sizes, SampleFrameTest,
    ::testing::Values(
        std::make_pair(1920, 1080), std::make_pair(640, 360), std::make_pair(500, 500)));

TEST(SampleFrameTest, SameSizeSamePixels)
{
    EXPECT_EQ(makeSampleFrame(320, 180).pixels, makeSampleFrame(320, 180).pixels);
}

class SampleCommandTest : public clitest::ScratchTest { };

TEST_F(SampleCommandTest, WritesTheFrameAtTheDefaultSize)
{
    clitest::RunResult r = clitest::runNerivo({ "sample", path("sample.png") });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    clitest::Picture p = clitest::readPicture(path("sample.png"));
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1080);
    EXPECT_EQ(p.channels, 4);
    EXPECT_EQ(clitest::listFolder(dir()), std::vector<std::string> { "sample.png" });
}

TEST_F(SampleCommandTest, PngHoldsTheStraightPixels)
{
    ASSERT_EQ(clitest::runNerivo({ "sample", path("s.png"), "--size", "320x180" }).exitCode, 0);
    clitest::Picture p = clitest::readPicture(path("s.png"));
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 180);
    ASSERT_EQ(p.channels, 4);
    EXPECT_EQ(p.format, OIIO::TypeDesc::UINT16);
    clitest::Picture expected = p;
    expected.pixels = makeSampleFrame(320, 180).pixels;
    EXPECT_LE(clitest::maxDifference(p, expected), 0.5 / 65535 + 1e-7);
}

TEST_F(SampleCommandTest, ExrHoldsThePremultipliedPixels)
{
    ASSERT_EQ(clitest::runNerivo({ "sample", path("s.exr"), "--size", "160x90" }).exitCode, 0);
    clitest::Picture p = clitest::readPicture(path("s.exr"));
    clitest::Picture expected = p;
    expected.pixels = clitest::samplePixels(160, 90, true);
    EXPECT_LE(clitest::maxDifference(p, expected), 1e-6);
}

} // namespace
