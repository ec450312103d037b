// SPDX-License-Identifier: BSD-3-Clause
// Crafted and broken files, hostile folders and a full disk: the command reads nothing it has not
// checked, says what went wrong in one line, and never leaves a damaged or foreign file behind.
#include "CliTestSupport.h"
#include "ImageIo.h"
#include "OutputFile.h"

#include <OpenImageIO/deepdata.h>
#include <OpenImageIO/imageio.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using clitest::RunResult;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Files written byte by byte, as an attacker (or a broken exporter) would.

void
put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

void
put32be(std::string& s, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
}

/// An uncompressed 32-bit BGRA DDS header; depth > 1 makes it a volume texture.
std::string
ddsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t depth)
{
    std::string s = "DDS ";
    put32(s, 124);
    put32(s, 0x1 | 0x2 | 0x4 | 0x1000 | (depth > 1 ? 0x800000 : 0)); // caps, size, format, depth
    put32(s, height);
    put32(s, width);
    put32(s, width * 4);
    put32(s, depth);
    put32(s, 0); // MIP levels
    for (int i = 0; i < 11; ++i)
        put32(s, 0);
    put32(s, 32); // pixel format: RGB with alpha, 32 bits
    put32(s, 0x41);
    put32(s, 0);
    put32(s, 32);
    put32(s, 0x00ff0000);
    put32(s, 0x0000ff00);
    put32(s, 0x000000ff);
    put32(s, 0xff000000);
    put32(s, 0x1000 | (depth > 1 ? 0x8 : 0)); // texture, complex
    put32(s, depth > 1 ? 0x200000 : 0); // volume
    put32(s, 0);
    put32(s, 0);
    put32(s, 0);
    return s;
}

std::uint32_t
crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

void
pngChunk(std::string& s, const std::string& type, const std::string& data)
{
    put32be(s, static_cast<std::uint32_t>(data.size()));
    s += type + data;
    put32be(s, crc32(type + data));
}

/// A well-formed PNG header claiming width × height RGBA pixels, followed by a little data.
std::string
hugePng(std::uint32_t width, std::uint32_t height)
{
    std::string s = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32be(header, width);
    put32be(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no interlace
    pngChunk(s, "IHDR", header);
    pngChunk(s, "IDAT", std::string("\x78\x9c\x63\x60\x18\x05\x00\x00\x10\x00\x01", 11));
    pngChunk(s, "IEND", "");
    return s;
}

/// A FITS header of 8-bit samples, width × height × depth, and one block of data.
std::string
fitsVolume(int width, int height, long depth)
{
    std::string header;
    auto card = [&](const std::string& key, const std::string& value) {
        std::string text = key;
        text.resize(8, ' ');
        text += "= " + std::string(20 - std::min<std::size_t>(20, value.size()), ' ') + value;
        text.resize(80, ' ');
        header += text;
    };
    card("SIMPLE", "T");
    card("BITPIX", "8");
    card("NAXIS", "3");
    card("NAXIS1", std::to_string(width));
    card("NAXIS2", std::to_string(height));
    card("NAXIS3", std::to_string(depth));
    header += std::string("END").append(77, ' ');
    header.resize(2880, ' ');
    return header + std::string(2880, '\x40');
}

/// Puts v at offset as size bytes in either byte order.
void
poke(std::string& s, std::size_t offset, std::uint32_t v, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        s[offset + i] = static_cast<char>((v >> shift) & 0xff);
    }
}

/// A DPX file of one RGBA element of width x 2 pixels, each sample bits wide (stored as bytes), in
/// either byte order, whose header claims userSize bytes of user data; extra bytes of it are
/// stored after the headers.
std::string
dpxFile(bool bigEndian, std::uint32_t userSize, std::size_t extra = 0, int width = 4, int bits = 8)
{
    const int height = 2;
    const auto offset = static_cast<std::uint32_t>(2048 + extra);
    std::string s(2048, '\0');
    s.replace(0, 4, bigEndian ? "SDPX" : "XPDS");
    s.replace(8, 4, "V2.0");
    poke(s, 4, offset, 4, bigEndian); // where the pixels start
    poke(s, 16, offset + width * height * 4, 4, bigEndian); // file size
    poke(s, 24, 1664, 4, bigEndian); // generic header
    poke(s, 28, 384, 4, bigEndian); // industry header
    poke(s, 32, userSize, 4, bigEndian);
    poke(s, 770, 1, 2, bigEndian); // image elements
    poke(s, 772, width, 4, bigEndian);
    poke(s, 776, height, 4, bigEndian);
    s[800] = 51; // RGBA
    s[801] = s[802] = 2; // linear
    s[803] = static_cast<char>(bits);
    poke(s, 808, offset, 4, bigEndian);
    s += std::string(extra, 'u');
    for (int i = 0; i < width * height * 4; ++i)
        s += static_cast<char>(i * 8);
    return s;
}

