// SPDX-License-Identifier: BSD-3-Clause
#include "SupportFixture.h"

#include <cstdint>
#include <vector>

namespace {

// Checks how OFX::Image turns a host's property set into pixel addresses and cached values, and
// when the image goes back to the host. The parameterised tests lay out a buffer from one
// LayoutCase, work out each address by hand and compare it with getPixelAddress. The ImageProps
// tests build an Image directly on a fake property set, while the FetchImage tests get one through
// a clip of a live instance. There the fake host's status and next image are set before each
// fetch, and its release counter is read afterwards.
struct LayoutCase {
    const char* name;
    OfxRectI bounds;
    const char* depth;
    const char* components;
    int bytesPerPixel;
    int padding; ///< extra bytes at the end of every row
    bool topDown; ///< rows stored top first: negative row bytes
};

// Pixels laid out by hand, independently of the address arithmetic under test.
class PixelAddress : public LoadedProbe, public testing::WithParamInterface<LayoutCase> {
protected:
    // The base SetUp has to run first: the library's suites arrive with the load action, and the
    // Image built in the test needs them.
    void SetUp() override
    {
        LoadedProbe::SetUp();
        const LayoutCase& c = GetParam();
        _width = c.bounds.x2 - c.bounds.x1;
        _height = c.bounds.y2 - c.bounds.y1;
        // The stride stays positive here; only the value given to the host description is negated.
        // ByteRGBAPadded has 7 * 4 + 5 = 33 bytes per row, so its 3 rows take 99 bytes.
        _stride = _width * c.bytesPerPixel + c.padding;
        _buffer.assign(static_cast<std::size_t>(_stride * _height), 0);
        // The data pointer names the bottom row, which comes last in a top-down buffer. For
        // ShortRGBATopDown the stride is 24 and the pointer starts at byte 5 * 24 = 120; row bytes
        // of -24 then lead to byte 96 for the next row up.
        unsigned char* bottomLeft
            = _buffer.data() + (c.topDown ? std::ptrdiff_t(_height - 1) * _stride : 0);
        fake::describeImage(
            _props, bottomLeft, c.bounds, c.topDown ? -_stride : _stride, c.depth, c.components);
    }

    // Where pixel (x, y) lives in the buffer: row 0 of the buffer is the top row when the
    // image is stored top down.
    const unsigned char* expected(int x, int y) const
    {
        const LayoutCase& c = GetParam();
        // The upper bounds are exclusive, so the top row is y2 - 1. In ByteRGBTopDownPaddedOffset
        // (stride 12) pixel (11, -7) is in row -2 - 1 + 7 = 4, at byte 4 * 12 + 1 * 3 = 51.
        const int row = c.topDown ? (c.bounds.y2 - 1 - y) : (y - c.bounds.y1);
        return _buffer.data() + std::ptrdiff_t(row) * _stride
            + std::ptrdiff_t(x - c.bounds.x1) * c.bytesPerPixel;
    }

