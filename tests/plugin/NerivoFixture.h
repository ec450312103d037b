// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Helpers shared by the tests that drive the built Nerivo bundle through the project's host.

#include "EffectInstance.h"
#include "Image.h"
#include "PluginLibrary.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace nerivo::test {

using Rgba = std::array<float, 4>;
using PixelFunction = std::function<Rgba(int x, int y)>;

// The library is loaded once per test process and unloaded at exit.
host::PluginLibrary& library();
host::Plugin& nerivo();

// An image whose pixel (x, y) holds f(x, y): floats as given, integers as v × max + 0.5 after
// clamping to 0..1.
std::shared_ptr<host::Image> makeImage(const OfxRectI& bounds, host::BitDepth depth,
    const PixelFunction& f, const char* premultiplication = kOfxImagePreMultiplied);
// Pixel (x, y) as floats (integers divided by their maximum).
Rgba readPixel(const host::Image& image, int x, int y);
// Stored component of pixel (x, y) as an integer code (floats: bit pattern is not used).
double storedComponent(const host::Image& image, int x, int y, int c);

// Sets every stored component of image to v (integers as v × max + 0.5).
void fill(host::Image& image, float v);

// Renders window through instance into a fresh output image over outputBounds (whole window when
// empty) and returns it; every pixel of the output starts as `fill`.
struct RenderResult {
    OfxStatus status = kOfxStatOK;
    host::Image image;
};
RenderResult render(host::EffectInstance& instance, const OfxRectI& window, host::BitDepth depth,
    OfxPointD scale = { 1, 1 }, float fill = 0.0f);

// Renders frameBounds tile by tile, each tile into its own tile-sized view of one output image.
RenderResult renderTiled(host::EffectInstance& instance, const OfxRectI& frameBounds,
    host::BitDepth depth, int tileWidth, int tileHeight, OfxPointD scale = { 1, 1 });

// Largest difference over every component of two images of equal bounds, in stored units
// (code values for integers, plain values for floats).
double maxDifference(const host::Image& a, const host::Image& b);

// The 0.5 crossing of the output alpha along row y, searched left to right (linear
// interpolation between the two pixels around it); NaN when there is none.
double alphaCrossing(const host::Image& image, int y);

} // namespace nerivo::test
