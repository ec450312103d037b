// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"
#include "Options.h"

#include <memory>
#include <string>

namespace nerivo::cli {

/// Reads the first subimage of any file OpenImageIO reads into a bottom-up RGBA host image over
/// (0, 0, width, height) at depth, its premultiplication set from mode.
///
/// OpenImageIO keeps associated alpha in memory and its PNG/TIFF readers premultiply on read:
/// Premultiplied takes that as it comes; Unpremultiplied and Opaque read with
/// "oiio:UnassociatedAlpha" so the pixels stay as stored (an opaque picture's alpha means
/// nothing and must not darken its colour). A grey image with alpha is spread to
/// RGB. With scale < 1 the picture is resized (OpenImageIO's default filter) to
/// max(1, round(size × scale)) before it is converted to depth.
/// CliError for a missing or unreadable file and for a file without an alpha channel.
std::shared_ptr<host::Image> readImage(
    const std::string& path, host::BitDepth depth, AlphaMode mode, double scale = 1.0);

/// CliError unless path's extension names a format that OpenImageIO writes, so that a long
/// render is not thrown away for want of a writer.
void checkWritable(const std::string& path);

/// Writes a host image (RGBA, any depth, any row order) to path in the format its extension
/// names, at the image's data type where the format has it (OpenImageIO converts otherwise).
/// Unpremultiplied images are written with "oiio:UnassociatedAlpha" so that the writer does
/// not divide them by alpha a second time. The file is written under a temporary name in the
/// same folder and renamed over path only when complete; CliError on any failure, with no file
/// left behind.
void writeImage(const std::string& path, const host::Image& image, AlphaMode mode);

/// Writes float RGBA pixels with straight (unassociated) alpha, top row first, to path the same
/// way. Formats whose writers keep straight alpha get the pixels as they are; the others get
/// them premultiplied, as they expect.
void writeStraightRgba(const std::string& path, int width, int height, const float* pixels);

} // namespace nerivo::cli
