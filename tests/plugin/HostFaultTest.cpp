// SPDX-License-Identifier: BSD-3-Clause
// Renders through a host that fails or misbehaves: every failure is a status, nothing is written,
// no image is kept, and what still works gives the same pixels as a sound host.

#include "HostFaults.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace nerivo;
using host::BitDepth;
using test::Rgba;

namespace {

const OfxRectI kFrame { 0, 0, 64, 48 };
constexpr float kFill = 0.75f; // what the output image holds before the render

// An edge with a green fringe and some specks, so that every stage of the effect has work.
std::shared_ptr<host::Image>
edgeFrame(BitDepth depth = BitDepth::Float, const OfxRectI& frame = kFrame)
{
    return test::makeImage(frame, depth, [](int x, int y) -> Rgba {
        const double edge = 30 + 4 * std::sin(0.4 * y);
        float a = x < edge ? 1.0f : 0.0f;
        if ((x * 7 + y * 13) % 41 == 0) {
            a = 0.8f;
        }
        const bool green = std::fabs(x - edge) < 2 || a == 0.8f;
        return green ? Rgba { 0.1f * a, 0.9f * a, 0.1f * a, a }
                     : Rgba { 0.7f * a, 0.5f * a, 0.4f * a, a };
    });
}

// A fresh instance of the wrapped bundle with every stage switched on.
class HostFault : public testing::Test {
protected:
    void SetUp() override
    {
        test::hostFaults() = {};
        _instance = std::make_unique<host::EffectInstance>(test::faultyNerivo());
        _instance->connectClip("Source", edgeFrame());
        _instance->setDouble("choke", 20);
        _instance->setDouble("feather", 40);
        _instance->setDouble("smooth2", 20);
        _instance->setBool("cleanEnable", true);
        _instance->setThreadCount(4);
    }
    void TearDown() override { test::hostFaults() = {}; }

    test::RenderResult render(const OfxRectI& window = kFrame)
    {
        return test::render(*_instance, window, BitDepth::Float, { 1, 1 }, kFill);
    }

    // The render failed without writing a pixel or keeping an image.
    void expectCleanFailure(const test::RenderResult& out)
    {
        EXPECT_NE(out.status, kOfxStatOK);
        const OfxRectI b = out.image.bounds();
        for (int y = b.y1; y < b.y2; ++y) {
            for (int x = b.x1; x < b.x2; ++x) {
                ASSERT_EQ(test::readPixel(out.image, x, y), (Rgba { kFill, kFill, kFill, kFill }))
                    << x << "," << y;
            }
        }
        expectImagesReleased();
    }

    void expectImagesReleased()
    {
        for (const char* clip : { "Source", "Output" }) {
            EXPECT_EQ(_instance->counts(clip).fetched, _instance->counts(clip).released) << clip;
        }
        EXPECT_TRUE(_instance->violations().empty()) << _instance->violations().front();
    }

    std::unique_ptr<host::EffectInstance> _instance;
};

struct FetchFault {
    const char* clip;
    OfxStatus status;
};

const FetchFault kFetchFaults[] = {
    { "Output", kOfxStatErrBadHandle },
    { "Output", kOfxStatErrMemory },
    { "Output", kOfxStatErrValue },
    { "Output", kOfxStatErrImageFormat },
    { "Source", kOfxStatErrBadHandle },
    { "Source", kOfxStatErrMemory },
    { "Source", kOfxStatErrValue },
    { "Source", kOfxStatErrImageFormat },
    { "Source", kOfxStatErrUnsupported },
};

} // namespace

// Only kOfxStatFailed means "no image here"; every other status fails the render with itself.
TEST_F(HostFault, FetchErrorsFailTheRenderWithTheirStatus)
{
    for (const FetchFault& f : kFetchFaults) {
        SCOPED_TRACE(std::string(f.clip) + " " + std::to_string(f.status));
        _instance->resetCounts();
        test::hostFaults().fetchStatus = { { f.clip, f.status } };
        const auto out = render();
        EXPECT_EQ(out.status, f.status);
        expectCleanFailure(out);
    }
}

// The two below pin down how the project's own Support library meets a missing handle: before
// any call on it. The SDK's reads the handle's properties first (the host refuses them, and the
// render or creation still fails) or keeps a missing clip or parameter handle until it is used.
TEST_F(HostFault, ImageWithoutHandleFailsTheRender)
{
#ifdef NERIVO_OFX_SDK_SUPPORT
    GTEST_SKIP() << "the SDK's Support library reads a missing image handle's properties";
#endif
    for (const char* clip : { "Output", "Source" }) {
        SCOPED_TRACE(clip);
        _instance->resetCounts();
        test::hostFaults().nullImageHandle = { clip };
        expectCleanFailure(render());
    }
}