    fake::PropSet _props;
    std::vector<unsigned char> _buffer;
    int _width = 0, _height = 0, _stride = 0;
};

TEST_P(PixelAddress, EveryPixelInsideAndNullOutside)
{
    const LayoutCase& c = GetParam();
    OFX::Image image(_props.handle());
    EXPECT_EQ(image.getRowBytes(), c.topDown ? -_stride : _stride);
    for (int y = c.bounds.y1; y < c.bounds.y2; ++y) {
        for (int x = c.bounds.x1; x < c.bounds.x2; ++x) {
            // ASSERT stops at the first wrong pixel, so a broken layout does not report every
            // pixel after it.
            ASSERT_EQ(image.getPixelAddress(x, y), expected(x, y)) << x << "," << y;
        }
    }
    // Reading through a const reference must give the same address.
    const OFX::Image& constImage = image;
    EXPECT_EQ(
        constImage.getPixelAddress(c.bounds.x1, c.bounds.y1), expected(c.bounds.x1, c.bounds.y1));
    // The nearest coordinates outside on either side: y1 - 1 and y2 itself, as the bounds are half
    // open. For FloatAlphaNegativeOrigin these are rows -4 and 5, and columns -5 and 2 below.
    for (int y : { c.bounds.y1 - 1, c.bounds.y2 }) {
        EXPECT_EQ(image.getPixelAddress(c.bounds.x1, y), nullptr) << "row " << y;
    }
    // A column past the end can still fall inside the buffer, in the padding or the next row, so
    // the null has to come from a test against the bounds.
    for (int x : { c.bounds.x1 - 1, c.bounds.x2 }) {
        EXPECT_EQ(image.getPixelAddress(x, c.bounds.y1), nullptr) << "column " << x;
    }
}

// bytesPerPixel must agree with the depth and components beside it, such as 4 * 2 = 8 for half
// RGBA, because expected() relies on it. SingleRowTopDown has negative row bytes (-96) but a start
// offset of 0, since its only row is both top and bottom.
const LayoutCase kLayouts[] = {
    { "FloatRGBA", { 0, 0, 5, 4 }, kOfxBitDepthFloat, kOfxImageComponentRGBA, 16, 0, false },
    { "ByteRGBAPadded", { 0, 0, 7, 3 }, kOfxBitDepthByte, kOfxImageComponentRGBA, 4, 5, false },
    { "ShortRGBATopDown", { 0, 0, 3, 6 }, kOfxBitDepthShort, kOfxImageComponentRGBA, 8, 0, true },
    { "FloatAlphaNegativeOrigin", { -4, -3, 2, 5 }, kOfxBitDepthFloat, kOfxImageComponentAlpha, 4,
        0, false },
    { "ByteRGBTopDownPaddedOffset", { 10, -7, 13, -2 }, kOfxBitDepthByte, kOfxImageComponentRGB, 3,
        3, true },
    { "HalfRGBA", { 1, 1, 4, 3 }, kOfxBitDepthHalf, kOfxImageComponentRGBA, 8, 0, false },
    { "SingleRowTopDown", { 0, 9, 6, 10 }, kOfxBitDepthFloat, kOfxImageComponentRGBA, 16, 0, true },
};

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Layouts, PixelAddress, testing::ValuesIn(kLayouts),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

using ImageProps = LoadedProbe;

// A depth string the library does not know reads as custom. The pixel size is then unknown, so
// even (0, 0), which is inside the bounds, has no address.
TEST_F(ImageProps, UnknownLayoutHasNoPixelAddresses)
{
    float pixel[4] = {};
    fake::PropSet props;
    fake::describeImage(props, pixel, { 0, 0, 1, 1 }, 16, "OfxBitDepthDeep");
    OFX::Image image(props.handle());
    EXPECT_EQ(image.getPixelDepth(), OFX::eBitDepthCustom);
    EXPECT_EQ(image.getPixelAddress(0, 0), nullptr);
}

// The bounds are 2 pixels wide and 1 high, which gives 2 * 16 = 32 row bytes and the 8 floats of
// the buffer.
TEST_F(ImageProps, CachesTheHostDescription)
{
    float pixels[8] = {};
    fake::PropSet props;
    fake::describeImage(
        props, pixels, { 2, 3, 4, 4 }, 32, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    props.setString(kOfxImageEffectPropPreMultiplication, { kOfxImageUnPreMultiplied });
    // The two scales differ, so that reading x in place of y would show. These properties are set
    // before the Image is built, because it takes its values from the set.
    props.setDouble(kOfxImageEffectPropRenderScale, { 0.5, 0.25 });
    props.setString(kOfxImagePropField, { kOfxImageFieldUpper });
    OFX::Image image(props.handle());
    EXPECT_EQ(image.getPixelDepth(), OFX::eBitDepthFloat);
    EXPECT_EQ(image.getPixelComponents(), OFX::ePixelComponentRGBA);
    EXPECT_EQ(image.getPixelComponentCount(), 4);
    EXPECT_EQ(image.getPreMultiplication(), OFX::eImageUnPreMultiplied);
    EXPECT_EQ(image.getRenderScale().y, 0.25);
    EXPECT_EQ(image.getField(), OFX::eFieldUpper);
    EXPECT_EQ(image.getBounds().x1, 2);
    EXPECT_EQ(image.getBounds().y2, 4);
    EXPECT_EQ(image.getPixelData(), pixels);
    EXPECT_EQ(image.getUniqueIdentifier(), "image-1");
}

// A host that leaves out the row bytes gets zero rather than an exception. Pixel (0, 0) can still
// be found because it lies at the data pointer itself.
TEST_F(ImageProps, MissingRowBytesReadAsZero)
{
    float pixel[4] = {};
    fake::PropSet props;
    fake::describeImage(props, pixel, { 0, 0, 1, 1 }, 16);
    props.erase(kOfxImagePropRowBytes);
    OFX::Image image(props.handle());
    EXPECT_EQ(image.getRowBytes(), 0);
    EXPECT_EQ(image.getPixelAddress(0, 0), pixel);
}

TEST_F(ImageProps, DeletingTheImageReleasesItOnce)
{
    float pixel[4] = {};
    fake::PropSet props;
    fake::describeImage(props, pixel, { 0, 0, 1, 1 }, 16);
    // Deleting at once runs the destructor before the counter is read.
    delete new OFX::Image(props.handle());
    EXPECT_EQ(_host.imageReleases, 1);
}

// Holds a created instance and one readable 1 x 1 image for the fake host to hand out. The host
// only points at _image, so the tests can change its properties between fetches.
class FetchImage : public LoadedProbe {
protected:
    void SetUp() override
    {
        LoadedProbe::SetUp();
        describeFilter();
        fake::Effect& instance = createInstance();
        // The create action stores the effect object in the instance data property; the tests take
        // it from there to call its methods directly.
        _effect
            = static_cast<OFX::ImageEffect*>(instance.props.at(kOfxPropInstanceData).pointers[0]);
        fake::describeImage(_image, _pixel, { 0, 0, 1, 1 }, 16);
        _host.nextImage = &_image;
    }
    void TearDown() override
    {
        // The instance must be destroyed while the plug-in is still loaded, so this comes before
        // the base TearDown, which unloads it.
        EXPECT_EQ(action(kOfxActionDestroyInstance, _instance.handle()), kOfxStatOK);
        LoadedProbe::TearDown();
    }

    OFX::ImageEffect* _effect = nullptr;
    float _pixel[4] = {};
    fake::PropSet _image;
};

// A failed status means no image and gives null, a memory error becomes bad_alloc, and a bad
// handle becomes a Suite exception, also when a region is passed.
TEST_F(FetchImage, HostStatusesDecideBetweenNoImageAndFailure)
{
    OFX::Clip* source = _effect->fetchClip("Source");
    _host.clipGetImageStatus = kOfxStatFailed;
    EXPECT_EQ(source->fetchImage(0), nullptr) << "no image at this time is not an error";
    _host.clipGetImageStatus = kOfxStatErrMemory;
    EXPECT_THROW(source->fetchImage(0), std::bad_alloc);
    _host.clipGetImageStatus = kOfxStatErrBadHandle;
    EXPECT_THROW(source->fetchImage(0, OfxRectD { 0, 0, 1, 1 }), OFX::Exception::Suite);
    // "Done" without an image is no image to read from.
    _host.clipGetImageStatus = kOfxStatOK;
    _host.nextImage = nullptr;
    // Caught by hand rather than with EXPECT_THROW, so that the status inside can be checked: the
    // host said OK, yet the exception carries a bad handle.
    try {
        source->fetchImage(0);
        ADD_FAILURE() << "an answer without an image was taken";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrBadHandle);
    }
    _host.nextImage = &_image;
    // None of the four fetches above obtained an image, so there must be nothing to release.
    EXPECT_EQ(_host.imageReleases, 0);

    _host.clipGetImageStatus = kOfxStatOK;
    // The caller owns the fetched image, and dropping it gives the image back to the host exactly
    // once.
    std::unique_ptr<OFX::Image> image(source->fetchImage(0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getPixelAddress(0, 0), _pixel);
    image.reset();
    EXPECT_EQ(_host.imageReleases, 1);
}

// Here the host does hand over an image, but its properties cannot be turned into an Image. No
// object reaches the caller to release it, so the library has to do that before the exception
// leaves fetchImage.
TEST_F(FetchImage, AnImageThatCannotBeReadIsStillReleased)
{
    OFX::Clip* source = _effect->fetchClip("Source");
    _image.setString(kOfxImageEffectPropPreMultiplication, { "OfxImageAlphaSometimes" });
    EXPECT_THROW(source->fetchImage(0), std::invalid_argument);
    // The valid value is put back so that the second failure comes from the missing bounds alone.
    _image.setString(kOfxImageEffectPropPreMultiplication, { kOfxImagePreMultiplied });
    _image.erase(kOfxImagePropBounds);
    EXPECT_THROW(source->fetchImage(0), OFX::Exception::PropertyUnknownToHost);
    // One release for each of the two failed fetches.
    EXPECT_EQ(_host.imageReleases, 2);
}

} // namespace
