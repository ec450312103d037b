// SPDX-License-Identifier: BSD-3-Clause
#include "ImageIo.h"

#include "IsolatedRead.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <streambuf>
#include <string_view>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace nerivo::cli {

namespace {

namespace fs = std::filesystem;

/// More channels than any compositing file holds; a header claiming more is refused before its
/// pixels are allocated.
constexpr int kMaxChannels = 1024;

/// Rows per read or write call: a multiple of every EXR compression's block (up to 256 lines),
/// large enough for OpenEXR's threads to share, small next to the image.
constexpr int kBandRows = 256;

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

OIIO::TypeDesc
typeOf(DataFormat format)
{
    switch (format) {
    case DataFormat::UInt8:
        return OIIO::TypeDesc::UINT8;
    case DataFormat::UInt16:
        return OIIO::TypeDesc::UINT16;
    case DataFormat::Half:
        return OIIO::TypeDesc::HALF;
    case DataFormat::Float:
    case DataFormat::AsInput:
        break;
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
    return message;
}

/// Where stderr goes while QuietStderr keeps the libraries' output off it. File descriptor 2 is
/// one for the whole process, and frames are read and written on several threads at once, so
/// the first QuietStderr to start sends it to a capture and the last one to end brings it back;
/// one that restored what another had saved would leave stderr in a capture for good.
struct StderrRedirect {
    std::mutex mutex;
    int users = 0;
    int capture = -1;
    int saved = -1; ///< the command's own stderr while users > 0
};

StderrRedirect&
stderrRedirect()
{
    static StderrRedirect redirect;
    return redirect;
}

/// Keeps what the image libraries print on stderr (libpng's warnings, OpenImageIO's notes about
/// pending errors) out of the command's own stderr, which holds the one error line at most.
/// While reads or writes overlap, each one's capture also holds what the others print.
class QuietStderr {
public:
    QuietStderr()
    {
        StderrRedirect& r = stderrRedirect();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.users++ == 0) {
            std::fflush(stderr);
            r.capture = ::memfd_create("nerivo-library-output", MFD_CLOEXEC);
            r.saved = r.capture >= 0 ? ::dup(2) : -1;
            if (r.saved >= 0)
                ::dup2(r.capture, 2);
        }
        _capture = r.capture;
        _start = _capture >= 0 ? ::lseek(_capture, 0, SEEK_END) : 0;
        _start = std::max<off_t>(_start, 0);
    }
    ~QuietStderr()
    {
        // A pending error nobody asked for would be printed when the library shuts down.
        (void)OIIO::geterror();
        StderrRedirect& r = stderrRedirect();
        std::lock_guard<std::mutex> lock(r.mutex);
        std::fflush(stderr);
        if (--r.users > 0)
            return;
        if (r.saved >= 0) {
            ::dup2(r.saved, 2);
            ::close(r.saved);
        }
        if (r.capture >= 0)
            ::close(r.capture);
        r.saved = r.capture = -1;
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

    /// The first non-empty line printed so far.
    std::string firstLine() const
    {
        std::fflush(stderr);
        char buffer[1024];
        ssize_t n = _capture >= 0 ? ::pread(_capture, buffer, sizeof buffer, _start) : 0;
        std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::size_t start = text.find_first_not_of("\r\n ");
        if (start == std::string::npos)
            return {};
        return text.substr(start, text.find_first_of("\r\n", start) - start);
    }

    /// message on one line, else what the libraries printed, else a word that says nothing is
    /// known.
    std::string explain(const std::string& message) const
    {
        std::string line = oneLine(message);
        if (line.empty())
            line = firstLine();
        return line.empty() ? "unknown error" : line;
    }

private:
    int _capture = -1; ///< alive while this object is (it counts as a user)
    off_t _start = 0; ///< where this object's part of the capture begins
};

/// Writes to a file descriptor of its own, buffered until a flush.
class FdStreamBuf : public std::streambuf {
public:
    explicit FdStreamBuf(int fd)
        : _fd(fd)
    {
        setp(_buffer, _buffer + sizeof _buffer);
    }

protected:
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t n = ::write(_fd, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                setp(_buffer, _buffer + sizeof _buffer);
                return -1;
            }
            p += n;
        }
        setp(_buffer, _buffer + sizeof _buffer);
        return 0;
    }

private:
    int _fd;
    char _buffer[4096];
};

bool
isAlphaName(const std::string& name)
{
    return name == "A" || name == "a" || name == "Alpha" || name == "alpha";
}

int
findChannel(const OIIO::ImageSpec& spec, const char* name)
{
    for (int c = 0; c < spec.nchannels; ++c) {
        if (spec.channel_name(c) == name)
            return c;
    }
    return -1;
}

/// One channel of a picture in memory: its first sample (top-left pixel), type and strides.
struct ChannelView {
    unsigned char* data;
    OIIO::TypeDesc type;
    OIIO::stride_t xstride;
    OIIO::stride_t ystride;
};

void
copyChannel(const ChannelView& from, const ChannelView& to, int width, int height)
{
    if (!OIIO::parallel_convert_image(1, width, height, 1, from.data, from.type, from.xstride,
            from.ystride, 0, to.data, to.type, to.xstride, to.ystride, 0))
        throw CliError("cannot convert pixels: " + oneLine(OIIO::geterror()));
}

/// Component c of a host image, top row first.
ChannelView
hostChannel(const host::Image& image, int c)
{
    const OfxRectI& b = image.bounds();
    auto* top = static_cast<unsigned char*>(const_cast<void*>(image.pixelAddress(b.x1, b.y2 - 1)));
    return { top + c * host::bytesPerComponent(image.depth()), typeOf(image.depth()),
        image.bytesPerPixel(), -image.rowBytes() };
}

/// Channel c of a SourcePicture's pixels.
ChannelView
sourceChannel(SourcePicture& source, int c)
{
    const OIIO::ImageSpec& spec = source.spec;
    if (source.pixelsType == OIIO::TypeDesc::UNKNOWN) {
        std::size_t offset = 0;
        for (int k = 0; k < c; ++k)
            offset += spec.channelformat(k).size();
        auto pixelBytes = static_cast<OIIO::stride_t>(spec.pixel_bytes(true));
        return { source.pixels.data() + offset, spec.channelformat(c), pixelBytes,
            pixelBytes * spec.width };
    }
    auto size = static_cast<OIIO::stride_t>(source.pixelsType.size());
    return { source.pixels.data() + c * size, source.pixelsType, size * spec.nchannels,
        size * spec.nchannels * spec.width };
}

