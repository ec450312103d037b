// SPDX-License-Identifier: BSD-3-Clause
#include "Image.h"

#include "HostError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace nerivo::host {

// Stores blocks of pixels and converts between their depths and component layouts. An Image is an
// origin pointer, a signed row distance and bounds over shared storage, and pixelAddress turns
// coordinates into memory from those three, so bottom-up, top-down and partial views need no
// separate code. convertPixels and clearPixels first clip their region to the images involved,
// then go through pixelAddress. Conversion reads each component as a double, picks or fills in the
// channel, and writes it at the target depth.
const char*
depthString(BitDepth depth)
{
    switch (depth) {
    case BitDepth::Byte:
        return kOfxBitDepthByte;
    case BitDepth::Short:
        return kOfxBitDepthShort;
    case BitDepth::Float:
        return kOfxBitDepthFloat;
    }
    return kOfxBitDepthNone;
}

BitDepth
depthFromString(const std::string& depth)
{
    if (depth == kOfxBitDepthByte)
        return BitDepth::Byte;
    if (depth == kOfxBitDepthShort)
        return BitDepth::Short;
    if (depth == kOfxBitDepthFloat)
        return BitDepth::Float;
    throw HostError("unsupported bit depth " + depth);
}

int
bytesPerComponent(BitDepth depth)
{
    switch (depth) {
    case BitDepth::Byte:
        return 1;
    case BitDepth::Short:
        return 2;
    case BitDepth::Float:
        return 4;
    }
    return 0;
}

// Also serves as the validity check for component counts: the image factories call it for its
// exception and drop the string.
const char*
componentsString(int components)
{
    switch (components) {
    case 4:
        return kOfxImageComponentRGBA;
    case 3:
        return kOfxImageComponentRGB;
    case 1:
        return kOfxImageComponentAlpha;
    }
    throw HostError("unsupported component count " + std::to_string(components));
}

int
componentsFromString(const std::string& components)
{
    if (components == kOfxImageComponentRGBA)
        return 4;
    if (components == kOfxImageComponentRGB)
        return 3;
    if (components == kOfxImageComponentAlpha)
        return 1;
    throw HostError("unsupported components " + components);
}

Image::Image(const OfxRectI& bounds, BitDepth depth, int components, bool topDown, int rowPadding)
    : Image(bounds, depth, components, topDown, rowPadding, true)
{
}

Image
Image::uninitialised(const OfxRectI& bounds, BitDepth depth, int components)
{
    return Image(bounds, depth, components, false, 0, false);
}

Image
Image::onStorage(const OfxRectI& bounds, BitDepth depth, int components,
    std::shared_ptr<unsigned char[]> storage)
{
    Image image;
    image._bounds = bounds;
    image._depth = depth;
    image._components = components;
    // Called only to throw for a count other than 1, 3 or 4.
    componentsString(components);
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1)
        throw HostError("image bounds with x2 < x1 or y2 < y1");
    image._rowBytes = static_cast<std::ptrdiff_t>(image.width()) * image.bytesPerPixel();
    // An empty image returns before storage is looked at, so null storage is accepted here and
    // storage that was passed in is not kept.
    if (image.width() == 0 || image.height() == 0)
        return image;
    if (!storage)
        throw HostError("no storage for the image's pixels");
    image._storage = std::move(storage);
    image._origin = image._storage.get();
    return image;
}

