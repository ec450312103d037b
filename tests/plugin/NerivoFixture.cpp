// SPDX-License-Identifier: BSD-3-Clause
#include "NerivoFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nerivo::test {

host::PluginLibrary&
library()
{
    // Built on the first call, so a test that never asks for the library never loads it; C++ makes
    // this initialisation safe when several threads arrive at once.
    static host::PluginLibrary lib(NERIVO_BUNDLE_DIR);
    return lib;
}

host::Plugin&
nerivo()
{
    return library().plugin(0);
}

namespace {

template <class T>
T
toStored(float v)
{
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        const float c = std::clamp(v, 0.0f, 1.0f);
        // Adding 0.5 before the truncating cast rounds to the nearest code: for bytes, 0.5 becomes
        // 127.5 + 0.5 = 128, and 1.0 becomes 255.5, which truncates to 255.
        return static_cast<T>(c * float(std::numeric_limits<T>::max()) + 0.5f);
    }
}

template <class T>
float
fromStored(T v)
{
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        return float(v) / float(std::numeric_limits<T>::max());
    }
}

template <class T>
void
fill(host::Image& image, const PixelFunction& f)
{
    const OfxRectI b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y) {
        for (int x = b.x1; x < b.x2; ++x) {
            const Rgba v = f(x, y);
            T* p = image.pixel<T>(x, y);
            for (int c = 0; c < image.components(); ++c) {
                // A one-component image takes the function's alpha, v[3], and ignores the colours.
                p[c] = toStored<T>(image.components() == 1 ? v[3] : v[c]);
            }
        }
    }
}

// Turns the run-time depth into a compile-time pixel type: f receives a zero whose type, not
// value, matters, and callers recover it with decltype. The return type is deduced once, so f must
// return the same type for all three pixel types. Any depth other than Byte or Short is treated as
// float.
template <class F>
auto
byDepth(host::BitDepth depth, F&& f)
{
    switch (depth) {
    case host::BitDepth::Byte:
        return f((unsigned char)0);
    case host::BitDepth::Short:
        return f((unsigned short)0);
    default:
        return f(0.0f);
    }
}

} // namespace

std::shared_ptr<host::Image>
makeImage(const OfxRectI& bounds, host::BitDepth depth, const PixelFunction& f,
    const char* premultiplication)
{
    auto image = std::make_shared<host::Image>(bounds, depth);
    image->premultiplication = premultiplication;
    byDepth(depth, [&](auto zero) {
        fill<decltype(zero)>(*image, f);
        return 0;
    });
    return image;
}

Rgba
readPixel(const host::Image& image, int x, int y)
{
    return byDepth(image.depth(), [&](auto zero) {
        using T = decltype(zero);
        const T* p = image.pixel<T>(x, y);
        Rgba v {};
        // Reads four components whatever the image holds, so the image must have four.
        for (int c = 0; c < 4; ++c) {
            v[c] = fromStored<T>(p[c]);
        }
        return v;
    });
}

double
storedComponent(const host::Image& image, int x, int y, int c)
{
    return byDepth(image.depth(), [&](auto zero) {
        using T = decltype(zero);
        return double(image.pixel<T>(x, y)[c]);
    });
}

void
fill(host::Image& image, float v)
{
    byDepth(image.depth(), [&](auto zero) {
        fill<decltype(zero)>(image, [&](int, int) { return Rgba { v, v, v, v }; });
        return 0;
    });
}

RenderResult
render(host::EffectInstance& instance, const OfxRectI& window, host::BitDepth depth,
    OfxPointD scale, float fillValue)
{
    RenderResult result { kOfxStatOK, host::Image(window, depth) };
    // Filled before the render, so pixels the effect leaves untouched keep a known value.
    fill(result.image, fillValue);
    result.status = instance.render(0.0, window, scale, &result.image);
    return result;
}

RenderResult
renderTiled(host::EffectInstance& instance, const OfxRectI& frame, host::BitDepth depth,
    int tileWidth, int tileHeight, OfxPointD scale)
{
    RenderResult result { kOfxStatOK, host::Image(frame, depth) };
    for (int y = frame.y1; y < frame.y2; y += tileHeight) {
        for (int x = frame.x1; x < frame.x2; x += tileWidth) {
            // Tiles at the far edges are cut to the frame: 360 rows in tiles of 128 give heights
            // 128, 128 and 104. Both tile sizes must be positive or the loops would not advance.
            const OfxRectI tile { x, y, std::min(x + tileWidth, frame.x2),
                std::min(y + tileHeight, frame.y2) };
            host::Image view = result.image.view(tile);
            const OfxStatus status = instance.render(0.0, tile, scale, &view);
            if (status != kOfxStatOK) {
                // The first failure ends the render, leaving the remaining tiles unrendered in the
                // returned image.
                result.status = status;
                return result;
            }
        }
    }
    return result;
}

double
maxDifference(const host::Image& a, const host::Image& b)
{
    double worst = 0;
    // Bounds and component count come from a alone, so b must cover at least as much.
    const OfxRectI r = a.bounds();
    for (int y = r.y1; y < r.y2; ++y) {
        for (int x = r.x1; x < r.x2; ++x) {
            for (int c = 0; c < a.components(); ++c) {
                const double d
                    = std::fabs(storedComponent(a, x, y, c) - storedComponent(b, x, y, c));
                // The negated test also holds when d is NaN, which a plain d > worst would miss.
                // NaN then counts as infinity, so it fails any finite tolerance; equal infinities
                // in both images subtract to NaN and count the same way.
                if (!(d <= worst)) {
                    worst = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
                }
            }
        }
    }
    return worst;
}

double
alphaCrossing(const host::Image& image, int y)
{
    const OfxRectI r = image.bounds();
    for (int x = r.x1; x + 1 < r.x2; ++x) {
        const float a0 = readPixel(image, x, y)[3];
        const float a1 = readPixel(image, x + 1, y)[3];
        // The product is zero or negative when the pair straddles 0.5 in either direction or
        // touches it; a0 != a1 keeps the division below from being by zero. With 1.0 at x = 9 and
        // 0.25 at x = 10 the result is 9 + 0.5 / 0.75, about 9.67.
        if ((a0 - 0.5f) * (a1 - 0.5f) <= 0 && a0 != a1) {
            return x + (0.5 - a0) / (a1 - a0);
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace nerivo::test
