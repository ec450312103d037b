// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <vector>

namespace nerivo::cli {

/// A round feature of the sample, in pixels: x to the right, y down from the top row.
struct SampleFeature {
    double x = 0;
    double y = 0;
    double radius = 0;
};

/// A keyed-looking test picture: a head-and-shoulders subject with a jagged, noisy matte edge,
/// a green-tinted fringe along that edge, a few semi-transparent hair strands, soft fur strands
/// tinted by the screen along the right shoulder, a soft spill-tinted band outside the left
/// shoulder, screen-green
/// specks in a band outside the edge (most of them half to fully opaque, some faint) and
/// screen-green detail deep inside the subject (eyes, a badge) that colour cleanup must keep.
struct SampleFrame {
    int width = 0;
    int height = 0;
    /// RGBA floats with straight (unassociated) alpha, top row first, width × height × 4.
    std::vector<float> pixels;
    /// Where the specks and the interior green detail were put, for anyone who wants to look.
    std::vector<SampleFeature> specks;
    std::vector<SampleFeature> interiorDetails;
    /// Where each fur strand leaves the right shoulder; radius is its length.
    std::vector<SampleFeature> furRoots;
    /// A point on the left shoulder's outline under the soft band; radius is the band's width.
    SampleFeature spillBand;

    const float* pixel(int x, int y) const
    {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

/// The sample at width × height (both positive). Every size is laid out for its height (a
/// 1080-line frame is the reference), the subject centred horizontally. The same size always
/// gives the same pixels: all randomness comes from a fixed seed and integer hashing.
SampleFrame makeSampleFrame(int width, int height);

} // namespace nerivo::cli
