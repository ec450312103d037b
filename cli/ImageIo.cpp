// SPDX-License-Identifier: BSD-3-Clause
#include "ImageIo.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nerivo::cli {

namespace {

namespace fs = std::filesystem;

OIIO::TypeDesc
typeOf(host::BitDepth depth)
{
    switch (depth) {
    case host::BitDepth::Byte:
        return OIIO::TypeDesc::UINT8;
    case host::BitDepth::Short:
        return OIIO::TypeDesc::UINT16;
    case host::BitDepth::Float:
        return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::FLOAT;
}

/// OpenImageIO's errors end in a newline and sometimes hold several lines; the command prints
/// one line.
std::string
oneLine(std::string message)
{
    for (char& c : message) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message.empty() ? "unknown error" : message;
}

bool
isAlphaName(const std::string& name)
{
    return name == "A" || name == "a" || name == "Alpha" || name == "alpha";
}

/// The temporary file that an output is written to, removed unless it is committed (renamed
/// over its destination).
class PendingFile {
public:
    explicit PendingFile(const std::string& destination)
        : _destination(destination)
    {
        fs::path target(destination);
        // Same folder, so the final rename never crosses file systems; hidden, so a listing
        // taken meanwhile does not show a half-written picture under a picture's name.
        std::string name = "." + target.filename().string() + ".nerivo-"
            + std::to_string(static_cast<long>(::getpid())) + ".tmp";
        _path = (target.parent_path() / name).string();
    }
    ~PendingFile()
    {
        if (!_committed) {
            std::error_code ec;
            fs::remove(_path, ec);
        }
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return _path; }
    void commit()
    {
        std::error_code ec;
        fs::rename(_path, _destination, ec);
        if (ec)
            throw CliError("cannot write " + _destination + ": " + ec.message());
        _committed = true;
    }

private:
    std::string _destination;
    std::string _path;
    bool _committed = false;
};

std::unique_ptr<OIIO::ImageOutput>
createOutput(const std::string& path)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
        throw CliError("cannot write " + path + ": " + oneLine(OIIO::geterror()));
    return out;
}

/// Writes rows top first from top, ystride bytes apart, through a pending file.
void
writeRows(const std::string& path, const OIIO::ImageSpec& spec, OIIO::TypeDesc type,
    const void* top, std::ptrdiff_t ystride)
{
    auto out = createOutput(path);
    PendingFile pending(path);
    bool ok = out->open(pending.path(), spec)
        && out->write_image(type, top, OIIO::AutoStride, static_cast<OIIO::stride_t>(ystride));
    ok = out->close() && ok;
    if (!ok)
        throw CliError("cannot write " + path + ": " + oneLine(out->geterror()));
    pending.commit();
}

OIIO::ImageSpec
rgbaSpec(int width, int height, OIIO::TypeDesc type)
{
    OIIO::ImageSpec spec(width, height, 4, type);
    spec.channelnames = { "R", "G", "B", "A" };
    spec.alpha_channel = 3;
    return spec;
}

} // namespace