// A host bug: bounds that promise pixels, and no pixels behind them.
TEST_F(HostFault, ImageWithoutPixelDataFailsTheRender)
{
    for (const char* clip : { "Output", "Source" }) {
        SCOPED_TRACE(clip);
        _instance->resetCounts();
        test::hostFaults().nullPixelData = { clip };
        const auto out = render();
        EXPECT_EQ(out.status, kOfxStatFailed);
        expectCleanFailure(out);
    }
}

TEST(HostFaultInstance, NullClipOrParameterHandleFailsCreation)
{
#ifdef NERIVO_OFX_SDK_SUPPORT
    GTEST_SKIP() << "the SDK's Support library keeps a missing handle until it is used";
#endif
    for (const char* clip : { "Source", "Output" }) {
        test::hostFaults() = {};
        test::hostFaults().nullClipHandle = clip;
        EXPECT_THROW(host::EffectInstance instance(test::faultyNerivo()), host::ActionError)
            << clip;
    }
    for (const char* param : { "choke", "cleanEnable", "cleanColor", "cleanRange" }) {
        test::hostFaults() = {};
        test::hostFaults().nullParamHandle = param;
        EXPECT_THROW(host::EffectInstance instance(test::faultyNerivo()), host::ActionError)
            << param;
    }
    test::hostFaults() = {};
}

// Where the source has pixels the effect writes every row in its own passes and leaves the host's
// threads unasked, so a failing multiThread call changes nothing there; an opaque source (solid
// alpha) is written by the host's threads, and that render fails with the host's status. The
// frame is large enough for any Support library to ask the host for threads: the SDK's runs a
// window of fewer than 4096 pixels per thread on the calling one.
TEST_F(HostFault, FailingMultiThreadCallFailsOnlyTheRendersThatAskForThreads)
{
    const OfxRectI frame { 0, 0, 128, 128 };
    _instance->connectClip("Source", edgeFrame(BitDepth::Float, frame));
    const auto reference = render(frame);
    ASSERT_EQ(reference.status, kOfxStatOK);
    for (OfxStatus status : { kOfxStatFailed, kOfxStatErrMemory, kOfxStatErrBadHandle }) {
        SCOPED_TRACE(status);
        test::hostFaults().multiThreadStatus = status;
        _instance->setClipPremultiplication("Source", kOfxImagePreMultiplied);
        _instance->resetCounts();
        const auto written = render(frame);
        EXPECT_EQ(written.status, kOfxStatOK);
        EXPECT_EQ(test::maxDifference(written.image, reference.image), 0);
        expectImagesReleased();

        _instance->setClipPremultiplication("Source", kOfxImageOpaque);
        _instance->resetCounts();
        EXPECT_EQ(render(frame).status, status);
        expectImagesReleased();
    }
}

TEST_F(HostFault, OneCpuGivesTheSameRender)
{
    const auto reference = render();
    ASSERT_EQ(reference.status, kOfxStatOK);
    for (unsigned threads : { 1u, 3u }) {
        _instance->setThreadCount(threads);
        const auto out = render();
        ASSERT_EQ(out.status, kOfxStatOK);
        EXPECT_EQ(test::maxDifference(out.image, reference.image), 0) << threads;
    }
    expectImagesReleased();
}

// What the Output clip says it holds is what is written; an image of another layout would be
// written past its end.
TEST_F(HostFault, OutputImageOfAnotherFormatThanItsClipIsRefused)
{
    struct Case {
        const char* clipDepth;
        BitDepth imageDepth;
        int imageComponents;
    };
    const Case cases[] = {
        { kOfxBitDepthFloat, BitDepth::Byte, 4 },
        { kOfxBitDepthByte, BitDepth::Float, 4 },
        { kOfxBitDepthShort, BitDepth::Byte, 4 },
        { kOfxBitDepthFloat, BitDepth::Float, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clipDepth) + " " + std::to_string(c.imageComponents));
        _instance->resetCounts();
        _instance->setClipFormat("Output", c.clipDepth, kOfxImageComponentRGBA);
        host::Image out(kFrame, c.imageDepth, c.imageComponents);
        const host::Image before = out.clone();
        EXPECT_EQ(_instance->render(0, kFrame, { 1, 1 }, &out), kOfxStatErrFormat);
        if (c.imageComponents == 4) {
            EXPECT_EQ(test::maxDifference(out, before), 0);
        }
        expectImagesReleased();
    }
}