/// The file's channels that feed R, G, B and A. Names decide where they are the usual ones;
/// otherwise the first channels that are not alpha are the colour, and a single one is grey.
void
pickChannels(const std::string& path, SourcePicture& source)
{
    const OIIO::ImageSpec& spec = source.spec;
    int alpha = spec.alpha_channel;
    if (alpha < 0 || alpha >= spec.nchannels) {
        alpha = -1;
        for (int c = 0; c < spec.nchannels && alpha < 0; ++c) {
            if (isAlphaName(std::string(spec.channel_name(c))))
                alpha = c;
        }
    }
    if (alpha < 0)
        throw CliError(path + " has no alpha channel");
    int r = findChannel(spec, "R"), g = findChannel(spec, "G"), b = findChannel(spec, "B");
    std::vector<int> others;
    for (int c = 0; c < spec.nchannels; ++c) {
        if (c != alpha)
            others.push_back(c);
    }
    if (r >= 0 && g >= 0 && b >= 0) {
        source.colour[0] = r, source.colour[1] = g, source.colour[2] = b;
    } else if (others.size() == 1 || (!others.empty() && spec.channel_name(others[0]) == "Y")) {
        source.grey = true;
        source.colour[0] = source.colour[1] = source.colour[2] = others[0];
    } else if (others.size() >= 3) {
        std::copy(others.begin(), others.begin() + 3, source.colour);
    } else {
        throw CliError(path + " has no colour channels");
    }
    source.alpha = alpha;
}

void
checkSize(const std::string& path, const OIIO::ImageSpec& spec, std::uint64_t& pixels,
    std::uint64_t maxPixels)
{
    if (spec.width <= 0 || spec.height <= 0)
        throw CliError(path + " is empty");
    if (spec.depth > 1) {
        throw CliError(path + " holds a volume (" + std::to_string(spec.depth)
            + " depth slices); only flat images can be rendered");
    }
    if (spec.nchannels <= 0 || spec.nchannels > kMaxChannels)
        throw CliError(path + " claims " + std::to_string(spec.nchannels) + " channels");
    if (spec.deep)
        throw CliError(path + " holds deep samples; only flat images can be rendered");
    // Windows whose edges lie past the coordinates an int holds would overflow the sums that
    // place them (dataWindow's, the display window's).
    auto inInt = [](long long v) {
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    };
    const long long top = static_cast<long long>(spec.full_y) + spec.full_height;
    if (!inInt(static_cast<long long>(spec.x) + spec.width)
        || !inInt(static_cast<long long>(spec.full_x) + spec.full_width) || !inInt(top)
        || !inInt(top - spec.y) || !inInt(top - spec.y - spec.height))
        throw CliError("cannot read " + path
            + ": malformed file (its windows reach past the coordinates a picture can have)");
    std::uint64_t here = static_cast<std::uint64_t>(spec.width) * spec.height;
    pixels += here;
    if (here > maxPixels || pixels > maxPixels) {
        throw CliError(path + " is " + std::to_string(spec.width) + "x"
            + std::to_string(spec.height) + " pixels, more than --max-pixels "
            + std::to_string(maxPixels) + " allows");
    }
}

/// x, y, w, h → round(v × scale), sizes at least 1.
void
scaleWindows(OIIO::ImageSpec& spec, double scale)
{
    auto at = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
    auto size = [scale](int v) { return std::max(1, static_cast<int>(std::lround(v * scale))); };
    spec.x = at(spec.x), spec.y = at(spec.y);
    spec.width = size(spec.width), spec.height = size(spec.height);
    spec.full_x = at(spec.full_x), spec.full_y = at(spec.full_y);
    spec.full_width = size(spec.full_width), spec.full_height = size(spec.full_height);
    spec.tile_width = spec.tile_height = spec.tile_depth = 0;
}

/// The data window in OpenFX pixel coordinates: the display window's bottom row is row 0.
OfxRectI
dataWindow(const OIIO::ImageSpec& spec)
{
    int top = spec.full_y + spec.full_height;
    return { spec.x, top - spec.y - spec.height, spec.x + spec.width, top - spec.y };
}

std::vector<unsigned char>
allocate(const std::string& path, std::size_t bytes)
{
    try {
        return std::vector<unsigned char>(bytes);
    } catch (const std::bad_alloc&) {
        throw CliError("cannot read " + path + ": out of memory for its pixels");
    }
}

/// CliError when bytes of decoded pixels exceed maxBytes; otherwise hooks.admit's word.
void
admitBytes(
    const std::string& path, std::uint64_t bytes, std::uint64_t maxBytes, const ReadHooks& hooks)
{
    if (maxBytes > 0 && bytes > maxBytes)
        throw CliError("cannot read " + path + ": its pixels take " + showBytes(bytes)
            + " decoded, more than the memory budget of " + showBytes(maxBytes)
            + " (--max-memory)");
    if (hooks.admit)
        hooks.admit(bytes);
}

/// What readOpened allocates for pixels: the host image, the file's own channels where the host
/// image cannot hold them, the float copies a resize takes, and the later subimages.
std::uint64_t
decodedBytes(const SourcePicture& source, const ReadSettings& settings, bool plain)
{
    const OIIO::ImageSpec& spec = source.spec;
    const auto pixels = static_cast<std::uint64_t>(spec.width) * spec.height;
    const double scale = settings.scale * settings.scale;
    const auto scaled = static_cast<std::uint64_t>(static_cast<double>(pixels) * scale + 1);
    std::uint64_t bytes = scaled * 4 * host::bytesPerComponent(settings.depth);
    if (settings.scale != 1.0)
        bytes += (pixels + scaled) * spec.nchannels * sizeof(float);
    else if (!plain)
        bytes += spec.image_bytes(true);
    for (const OIIO::ImageSpec& later : source.laterSpecs)
        bytes += later.image_bytes(true);
    return bytes;
}

