// SPDX-License-Identifier: BSD-3-Clause
// Renders that must fail with the right status, without leaking an image, and the host's abort.

#include "NerivoFixture.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace nerivo;
using host::BitDepth;
using test::Rgba;

namespace {

// A uniform frame with alpha 0.5. The tests that look at pixels fill the output with alpha 1, so a
// rendered pixel and an untouched one can be told apart by alpha alone.
std::shared_ptr<host::Image>
greyFrame(BitDepth depth, const OfxRectI& bounds = { 0, 0, 16, 16 })
{
    return test::makeImage(bounds, depth, [](int, int) -> Rgba {
        return { 0.25f, 0.25f, 0.25f, 0.5f };
    });
}

} // namespace

TEST(RenderFailure, NonRgbaOutputIsRefusedBeforeAnyFetch)
{
    // The clip's declared format is enough to refuse the render, so both fetch counts stay at 0
    // and there is no image to release.
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", greyFrame(BitDepth::Float));
    instance.setClipFormat("Output", kOfxBitDepthFloat, kOfxImageComponentAlpha);
    host::Image out({ 0, 0, 16, 16 }, BitDepth::Float, 1);
    EXPECT_EQ(instance.render(0, { 0, 0, 16, 16 }, { 1, 1 }, &out), kOfxStatErrUnsupported);
    EXPECT_EQ(instance.counts("Source").fetched, 0);
    EXPECT_EQ(instance.counts("Output").fetched, 0);
}

TEST(RenderFailure, DepthMismatchReleasesBothImages)
{
    // Source is Short and Output is Byte. Here both images have been fetched by the time the
    // render fails, so the error path has to release the two of them; the counts must read one
    // fetch and one release on both clips.
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", greyFrame(BitDepth::Short));
    instance.setClipFormat("Output", kOfxBitDepthByte, kOfxImageComponentRGBA);
    // White is the marker: a pixel that still reads 1, 1, 1, 1 after the failed render was not
    // touched.
    auto out = test::makeImage({ 0, 0, 16, 16 }, BitDepth::Byte, [](int, int) -> Rgba {
        return { 1, 1, 1, 1 };
    });
    EXPECT_EQ(instance.render(0, { 0, 0, 16, 16 }, { 1, 1 }, out.get()), kOfxStatErrFormat);
    EXPECT_EQ(instance.counts("Source").fetched, 1);
    EXPECT_EQ(instance.counts("Source").released, 1);
    EXPECT_EQ(instance.counts("Output").fetched, 1);
    EXPECT_EQ(instance.counts("Output").released, 1);
    // Nothing was written.
    EXPECT_EQ(test::readPixel(*out, 3, 3), (Rgba { 1, 1, 1, 1 }));
    EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
}

TEST(RenderFailure, MissingOutputImageFails)
{
    host::EffectInstance instance(test::nerivo());
    instance.connectClip("Source", greyFrame(BitDepth::Float));
    EXPECT_EQ(instance.render(0, { 0, 0, 16, 16 }, { 1, 1 }, nullptr), kOfxStatFailed);
    // Compares the two counts instead of fixed numbers, so the test holds whether Source is
    // fetched before or after the missing output is noticed. What matters is that nothing stays
    // held.
    EXPECT_EQ(instance.counts("Source").fetched, instance.counts("Source").released);
}

// A host that hands over an output image smaller than the render window gets that image filled
// as in a render of the whole window, and nothing written around it.
TEST(RenderFailure, NeverWritesPastASmallOutputImage)
{
    const OfxRectI frame { 0, 0, 64, 48 };
    const OfxRectI inner { 16, 10, 40, 30 };
    for (BitDepth depth : { BitDepth::Byte, BitDepth::Short, BitDepth::Float }) {
        SCOPED_TRACE(int(depth));
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", greyFrame(depth, frame));
        instance.setDouble("feather", 4);
        // Full-window render of 64 by 48 pixels with the same instance and parameters; it supplies
        // the expected values for the 24 by 20 pixels inside the small image.
        const auto reference = test::render(instance, frame, depth);
        ASSERT_EQ(reference.status, kOfxStatOK);

        instance.setAcceptOutputSmallerThanWindow(true);
        auto guarded = test::makeImage(frame, depth, [](int, int) -> Rgba {
            return { 1, 1, 1, 1 };
        });
        // The view shares the pixels of guarded, so a write outside inner lands in the white
        // border, where the loop below finds it. guarded has to outlive the view.
        host::Image view = guarded->view(inner);
        ASSERT_EQ(instance.render(0, frame, { 1, 1 }, &view), kOfxStatOK);
        for (int y = frame.y1; y < frame.y2; ++y) {
            for (int x = frame.x1; x < frame.x2; ++x) {
                // Rectangles are half open: x 16 to 39 and y 10 to 29 are inside, while x 40 and y
                // 30 already belong to the border.
                const bool inside = x >= inner.x1 && x < inner.x2 && y >= inner.y1 && y < inner.y2;
                const Rgba expected
                    = inside ? test::readPixel(reference.image, x, y) : Rgba { 1, 1, 1, 1 };
                ASSERT_EQ(test::readPixel(*guarded, x, y), expected) << x << "," << y;
            }
        }
    }
}

// An abort is not an error: the render still answers kOfxStatOK. The expected count means one
// question for each row written, so 37 permissions give 37 rows out of 100 and 0 permissions give
// none.
TEST(RenderFailure, ReadsEveryRowOnlyWhileNotAborted)
{
    const OfxRectI frame { 0, 0, 40, 100 };
    for (int allowed : { 0, 1, 37 }) {
        SCOPED_TRACE(allowed);
        host::EffectInstance instance(test::nerivo());
        instance.connectClip("Source", greyFrame(BitDepth::Float, frame));
        // The first `allowed` questions are answered "go on", every later one "stop".
        std::atomic<int> asked { 0 };
        // fetch_add returns the count before the increment. With allowed at 37, the first 37 calls
        // see 0 to 36 and go on, and the next sees 37 and stops. The atomic keeps the count exact
        // if rows ask from several threads.
        instance.setAbortQuery([&] { return asked.fetch_add(1) >= allowed; });
        auto out = test::render(instance, frame, BitDepth::Float, { 1, 1 }, 1.0f);
        ASSERT_EQ(out.status, kOfxStatOK);
        int written = 0;
        for (int y = frame.y1; y < frame.y2; ++y) {
            // The first pixel decides for its row: alpha 0.5 comes from the source, and alpha 1 is
            // the fill passed to the render above.
            const bool rowWritten = test::readPixel(out.image, 0, y)[3] == 0.5f;
            for (int x = frame.x1; x < frame.x2; ++x) {
                const Rgba p = test::readPixel(out.image, x, y);
                // A row is written whole or left as supplied.
                ASSERT_EQ(p[3], rowWritten ? 0.5f : 1.0f) << x << "," << y;
            }
            // Adds 1 for a written row and 0 otherwise. The number of rows is checked, not which
            // ones, so the result does not depend on the order in which rows are rendered.
            written += rowWritten;
        }
        EXPECT_EQ(written, allowed);
    }
}
