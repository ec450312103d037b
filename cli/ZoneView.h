// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"
#include "Options.h"

#include <functional>
#include <memory>
#include <vector>

namespace nerivo::cli {

/// Renders source through the effect with the user's parameters, then the assignments given
/// (which win), and returns the output image over the source's bounds. Parameters that an
/// earlier call's assignments set may keep those values.
using RenderThrough = std::function<host::Image(
    const std::shared_ptr<host::Image>& source, const std::vector<Assignment>& overrides)>;

/// What the colour-noise cleanup does at every pixel, as the effect itself computes it.
struct CleanupZones {
    OfxRectI bounds { 0, 0, 0, 0 };
    /// The cleanup's weight by position alone (its protection and range weights multiplied),
    /// 0…1: 1 where a pixel of the clean colour is removed entirely, 0 where nothing is touched.
    std::vector<float> weight;
    /// How much alpha the cleanup with the user's own settings took away, 0…1.
    std::vector<float> lowered;
    /// Whether the pixel belongs to the matte (alpha at or above one half), the side of the edge.
    std::vector<unsigned char> inside;
};

/// Two renders through the effect: one of a probe whose colour is a neutral grey cleaned with
/// that very grey at full strength and tolerance (so the colour test passes everywhere and the
/// output alpha is (1 − weight) × the probe's alpha, which keeps every pixel's side of the edge
/// and so the effect's distances), and one with the user's cleanup settings and no refinement
/// (smoothing, choke and feather off). Both at float with the probe unpremultiplied.
CleanupZones measureCleanupZones(const host::Image& source, const RenderThrough& render);

/// The colours of the zone view, for its documentation and tests.
struct ZoneColours {
    static constexpr float dim = 0.35f; ///< the source's colour, premultiplied, is scaled by this
    /// Mixed in at half the position weight, where the cleanup may act (both sides of the edge).
    static constexpr float band[3] = { 0.0f, 0.85f, 0.85f };
    /// Mixed in at half of (1 − weight) inside the matte, where the interior is protected.
    static constexpr float protectedInterior[3] = { 0.3f, 0.35f, 1.0f };
    /// Mixed in at the strength of the alpha taken away, over both.
    static constexpr float lowered[3] = { 1.0f, 0.2f, 0.1f };
};

/// A float RGBA copy of image with its premultiplication: what measurements read.
host::Image floatCopy(const host::Image& source);

/// The zone view of zones over source: opaque RGBA at source's depth over its bounds.
host::Image drawZoneView(const host::Image& source, const CleanupZones& zones);

} // namespace nerivo::cli