std::shared_ptr<host::Image>
readImage(const std::string& path, host::BitDepth depth, AlphaMode mode, double scale)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw CliError("cannot read " + path + ": no such file");
    if (fs::is_directory(path, ec))
        throw CliError("cannot read " + path + ": is a folder");

    OIIO::ImageSpec config;
    // Straight pixels stay as stored; so do an opaque picture's, whose alpha means nothing and
    // must not darken its colour on the way in.
    if (mode == AlphaMode::Unpremultiplied || mode == AlphaMode::Opaque)
        config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw CliError("cannot read " + path + ": " + oneLine(OIIO::geterror()));
    const OIIO::ImageSpec& fileSpec = in->spec();

    int alpha = fileSpec.alpha_channel;
    if (alpha < 0 || alpha >= fileSpec.nchannels) {
        alpha = -1;
        for (int c = 0; c < fileSpec.nchannels; ++c) {
            if (isAlphaName(fileSpec.channel_name(c)))
                alpha = c;
        }
    }
    if (alpha < 0)
        throw CliError(path + " has no alpha channel");
    std::vector<int> colour;
    for (int c = 0; c < fileSpec.nchannels && colour.size() < 3; ++c) {
        if (c != alpha)
            colour.push_back(c);
    }
    if (colour.size() == 1)
        colour.assign(3, colour[0]);
    if (colour.size() != 3)
        throw CliError(path + " has no colour channels");

    int width = fileSpec.width;
    int height = fileSpec.height;
    if (width <= 0 || height <= 0)
        throw CliError(path + " is empty");
    OIIO::ImageBuf file(OIIO::ImageSpec(width, height, fileSpec.nchannels, OIIO::TypeDesc::FLOAT));
    if (!in->read_image(0, 0, 0, fileSpec.nchannels, OIIO::TypeDesc::FLOAT, file.localpixels()))
        throw CliError("cannot read " + path + ": " + oneLine(in->geterror()));
    in->close();

    OIIO::ImageBuf rgba;
    int order[4] = { colour[0], colour[1], colour[2], alpha };
    if (!OIIO::ImageBufAlgo::channels(rgba, file, 4, order))
        throw CliError("cannot read " + path + ": " + oneLine(rgba.geterror()));

    if (scale != 1.0) {
        int scaledWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
        int scaledHeight = std::max(1, static_cast<int>(std::lround(height * scale)));
        OIIO::ImageBuf scaled(OIIO::ImageSpec(scaledWidth, scaledHeight, 4, OIIO::TypeDesc::FLOAT));
        if (!OIIO::ImageBufAlgo::resize(scaled, rgba))
            throw CliError("cannot scale " + path + ": " + oneLine(scaled.geterror()));
        rgba = std::move(scaled);
        width = scaledWidth;
        height = scaledHeight;
    }

    auto image = std::make_shared<host::Image>(OfxRectI { 0, 0, width, height }, depth, 4);
    image->premultiplication = premultiplicationString(mode);
    // OpenImageIO's first row is the top one, OpenFX's the bottom one: start at the top row of
    // the host image and walk down.
    OIIO::ROI all(0, width, 0, height, 0, 1, 0, 4);
    if (!rgba.get_pixels(all, typeOf(depth), image->pixelAddress(0, height - 1), OIIO::AutoStride,
            static_cast<OIIO::stride_t>(-image->rowBytes())))
        throw CliError("cannot read " + path + ": " + oneLine(rgba.geterror()));
    return image;
}

void
checkWritable(const std::string& path)
{
    createOutput(path);
    fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec))
        throw CliError("cannot write " + path + ": no such folder " + folder.string());
}

void
writeImage(const std::string& path, const host::Image& image, AlphaMode mode)
{
    if (image.components() != 4 || image.width() <= 0 || image.height() <= 0)
        throw CliError("cannot write " + path + ": not an RGBA picture");
    OIIO::TypeDesc type = typeOf(image.depth());
    OIIO::ImageSpec spec = rgbaSpec(image.width(), image.height(), type);
    if (mode == AlphaMode::Unpremultiplied)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    const OfxRectI& b = image.bounds();
    writeRows(path, spec, type, image.pixelAddress(b.x1, b.y2 - 1), -image.rowBytes());
}

void
writeStraightRgba(const std::string& path, int width, int height, const float* pixels)
{
    OIIO::ImageSpec spec = rgbaSpec(width, height, OIIO::TypeDesc::FLOAT);
    std::string format = createOutput(path)->format_name();
    std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(width) * 4 * sizeof(float);
    if (format == "png" || format == "tiff" || format == "targa") {
        // PNG has no float samples and OpenImageIO would fall back to 8 bits; the sample's faint
        // specks and strands deserve 16.
        if (format == "png")
            spec.set_format(OIIO::TypeDesc::UINT16);
        spec.attribute("oiio:UnassociatedAlpha", 1);
        writeRows(path, spec, OIIO::TypeDesc::FLOAT, pixels, rowBytes);
        return;
    }
    std::vector<float> premultiplied(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            premultiplied[i + c] *= premultiplied[i + 3];
    }
    writeRows(path, spec, OIIO::TypeDesc::FLOAT, premultiplied.data(), rowBytes);
}

} // namespace nerivo::cli