// Every plane the render allocates may be refused: the render then fails with kOfxStatErrMemory,
// writes nothing and keeps nothing, and the next render is whole again.
TEST_F(HostFault, EachPlaneAllocationFailureFailsTheRenderCleanly)
{
    const auto reference = render();
    ASSERT_EQ(reference.status, kOfxStatOK);
    // One bit per pixel of the 64x48 window: above the host's own bookkeeping, and no larger
    // than the smallest array of the render (the cleanup's bits of its pixels).
    constexpr std::size_t kPlaneBytes = 64 * 48 / 8;
    long failures = 0;
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        _instance->resetCounts();
        test::RenderResult out { kOfxStatOK, reference.image.clone() };
        test::fill(out.image, kFill);
        test::LargeAllocations allocations(kPlaneBytes);
        allocations.failAt(n);
        out.status = _instance->render(0, kFrame, { 1, 1 }, &out.image);
        if (allocations.count() < n) {
            ASSERT_EQ(out.status, kOfxStatOK);
            break;
        }
        EXPECT_EQ(out.status, kOfxStatErrMemory);
        expectCleanFailure(out);
        ++failures;
        ASSERT_LT(n, 100) << "a render that never stops allocating";
    }
    // The planes and the blurs' scratch come from the instance's cache, filled by the reference
    // render; what is still allocated per render is the cleanup's bits.
    EXPECT_GE(failures, 1);
    const auto again = render();
    ASSERT_EQ(again.status, kOfxStatOK);
    EXPECT_EQ(test::maxDifference(again.image, reference.image), 0);
}

// The plane covers what is written: the output image, not a window far larger than it.
TEST_F(HostFault, PlaneFollowsTheOutputImageNotTheWindow)
{
    const OfxRectI image { 0, 0, 64, 48 };
    const auto reference = render(image);
    ASSERT_EQ(reference.status, kOfxStatOK);

    _instance->setAcceptOutputSmallerThanWindow(true);
    const OfxRectI window { -4000, -4000, 4000, 4000 };
    host::Image out(image, BitDepth::Float);
    test::LargeAllocations allocations(1);
    ASSERT_EQ(_instance->render(0, window, { 1, 1 }, &out), kOfxStatOK);
    // The margin at these settings is a few dozen pixels; the window's plane would be 256 MB.
    EXPECT_LT(allocations.largest(), std::size_t(4) << 20);
    // The plane itself comes from the instance's cache here; the render still allocates its
    // per-render scratch, so the bound above measured something.
    EXPECT_GT(allocations.largest(), 1024u);
    EXPECT_EQ(test::maxDifference(out, reference.image), 0);
}

// Without a project size from the host the distances follow the Output clip's region of
// definition, and without a finite one of those the output image.
TEST_F(HostFault, FrameHeightWithoutAProjectSize)
{
    const OfxRectI frame { 0, 0, 64, 135 };
    // 135 lines make a height scale of 0.125 and 270 lines one of 0.25, both exact, so that
    // halved distances at twice the height give the same pixels. Every distance times k:
    auto render = [&](double k) {
        _instance->connectClip("Source", edgeFrame(BitDepth::Float, frame));
        _instance->setDouble("choke", 8 * k);
        _instance->setDouble("feather", 12 * k);
        _instance->setDouble("smooth2", 8 * k);
        _instance->setDouble("cleanProtect", 5 * k);
        _instance->setDouble("cleanRange", 10 * k);
        auto out = test::render(*_instance, frame, BitDepth::Float);
        EXPECT_EQ(out.status, kOfxStatOK);
        return out;
    };
    const auto single = render(1);
    const auto twice = render(2);
    ASSERT_GT(test::maxDifference(single.image, twice.image), 0.01);

    test::hostFaults().noProjectSize = true;
    _instance->setClipRegionOfDefinition("Source", { 0, 0, 64, 270 });
    EXPECT_EQ(test::maxDifference(render(1).image, twice.image), 0);

    const double inf = kOfxFlagInfiniteMax, minusInf = kOfxFlagInfiniteMin;
    _instance->setClipRegionOfDefinition("Source", { minusInf, minusInf, inf, inf });
    EXPECT_EQ(test::maxDifference(render(2).image, twice.image), 0);
    expectImagesReleased();
}