SourcePicture
readOpened(const std::string& path, OIIO::ImageInput& in, const ReadSettings& settings,
    const QuietStderr& quiet, const ReadHooks& hooks)
{
    auto failed = [&](const std::string& what) {
        return CliError("cannot read " + path + ": " + quiet.explain(what));
    };
    SourcePicture source;
    source.spec = in.spec();
    if (in.seek_subimage(0, 1))
        throw CliError(path + " holds MIP levels, which a render would leave stale");
    std::uint64_t pixels = 0;
    checkSize(path, source.spec, pixels, settings.maxPixels);
    for (int s = 1; in.seek_subimage(s, 0); ++s) {
        source.laterSpecs.push_back(in.spec());
        checkSize(path, source.laterSpecs.back(), pixels, settings.maxPixels);
    }
    (void)in.geterror();
    pickChannels(path, source);

    OIIO::ImageSpec& spec = source.spec;
    const bool plain = spec.nchannels == 4 && source.colour[0] == 0 && source.colour[1] == 1
        && source.colour[2] == 2 && source.alpha == 3;
    const OIIO::TypeDesc depthType = typeOf(settings.depth);
    admitBytes(path, decodedBytes(source, settings, plain), settings.maxBytes, hooks);
    if (settings.scale != 1.0) {
        // Every channel is resized, so the extra ones still line up with the colour.
        std::vector<float> file(
            static_cast<std::size_t>(spec.width) * spec.height * spec.nchannels);
        if (!in.read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, file.data()))
            throw failed(in.geterror());
        OIIO::ImageSpec fileSpec(spec.width, spec.height, spec.nchannels, OIIO::TypeDesc::FLOAT);
        OIIO::ImageBuf original(fileSpec, file.data());
        scaleWindows(spec, settings.scale);
        OIIO::ImageSpec scaledSpec(spec.width, spec.height, spec.nchannels, OIIO::TypeDesc::FLOAT);
        source.pixels = allocate(path, scaledSpec.image_bytes());
        source.pixelsType = OIIO::TypeDesc::FLOAT;
        OIIO::ImageBuf scaled(scaledSpec, source.pixels.data());
        if (!OIIO::ImageBufAlgo::resize(scaled, original))
            throw CliError("cannot scale " + path + ": " + quiet.explain(scaled.geterror()));
    }

    source.displayWindow = { spec.full_x, 0, spec.full_x + spec.full_width, spec.full_height };
    const OfxRectI window = dataWindow(spec);
    if (hooks.storage) {
        const std::size_t bytes = static_cast<std::size_t>(window.x2 - window.x1)
            * static_cast<std::size_t>(window.y2 - window.y1) * 4
            * host::bytesPerComponent(settings.depth);
        source.image = std::make_shared<host::Image>(
            host::Image::onStorage(window, settings.depth, 4, hooks.storage(bytes)));
    } else {
        source.image = std::make_shared<host::Image>(window, settings.depth, 4);
    }
    source.image->premultiplication = premultiplicationString(settings.mode);
    const ChannelView red = hostChannel(*source.image, 0);
    if (plain && source.pixels.empty()) {
        // Straight into the host's layout: OpenImageIO's first row is the top one, OpenFX's the
        // bottom one, so the rows are read downwards from the host image's top row.
        bool ok = true;
        if (spec.tile_width > 0) {
            ok = in.read_image(0, 0, 0, 4, depthType, red.data, red.xstride, red.ystride);
        } else {
            // In bands, for the reason writeResult writes in bands.
            for (int y = spec.y; ok && y < spec.y + spec.height; y += kBandRows) {
                ok = in.read_scanlines(0, 0, y, std::min(y + kBandRows, spec.y + spec.height), 0, 0,
                    4, depthType, red.data + (y - spec.y) * red.ystride, red.xstride, red.ystride);
            }
        }
        if (!ok)
            throw failed(in.geterror());
    } else {
        if (source.pixels.empty()) {
            source.pixels = allocate(path, spec.image_bytes(true));
            if (!in.read_image(
                    0, 0, 0, spec.nchannels, OIIO::TypeDesc::UNKNOWN, source.pixels.data()))
                throw failed(in.geterror());
        }
        const int from[4] = { source.colour[0], source.colour[1], source.colour[2], source.alpha };
        for (int c = 0; c < 4; ++c) {
            copyChannel(sourceChannel(source, from[c]), hostChannel(*source.image, c), spec.width,
                spec.height);
        }
    }
    for (std::size_t s = 0; s < source.laterSpecs.size(); ++s) {
        const OIIO::ImageSpec& later = source.laterSpecs[s];
        source.later.push_back(allocate(path, later.image_bytes(true)));
        if (!in.read_image(static_cast<int>(s + 1), 0, 0, later.nchannels, OIIO::TypeDesc::UNKNOWN,
                source.later.back().data()))
            throw failed(in.geterror());
    }
    return source;
}

/// Whether the output's format can hold what the spec describes; CliError saying what not.
void
checkHolds(const std::string& path, const OIIO::ImageOutput& out, const OIIO::ImageSpec& spec,
    std::size_t subimages)
{
    const std::string format = out.format_name();
    auto refuse = [&](const std::string& why) {
        throw CliError("cannot write " + path + ": " + format + " " + why);
    };
    if (spec.alpha_channel >= 0 && !out.supports("alpha"))
        refuse("cannot hold alpha; give --drop-alpha to write the colour alone");
    std::string channels = std::to_string(spec.nchannels) + " channels (";
    for (int c = 0; c < spec.nchannels; ++c)
        channels += (c ? "," : "") + std::string(spec.channel_name(c));
    channels += ")";
    if (spec.nchannels > 4 && !out.supports("nchannels"))
        refuse("cannot hold the input's " + channels);
    // This OpenImageIO's DPX writer stops the process on a channel count that it has no
    // descriptor for, although it claims to take any.
    if (format == "dpx" && spec.nchannels != 1 && spec.nchannels != 3 && spec.nchannels != 4)
        refuse("holds 1, 3 or 4 channels, not the input's " + channels);
    // The FITS writer stores more than four channels as the planes of a volume.
    if (format == "fits" && spec.nchannels > 4)
        refuse("holds at most 4 channels, not the input's " + channels);
    if (subimages > 1 && !out.supports("multiimage"))
        refuse("holds one image; the input holds " + std::to_string(subimages));
    const bool windowsDiffer = spec.x != spec.full_x || spec.y != spec.full_y
        || spec.width != spec.full_width || spec.height != spec.full_height;
    if (windowsDiffer && !out.supports("displaywindow"))
        refuse("has no display window apart from the data window, as the input does");
    if ((spec.x != 0 || spec.y != 0) && !out.supports("origin"))
        refuse("cannot hold the input's image offset");
    if ((spec.x < 0 || spec.y < 0) && !out.supports("negativeorigin"))
        refuse("cannot hold the input's negative image offset");
}

std::unique_ptr<OIIO::ImageOutput>
createOutput(const std::string& path)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out) {
        throw CliError("cannot write " + path + ": " + oneLine(OIIO::geterror())
            + " (no writer for its name)");
    }
    // This OpenImageIO's HEIF writer reads past the end of every row it is given, so that what
    // lay beside the pixels in memory would reach the file.
    if (std::string(out->format_name()) == "heif")
        throw CliError("cannot write " + path
            + ": HEIF files are not written (this OpenImageIO's "
              "HEIF writer reads past the pixels it is given)");
    return out;
}

