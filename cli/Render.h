// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Options.h"

namespace nerivo::cli {

/// Reads options.input, renders it through the effect in the Filter context at time 0 and
/// writes options.output: the frame is handed to the Source clip at options.depth, the effect is
/// asked for its regions of interest over the whole frame, then renders the whole frame into one
/// output image, or tile by tile (row by row of tiles from the bottom) into tile-sized views of
/// it. With a scale below 1 the picture is resized first and rendered at render scale
/// (scale, scale). Parameters are checked against the effect's description before anything
/// renders. CliError for every failure; OUT is then left as it was.
void renderFile(const RenderOptions& options);

} // namespace nerivo::cli
