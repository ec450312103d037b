// SPDX-License-Identifier: BSD-3-Clause
// nerivo render --view zones through the real Nerivo bundle: on a frame whose distances to the
// edge are known column by column, the view shows the cleanup's reach and protection where the
// effect's weights put them, and the alpha a real render takes away.
#include "ZoneView.h"

#include "CliTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using clitest::Picture;
using OIIO::TypeDesc;

// 1080 lines, so that the effect's distances are pixels of this frame. Columns [0, kEdge) are
// matte, the rest is not: a column's distance to the other side is |x − edge| + (x < edge ? 0 :
// 1) pixels, the same on every row.
constexpr int kWidth = 64;
constexpr int kHeight = 1080;
constexpr int kEdge = 32;

// Premultiplied RGBA of column x: a brown interior with a band of the clean colour (green) at
// depths 7…17, then a faint green haze (alpha 0.3) out to 10 pixels beyond the edge.
std::vector<float>
columnColour(int x)
{
    if (x < kEdge)
        return x >= 15 && x < 26 ? std::vector<float> { 0, 1, 0, 1 }
                                 : std::vector<float> { 0.6f, 0.3f, 0.2f, 1 };
    if (x < kEdge + 10)
        return { 0, 0.3f, 0, 0.3f };
    return { 0, 0, 0, 0 };
}

float
expectedWeight(int x, double protect, double range)
{
    const double depth = x < kEdge ? kEdge - x : x - kEdge + 1;
    const double limit = x < kEdge ? protect : range;
    return float(std::clamp(1.0 - (depth - limit) * 0.5, 0.0, 1.0));
}

struct ZoneCase {
    const char* name;
    double protect;
    double range;
    std::vector<std::string> extra; ///< further options, which must not change the zones
};

std::ostream&
operator<<(std::ostream& os, const ZoneCase& c)
{
    return os << c.name;
}

const ZoneCase kZoneCases[] = {
    { "Defaults", 10, 20, {} },
    { "Narrow", 3, 5, {} },
    { "NoReach", 0, 0, {} },
    // Refinement is left out of the view, and the tiles of a tiled render add up to one frame.
    { "RefinementAndTiles", 10, 20, { "--smooth", "4", "--choke", "1", "--tile", "24x100" } },
    // An 8-bit render: the view is drawn from a float render of the same picture.
    { "EightBit", 10, 20, { "--depth", "8" } },
};

class ZoneViewTest : public clitest::ScratchTest,
                     public ::testing::WithParamInterface<ZoneCase> { };

TEST_P(ZoneViewTest, ShowsTheEffectsWeightsAndWhatItRemoved)
{
    const ZoneCase& c = GetParam();
    std::vector<float> rgba(size_t(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::copy_n(columnColour(x).begin(), 4, rgba.begin() + (size_t(y) * kWidth + x) * 4);
    clitest::writePicture(path("in.exr"), kWidth, kHeight, rgba.data(), TypeDesc::FLOAT, false);

    std::vector<std::string> settings { "--clean-protect", std::to_string(c.protect),
        "--clean-range", std::to_string(c.range) };
    std::vector<std::string> zoneArgs { "render", path("in.exr"), path("zones.exr"), "--view",
        "zones" };
    zoneArgs.insert(zoneArgs.end(), settings.begin(), settings.end());
    zoneArgs.insert(zoneArgs.end(), c.extra.begin(), c.extra.end());
    auto r = clitest::runNerivo(zoneArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> renderArgs { "render", path("in.exr"), path("out.exr") };
    renderArgs.insert(renderArgs.end(), settings.begin(), settings.end());
    r = clitest::runNerivo(renderArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const Picture view = clitest::readPicture(path("zones.exr"));
    const Picture rendered = clitest::readPicture(path("out.exr"));
    ASSERT_EQ(view.width, kWidth);
    ASSERT_EQ(view.channels, 4);
    using Colours = nerivo::cli::ZoneColours;
    const bool eightBit = !c.extra.empty() && c.extra.back() == "8";
    const float tolerance = eightBit ? 0.6f / 255 : 1e-5f;
    for (int y : { 0, kHeight / 2, kHeight - 1 }) {
        for (int x = 0; x < kWidth; ++x) {
            const std::vector<float> in = columnColour(x);
            const float w = expectedWeight(x, c.protect, c.range);
            const float lowered = in[3] - rendered.at(x, y)[3];
            // Green at full weight goes entirely; the brown interior and the empty outside never.
            EXPECT_NEAR(lowered, in[0] == 0 && in[1] > 0 ? w * in[3] : 0.0f, 1e-5f) << "x " << x;
            float colour[3];
            for (int k = 0; k < 3; ++k) {
                float v = Colours::dim * in[k];
                if (w > 0)
                    v += (Colours::band[k] - v) * 0.5f * w;
                if (x < kEdge && w < 1)
                    v += (Colours::protectedInterior[k] - v) * 0.5f * (1 - w);
                colour[k] = v + (Colours::lowered[k] - v) * lowered;
            }
            const float* got = view.at(x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], colour[k], tolerance) << "x " << x << " y " << y << " c " << k;
            EXPECT_EQ(got[3], 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneViewTest, ::testing::ValuesIn(kZoneCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneViewOptions, RefusesAnUnknownViewAndFramePatterns)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        { { "render", "in.exr", "out.exr", "--view", "matte" },
            "--view matte: expected result or zones" },
        { { "render", "in.####.exr", "out.####.exr", "--frames", "1-2", "--view", "zones" },
            "--view zones takes one picture, not a frame pattern" },
    };
    for (const auto& c : cases) {
        const auto r = clitest::runNerivo(c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