/// Writes specs' subimages into pending, each one's pixels through writePixels, then checks
/// that everything reached the file and commits it.
void
writeFile(PendingFile& pending, std::vector<OIIO::ImageSpec> specs,
    const std::function<bool(OIIO::ImageOutput&, std::size_t)>& writePixels)
{
    const std::string& path = pending.destination();
    QuietStderr quiet;
    auto out = createOutput(path);
    // Writers known to send every byte through a proxy. Not all that claim to do: OpenImageIO
    // 2.4's JPEG 2000 writer leaves it empty, and libtiff, given a proxy that it can read back
    // through, links the Exif block in place of the image's own directory. The others are
    // written by name and read back.
    const std::string format = out->format_name();
    const bool proxied = out->supports("ioproxy")
        && (format == "openexr" || format == "png" || format == "jpeg" || format == "dpx"
            || format == "targa" || format == "bmp");
    if (proxied) {
        OIIO::Filesystem::IOProxy* proxy = pending.proxy();
        specs[0].attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    }
    // The temporary file's name even for writers given the proxy: some do not use it in every
    // case (this OpenImageIO's OpenEXR writer opens a file of several parts by its name).
    const std::string& name = pending.path();
    bool ok = specs.size() == 1 ? out->open(name, specs[0])
                                : out->open(name, static_cast<int>(specs.size()), specs.data());
    for (std::size_t s = 0; ok && s < specs.size(); ++s) {
        if (s > 0)
            ok = out->open(name, specs[s], OIIO::ImageOutput::AppendSubimage);
        ok = ok && writePixels(*out, s);
    }
    ok = out->close() && ok;
    pending.checkWrites();
    if (!ok)
        throw CliError("cannot write " + path + ": " + quiet.explain(out->geterror()));
    out.reset();
    pending.checkWritten();
    // Header fields that writers fill from what they were given rather than from the picture,
    // written as they should be: the SGI writer leaves the image name as its memory held it
    // unless the picture has a description, and the DPX writer records the temporary file's
    // name where the file's own belongs.
    auto patchText = [&](std::uint64_t offset, std::size_t size, const std::string& text) {
        std::vector<char> field(size, '\0');
        std::memcpy(field.data(), text.data(), std::min(text.size(), size - 1));
        pending.patch(offset, field.data(), size);
    };
    if (format == "sgi")
        patchText(24, 80, specs[0].get_string_attribute("ImageDescription"));
    if (format == "dpx")
        patchText(36, 100, fs::path(path).filename().string());
    if (!proxied) {
        // The writer was given only a name and may not have looked at what each write returned:
        // the file must read back whole.
        auto in = OIIO::ImageInput::open(pending.path());
        bool whole = in != nullptr;
        for (std::size_t s = 0; whole && s < specs.size(); ++s) {
            whole = in->seek_subimage(static_cast<int>(s), 0);
            std::vector<unsigned char> check(whole ? in->spec().image_bytes(true) : 0);
            whole = whole
                && in->read_image(static_cast<int>(s), 0, 0, in->spec().nchannels,
                    OIIO::TypeDesc::UNKNOWN, check.data());
        }
        if (!whole)
            throw CliError("cannot write " + path + ": the written file does not read back whole");
    }
    pending.commit();
}

/// Whether a writer opened with native holds every channel in the format stored gives it.
bool
keepsFormats(const OIIO::ImageSpec& native, const OIIO::ImageSpec& stored)
{
    if (native.nchannels != stored.nchannels)
        return false;
    for (int c = 0; c < stored.nchannels; ++c) {
        if (native.channelformat(c) != stored.channelformat(c))
            return false;
    }
    return true;
}

/// Writes a rendered RGBA image whole through out.
bool
writeRendered(OIIO::ImageOutput& out, const host::Image& rendered)
{
    ChannelView red = hostChannel(rendered, 0);
    if (out.spec().tile_width > 0)
        return out.write_image(red.type, red.data, red.xstride, red.ystride);
    // In bands: OpenImageIO converts what it is given at once into its own layout, so a whole
    // image would cost a second copy of it.
    const int top = out.spec().y, bottom = top + out.spec().height;
    bool ok = true;
    for (int y = top; ok && y < bottom; y += kBandRows) {
        ok = out.write_scanlines(y, std::min(y + kBandRows, bottom), 0, red.type,
            red.data + (y - top) * red.ystride, red.xstride, red.ystride);
    }
    return ok;
}

/// Writes pixels laid out as stored describes them (each channel in its own format, as
/// read_image gives them for an unknown type) through out, whatever formats out keeps.
/// OpenImageIO converts from one type for all channels: a uniform layout is named as such, and
/// mixed formats that the writer does not keep as they are go through float first.
bool
writeStored(OIIO::ImageOutput& out, const OIIO::ImageSpec& stored, const unsigned char* data)
{
    const int n = stored.nchannels;
    if (keepsFormats(out.spec(), stored))
        return out.write_image(OIIO::TypeDesc::UNKNOWN, data);
    bool uniform = true;
    for (int c = 0; c < n; ++c)
        uniform = uniform && stored.channelformat(c) == stored.channelformat(0);
    if (uniform)
        return out.write_image(stored.channelformat(0), data);
    const int w = stored.width, h = stored.height;
    std::vector<float> floats(static_cast<std::size_t>(w) * h * n);
    auto* to = reinterpret_cast<unsigned char*>(floats.data());
    const auto pixelBytes = static_cast<OIIO::stride_t>(stored.pixel_bytes(true));
    const OIIO::stride_t px = n * static_cast<OIIO::stride_t>(sizeof(float));
    std::size_t offset = 0;
    for (int c = 0; c < n; ++c) {
        copyChannel({ const_cast<unsigned char*>(data) + offset, stored.channelformat(c),
                        pixelBytes, pixelBytes * w },
            { to + c * sizeof(float), OIIO::TypeDesc::FLOAT, px, px * w }, w, h);
        offset += stored.channelformat(c).size();
    }
    return out.write_image(OIIO::TypeDesc::FLOAT, floats.data());
}

std::vector<float>
luminance(const host::Image& image)
{
    const int w = image.width(), h = image.height();
    std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
    auto* data = reinterpret_cast<unsigned char*>(rgb.data());
    const OIIO::stride_t px = 3 * sizeof(float);
    for (int c = 0; c < 3; ++c)
        copyChannel(hostChannel(image, c),
            { data + c * sizeof(float), OIIO::TypeDesc::FLOAT, px, px * w }, w, h);
    std::vector<float> luma(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        float r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // A grey render gives back its grey exactly; only a render that tinted it is weighed.
        luma[i] = (r == g && g == b) ? r : 0.2126f * r + 0.7152f * g + 0.0722f * b;
    }
    return luma;
}

// ---------------------------------------------------------------------------------------------
// Screening. OpenImageIO picks a reader by the file's name and, when that one fails, tries every
// reader on the content; some of this OpenImageIO's (2.4, as Debian 12 ships it) stop the whole
// process inside open() on a damaged header. So the command names the reader itself, from the
// content's first bytes, and only after the header of a format known to do that has been checked.

/// Bytes read for screening: all of a DPX file's headers, and DICOM's mark at 128.
constexpr std::size_t kScreenBytes = 2048;

struct Signature {
    std::size_t offset;
    std::string_view bytes;
    const char* format;
};

using namespace std::string_view_literals;

