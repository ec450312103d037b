// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "ofxImageEffect.h"

#include <cstddef>
#include <memory>
#include <string>

namespace nerivo::host {

enum class BitDepth { Byte, Short, Float };

/// "OfxBitDepthByte", "OfxBitDepthShort" or "OfxBitDepthFloat".
const char* depthString(BitDepth depth);
/// Inverse of depthString; HostError for any other string (half and none included).
BitDepth depthFromString(const std::string& depth);
/// 1, 2 or 4.
int bytesPerComponent(BitDepth depth);
/// "OfxImageComponentRGBA" for 4, "OfxImageComponentRGB" for 3, "OfxImageComponentAlpha" for 1;
/// HostError otherwise.
const char* componentsString(int components);
/// Inverse of componentsString; HostError for any other string.
int componentsFromString(const std::string& components);

/// A block of pixels the way an OpenFX image presents them: bounds in pixel coordinates (x1, y1
/// inclusive, x2, y2 exclusive, y upwards), a data pointer at pixel (x1, y1) and a signed distance
/// in bytes from one row to the next. Components of a pixel are contiguous, pixels of a row too.
///
/// The pixel memory is shared by every copy and view of an image and freed with the last of them,
/// so an Image is a cheap handle; use clone() for a separate copy of the pixels.
class Image {
public:
    /// Allocates zeroed pixels for bounds (empty bounds give an image without pixels).
    /// components is 1, 3 or 4. topDown stores the top row first in memory, so rowBytes() is
    /// negative and data() points into the last row of the allocation, as some hosts deliver
    /// images. rowPadding adds that many unused bytes after every row (a multiple of the
    /// component size). HostError for other padding, bad components or bounds with x2 < x1 or
    /// y2 < y1.
    Image(const OfxRectI& bounds, BitDepth depth, int components = 4, bool topDown = false,
        int rowPadding = 0);

    /// Bottom-up, unpadded pixels for bounds left as the allocator hands them over: for an image
    /// that is written in full before anything reads it, such as a render's output whose render
    /// windows cover its bounds. Clearing a frame first costs a pass over it, on one thread, that
    /// also faults in every page before the render's threads would. Same errors as the
    /// constructor.
    static Image uninitialised(const OfxRectI& bounds, BitDepth depth, int components = 4);

    /// Bottom-up, unpadded pixels for bounds in storage the caller provides (at least width ×
    /// height × bytes per pixel, aligned for the component type), kept alive by the image and its
    /// copies: for pixels that another process wrote into shared memory. Same errors as the
    /// constructor, and HostError for empty storage under non-empty bounds.
    static Image onStorage(const OfxRectI& bounds, BitDepth depth, int components,
        std::shared_ptr<unsigned char[]> storage);

    const OfxRectI& bounds() const { return _bounds; }
    int width() const { return _bounds.x2 - _bounds.x1; }
    int height() const { return _bounds.y2 - _bounds.y1; }
    BitDepth depth() const { return _depth; }
    int components() const { return _components; }
    int bytesPerPixel() const { return _components * bytesPerComponent(_depth); }
    /// Bytes from row y to row y + 1; negative for top-down storage.
    std::ptrdiff_t rowBytes() const { return _rowBytes; }

    /// Address of pixel (bounds.x1, bounds.y1); nullptr for an image without pixels.
    void* data() { return _origin; }
    const void* data() const { return _origin; }
    /// Address of the first component of pixel (x, y); nullptr outside the bounds.
    void* pixelAddress(int x, int y);
    const void* pixelAddress(int x, int y) const;
    /// pixelAddress as a pointer to the component type T (unsigned char, unsigned short, float).
    template <class T> T* pixel(int x, int y) { return static_cast<T*>(pixelAddress(x, y)); }
    template <class T> const T* pixel(int x, int y) const
    {
        return static_cast<const T*>(pixelAddress(x, y));
    }

    /// An image over subBounds ∩ bounds() sharing these pixels (same row bytes); its data() is the
    /// address of the sub-rectangle's first pixel. An empty intersection gives an image without
    /// pixels whose bounds are empty.
    Image view(const OfxRectI& subBounds) const;
    /// A separate copy of the pixels over the same bounds, bottom-up and unpadded.
    Image clone() const;
    /// True when both images reach the same pixel memory (views of one allocation).
    bool sharesPixelsWith(const Image& other) const { return _storage == other._storage; }

    /// What the image's OfxImageEffectPropPreMultiplication property says when it is handed to a
    /// plug-in, and what a clip connected to it reports.
    std::string premultiplication = kOfxImagePreMultiplied;

private:
    Image() = default;
    Image(const OfxRectI& bounds, BitDepth depth, int components, bool topDown, int rowPadding,
        bool clear);

    std::shared_ptr<unsigned char[]> _storage;
    unsigned char* _origin = nullptr;
    std::ptrdiff_t _rowBytes = 0;
    OfxRectI _bounds { 0, 0, 0, 0 };
    BitDepth _depth = BitDepth::Byte;
    int _components = 4;
};

/// Writes region ∩ from.bounds() ∩ to.bounds() of from into to, converting depth and components
/// the way this host converts images for a plug-in that cannot take them as they are:
/// - integers to float divide by 255 or 65535; float to integers clamp to 0…1 (NaN to 0), scale
///   and round half up; 8 to 16 bits multiply by 257 and back round to the nearest code, so a
///   round trip of integers is exact;
/// - RGBA to Alpha keeps the alpha, Alpha to RGBA or RGB gives black colour under that alpha (the
///   premultiplied reading of a matte), RGB to RGBA adds an opaque alpha, RGBA to RGB drops it.
void convertPixels(const Image& from, Image& to, const OfxRectI& region);

/// Sets every component of region ∩ image.bounds() to zero (transparent black).
void clearPixels(Image& image, const OfxRectI& region);

} // namespace nerivo::host