Image::Image(const OfxRectI& bounds, BitDepth depth, int components, bool topDown, int rowPadding,
    bool clear)
    : _bounds(bounds)
    , _depth(depth)
    , _components(components)
{
    componentsString(components); // rejects anything but 1, 3 and 4
    // Rows must start aligned for their component type, or every access past the first row
    // is a misaligned one.
    if (rowPadding < 0 || rowPadding % bytesPerComponent(depth) != 0)
        throw HostError("row padding must be a non-negative multiple of the component size");
    if (bounds.x2 < bounds.x1 || bounds.y2 < bounds.y1)
        throw HostError("image bounds with x2 < x1 or y2 < y1");
    // Widened before multiplying so that the row size is not computed in int. The bounds check
    // above has to come first, since a negative width would give a negative size.
    const std::ptrdiff_t rowSize
        = static_cast<std::ptrdiff_t>(width()) * bytesPerPixel() + rowPadding;
    const int rows = height();
    if (width() == 0 || rows == 0) {
        _rowBytes = topDown ? -rowSize : rowSize;
        return;
    }
    const size_t size = static_cast<size_t>(rowSize) * static_cast<size_t>(rows);
    // The trailing parentheses zero the array; without them the bytes are indeterminate until
    // written.
    _storage.reset(clear ? new unsigned char[size]() : new unsigned char[size]);
    if (topDown) {
        // The bottom row is the last one in memory; going up a row goes back rowSize bytes.
        _rowBytes = -rowSize;
        // With 3 rows of 16 bytes the origin is byte 32 and the row distance -16, so row y1 + 2
        // lands on byte 0.
        _origin = _storage.get() + static_cast<std::ptrdiff_t>(rows - 1) * rowSize;
    } else {
        _rowBytes = rowSize;
        _origin = _storage.get();
    }
}

void*
Image::pixelAddress(int x, int y)
{
    return const_cast<void*>(static_cast<const Image*>(this)->pixelAddress(x, y));
}

const void*
Image::pixelAddress(int x, int y) const
{
    // Bounds are half-open, so x2 and y2 are already outside. For an unpadded bottom-up RGBA byte
    // image with x1 = 10, y1 = 5 and width 4, pixel (12, 6) is at 1 * 16 + 2 * 4 = 24 bytes from
    // the origin.
    if (!_origin || x < _bounds.x1 || x >= _bounds.x2 || y < _bounds.y1 || y >= _bounds.y2)
        return nullptr;
    return _origin + static_cast<std::ptrdiff_t>(y - _bounds.y1) * _rowBytes
        + static_cast<std::ptrdiff_t>(x - _bounds.x1) * bytesPerPixel();
}

Image
Image::view(const OfxRectI& subBounds) const
{
    // The copy shares the storage and keeps the parent's row distance, which still steps correctly
    // between rows of a narrower rectangle.
    Image v(*this);
    OfxRectI b;
    b.x1 = std::max(subBounds.x1, _bounds.x1);
    b.y1 = std::max(subBounds.y1, _bounds.y1);
    b.x2 = std::min(subBounds.x2, _bounds.x2);
    b.y2 = std::min(subBounds.y2, _bounds.y2);
    if (b.x1 >= b.x2 || b.y1 >= b.y2) {
        // Keep a well-formed empty rectangle at the clipped corner.
        b.x2 = b.x1 = std::min(std::max(b.x1, _bounds.x1), _bounds.x2);
        b.y2 = b.y1 = std::min(std::max(b.y1, _bounds.y1), _bounds.y2);
        v._origin = nullptr;
    } else {
        // Computed with this image's origin and bounds, because v still has the old bounds at this
        // point.
        v._origin = static_cast<unsigned char*>(const_cast<void*>(pixelAddress(b.x1, b.y1)));
    }
    v._bounds = b;
    return v;
}

Image
Image::clone() const
{
    // The constructor sets default premultiplication, so that is copied separately. Rows are
    // copied one at a time because the source may be top-down, padded or a view, while the copy is
    // tightly packed.
    Image copy(_bounds, _depth, _components);
    copy.premultiplication = premultiplication;
    const size_t rowSize = static_cast<size_t>(width()) * bytesPerPixel();
    for (int y = _bounds.y1; y < _bounds.y2 && rowSize; ++y)
        std::memcpy(copy.pixelAddress(_bounds.x1, y), pixelAddress(_bounds.x1, y), rowSize);
    return copy;
}