// Longer marks first, so that a two-byte one cannot shadow them.
constexpr Signature kSignatures[] = {
    { 0, "\x89PNG\r\n\x1a\n"sv, "png" },
    { 0, "\x00\x00\x00\x0cjP  \r\n\x87\n"sv, "jpeg2000" },
    { 0, "SIMPLE"sv, "fits" },
    { 128, "DICM"sv, "dicom" },
    { 0, "v/1\x01"sv, "openexr" },
    { 0, "II*\0"sv, "tiff" },
    { 0, "MM\0*"sv, "tiff" },
    { 0, "II+\0"sv, "tiff" }, // BigTIFF
    { 0, "MM\0+"sv, "tiff" },
    { 0, "SDPX"sv, "dpx" },
    { 0, "XPDS"sv, "dpx" },
    { 0, "\x80\x2a\x5f\xd7"sv, "cineon" },
    { 0, "\xd7\x5f\x2a\x80"sv, "cineon" },
    { 0, "DDS "sv, "dds" },
    { 0, "8BPS"sv, "psd" },
    { 0, "GIF8"sv, "gif" },
    { 0, "\x53\x80\xf6\x34"sv, "softimage" },
    { 0, "\xab\x67\x08\x2f"sv, "zfile" },
    { 0, "\x2f\x08\x67\xab"sv, "zfile" },
    { 0, "\xff\x4f\xff\x51"sv, "jpeg2000" }, // a bare codestream
    { 0, "\x00\x00\x01\x00"sv, "ico" },
    { 0, " BDV"sv, "openvdb" },
    // IFF and its 64-bit and Maya variants: refused, whatever the file's name.
    { 0, "FORM"sv, "iff" },
    { 0, "FOR4"sv, "iff" },
    { 0, "FOR8"sv, "iff" },
    { 0, "CAT "sv, "iff" },
    { 0, "CAT4"sv, "iff" },
    { 0, "CAT8"sv, "iff" },
    { 0, "LIST"sv, "iff" },
    { 0, "LIS4"sv, "iff" },
    { 0, "LIS8"sv, "iff" },
    { 0, "\xff\xd8\xff"sv, "jpeg" },
    { 0, "#?"sv, "hdr" },
    { 0, "\x01\xda"sv, "sgi" },
    { 0, "BM"sv, "bmp" },
    { 0, "BA"sv, "bmp" }, // OS/2 bitmaps
    { 0, "CI"sv, "bmp" },
    { 0, "CP"sv, "bmp" },
    { 0, "IC"sv, "bmp" },
    { 0, "PT"sv, "bmp" },
};

/// The format whose mark the content carries, or an empty string.
std::string
formatOfContent(std::string_view head)
{
    auto at = [&](std::size_t offset, std::string_view bytes) {
        return head.size() >= offset + bytes.size() && head.substr(offset, bytes.size()) == bytes;
    };
    for (const Signature& s : kSignatures) {
        if (at(s.offset, s.bytes))
            return s.format;
    }
    if (at(0, "RIFF"sv) && at(8, "WEBP"sv))
        return "webp";
    if (at(4, "ftyp"sv)) {
        for (std::string_view brand : { "heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv,
                 "hevm"sv, "hevs"sv, "mif1"sv, "msf1"sv, "avif"sv, "avis"sv }) {
            if (at(8, brand))
                return "heif";
        }
    }
    if (head.size() >= 3 && head[0] == 'P'
        && std::string_view("123456fF").find(head[1]) != std::string_view::npos
        && std::isspace(static_cast<unsigned char>(head[2])))
        return "pnm";
    return {};
}

/// The reader OpenImageIO would pick by the file's name (lower case extension), or an empty
/// string.
std::string
formatOfName(const std::string& path)
{
    static const std::map<std::string, std::string> byExtension = [] {
        // "format:ext,ext;format:ext,..."
        std::map<std::string, std::string> map;
        const std::string list = OIIO::get_string_attribute("extension_list");
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = std::min(list.find(';', start), list.size());
            const std::string entry = list.substr(start, end - start);
            const std::size_t colon = entry.find(':');
            if (colon != std::string::npos) {
                const std::string format = entry.substr(0, colon);
                std::size_t e = colon + 1;
                while (e < entry.size()) {
                    const std::size_t comma = std::min(entry.find(',', e), entry.size());
                    map.emplace(entry.substr(e, comma - e), format);
                    e = comma + 1;
                }
            }
            start = end + 1;
        }
        return map;
    }();
    std::string extension = fs::path(path).extension().string();
    if (extension.empty())
        return {};
    extension.erase(0, 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto found = byExtension.find(extension);
    return found == byExtension.end() ? std::string() : found->second;
}

/// Readers that have no mark of their own to tell their files by, taken by the file's name when
/// the content carries no other format's mark. Camera raw files are often TIFF inside.
bool
takenByName(const std::string& format)
{
    return format == "targa" || format == "rla" || format == "raw" || format == "ffmpeg"
        || format == "null";
}

/// The unsigned number of size bytes at offset (which the caller has checked is in head).
std::uint32_t
word(std::string_view head, std::size_t offset, int size, bool bigEndian)
{
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(head[offset + (bigEndian ? i : size - 1 - i)]);
        v = (v << 8) | byte;
    }
    return v;
}

// What stops this OpenImageIO's readers, found by fuzzing the command's reading of files: each
// function gives the reason to refuse a file of its format, or an empty string. They check only
// what is known to crash or to make a reader allocate for pixels the file cannot hold.

/// The DPX reader sizes an array attribute by the user data's length taken as a signed int:
/// from 2 GiB on it is negative, and a failed assertion stops the process inside open(). It also
/// takes any bit count for a sample, and allocates for rows of 153-bit samples.
std::string
dpxFault(std::string_view head, std::uintmax_t fileSize)
{
    if (head.size() < kScreenBytes)
        return "its headers are cut short";
    const bool big = head.substr(0, 4) == "SDPX"sv;
    const std::uint32_t userSize = word(head, 32, 4, big);
    // 0 and ~0 both say there is none; what there is follows the headers.
    if (userSize != 0 && userSize != 0xffffffffu) {
        const std::string claim = "its user data of " + std::to_string(userSize) + " bytes";
        if (userSize > fileSize - kScreenBytes)
            return claim + " runs past the file's end";
        if (userSize > 0x7fffffffu)
            return claim + " is 2 GiB or more";
    }
    // The elements the reader takes: as many as the header says, or where it says none or more
    // than 8, those up to the first of undefined kind.
    const std::uint32_t count = word(head, 770, 2, big);
    for (std::uint32_t e = 0; e < 8; ++e) {
        const std::size_t at = 780 + 72 * e;
        if (count >= 1 && count <= 8 ? e >= count : head[at + 20] == '\xff')
            break;
        const auto bits = static_cast<unsigned char>(head[at + 23]);
        if (std::string_view("\x01\x08\x0a\x0c\x10\x20\x40").find(static_cast<char>(bits))
            == std::string_view::npos)
            return "image element " + std::to_string(e + 1) + " claims " + std::to_string(bits)
                + "-bit samples";
    }
    return {};
}

