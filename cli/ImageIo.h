// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "Image.h"
#include "Options.h"
#include "OutputFile.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace nerivo::cli {

/// How a file is read for rendering.
struct ReadSettings {
    host::BitDepth depth = host::BitDepth::Float;
    AlphaMode mode = AlphaMode::Premultiplied;
    /// Below 1 the data window (and the windows around it) is resized (OpenImageIO's default
    /// filter) to max(1, round(size × scale)) before it is converted to depth.
    double scale = 1.0;
    /// The largest width × height of any image in the file, checked before anything is
    /// allocated for its pixels.
    std::uint64_t maxPixels = kDefaultMaxPixels;
    /// The most bytes the read may allocate for decoded pixels (0: no bound), checked before it
    /// allocates them.
    std::uint64_t maxBytes = 0;
};

/// A file as read for rendering, with what it takes to write the result back in the file's
/// own form.
///
/// OpenImageIO's coordinates run downwards; OpenFX's run upwards. The display window's bottom
/// row is row 0 of the OpenFX frame and x stays as it is, so the data window's offset inside the
/// display window is kept.
struct SourcePicture {
    /// RGBA over the data window, at ReadSettings::depth. Its premultiplication follows the mode.
    std::shared_ptr<host::Image> image;
    OfxRectI displayWindow { 0, 0, 0, 0 }; ///< OpenFX pixel coordinates
    /// The first subimage as it will be written: the file's attributes, channels and channel
    /// formats, windows (scaled with the picture).
    OIIO::ImageSpec spec;
    int colour[3] = { 0, 1, 2 }; ///< the file's channels that feed R, G, B (all one for grey)
    int alpha = 3;
    bool grey = false;
    /// All channels of the first subimage, top row first, when the image does not hold all of
    /// them (extra channels, another channel order, grey); empty otherwise. In the file's own
    /// per-channel formats (pixelsType unknown), or float after a resize.
    std::vector<unsigned char> pixels;
    OIIO::TypeDesc pixelsType = OIIO::TypeDesc::UNKNOWN;
    /// Subimages after the first, as stored, carried through unchanged.
    std::vector<OIIO::ImageSpec> laterSpecs;
    std::vector<std::vector<unsigned char>> later;
};

/// Reads the first subimage of any file OpenImageIO reads (and keeps the rest for writing).
///
/// OpenImageIO keeps associated alpha in memory and its PNG/TIFF readers premultiply on read:
/// Premultiplied takes that as it comes; Unpremultiplied and Opaque read with
/// "oiio:UnassociatedAlpha" so the pixels stay as stored (an opaque picture's alpha means
/// nothing and must not darken its colour). A grey image with alpha is spread to RGB.
/// CliError for a missing or unreadable file, a file without an alpha channel, an image larger
/// than maxPixels, with depth slices or MIP levels; whatever the libraries print meanwhile is
/// kept off stderr (its first line names the fault when the library's error does not).
SourcePicture readSource(const std::string& path, const ReadSettings& settings);

/// path opened for reading as readSource opens it: by the one reader its content calls for (its
/// name where the content carries no format's mark), and only after the header checks that keep
/// this OpenImageIO's readers from stopping the process on a damaged file. CliError when it
/// cannot be opened; what the libraries print meanwhile is kept off stderr.
std::unique_ptr<OIIO::ImageInput> openImage(
    const std::string& path, const OIIO::ImageSpec& config = OIIO::ImageSpec());

/// The command's own stderr, for what it prints while frames are read and written on other
/// threads: reads and writes keep the libraries' output off file descriptor 2 (see readSource),
/// and what goes there meanwhile would be lost with it.
std::ostream& commandStderr();