namespace {

OfxRectI
intersect(const OfxRectI& a, const OfxRectI& b)
{
    OfxRectI r { std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
        std::min(a.y2, b.y2) };
    // Disjoint rectangles collapse to zero size instead of a negative one. clearPixels relies on
    // this: a negative width cast to size_t would become a huge byte count.
    if (r.x2 < r.x1)
        r.x2 = r.x1;
    if (r.y2 < r.y1)
        r.y2 = r.y1;
    return r;
}

// Components on a 0…1 scale (floats as stored).
double
readComponent(const void* pixel, BitDepth depth, int c)
{
    switch (depth) {
    case BitDepth::Byte:
        return static_cast<const unsigned char*>(pixel)[c] / 255.0;
    case BitDepth::Short:
        return static_cast<const unsigned short*>(pixel)[c] / 65535.0;
    case BitDepth::Float:
        return static_cast<const float*>(pixel)[c];
    }
    return 0;
}

double
quantise(double v, double top)
{
    // Written as a negated comparison because every comparison with NaN is false, so NaN takes
    // this branch along with zero and negatives.
    if (!(v > 0))
        return 0; // NaN too
    // Values from 1 up, infinity included, are cut to top before scaling, so the result fits the
    // integer type. At top 255, 0.5 gives floor(127.5 + 0.5) = 128.
    return v >= 1 ? top : std::floor(v * top + 0.5);
}

void
writeComponent(void* pixel, BitDepth depth, int c, double v)
{
    switch (depth) {
    case BitDepth::Byte:
        static_cast<unsigned char*>(pixel)[c] = static_cast<unsigned char>(quantise(v, 255));
        break;
    case BitDepth::Short:
        static_cast<unsigned short*>(pixel)[c] = static_cast<unsigned short>(quantise(v, 65535));
        break;
    case BitDepth::Float:
        // Floats are not clamped, so values below 0 or above 1 survive a float to float
        // conversion.
        static_cast<float*>(pixel)[c] = static_cast<float>(v);
        break;
    }
}

// Destination component c of a pixel of `from` components converted to `to` components.
double
mappedComponent(const void* pixel, BitDepth depth, int from, int to, int c)
{
    if (from == to)
        return readComponent(pixel, depth, c);
    // Alpha is component 0 of a one-component pixel but component 3 of RGBA, so the index alone
    // does not tell whether the target is alpha.
    const bool alphaOut = to == 1 || (to == 4 && c == 3);
    // Has to come before the final read: a one-component source has only component 0, and reading
    // c = 1 or 2 would run into neighbouring pixels.
    if (from == 1)
        return alphaOut ? readComponent(pixel, depth, 0) : 0.0;
    // An RGB source has no alpha to read and counts as opaque, also when the target is Alpha
    // alone.
    if (alphaOut)
        return from == 4 ? readComponent(pixel, depth, 3) : 1.0;
    return readComponent(pixel, depth, c);
}

} // namespace

void
convertPixels(const Image& from, Image& to, const OfxRectI& region)
{
    // Clipping to both images means pixelAddress cannot return null for a pixel inside r.
    const OfxRectI r = intersect(intersect(region, from.bounds()), to.bounds());
    const int inN = from.components(), outN = to.components();
    for (int y = r.y1; y < r.y2; ++y)
        for (int x = r.x1; x < r.x2; ++x) {
            const void* in = from.pixelAddress(x, y);
            void* out = to.pixelAddress(x, y);
            for (int c = 0; c < outN; ++c)
                writeComponent(out, to.depth(), c, mappedComponent(in, from.depth(), inN, outN, c));
        }
}

void
clearPixels(Image& image, const OfxRectI& region)
{
    const OfxRectI r = intersect(region, image.bounds());
    const size_t bytes = static_cast<size_t>(r.x2 - r.x1) * image.bytesPerPixel();
    // Clears row by row over the region's width only, leaving row padding and pixels beside the
    // region untouched; a zero width skips the loop.
    for (int y = r.y1; y < r.y2 && bytes; ++y)
        std::memset(image.pixelAddress(r.x1, y), 0, bytes);
}

} // namespace nerivo::host