/// The SGI reader dereferences a null row buffer when a sample has 0 bytes, and takes the sizes
/// of a header that claims gigabytes of samples in a file of a few bytes.
std::string
sgiFault(std::string_view head, std::uintmax_t fileSize)
{
    constexpr std::size_t kHeader = 512;
    if (head.size() < kHeader)
        return "its header is cut short";
    const std::uint32_t storage = word(head, 2, 1, true), bytes = word(head, 3, 1, true);
    if (bytes != 1 && bytes != 2)
        return "it claims " + std::to_string(bytes) + " bytes a sample (1 or 2 can be)";
    const std::uint32_t dimension = word(head, 4, 2, true);
    const std::uint64_t width = word(head, 6, 2, true);
    const std::uint64_t height = dimension >= 2 ? word(head, 8, 2, true) : 1;
    const std::uint64_t channels = dimension >= 3 ? word(head, 10, 2, true) : 1;
    // Verbatim samples follow the header; run-length rows start from a table of two words a row
    // and channel.
    const std::uint64_t need
        = storage == 1 ? 8 * height * channels : width * height * channels * bytes;
    if (need > fileSize - kHeader)
        return "its " + std::to_string(width) + "x" + std::to_string(height) + " pixels of "
            + std::to_string(channels) + " channels need more bytes than the file holds";
    return {};
}

/// The BMP reader decodes run-length data to one sample a pixel and reads it back at the bit
/// count, past the end of its buffer; the format allows the 8-bit runs only for 8 bits a pixel
/// and the 4-bit runs for 4.
std::string
bmpFault(std::string_view head)
{
    if (head.size() < 34 || word(head, 14, 4, false) < 40)
        return {}; // an OS/2 core header holds no compression
    const std::uint32_t bits = word(head, 28, 2, false), compression = word(head, 30, 4, false);
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4))
        return "run-length compression " + std::to_string(compression) + " with "
            + std::to_string(bits) + " bits a pixel";
    return {};
}

/// The RLA reader fails an assertion on channel type 3 (between the word and the float ones it
/// knows), writes past its buffer when a 16-bit word type claims more than 16 bits, and loops
/// for ever over matte or auxiliary samples of no bits (colour ones of no bits it takes as 8).
std::string
rlaFault(std::string_view head)
{
    if (head.size() < 740)
        return {}; // the reader says the header is cut short
    struct Group {
        const char* name;
        std::size_t count, type, bits;
        bool noBits; ///< whether 0 bits is read as a default
    };
    for (const Group& g : { Group { "colour", 20, 18, 658, true },
             Group { "matte", 22, 660, 662, false }, Group { "auxiliary", 24, 664, 666, false } }) {
        const auto count = static_cast<std::int16_t>(word(head, g.count, 2, true));
        const auto type = static_cast<std::int16_t>(word(head, g.type, 2, true));
        const auto bits = static_cast<std::int16_t>(word(head, g.bits, 2, true));
        if (count > 0 && (type == 3 || (type == 1 && bits > 16) || (bits == 0 && !g.noBits)))
            return std::string(g.name) + " channels of type " + std::to_string(type) + " with "
                + std::to_string(bits) + " bits";
    }
    return {};
}

std::string
headerFault(const std::string& format, std::string_view head, std::uintmax_t fileSize)
{
    if (format == "rla")
        return rlaFault(head);
    if (format == "dpx")
        return dpxFault(head, fileSize);
    if (format == "sgi")
        return sgiFault(head, fileSize);
    if (format == "bmp")
        return bmpFault(head);
    return {};
}

bool&
anyFormatSetting()
{
    static bool any = false;
    return any;
}

/// The formats that carry alpha between compositing applications, read whatever --any-format
/// says.
bool
isCompositingFormat(const std::string& format)
{
    return format == "openexr" || format == "tiff" || format == "dpx" || format == "png"
        || format == "targa" || format == "sgi" || format == "rla";
}

/// What a format is called in an error line.
std::string
formatName(const std::string& format)
{
    static const std::map<std::string, std::string> names { { "cineon", "Cineon" },
        { "dicom", "DICOM" }, { "ffmpeg", "video" }, { "heif", "HEIF" },
        { "jpeg2000", "JPEG 2000" }, { "raw", "camera raw" }, { "webp", "WebP" },
        { "zfile", "Z-file" } };
    auto found = names.find(format);
    if (found != names.end())
        return found->second;
    std::string upper = format;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

/// The reader for path, chosen from its content (its name where the content carries no mark),
/// once what this OpenImageIO's readers trip over is ruled out; CliError otherwise.
std::string
screenedFormat(const std::string& path)
{
    std::error_code ec;
    // Unknown (the largest value) for what is not a regular file: nothing is judged by it then.
    const std::uintmax_t size = fs::file_size(path, ec);
    std::string head(kScreenBytes, '\0');
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw CliError("cannot read " + path + ": " + std::strerror(errno));
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    if (head.empty())
        throw CliError("cannot read " + path + ": empty file");

    const std::string byName = formatOfName(path);
    std::string format = formatOfContent(head);
    if (format == "tiff" && byName == "raw")
        format = byName;
    if (format.empty() && takenByName(byName))
        format = byName;
    if (format.empty())
        throw CliError("cannot read " + path
            + ": unknown format (its content is none of the image formats this command reads)");
    // A volume is refused after its header is read; the OpenVDB reader allocates without
    // bounds on a damaged one, so an OpenVDB file is refused by its mark alone.
    if (format == "openvdb")
        throw CliError(path + " holds a volume (OpenVDB); only flat images can be rendered");
    // Readers that write past their buffers or follow a closed file on damaged data that no
    // header check can rule out: the IFF reader's run-length decoder, and the Softimage PIC
    // reader's when the runs end before the rows do.
    using Unsafe = std::pair<std::string_view, std::string_view>; // format, what it is called
    for (const auto& [unsafe, name] :
        { Unsafe { "iff", "IFF" }, Unsafe { "softimage", "Softimage PIC" } }) {
        if (format == unsafe) {
            const std::string what(name);
            throw CliError("cannot read " + path + ": " + what + " files are not read (this "
                + "OpenImageIO's " + what + " reader is unsafe on damaged files)");
        }
    }
    if (!anyFormat() && !isCompositingFormat(format)) {
        throw CliError("cannot read " + path + ": " + formatName(format)
            + " files are read only with --any-format (formats without alpha in compositing, "
              "whose readers fail on damaged files)");
    }
    const std::string fault = headerFault(format, head, size);
    if (!fault.empty())
        throw CliError("cannot read " + path + ": malformed file (" + fault + ")");
    return format;
}

/// read(), with what a reader throws turned into the command's error for path.
template <class Read>
auto
asReadError(const std::string& path, const Read& read) -> decltype(read())
{
    try {
        return read();
    } catch (const CliError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw CliError("cannot read " + path + ": out of memory");
    } catch (const std::exception& e) {
        // A reader that gives up by throwing (a malformed header it did not expect) is as
        // unreadable as one that reports it.
        throw CliError("cannot read " + path + ": malformed file (" + e.what() + ")");
    }
}

/// path opened by the reader screenedFormat chooses, and only by that one.
std::unique_ptr<OIIO::ImageInput>
openScreened(const std::string& path, const OIIO::ImageSpec& config, const QuietStderr& quiet)
{
    const std::string format = screenedFormat(path);
    auto in = OIIO::ImageInput::create(format);
    if (!in)
        throw CliError("cannot read " + path + ": " + quiet.explain(OIIO::geterror()));
    OIIO::ImageSpec spec;
    if (!in->open(path, spec, config))
        throw CliError("cannot read " + path + ": " + quiet.explain(in->geterror()));
    return in;
}

} // namespace