/// An SGI header (verbatim samples unless runLength) and as many sample bytes as given.
std::string
sgiFile(int bytesPerSample, int width, int height, int channels, std::size_t samples,
    bool runLength = false)
{
    std::string s(512, '\0');
    poke(s, 0, 474, 2, true);
    s[2] = runLength ? 1 : 0;
    s[3] = static_cast<char>(bytesPerSample);
    poke(s, 4, 3, 2, true); // dimensions
    poke(s, 6, width, 2, true);
    poke(s, 8, height, 2, true);
    poke(s, 10, channels, 2, true);
    poke(s, 16, 255, 4, true); // largest sample
    return s + std::string(samples, '\x80');
}

/// A BMP of 24x16 pixels at bits a pixel, compressed as compression says, with the run-length
/// data of one pixel, then the ends of its line and of the bitmap.
std::string
bmpFile(int bits, int compression)
{
    const std::string data("\x01\x95\x00\x00\x00\x01\x00\x01", 8);
    std::string s = "BM";
    put32(s, 54 + static_cast<std::uint32_t>(data.size()));
    put32(s, 0);
    put32(s, 54); // where the pixels start
    put32(s, 40); // info header
    put32(s, 24);
    put32(s, 16);
    s += std::string("\x01\x00", 2); // planes
    s += static_cast<char>(bits);
    s += '\0';
    put32(s, static_cast<std::uint32_t>(compression));
    put32(s, static_cast<std::uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i)
        put32(s, 0); // resolution, colours
    return s + data;
}

void
writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string
readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Noise compresses badly, so the file is as large as its pixels.
void
writeNoise(const std::string& path, int width, int height, OIIO::TypeDesc type)
{
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 12345;
    for (float& v : rgba) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f;
    }
    clitest::writePicture(path, width, height, rgba.data(), type, true);
}

// ---------------------------------------------------------------------------------------------

struct CraftedCase {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* extension;
    const char* expected; ///< words of the error line (none for a file that reads)
};

std::ostream&
operator<<(std::ostream& os, const CraftedCase& c)
{
    return os << c.name;
}

std::string
caseName(const ::testing::TestParamInfo<CraftedCase>& info)
{
    return info.param.name;
}

/// An RLA file as OpenImageIO writes it, with the big-endian 16-bit field at offset set to v.
std::function<void(const std::string&)>
rlaWith(std::size_t offset, std::uint32_t v)
{
    return [offset, v](const std::string& p) {
        writeNoise(p, 8, 6, OIIO::TypeDesc::UINT8);
        std::string bytes = readBytes(p);
        poke(bytes, offset, v, 2, true);
        writeBytes(p, bytes);
    };
}

