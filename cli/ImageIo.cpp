// SPDX-License-Identifier: BSD-3-Clause
#include "ImageIo.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <streambuf>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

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

SourcePicture
readOpened(const std::string& path, OIIO::ImageInput& in, const ReadSettings& settings,
    const QuietStderr& quiet)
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
    source.image = std::make_shared<host::Image>(dataWindow(spec), settings.depth, 4);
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
    if (spec.nchannels > 4 && !out.supports("nchannels")) {
        std::string names;
        for (int c = 0; c < spec.nchannels; ++c)
            names += (c ? "," : "") + std::string(spec.channel_name(c));
        refuse("cannot hold the input's " + std::to_string(spec.nchannels) + " channels (" + names
            + ")");
    }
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
    bool ok = specs.size() == 1
        ? out->open(pending.path(), specs[0])
        : out->open(pending.path(), static_cast<int>(specs.size()), specs.data());
    for (std::size_t s = 0; ok && s < specs.size(); ++s) {
        if (s > 0)
            ok = out->open(pending.path(), specs[s], OIIO::ImageOutput::AppendSubimage);
        ok = ok && writePixels(*out, s);
    }
    ok = out->close() && ok;
    pending.checkWrites();
    if (!ok)
        throw CliError("cannot write " + path + ": " + quiet.explain(out->geterror()));
    out.reset();
    pending.checkSameFile();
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

// Readers of this OpenImageIO (2.4, as Debian 12 ships it) that write past their own buffers on
// damaged files, found by fuzzing the reading of files: the IFF reader's run-length decoder. A
// file that such a reader would take, whatever its name, is refused before any pixel is read.
void
refuseUnsafeReader(const std::string& path, const std::string& format)
{
    if (format == "iff")
        throw CliError("cannot read " + path
            + ": IFF files are not read (this OpenImageIO's IFF reader is unsafe on damaged "
              "files)");
}

} // namespace

SourcePicture
readSource(const std::string& path, const ReadSettings& settings)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw CliError("cannot read " + path + ": no such file");
    if (fs::is_directory(path, ec))
        throw CliError("cannot read " + path + ": is a folder");

    OIIO::ImageSpec config;
    // Straight pixels stay as stored; so do an opaque picture's, whose alpha means nothing and
    // must not darken its colour on the way in.
    if (settings.mode == AlphaMode::Unpremultiplied || settings.mode == AlphaMode::Opaque)
        config.attribute("oiio:UnassociatedAlpha", 1);
    QuietStderr quiet;
    try {
        auto in = OIIO::ImageInput::open(path, &config);
        if (!in)
            throw CliError("cannot read " + path + ": " + quiet.explain(OIIO::geterror()));
        refuseUnsafeReader(path, in->format_name());
        SourcePicture source = readOpened(path, *in, settings, quiet);
        in->close();
        (void)in->geterror();
        return source;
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

std::shared_ptr<host::Image>
readImage(const std::string& path, const ReadSettings& settings)
{
    return readSource(path, settings).image;
}

void
checkWritable(const std::string& path)
{
    createOutput(path);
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

    // The channels of the first subimage, as the file will hold them, in one of three ways:
    // straight from the rendered image when it holds them all; the source's own buffer with the
    // rendered channels put back in place; or float when the channel formats or the channels
    // themselves change.
    const bool direct = source.pixels.empty();
    const bool rebuilt = !direct
        && (settings.dropAlpha || settings.format != DataFormat::AsInput
            || source.pixelsType != OIIO::TypeDesc::UNKNOWN);
    std::vector<float> floats;
    if (rebuilt) {
        std::vector<int> channels;
        for (int c = 0; c < spec.nchannels; ++c) {
            if (!(settings.dropAlpha && c == source.alpha))
                channels.push_back(c);
        }
        const int n = static_cast<int>(channels.size());
        floats.resize(static_cast<std::size_t>(w) * h * n);
        auto* data = reinterpret_cast<unsigned char*>(floats.data());
        const OIIO::stride_t px = n * static_cast<OIIO::stride_t>(sizeof(float));
        for (int j = 0; j < n; ++j) {
            auto from = renderedChannel(channels[j]);
            copyChannel(from ? *from : sourceChannel(source, channels[j]),
                { data + j * sizeof(float), OIIO::TypeDesc::FLOAT, px, px * w }, w, h);
        }
    } else if (!direct) {
        for (int c = 0; c < spec.nchannels; ++c) {
            if (auto from = renderedChannel(c))
                copyChannel(*from, sourceChannel(source, c), w, h);
        }
    }

    writeFile(pending, plan.specs, [&](OIIO::ImageOutput& out, std::size_t s) {
        if (s > 0)
            return out.write_image(OIIO::TypeDesc::UNKNOWN, source.later[s - 1].data());
        if (rebuilt)
            return out.write_image(OIIO::TypeDesc::FLOAT, floats.data());
        if (!direct)
            return out.write_image(OIIO::TypeDesc::UNKNOWN, source.pixels.data());
        ChannelView red = hostChannel(rendered, 0);
        if (out.spec().tile_width > 0)
            return out.write_image(red.type, red.data, red.xstride, red.ystride);
        // In bands: OpenImageIO converts what it is given at once into its own layout, so a
        // whole image would cost a second copy of it.
        const int top = out.spec().y, bottom = top + out.spec().height;
        bool ok = true;
        for (int y = top; ok && y < bottom; y += kBandRows) {
            ok = out.write_scanlines(y, std::min(y + kBandRows, bottom), 0, red.type,
                red.data + (y - top) * red.ystride, red.xstride, red.ystride);
        }
        return ok;
    });
}

void
writeStraightRgba(const std::string& path, int width, int height, const float* pixels)
{
    OIIO::ImageSpec spec(width, height, 4, OIIO::TypeDesc::FLOAT);
    spec.channelnames = { "R", "G", "B", "A" };
    spec.alpha_channel = 3;
    std::string format = createOutput(path)->format_name();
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
    writeFile(pending, { spec }, [&](OIIO::ImageOutput& out, std::size_t) {
        return out.write_image(OIIO::TypeDesc::FLOAT, data);
    });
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
