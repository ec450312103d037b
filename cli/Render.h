// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "FrameSequence.h"
#include "ImageIo.h"
#include "Options.h"

#include <cstdint>

namespace nerivo::cli {

/// Reads options.input, renders it through the effect in the Filter context at time 0 and
/// writes options.output: the frame is handed to the Source clip at options.depth, the effect is
/// asked for its regions of interest over the whole frame, then renders the whole frame into one
/// output image, or tile by tile (row by row of tiles from the bottom) into tile-sized views of
/// it, all inside one begin/end sequence render. With a scale below 1 the picture is resized
/// first and rendered at render scale (scale, scale). Parameters are checked against the
/// effect's description before anything renders. CliError for every failure; OUT is then left
/// as it was. Unless quiet, one warning says how many pixels the effect clamps (float colour or
/// alpha outside 0…1).
void renderFile(const RenderOptions& options, bool quiet = false);

/// Pixels of a picture stored in floats (half or float colour or alpha) whose colour or alpha the
/// effect clamps to 0…1 on the way out: alpha outside 0…1, or colour outside it once divided by
/// alpha where the picture is premultiplied (not where alpha is at most 0.0001, whose colour
/// becomes 0), beyond the rounding of that division. 0 for a picture stored in integers, which
/// holds nothing outside 0…1.
std::uint64_t clampedPixels(const SourcePicture& picture);

/// How a run over the frames of a shot goes.
struct SequenceOptions {
    /// Frames in flight at once (see runFramePipeline); 0: as many as memory allows, up to 8.
    int jobs = 0;
    bool skipExisting = false; ///< leave frames whose output file reads back whole alone
    bool quiet = false;
    double progressInterval = 0; ///< plain progress lines: seconds between two (0: every frame)
};

/// Renders every frame of plan from the input pattern to the output pattern as renderFile does
/// one file, with the bundle loaded and the instance created once, and one sequence render
/// around the whole run (frames are rendered at their own number as time). Reads and writes of
/// other frames overlap the render of one. A frame that cannot be read, rendered or written is
/// reported with its number and the others go on. Shows progress on stderr and ends with the
/// summary line; returns the exit status (0: every frame done or skipped, 1: some failed).
/// CliError, before any frame is read, for what fails the whole run (an output format that
/// cannot be written, a parameter, the bundle).
int renderFrames(
    const RenderOptions& options, const FramePlan& plan, const SequenceOptions& sequence);

} // namespace nerivo::cli