const CraftedCase kCrafted[] = {
    { "VolumeDds",
        [](const std::string& p) {
            writeBytes(p, ddsHeader(16, 16, 2) + std::string(2048, '\x7f'));
        },
        "dds", "depth slices" },
    { "HugeDds",
        [](const std::string& p) {
            writeBytes(p, ddsHeader(65536, 65536, 1) + std::string(64, 0));
        },
        "dds", "more than --max-pixels 268435456" },
    { "HugePng", [](const std::string& p) { writeBytes(p, hugePng(30000, 30000)); }, "png",
        "30000x30000 pixels, more than --max-pixels" },
    { "TruncatedPng",
        [](const std::string& p) {
            writeNoise(p, 64, 48, OIIO::TypeDesc::UINT8);
            std::string bytes = readBytes(p);
            writeBytes(p, bytes.substr(0, bytes.size() / 2));
        },
        "png", "cannot read" },
    { "FitsVolume", [](const std::string& p) { writeBytes(p, fitsVolume(16, 16, 2000000000)); },
        "fits", "depth slices" },
    { "EmptyPng", [](const std::string& p) { writeBytes(p, ""); }, "png", "cannot read" },
    { "DeepExr",
        [](const std::string& p) {
            OIIO::ImageSpec spec(4, 4, 4, OIIO::TypeDesc::FLOAT);
            spec.deep = true;
            OIIO::DeepData deep(spec);
            for (int i = 0; i < 16; ++i)
                deep.set_samples(i, 1);
            auto out = OIIO::ImageOutput::create(p);
            ASSERT_TRUE(out && out->open(p, spec) && out->write_deep_image(deep) && out->close());
        },
        "exr", "holds deep samples; only flat images can be rendered" },
    // Found by the reader's fuzzer: the IFF reader overruns its own buffer on damaged run-length
    // data; an IFF file is refused even under another name.
    { "IffUnderAnotherName",
        [](const std::string& p) {
            writeNoise(p + ".iff", 16, 16, OIIO::TypeDesc::UINT8);
            fs::rename(p + ".iff", p);
        },
        "tga", "IFF files are not read" },
    { "IffUnderPngName",
        [](const std::string& p) {
            writeNoise(p + ".iff", 16, 16, OIIO::TypeDesc::UINT8);
            fs::rename(p + ".iff", p);
        },
        "png", "IFF files are not read" },
    // The Softimage PIC reader follows a closed file when run-length data ends before its rows.
    { "SoftimagePicCutShort",
        [](const std::string& p) {
            std::string s = "\x53\x80\xf6\x34";
            put32be(s, 0x406d70a4); // version 3.71
            s += std::string(80, '\0') + "PICT";
            s += std::string("\x00\x10\x00\x10", 4); // 16x16
            put32be(s, 0x3f800000); // aspect 1
            s += std::string("\x00\x03\x00\x00", 4); // both fields
            s += std::string("\x00\x08\x02\xf0", 4); // last packet: 8 bits, mixed runs, RGBA
            writeBytes(p, s + std::string(100, '\0'));
        },
        "pic", "Softimage PIC files are not read" },
    // OpenImageIO's DPX reader stops the process (a failed assertion in open()) on user data of
    // 2 GiB or more; the header is checked in both byte orders, and under any name.
    { "DpxHugeUserDataLittleEndian",
        [](const std::string& p) { writeBytes(p, dpxFile(false, 0x80000000u)); }, "dpx",
        "malformed file (its user data of 2147483648 bytes runs past the file's end)" },
    { "DpxHugeUserDataBigEndian",
        [](const std::string& p) { writeBytes(p, dpxFile(true, 0xfffffffeu)); }, "dpx",
        "malformed file (its user data of 4294967294 bytes runs past the file's end)" },
    { "DpxUserDataPastTheEnd", [](const std::string& p) { writeBytes(p, dpxFile(true, 4096, 64)); },
        "dpx", "user data of 4096 bytes runs past the file's end" },
    { "DamagedDpxUnderPngName",
        [](const std::string& p) { writeBytes(p, dpxFile(false, 0x80000000u)); }, "png",
        "malformed file (its user data" },
    { "DpxSamplesOf153Bits",
        [](const std::string& p) { writeBytes(p, dpxFile(false, 0, 0, 535552, 153)); }, "dpx",
        "malformed file (image element 1 claims 153-bit samples)" },
    // An image offset at the end of int's range: the window's far edge lies past it.
    { "DpxOffsetPastIntRange",
        [](const std::string& p) {
            std::string bytes = dpxFile(true, 0);
            poke(bytes, 1408, 0x7fffffffu, 4, true); // x offset
            writeBytes(p, bytes);
        },
        "dpx", "malformed file (its windows reach past the coordinates a picture can have)" },
    { "DpxCutShort", [](const std::string& p) { writeBytes(p, dpxFile(true, 0).substr(0, 1000)); },
        "dpx", "malformed file (its headers are cut short)" },
    // The SGI reader follows a null row buffer when a sample has no bytes, and takes a header's
    // word for gigabytes of samples.
    { "SgiSampleOfNoBytes", [](const std::string& p) { writeBytes(p, sgiFile(0, 2, 2, 4, 16)); },
        "sgi", "claims 0 bytes a sample" },
    { "SgiVerbatimSamplesMissing",
        [](const std::string& p) { writeBytes(p, sgiFile(2, 65310, 255, 474, 64)); }, "sgi",
        "65310x255 pixels of 474 channels need more bytes than the file holds" },
    { "SgiRowTablesMissing",
        [](const std::string& p) { writeBytes(p, sgiFile(1, 255, 51400, 255, 64, true)); }, "sgi",
        "need more bytes than the file holds" },
    // The BMP reader reads 8-bit run-length data back at 32 bits a pixel, past its buffer.
    { "BmpRunLengthAt32Bits", [](const std::string& p) { writeBytes(p, bmpFile(32, 1)); }, "bmp",
        "run-length compression 1 with 32 bits a pixel" },
    { "BmpFourBitRunsAt8Bits", [](const std::string& p) { writeBytes(p, bmpFile(8, 2)); }, "bmp",
        "run-length compression 2 with 8 bits a pixel" },
    // The RLA reader fails an assertion on channel type 3, writes past its buffer for a 16-bit
    // word type of 24 bits and never ends on matte samples of no bits: a well-formed RLA with
    // one field changed.
    { "RlaChannelTypeThree", rlaWith(18, 3), "rla", "malformed file (colour channels of type 3" },
    { "RlaWordOf24Bits",
        [](const std::string& p) {
            rlaWith(660, 1)(p);
            std::string bytes = readBytes(p);
            poke(bytes, 662, 24, 2, true);
            writeBytes(p, bytes);
        },
        "rla", "malformed file (matte channels of type 1 with 24 bits)" },
    { "RlaMatteOfNoBits", rlaWith(662, 0), "rla",
        "malformed file (matte channels of type 0 with 0 bits)" },
    { "OpenVdbVolume", [](const std::string& p) { writeBytes(p, " BDV" + std::string(512, '\0')); },
        "png", "holds a volume (OpenVDB)" },
    { "ContentOfNoFormat", [](const std::string& p) { writeBytes(p, std::string(4096, 'x')); },
        "exr", "unknown format (its content is none of the image formats this command reads)" },
};

