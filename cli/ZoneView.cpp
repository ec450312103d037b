// SPDX-License-Identifier: BSD-3-Clause
#include "ZoneView.h"

#include "ParamValues.h"

#include <algorithm>
#include <cmath>

namespace nerivo::cli {

namespace {

// The effect's own threshold of matte membership; the probe keeps every pixel on its side.
constexpr float kMatteLevel = 0.5f;
// Probe alphas well clear of the effect's "left alone" floor (0.0001) and of float rounding, so
// that 1 − out / in gives the weight to about 1e-7.
constexpr float kProbeOutside = 0.25f;
constexpr float kProbeInside = 1.0f;

float
alphaAt(const host::Image& image, int x, int y)
{
    const float a = image.pixel<float>(x, y)[3];
    return std::isnan(a) ? 0.0f : a;
}

template <class F>
void
forEachPixel(const OfxRectI& r, F&& f)
{
    size_t i = 0;
    for (int y = r.y1; y < r.y2; ++y)
        for (int x = r.x1; x < r.x2; ++x, ++i)
            f(x, y, i);
}

float
clamp01(float v)
{
    return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

} // namespace

host::Image
floatCopy(const host::Image& source)
{
    host::Image copy(source.bounds(), host::BitDepth::Float, 4);
    host::convertPixels(source, copy, source.bounds());
    copy.premultiplication = source.premultiplication;
    return copy;
}

CleanupZones
measureCleanupZones(const host::Image& source, const RenderThrough& render)
{
    const auto asRead = std::make_shared<host::Image>(floatCopy(source));
    const OfxRectI& r = asRead->bounds();
    CleanupZones zones;
    zones.bounds = r;
    const size_t count = size_t(asRead->width()) * size_t(asRead->height());
    zones.weight.assign(count, 0.0f);
    zones.lowered.assign(count, 0.0f);
    zones.inside.assign(count, 0);
    // An opaque source is solid to the effect: it cleans nothing.
    if (source.premultiplication == kOfxImageOpaque)
        return zones;

    // The probe is grey (0.5, 0.5, 0.5) and cleaned with that grey: its colour distance is 0, so
    // the colour match is 1 at any tolerance, and straight alpha keeps the colour as it is.
    const auto probe = std::make_shared<host::Image>(r, host::BitDepth::Float, 4);
    probe->premultiplication = kOfxImageUnPreMultiplied;
    forEachPixel(r, [&](int x, int y, size_t i) {
        zones.inside[i] = alphaAt(*asRead, x, y) >= kMatteLevel;
        float* p = probe->pixel<float>(x, y);
        p[0] = p[1] = p[2] = 0.5f;
        p[3] = zones.inside[i] ? kProbeInside : kProbeOutside;
    });
    const std::vector<Assignment> noRefinement { { "smooth2", "0" }, { "choke", "0" },
        { "feather", "0" } };
    std::vector<Assignment> probing = noRefinement;
    probing.insert(probing.end(),
        { { "cleanEnable", "1" }, { "cleanColor", "0.5,0.5,0.5" }, { "cleanTolerance", "1" },
            { "cleanStrength", "1" } });
    // The user's cleanup first: the probe's settings stay on the instance after it renders.
    const host::Image cleaned = render(asRead, noRefinement);
    const host::Image probed = render(probe, probing);
    const host::Image probedFloat = floatCopy(probed);
    const host::Image cleanedFloat = floatCopy(cleaned);

    forEachPixel(r, [&](int x, int y, size_t i) {
        const float in = zones.inside[i] ? kProbeInside : kProbeOutside;
        zones.weight[i] = clamp01(1.0f - alphaAt(probedFloat, x, y) / in);
        zones.lowered[i] = clamp01(alphaAt(*asRead, x, y) - alphaAt(cleanedFloat, x, y));
    });
    return zones;
}

host::Image
drawZoneView(const host::Image& source, const CleanupZones& zones)
{
    const host::Image picture = floatCopy(source);
    host::Image view(zones.bounds, host::BitDepth::Float, 4);
    view.premultiplication = source.premultiplication;
    const bool straight = source.premultiplication == kOfxImageUnPreMultiplied;
    auto mix = [](float* c, const float* towards, float amount) {
        for (int k = 0; k < 3; ++k)
            c[k] += (towards[k] - c[k]) * amount;
    };
    forEachPixel(zones.bounds, [&](int x, int y, size_t i) {
        const float* s = picture.pixel<float>(x, y);
        const float a = clamp01(s[3]);
        float* c = view.pixel<float>(x, y);
        for (int k = 0; k < 3; ++k)
            c[k] = ZoneColours::dim * clamp01(straight ? s[k] * a : s[k]);
        const float w = zones.weight[i];
        if (w > 0.0f)
            mix(c, ZoneColours::band, 0.5f * w);
        if (zones.inside[i] && w < 1.0f)
            mix(c, ZoneColours::protectedInterior, 0.5f * (1.0f - w));
        mix(c, ZoneColours::lowered, zones.lowered[i]);
        c[3] = 1.0f;
    });
    if (source.depth() == host::BitDepth::Float)
        return view;
    host::Image atDepth(zones.bounds, source.depth(), 4);
    host::convertPixels(view, atDepth, zones.bounds);
    return atDepth;
}

} // namespace nerivo::cli