/// Keeps file descriptor 2 off the command's stderr while it lives, as reads and writes do while
/// they run: for a run whose every line goes through commandStderr, so that what others print on
/// stderr (the host's copy of the effect's messages) does not show or vanish by chance.
class StderrHold {
public:
    StderrHold();
    ~StderrHold();
    StderrHold(const StderrHold&) = delete;
    StderrHold& operator=(const StderrHold&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

/// Whether files of every format OpenImageIO reads are read (--any-format), or only those of the
/// formats that carry alpha between compositing applications (OpenEXR, TIFF, DPX, PNG, Targa,
/// SGI, RLA), the default: the others' readers are the ones that keep failing on damaged files.
void setAnyFormat(bool any);
bool anyFormat();

/// CliError unless path names a regular file (a folder, a pipe, a device, a loop of symbolic
/// links and a missing file are each named).
void checkInputFile(const std::string& path);

/// readSource's image alone: the entry point for anything that only needs the pixels.
std::shared_ptr<host::Image> readImage(const std::string& path, const ReadSettings& settings = {});

/// The first subimage's header, opened as openImage opens it (for estimates made before a read).
OIIO::ImageSpec readHeader(const std::string& path);

/// Every channel of the first subimage as float, top row first, opened as openImage opens it; no
/// alpha is required.
OIIO::ImageBuf readFloatPicture(const std::string& path, std::uint64_t maxBytes = 0);

/// readSource, readHeader and readFloatPicture go to a reader process (see IsolatedRead.h) once
/// one is set up; the *Here forms below read in this process, as they do before that. The hooks
/// let the reader process bound and place what a read allocates.
struct ReadHooks {
    /// Called with the bytes a read will allocate for decoded pixels, before it allocates them.
    std::function<void(std::uint64_t)> admit;
    /// Storage of at least the given bytes for the pixels of a host image or a float picture.
    std::function<std::shared_ptr<unsigned char[]>(std::size_t)> storage;
};
SourcePicture readSourceHere(
    const std::string& path, const ReadSettings& settings, const ReadHooks& hooks = {});
OIIO::ImageSpec readHeaderHere(const std::string& path);
/// The picture and the storage that holds its pixels (hooks.storage's, or its own).
std::pair<OIIO::ImageSpec, std::shared_ptr<unsigned char[]>> readFloatPictureHere(
    const std::string& path, std::uint64_t maxBytes, const ReadHooks& hooks = {});

/// How the result is written.
struct WriteSettings {
    AlphaMode mode = AlphaMode::Premultiplied;
    DataFormat format = DataFormat::AsInput;
    bool dropAlpha = false;
};

/// What will be written where: the specs of every subimage, checked against the output
/// format's abilities.
struct OutputPlan {
    std::string path;
    std::vector<OIIO::ImageSpec> specs;
};

/// CliError unless path's extension names a format that OpenImageIO writes (and, withAlpha, one
/// that holds alpha), so that a long render is not thrown away for want of a writer.
void checkWritable(const std::string& path, bool withAlpha = false);

/// Whether path holds a whole picture: a file that reads back to its last pixel (in a reader
/// process). What --skip-existing takes as done; a damaged or cut-short one is rendered again.
bool readsBackWhole(const std::string& path);

/// The output's specs: the input's attributes, channels, layout and windows; the input's channel
/// formats unless settings name another. CliError, before anything renders, for what the output
/// format cannot hold: alpha (unless dropAlpha), the number of channels, later subimages, a data
/// window apart from the display window or an offset.
OutputPlan planOutput(
    const std::string& path, const SourcePicture& source, const WriteSettings& settings);

/// Writes rendered (RGBA over the source's data window) with the source's other channels and
/// subimages into pending, as planned, and commits it. Every byte is checked to reach the file
/// (a full disk fails the command and leaves the destination as it was). Premultiplied and
/// opaque results are written as associated alpha, unpremultiplied ones with
/// "oiio:UnassociatedAlpha" so that the writer does not divide them by alpha a second time.
/// A grey source gets the luminance back.
void writeResult(PendingFile& pending, const OutputPlan& plan, SourcePicture& source,
    const host::Image& rendered, const WriteSettings& settings);

/// Writes pixels of type (spec's channels, top row first) into pending as writeResult does,
/// and commits it.
void writePixels(
    PendingFile& pending, const OIIO::ImageSpec& spec, OIIO::TypeDesc type, const void* pixels);

/// Writes float RGBA pixels with straight (unassociated) alpha, top row first, to path the same
/// way. Formats whose writers keep straight alpha get the pixels as they are; the others get
/// them premultiplied, as they expect.
void writeStraightRgba(const std::string& path, int width, int height, const float* pixels);

} // namespace nerivo::cli