/// Renders the case's file, made as crafted.EXTENSION.
class FileCaseTest : public clitest::ScratchTest,
                     public ::testing::WithParamInterface<CraftedCase> {
protected:
    std::string input() const { return std::string("crafted.") + GetParam().extension; }
    RunResult render()
    {
        GetParam().make(path(input()));
        // Every reader: these are the checks that guard them.
        return clitest::runNerivo({ "render", path(input()), path("out.exr"), "--any-format" });
    }
};

class CraftedFileTest : public FileCaseTest { };

TEST_P(CraftedFileTest, RefusedInOneLineWithoutChatter)
{
    clitest::expectOneErrorLine(render(), GetParam().expected);
    EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { input() }));
}

INSTANTIATE_TEST_SUITE_P(Files, CraftedFileTest, ::testing::ValuesIn(kCrafted), caseName);

// The reader is chosen by the content, so that no reader meets another format's damaged file:
// well-formed files still read, whatever their byte order or name.
void
writeSmall(const std::string& path)
{
    writeNoise(path, 8, 6, OIIO::TypeDesc::UINT8);
}

/// Written under its own name, then renamed to the case's.
std::function<void(const std::string&)>
misnamed(const char* realExtension)
{
    return [realExtension](const std::string& p) {
        writeSmall(p + "." + realExtension);
        fs::rename(p + "." + realExtension, p);
    };
}

const CraftedCase kReadable[] = {
    { "DpxLittleEndian", [](const std::string& p) { writeBytes(p, dpxFile(false, 0)); }, "dpx",
        nullptr },
    { "DpxBigEndian", [](const std::string& p) { writeBytes(p, dpxFile(true, 0)); }, "dpx",
        nullptr },
    { "DpxWithUserData", [](const std::string& p) { writeBytes(p, dpxFile(true, 64, 64)); }, "dpx",
        nullptr },
    { "DpxUserDataUndefined", [](const std::string& p) { writeBytes(p, dpxFile(false, ~0u)); },
        "dpx", nullptr },
    { "Dpx16Bit",
        [](const std::string& p) {
            writeNoise(p + ".dpx", 8, 6, OIIO::TypeDesc::UINT16);
            fs::rename(p + ".dpx", p);
        },
        "dpx", nullptr },
    { "Targa", writeSmall, "tga", nullptr },
    { "Bmp", writeSmall, "bmp", nullptr },
    { "Sgi", writeSmall, "sgi", nullptr },
    { "Rla", writeSmall, "rla", nullptr },
    { "Ico", writeSmall, "ico", nullptr },
    { "Webp", writeSmall, "webp", nullptr },
    { "Tiff", writeSmall, "tif", nullptr },
    { "PngUnderTiffName", misnamed("png"), "tif", nullptr },
    { "ExrUnderPngName", misnamed("exr"), "png", nullptr },
    { "SgiUnderTargaName", misnamed("sgi"), "tga", nullptr },
};

class ReadableFileTest : public FileCaseTest { };

TEST_P(ReadableFileTest, Renders)
{
    RunResult r = render();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Noise stored as associated floats has colour above its alpha, which the command says.
    const bool clampedOnly = r.err.rfind("nerivo: warning: ", 0) == 0
        && r.err.find("which the effect clamps") != std::string::npos
        && r.err.find('\n') == r.err.size() - 1;
    EXPECT_TRUE(r.err.empty() || clampedOnly) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Files, ReadableFileTest, ::testing::ValuesIn(kReadable), caseName);

class FileSafetyTest : public clitest::ScratchTest {
protected:
    std::string writeInput(int width = 64, int height = 48)
    {
        writeNoise(path("in.png"), width, height, OIIO::TypeDesc::UINT16);
        return path("in.png");
    }
};

// compare reads its pictures through the same checks as render.
TEST_F(FileSafetyTest, CompareRefusesADamagedPicture)
{
    const std::string in = writeInput();
    writeBytes(path("result.dpx"), dpxFile(true, 0x80000000u));
    clitest::expectOneErrorLine(
        clitest::runNerivo({ "compare", in, path("result.dpx"), path("sheet.png") }),
        "cannot read " + path("result.dpx") + ": malformed file (its user data");
    EXPECT_FALSE(fs::exists(path("sheet.png")));
}

