// SPDX-License-Identifier: BSD-3-Clause
// The region of Source that a render needs: the requested region grown by a margin that follows
// the parameters, in canonical units.

#include "NerivoFixture.h"

#include <gtest/gtest.h>

using namespace nerivo;

namespace {

// One table row: values for the six parameters the test sets, and the margin in canonical units
// expected on all four sides of the requested region.
struct RoiCase {
    const char* name;
    double choke, feather, smooth;
    bool clean;
    double protect, range;
    double margin;
};

// The rows fit one sum: 4 * (2 * |choke| + 1.5 * feather + 1.5 * smooth + cleanup + 12), where
// cleanup is max(protect, range) + 2 when clean is on and 0 when off. So cleanupDefaults gives (22
// + 12) * 4 = 136, and chokeNegative50 gives (100 + 12) * 4 = 448, the sign of choke making no
// difference.
const RoiCase kRoiCases[] = {
    { "defaults", 0, 0, 0, false, 10, 20, 48 },
    { "cleanupIgnoredWhenOff", 0, 0, 0, false, 50, 200, 48 },
    { "cleanupDefaults", 0, 0, 0, true, 10, 20, 136 },
    { "protectLargerThanRange", 0, 0, 0, true, 30, 5, (32 + 12) * 4 },
    { "chokeNegative50", -50, 0, 0, false, 10, 20, 448 },
    { "largest", 50, 100, 25, true, 50, 200, (100 + 150 + 37.5 + 202 + 12) * 4 },
};

class RegionsOfInterest : public testing::TestWithParam<RoiCase> { };

} // namespace

TEST_P(RegionsOfInterest, GrowsTheRequestOnSourceOnly)
{
    const RoiCase& c = GetParam();
    host::EffectInstance instance(test::nerivo());
    instance.setDouble("choke", c.choke);
    instance.setDouble("feather", c.feather);
    instance.setDouble("smooth2", c.smooth);
    instance.setBool("cleanEnable", c.clean);
    instance.setDouble("cleanProtect", c.protect);
    instance.setDouble("cleanRange", c.range);

    // Render scale plays no part: the margin is in canonical units.
    for (OfxPointD scale : { OfxPointD { 1, 1 }, OfxPointD { 0.5, 0.5 } }) {
        const OfxRectD region { 100, 200, 300, 260 };
        std::map<std::string, OfxRectD> rois;
        ASSERT_EQ(instance.regionsOfInterest(0, scale, region, rois), kOfxStatOK);
        // Must come before rois["Source"] is read: operator[] on a map inserts a zeroed rectangle
        // for a missing key, which would hide the absence.
        ASSERT_EQ(rois.count("Source"), 1u);
        EXPECT_EQ(rois.count("Output"), 0u);
        const OfxRectD& r = rois["Source"];
        // With the default margin of 48, the region 100, 200, 300, 260 becomes 52, 152, 348, 308.
        EXPECT_DOUBLE_EQ(r.x1, region.x1 - c.margin);
        EXPECT_DOUBLE_EQ(r.y1, region.y1 - c.margin);
        EXPECT_DOUBLE_EQ(r.x2, region.x2 + c.margin);
        EXPECT_DOUBLE_EQ(r.y2, region.y2 + c.margin);
    }
    EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
}

INSTANTIATE_TEST_SUITE_P(Worked, RegionsOfInterest, testing::ValuesIn(kRoiCases),
    [](const testing::TestParamInfo<RoiCase>& info) { return std::string(info.param.name); });

TEST(RegionsOfInterestAtTime, ReadsTheParametersAtTheRequestedTime)
{
    host::EffectInstance instance(test::nerivo());
    instance.setDoubleAtTime("choke", 0, 0);
    // At time 10 choke is -50, so x1 is 0 - 448. Reading the key at time 0 instead would give the
    // default margin and -48.
    instance.setDoubleAtTime("choke", 10, -50);
    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(instance.regionsOfInterest(10, { 1, 1 }, { 0, 0, 10, 10 }, rois), kOfxStatOK);
    EXPECT_DOUBLE_EQ(rois["Source"].x1, -448);
}