void
setAnyFormat(bool any)
{
    anyFormatSetting() = any;
}

bool
anyFormat()
{
    return anyFormatSetting();
}

void
checkInputFile(const std::string& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec.value() == ELOOP)
        throw CliError("cannot read " + path + ": a loop of symbolic links");
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw CliError("cannot read " + path + ": " + ec.message());
    switch (status.type()) {
    case fs::file_type::not_found:
        throw CliError("cannot read " + path + ": no such file");
    case fs::file_type::directory:
        throw CliError("cannot read " + path + ": is a folder");
    case fs::file_type::regular:
        return;
    case fs::file_type::fifo:
        // A pipe would block the read until something writes to it, and it can be read once.
        throw CliError("cannot read " + path + ": is a named pipe, not a file");
    case fs::file_type::block:
    case fs::file_type::character:
        throw CliError("cannot read " + path + ": is a device, not a file");
    case fs::file_type::socket:
        throw CliError("cannot read " + path + ": is a socket, not a file");
    default:
        throw CliError("cannot read " + path + ": not a regular file");
    }
}

std::unique_ptr<OIIO::ImageInput>
openImage(const std::string& path, const OIIO::ImageSpec& config)
{
    checkInputFile(path);
    QuietStderr quiet;
    return asReadError(path, [&] { return openScreened(path, config, quiet); });
}

SourcePicture
readSource(const std::string& path, const ReadSettings& settings)
{
    if (isolatedReads())
        return readSourceIsolated(path, settings);
    return readSourceHere(path, settings);
}

OIIO::ImageSpec
readHeader(const std::string& path)
{
    if (isolatedReads())
        return readHeaderIsolated(path);
    return readHeaderHere(path);
}

OIIO::ImageBuf
readFloatPicture(const std::string& path, std::uint64_t maxBytes)
{
    if (isolatedReads())
        return readFloatPictureIsolated(path, maxBytes);
    auto [spec, storage] = readFloatPictureHere(path, maxBytes);
    OIIO::ImageBuf picture(spec);
    std::memcpy(picture.localpixels(), storage.get(), spec.image_bytes());
    return picture;
}

OIIO::ImageSpec
readHeaderHere(const std::string& path)
{
    return openImage(path)->spec();
}

std::pair<OIIO::ImageSpec, std::shared_ptr<unsigned char[]>>
readFloatPictureHere(const std::string& path, std::uint64_t maxBytes, const ReadHooks& hooks)
{
    QuietStderr quiet;
    auto in = openImage(path);
    OIIO::ImageSpec spec = in->spec();
    std::uint64_t pixels = 0;
    checkSize(path, spec, pixels, std::numeric_limits<std::uint64_t>::max());
    spec.set_format(OIIO::TypeDesc::FLOAT);
    const std::size_t bytes = spec.image_bytes();
    admitBytes(path, bytes, maxBytes, hooks);
    std::shared_ptr<unsigned char[]> storage = hooks.storage
        ? hooks.storage(bytes)
        : std::shared_ptr<unsigned char[]>(new unsigned char[bytes]);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, storage.get()))
        throw CliError("cannot read " + path + ": " + quiet.explain(in->geterror()));
    return { spec, storage };
}

SourcePicture
readSourceHere(const std::string& path, const ReadSettings& settings, const ReadHooks& hooks)
{
    OIIO::ImageSpec config;
    // Straight pixels stay as stored; so do an opaque picture's, whose alpha means nothing and
    // must not darken its colour on the way in. Auto asks the same, and the reader then says
    // whether the file's alpha is straight: readers of formats that store associated alpha
    // ignore the request.
    if (settings.mode != AlphaMode::Premultiplied)
        config.attribute("oiio:UnassociatedAlpha", 1);
    QuietStderr quiet;
    auto in = openImage(path, config);
    ReadSettings resolved = settings;
    if (settings.mode == AlphaMode::Auto) {
        resolved.mode = in->spec().get_int_attribute("oiio:UnassociatedAlpha", 0) != 0
            ? AlphaMode::Unpremultiplied
            : AlphaMode::Premultiplied;
    }
    return asReadError(path, [&] {
        SourcePicture source = readOpened(path, *in, resolved, quiet, hooks);
        in->close();
        (void)in->geterror();
        return source;
    });
}

std::shared_ptr<host::Image>
readImage(const std::string& path, const ReadSettings& settings)
{
    return readSource(path, settings).image;
}

void
checkWritable(const std::string& path, bool withAlpha)
{
    auto out = createOutput(path);
    if (withAlpha && !out->supports("alpha")) {
        throw CliError("cannot write " + path + ": " + out->format_name()
            + " cannot hold alpha; give --drop-alpha to write the colour alone");
    }
}

bool
readsBackWhole(const std::string& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0)
        return false;
    try {
        (void)readFloatPicture(path);
        return true;
    } catch (const CliError&) {
        // A format this run does not read (a JPEG written with --drop-alpha, say) cannot be
        // checked beyond its size; one that it reads and finds damaged is rendered again.
        return !anyFormat() && !isCompositingFormat(formatOfName(path));
    }
}