// What the command writes is never one of the files it reads, under whatever name: each run is
// refused in one line before anything is read, and the inputs keep their bytes.
TEST_F(FileSafetyTest, InputsAreNeverWritten)
{
    const std::string in = writeInput();
    ASSERT_EQ(clitest::runNerivo({ "render", in, path("out.png") }).exitCode, 0);
    fs::create_directory_symlink(dir(), path("alias"));
    const std::string inBytes = readBytes(in), outBytes = readBytes(path("out.png"));
    const std::vector<std::string> runs[] = {
        { "render", in, in },
        { "render", in, path("alias/in.png") },
        { "render", in, fs::relative(in, fs::current_path()).string() },
        { "compare", in, path("out.png"), in },
        { "compare", in, path("out.png"), path("alias/out.png") },
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args.back());
        clitest::expectOneErrorLine(clitest::runNerivo(args), "is the input");
    }
    EXPECT_EQ(readBytes(in), inBytes);
    EXPECT_EQ(readBytes(path("out.png")), outBytes);
    EXPECT_EQ(
        clitest::listFolder(dir()), (std::vector<std::string> { "alias", "in.png", "out.png" }));
}

TEST_F(FileSafetyTest, MaxPixelsIsTheLimit)
{
    std::string in = writeInput(64, 48);
    clitest::expectOneErrorLine(
        clitest::runNerivo({ "render", in, path("out.png"), "--max-pixels", "3071" }),
        "64x48 pixels, more than --max-pixels 3071 allows");
    RunResult r = clitest::runNerivo({ "render", in, path("out.png"), "--max-pixels", "3072" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    clitest::expectOneErrorLine(
        clitest::runNerivo({ "render", in, path("x.png"), "--max-pixels", "0" }), "--max-pixels 0");
}

// A name that the command once used for its temporary file, planted as a symlink to a file of
// the victim's: nothing may be written through it.
TEST_F(FileSafetyTest, PlantedSymlinkAtTheOldTemporaryNameIsNotFollowed)
{
    std::string in = writeInput();
    const std::string victim = path("victim.txt");
    writeBytes(victim, "precious");
    const std::string out = path("out.png");
    fs::create_symlink(
        victim, path(".out.png.nerivo-" + std::to_string(static_cast<long>(::getpid())) + ".tmp"));

    // In this process, so that the PID in the planted name is the writer's.
    auto source = nerivo::cli::readSource(in, {});
    nerivo::cli::WriteSettings settings;
    auto plan = nerivo::cli::planOutput(out, source, settings);
    {
        nerivo::cli::PendingFile pending(out);
        EXPECT_EQ(
            pending.path().find(std::to_string(static_cast<long>(::getpid()))), std::string::npos)
            << "a temporary name must not be predictable: " << pending.path();
        nerivo::cli::writeResult(pending, plan, source, *source.image, settings);
    }
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_EQ(clitest::readPicture(out).width, 64);
}

TEST_F(FileSafetyTest, TemporaryFilesAreFreshPrivateAndExclusive)
{
    const std::string out = path("out.png");
    nerivo::cli::PendingFile a(out), b(out);
    EXPECT_NE(a.path(), b.path());
    // Each in a folder of its own in the destination's folder, that nobody else can enter,
    // under the destination's own name.
    const std::vector<std::string> folders = clitest::listFolder(dir());
    ASSERT_EQ(folders.size(), 2u);
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(folder.rfind(".out.png.nerivo-", 0), 0u);
        struct stat st { };
        ASSERT_EQ(::lstat(path(folder).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(clitest::listFolder(path(folder)), std::vector<std::string> { "out.png" });
    }
    struct stat st { };
    ASSERT_EQ(::stat(a.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Every format the command writes, and the file each one gives for this input. (HEIF is refused:
// this OpenImageIO's writer reads past the rows it is given.)
struct WrittenFormat {
    const char* extension;
    std::vector<std::string> args;
};
const WrittenFormat kWrittenFormats[] = { { "png", {} }, { "exr", {} }, { "tif", {} },
    { "dpx", {} }, { "tga", {} }, { "sgi", {} }, { "bmp", {} }, { "rla", {} }, { "fits", {} },
    { "iff", {} }, { "jp2", {} }, { "webp", {} }, { "gif", {} }, { "ico", {} },
    { "jpg", { "--drop-alpha" } }, { "hdr", { "--drop-alpha" } }, { "ppm", { "--drop-alpha" } } };

std::vector<std::string>
renderArgs(const std::string& in, const std::string& out, const WrittenFormat& format)
{
    std::vector<std::string> args { "render", in, out };
    args.insert(args.end(), format.args.begin(), format.args.end());
    return args;
}

// A full disk, as a file size limit: the writer's bytes stop arriving part way, at half the size
// of the whole file, whatever the format. Nothing may be renamed over the previous output, and
// the command must say it failed.
TEST_F(FileSafetyTest, FullDiskFailsAndKeepsThePreviousOutput)
{
    std::string in = writeInput(256, 192); // some 390 KB as a 16-bit PNG of noise
    for (const WrittenFormat& format : kWrittenFormats) {
        const std::string name = std::string("out.") + format.extension;
        SCOPED_TRACE(name);
        RunResult whole = clitest::runNerivo(renderArgs(in, path(name), format));
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        const auto size = fs::file_size(path(name));
        writeBytes(path(name), "previous result");
        clitest::RunLimits limits;
        limits.fileSize = size / 2;
        RunResult r = clitest::runNerivo(renderArgs(in, path(name), format), "", limits);
        clitest::expectOneErrorLine(r, "cannot write " + path(name));
        EXPECT_EQ(readBytes(path(name)), "previous result");
        EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { "in.png", name }));
        fs::remove(path(name));
    }
}

// The same render gives the same bytes, in every format: no header field holds what happened
// to be in memory, or the name of the temporary file the output was written to. Digits may
// differ where both files have digits: writers stamp the time of writing (TIFF, DPX).
TEST_F(FileSafetyTest, EveryFormatWritesTheSameBytesEveryTime)
{
    std::string in = writeInput(64, 48);
    fs::create_directory(path("a"));
    fs::create_directory(path("b"));
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (const WrittenFormat& format : kWrittenFormats) {
        const std::string name = std::string("out.") + format.extension;
        SCOPED_TRACE(name);
        ASSERT_EQ(clitest::runNerivo(renderArgs(in, path("a/" + name), format)).exitCode, 0);
        ASSERT_EQ(clitest::runNerivo(renderArgs(in, path("b/" + name), format)).exitCode, 0);
        const std::string a = readBytes(path("a/" + name)), b = readBytes(path("b/" + name));
        ASSERT_EQ(a.size(), b.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            differ += a[i] != b[i] && !(isDigit(a[i]) && isDigit(b[i]));
        EXPECT_EQ(differ, 0u);
    }
}

/// Renders in to out.EXT on a file system of its own (tmpfs in a user and mount namespace of a
/// child) that holds bytes, where out.EXT already holds "previous result". The child leaves
/// beside the scratch folder what the file system held afterwards: "kept" (out.EXT's bytes) and
/// "listing". Exit code 125: no such namespace here.
RunResult
renderOntoSmallDisk(const std::string& in, const fs::path& scratch, const WrittenFormat& format,
    std::uintmax_t bytes)
{
    const fs::path disk = scratch / "disk";
    fs::create_directory(disk);
    const std::string out = (disk / (std::string("out.") + format.extension)).string();
    std::vector<std::string> argvText { NERIVO_EXE };
    for (const std::string& a : renderArgs(in, out, format))
        argvText.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errFile = (scratch / "stderr").string();
    const std::string options = "size=" + std::to_string(bytes);
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();

    const pid_t child = ::fork();
    if (child == 0) {
        auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY);
            const bool ok
                = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny")
            || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")
            || !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")
            || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0)
            ::_exit(125);
        std::ofstream(out, std::ios::binary) << "previous result";
        const pid_t render = ::fork();
        if (render == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            ::unsetenv("OFX_PLUGIN_PATH");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(render, &status, 0);
        {
            std::ifstream from(out, std::ios::binary);
            std::ofstream to(scratch / "kept", std::ios::binary);
            to << from.rdbuf();
            std::ofstream listing(scratch / "listing");
            for (const auto& entry : fs::directory_iterator(disk))
                listing << entry.path().filename().string() << "\n";
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 124);
    }
    RunResult result;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.err = readBytes(errFile);
    return result;
}

// A real full disk: the file system runs out of blocks under the writer, which some writers do
// not notice. Every format fails in one line and leaves the previous output as it was.
TEST_F(FileSafetyTest, RealFullDiskFailsAndKeepsThePreviousOutput)
{
    std::string in = writeInput(256, 192);
    for (const WrittenFormat& format : kWrittenFormats) {
        const std::string name = std::string("out.") + format.extension;
        SCOPED_TRACE(name);
        RunResult whole = clitest::runNerivo(renderArgs(in, path(name), format));
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        // Room for the previous output and half of the new one.
        const auto room = std::max<std::uintmax_t>(fs::file_size(path(name)) / 2, 4096) + 4096;
        fs::remove(path(name));
        fs::create_directory(path("scratch"));
        RunResult r = renderOntoSmallDisk(in, path("scratch"), format, room);
        if (r.exitCode == 125)
            GTEST_SKIP() << "no user and mount namespaces here, so no small file system to fill";
        clitest::expectOneErrorLine(r, "cannot write ");
        EXPECT_EQ(readBytes(path("scratch/kept")), "previous result");
        EXPECT_EQ(readBytes(path("scratch/listing")), name + "\n");
        fs::remove_all(path("scratch"));
    }
}

// Someone who may write into the output's folder swaps the temporary folder for a symlink to a
// folder of the victim's, where a file of the output's name lies, while the render runs. The
// victim's file keeps its bytes whatever the command then says.
TEST_F(FileSafetyTest, SwappedTemporaryFolderIsNotFollowed)
{
    const std::string in = writeInput(640, 480);
    fs::create_directory(path("victim"));
    fs::create_directory(path("race"));
    writeBytes(path("victim/out.tif"), "precious");
    writeBytes(path("victim-file"), "precious");
    for (const char* target : { "victim", "victim-file" }) {
        SCOPED_TRACE(target);
        std::atomic<bool> done { false }, swapped { false };
        std::thread watcher([&] {
            while (!done && !swapped) {
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(path("race"), ec)) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind(".out.tif.nerivo-", 0) != 0)
                        continue;
                    fs::rename(entry.path(), path("moved"), ec);
                    fs::create_symlink(path(target), entry.path(), ec);
                    swapped = !ec;
                    break;
                }
            }
        });
        RunResult r = clitest::runNerivo(
            { "render", in, path("race/out.tif"), "--feather", "30", "--smooth", "10" });
        done = true;
        watcher.join();
        EXPECT_TRUE(swapped) << "the watcher never saw the temporary folder";
        EXPECT_EQ(readBytes(path("victim/out.tif")), "precious");
        EXPECT_EQ(readBytes(path("victim-file")), "precious");
        EXPECT_TRUE(r.exitCode == 0 || r.err.find("cannot write") != std::string::npos) << r.err;
        if (r.exitCode == 0) {
            EXPECT_EQ(clitest::readPicture(path("race/out.tif")).width, 640);
        }
        fs::remove_all(path("race"));
        fs::remove_all(path("moved"));
        fs::create_directory(path("race"));
    }
}

TEST_F(FileSafetyTest, UnwritableOutputIsFoundBeforeTheRender)
{
    std::string in = writeInput();
    fs::create_directory(path("locked"));
    writeBytes(path("locked/out.png"), "previous result");
    writeBytes(path("readonly.png"), "previous result");
    fs::permissions(dir(),
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(in, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    fs::permissions(path("locked"),
        fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read
            | fs::perms::others_exec);
    fs::permissions(path("readonly.png"), fs::perms::owner_read | fs::perms::others_read);
    clitest::RunLimits limits;
    limits.unprivileged = true;
    for (const char* out : { "locked/out.png", "readonly.png" }) {
        SCOPED_TRACE(out);
        // The effect would fail its render: the refusal must come first.
        RunResult r = clitest::runNerivo(
            { "render", in, path(out), "--bundle", NERIVO_TEST_FAILING_BUNDLE }, "", limits);
        clitest::expectOneErrorLine(r, "cannot write " + path(out) + ": permission denied");
        EXPECT_EQ(readBytes(path(out)), "previous result");
    }
    EXPECT_EQ(clitest::listFolder(path("locked")), (std::vector<std::string> { "out.png" }));
    fs::permissions(path("locked"), fs::perms::owner_all);
}

/// Whether an entry that named takes appears in folder within some 20 s.
bool
appears(const fs::path& folder, const std::function<bool(const std::string&)>& named)
{
    for (int i = 0; i < 20000; ++i) {
        for (const auto& name : clitest::listFolder(folder)) {
            if (named(name))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/// A name of output's temporary folders (not its lock file).
std::function<bool(const std::string&)>
isTemporaryOf(const std::string& output)
{
    return [stem = "." + output + ".nerivo-"](const std::string& name) {
        return name.rfind(stem, 0) == 0 && name != stem + "lock";
    };
}

TEST_F(FileSafetyTest, InterruptedRenderRemovesItsTemporaryFile)
{
    // Large enough and slow enough that the signal finds it rendering.
    const int width = 3000, height = 2000;
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, 0.5f);
    clitest::writePicture(path("in.exr"), width, height, rgba.data(), OIIO::TypeDesc::HALF, false);
    for (int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        clitest::Child child = clitest::startNerivo({ "render", path("in.exr"), path("out.exr"),
            "--feather", "100", "--smooth", "25", "--clean", "--tile", "64x64" });
        ASSERT_TRUE(appears(dir(), isTemporaryOf("out.exr"))) << "no temporary file appeared";
        int status = child.signalAndWait(signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { "in.exr" }));
    }
}

// One run writes an output at a time: a second one onto the same output is refused at once,
// naming the first; when the first is killed outright, the next run takes over, and removes what
// the killed one left.
TEST_F(FileSafetyTest, OneRunWritesAnOutputAtATime)
{
    const int width = 3000, height = 2000;
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, 0.5f);
    clitest::writePicture(path("big.exr"), width, height, rgba.data(), OIIO::TypeDesc::HALF, false);
    const std::string small = writeInput();
    clitest::Child first = clitest::startNerivo({ "render", path("big.exr"), path("out.exr"),
        "--feather", "100", "--smooth", "25", "--clean", "--tile", "64x64" });
    ASSERT_TRUE(appears(dir(), isTemporaryOf("out.exr"))) << "the first run never started writing";
    clitest::expectOneErrorLine(clitest::runNerivo({ "render", small, path("out.exr") }),
        "another nerivo run (process " + std::to_string(first.pid) + ") is writing "
            + path("out.exr"));

    const int status = first.signalAndWait(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_GT(clitest::listFolder(dir()).size(), 2u) << "a killed run leaves its files";
    const RunResult r = clitest::runNerivo({ "render", small, path("out.exr") });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        clitest::listFolder(dir()), (std::vector<std::string> { "big.exr", "in.png", "out.exr" }));
}

// A farm renders a shot's chunks at once into one pattern: chunks of other frames go ahead side by
// side, and a run onto a frame another one is writing is refused, naming the frame.
TEST_F(FileSafetyTest, ChunksOfOneShotWriteSideBySide)
{
    const int width = 3000, height = 2000;
    std::vector<float> rgba(static_cast<std::size_t>(width) * height * 4, 0.5f);
    for (const char* name : { "big.0001.exr", "big.0002.exr", "big.0003.exr" })
        clitest::writePicture(path(name), width, height, rgba.data(), OIIO::TypeDesc::HALF, false);
    const std::string small = writeInput();
    fs::rename(small, path("small.0003.png"));
    clitest::Child first
        = clitest::startNerivo({ "render", path("big.####.exr"), path("out.####.exr"), "--frames",
            "1-2", "--feather", "100", "--smooth", "25", "--clean", "--tile", "32x32", "-q" });
    // The chunk locks its frames as it starts, before it reads them, and writes them only after
    // its long renders: once its lock file is there (and a moment for the lock itself), it holds
    // frames 1 and 2 for seconds.
    ASSERT_TRUE(appears(dir(), [](const std::string& name) {
        return name == ".out.####.exr.nerivo-lock";
    })) << "the first chunk never started";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RunResult other = clitest::runNerivo(
        { "render", path("small.####.png"), path("out.####.exr"), "--frames", "3", "-q" });
    EXPECT_EQ(other.exitCode, 0) << other.err;
    clitest::expectOneErrorLine(clitest::runNerivo({ "render", path("small.####.png"),
                                    path("out.####.exr"), "--frames", "2-3", "-q" }),
        "another nerivo run (process " + std::to_string(first.pid) + ") is writing frame 2 of "
            + path("out.####.exr"));
    first.signalAndWait(SIGTERM);
}

// A living run's temporary folder is never taken for a dead one's.
TEST_F(FileSafetyTest, LivingRunsTemporariesAreKept)
{
    nerivo::cli::PendingFile pending(path("a.png"));
    nerivo::cli::removeDeadTemporaries(dir().string());
    struct stat st { };
    EXPECT_EQ(::stat(pending.path().c_str(), &st), 0);
    EXPECT_EQ(clitest::listFolder(dir()).size(), 1u);
}

// A format that cannot hold alpha is refused once, before the first frame of a shot is read.
TEST_F(FileSafetyTest, ShotIntoAFormatWithoutAlphaIsRefusedAtOnce)
{
    writeInput();
    fs::rename(path("in.png"), path("in.0001.png"));
    fs::copy_file(path("in.0001.png"), path("in.0002.png"));
    const RunResult r = clitest::runNerivo({ "render", path("in.####.png"), path("out.####.jpg") });
    clitest::expectOneErrorLine(r, "jpeg cannot hold alpha; give --drop-alpha");
    EXPECT_EQ(
        clitest::listFolder(dir()), (std::vector<std::string> { "in.0001.png", "in.0002.png" }));
}

// A shot writes several frames at once: a signal must take every temporary file with it, not
// only the one created last.
TEST_F(FileSafetyTest, SignalRemovesEveryPendingTemporaryFile)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's run time does not deliver signals in a forked child";
#endif
#endif
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<std::unique_ptr<nerivo::cli::PendingFile>> pending;
        for (const char* name : { "a.png", "b.png", "c.png" })
            pending.push_back(std::make_unique<nerivo::cli::PendingFile>(path(name)));
        // The first one done and gone: its slot is free again and must not count.
        pending.erase(pending.begin());
        std::raise(SIGTERM);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(clitest::listFolder(dir()), std::vector<std::string> {});
}

} // namespace
