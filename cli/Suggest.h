// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"
#include "Options.h"
#include "SampleFrame.h"

#include <string>
#include <vector>

namespace nerivo::cli {

/// One suggested value: the effect's parameter, the value as `render --set` takes it, the
/// `render` option that sets it alone, and what was measured to choose it.
struct SuggestedValue {
    std::string param; ///< the effect's own name ("cleanTolerance")
    std::string value; ///< as --set NAME=VALUE takes it ("0.14", "0.1,0.8,0.2,1", "true")
    std::string option; ///< the named render option ("--clean-tolerance"); empty: --set only
    std::string reason; ///< one line: what was measured, and the value it gives
};

/// Settings for a keyed frame, chosen from the frame alone (and its unkeyed plate when there is
/// one), without a reference matte.
struct Suggestion {
    std::vector<SuggestedValue> values; ///< in the order the effect applies them
    double frameHeight = 0; ///< lines of the frame the distances were converted with
};

/// What to measure: the keyed frame (RGBA, any depth, premultiplied or not as its
/// premultiplication says) and optionally the plate (RGBA at the frame's bounds: its colour is
/// what the screen looked like before the key).
struct SuggestInput {
    const host::Image* frame = nullptr;
    const host::Image* plate = nullptr;
    /// Lines of the frame's display window: the effect's distances are pixels of a 1080-line
    /// frame, scaled by this ÷ 1080.
    double frameHeight = 0;
};

/// Measures the frame and chooses the clean colour, tolerance, protection, range, smoothing,
/// choke and feather for it. Deterministic: the same pixels give the same suggestion on every
/// run and thread count. CliError for a frame without pixels.
Suggestion suggestSettings(const SuggestInput& input);

/// The suggestion as --set assignments, cleanEnable included.
std::vector<Assignment> suggestedAssignments(const Suggestion& suggestion);

/// For people: the render options on one line, then each parameter with its value and reason.
std::string suggestionText(const Suggestion& suggestion, const std::string& input);

/// For scripts: {"parameters": {NAME: value, ...}, "options": [...], "reasons": {NAME: text}};
/// cleanColor as four numbers, cleanEnable as true or false, the rest as numbers.
std::string suggestionJson(const Suggestion& suggestion);

/// The un-premultiplied colour around pixel (x, y) of image (pixels from the display window's top
/// left, as a viewer shows them): per channel, the median over the pixels of the disc of the
/// given radius around it that hold any alpha. CliError for a point outside the image, or a disc
/// whose pixels are all transparent.
struct PickedColour {
    double rgb[3] = { 0, 0, 0 };
    int pixels = 0; ///< how many pixels the median was taken over
};
PickedColour pickColour(
    const host::Image& image, const OfxRectI& displayWindow, int x, int y, double radius);

/// A warning for a clean colour that cannot mean what the user typed: above 1 on a frame stored
/// with 8 or 16 bits per channel, where colours are 0…1 and such a value usually is 0–255 (or
/// 0–65535) code values. Empty when there is nothing to say. assignments as render applies them
/// (the last cleanColor wins); bitsPerChannel 0 for float storage.
std::string cleanColourWarning(const std::vector<Assignment>& assignments, int bitsPerChannel);

/// The integer bits per channel of path's first subimage (8, 16...), 0 for floating-point
/// storage or a file that cannot be opened (render reports that itself).
int storedIntegerBits(const std::string& path);

/// The sample's pixels with the specks it was given cleared to transparent (they lie on bare
/// screen, clear of the subject): the reference a measurement of the cleanup compares with.
std::vector<float> withoutSpecks(const SampleFrame& frame);

} // namespace nerivo::cli