OutputPlan
planOutput(const std::string& path, const SourcePicture& source, const WriteSettings& settings)
{
    auto out = createOutput(path);
    OutputPlan plan { path, {} };
    OIIO::ImageSpec spec = source.spec;
    spec.erase_attribute("oiio:UnassociatedAlpha");
    if (settings.mode == AlphaMode::Unpremultiplied)
        spec.attribute("oiio:UnassociatedAlpha", 1);
    if (settings.format != DataFormat::AsInput) {
        spec.set_format(typeOf(settings.format));
        spec.erase_attribute("oiio:BitsPerSample");
    }
    if (!out->supports("tiles"))
        spec.tile_width = spec.tile_height = spec.tile_depth = 0;
    // This OpenImageIO's RLA writer stores half samples as if they were 16-bit integers, and its
    // reader loops for ever over a file whose channel groups differ in format.
    const bool rla = std::string(out->format_name()) == "rla";
    const bool mixed = !spec.channelformats.empty();
    if (mixed && (rla || !out->supports("channelformats"))) {
        // One format for all channels, the one that holds each of them best.
        OIIO::TypeDesc widest = spec.channelformat(0);
        for (OIIO::TypeDesc f : spec.channelformats) {
            if (f.size() > widest.size()
                || (f.size() == widest.size() && f.basetype == OIIO::TypeDesc::FLOAT))
                widest = f;
        }
        spec.set_format(widest);
    }
    if (rla && spec.format == OIIO::TypeDesc::HALF)
        spec.set_format(OIIO::TypeDesc::FLOAT);
    if (settings.dropAlpha) {
        const int a = source.alpha;
        spec.channelnames.erase(spec.channelnames.begin() + a);
        if (!spec.channelformats.empty())
            spec.channelformats.erase(spec.channelformats.begin() + a);
        spec.nchannels -= 1;
        spec.alpha_channel = -1;
        if (spec.z_channel > a)
            spec.z_channel -= 1;
    }
    plan.specs.push_back(spec);
    plan.specs.insert(plan.specs.end(), source.laterSpecs.begin(), source.laterSpecs.end());
    checkHolds(path, *out, spec, plan.specs.size());
    return plan;
}

void
writeResult(PendingFile& pending, const OutputPlan& plan, SourcePicture& source,
    const host::Image& rendered, const WriteSettings& settings)
{
    const OIIO::ImageSpec& spec = source.spec;
    const int w = spec.width, h = spec.height;
    if (rendered.components() != 4 || rendered.width() != w || rendered.height() != h)
        throw CliError("cannot write " + plan.path + ": the render does not cover the image");

    std::vector<float> luma;
    if (source.grey)
        luma = luminance(rendered);
    auto renderedChannel = [&](int c) -> std::optional<ChannelView> {
        if (source.grey && c == source.colour[0])
            return ChannelView { reinterpret_cast<unsigned char*>(luma.data()),
                OIIO::TypeDesc::FLOAT, sizeof(float),
                static_cast<OIIO::stride_t>(sizeof(float)) * w };
        for (int k = 0; k < 4; ++k) {
            if (c == (k < 3 ? source.colour[k] : source.alpha))
                return hostChannel(rendered, k);
        }
        return std::nullopt;
    };

    // The channels of the first subimage reach the writer in one of three ways: straight from
    // the rendered image when it holds them all; the source's own buffer with the rendered
    // channels put back in place, where the writer keeps every channel in the source's format
    // (so nothing is rounded twice); otherwise all of them as float, converted once by the
    // writer as the rendered image's own channels are.
    auto writeFirst = [&](OIIO::ImageOutput& out) {
        if (source.pixels.empty())
            return writeRendered(out, rendered);
        if (!settings.dropAlpha && source.pixelsType == OIIO::TypeDesc::UNKNOWN
            && keepsFormats(out.spec(), spec)) {
            for (int c = 0; c < spec.nchannels; ++c) {
                if (auto from = renderedChannel(c))
                    copyChannel(*from, sourceChannel(source, c), w, h);
            }
            return out.write_image(OIIO::TypeDesc::UNKNOWN, source.pixels.data());
        }
        std::vector<int> channels;
        for (int c = 0; c < spec.nchannels; ++c) {
            if (!(settings.dropAlpha && c == source.alpha))
                channels.push_back(c);
        }
        const int n = static_cast<int>(channels.size());
        std::vector<float> floats(static_cast<std::size_t>(w) * h * n);
        auto* data = reinterpret_cast<unsigned char*>(floats.data());
        const OIIO::stride_t px = n * static_cast<OIIO::stride_t>(sizeof(float));
        for (int j = 0; j < n; ++j) {
            auto from = renderedChannel(channels[j]);
            copyChannel(from ? *from : sourceChannel(source, channels[j]),
                { data + j * sizeof(float), OIIO::TypeDesc::FLOAT, px, px * w }, w, h);
        }
        return out.write_image(OIIO::TypeDesc::FLOAT, floats.data());
    };
    writeFile(pending, plan.specs, [&](OIIO::ImageOutput& out, std::size_t s) {
        return s == 0 ? writeFirst(out)
                      : writeStored(out, source.laterSpecs[s - 1], source.later[s - 1].data());
    });
}

void
writePixels(
    PendingFile& pending, const OIIO::ImageSpec& spec, OIIO::TypeDesc type, const void* pixels)
{
    writeFile(pending, { spec },
        [&](OIIO::ImageOutput& out, std::size_t) { return out.write_image(type, pixels); });
}

void
writeStraightRgba(const std::string& path, int width, int height, const float* pixels)
{
    OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::FLOAT);
    spec.channelnames = { "R", "G", "B", "A" };
    spec.alpha_channel = 3;
    auto out = createOutput(path);
    const std::string format = out->format_name();
    if (!out->supports("alpha"))
        throw CliError("cannot write " + path + ": " + format
            + " cannot hold alpha, which the picture needs; write PNG, TIFF or EXR");
    PendingFile pending(path);
    const float* data = pixels;
    std::vector<float> premultiplied;
    if (format == "png" || format == "tiff" || format == "targa") {
        // PNG has no float samples and OpenImageIO would fall back to 8 bits; the sample's faint
        // specks and strands deserve 16.
        if (format == "png")
            spec.set_format(OIIO::TypeDesc::UINT16);
        spec.attribute("oiio:UnassociatedAlpha", 1);
    } else {
        premultiplied.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
        for (std::size_t i = 0; i < premultiplied.size(); i += 4) {
            for (int c = 0; c < 3; ++c)
                premultiplied[i + c] *= premultiplied[i + 3];
        }
        data = premultiplied.data();
    }
    writePixels(pending, spec, OIIO::TypeDesc::FLOAT, data);
}

std::ostream&
commandStderr()
{
    static std::ostream* stream = [] {
        StderrRedirect& r = stderrRedirect();
        std::lock_guard<std::mutex> lock(r.mutex);
        int fd = ::dup(r.users > 0 && r.saved >= 0 ? r.saved : 2);
        static FdStreamBuf buffer(fd >= 0 ? fd : 2);
        static std::ostream out(&buffer);
        return &out;
    }();
    return *stream;
}

struct StderrHold::Impl {
    QuietStderr quiet;
};

StderrHold::StderrHold()
    : _impl(std::make_unique<Impl>())
{
}

StderrHold::~StderrHold() = default;

} // namespace nerivo::cli
