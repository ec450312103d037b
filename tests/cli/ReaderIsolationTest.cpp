// SPDX-License-Identifier: BSD-3-Clause
// Image readers run in processes of their own: a reader that crashes, fails an assertion, never
// ends or allocates without bound takes only its file down. Each class of fault is made to happen
// in the reader of one file (the way damaged files make OpenImageIO's readers behave), through the
// built nerivo: one error line that names it, nothing left in the output folder, and the other
// frames of a shot rendered. Inputs that are not files are refused before a reader is involved.
#include "CliTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using clitest::RunResult;
namespace fs = std::filesystem;

constexpr int kWidth = 48, kHeight = 32;

/// Lines of text that hold words.
int
linesWith(const std::string& text, const std::string& words)
{
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        count += text.substr(start, end - start).find(words) != std::string::npos;
        start = end + 1;
    }
    return count;
}

using clitest::expectOneErrorLine;

/// Sets the reader fault for the nerivo runs of one test.
class ReaderFault {
public:
    explicit ReaderFault(const std::string& fault)
    {
        ::setenv("NERIVO_TEST_READER_FAULT", fault.c_str(), 1);
    }
    ~ReaderFault() { ::unsetenv("NERIVO_TEST_READER_FAULT"); }
    ReaderFault(const ReaderFault&) = delete;
    ReaderFault& operator=(const ReaderFault&) = delete;
};

class IsolationTest : public clitest::ScratchTest {
protected:
    std::string writeInput(const std::string& name)
    {
        const std::vector<float> rgba = clitest::samplePixels(kWidth, kHeight, true);
        clitest::writePicture(
            path(name), kWidth, kHeight, rgba.data(), OIIO::TypeDesc::UINT8, true);
        return path(name);
    }
};

struct FaultCase {
    const char* name;
    const char* fault; ///< what the reader does
    const char* expected; ///< in the error line
};

const FaultCase kFaults[] = {
    { "Segfault", "segv", "the image reader crashed (SIGSEGV)" },
    { "FailedAssertion", "abort", "the image reader crashed (SIGABRT)" },
    { "EndlessLoop", "hang", "the image reader took longer than 5 s" },
    { "Terabytes", "hog", "the image reader ran out of its 1.0 GB" },
};

class ReaderFaultTest : public IsolationTest, public ::testing::WithParamInterface<FaultCase> { };

std::string
faultName(const ::testing::TestParamInfo<FaultCase>& info)
{
    return info.param.name;
}

TEST_P(ReaderFaultTest, FailsItsFileInOneLineAndLeavesNothing)
{
    const std::string in = writeInput("in.png");
    const ReaderFault fault(std::string(GetParam().fault) + ":in.png");
    for (const char* out : { "out.png", "out.exr" }) {
        SCOPED_TRACE(out);
        expectOneErrorLine(clitest::runNerivo({ "render", in, path(out), "--read-timeout", "5" }),
            "cannot read " + in + ": " + GetParam().expected);
        EXPECT_EQ(clitest::listFolder(dir()), std::vector<std::string> { "in.png" });
    }
}

TEST_P(ReaderFaultTest, TheOtherFramesOfAShotRender)
{
    for (int frame = 1; frame <= 4; ++frame)
        writeInput("in.000" + std::to_string(frame) + ".png");
    const ReaderFault fault(std::string(GetParam().fault) + ":in.0002.png");
    const RunResult r = clitest::runNerivo(
        { "render", path("in.####.png"), path("out.####.png"), "--read-timeout", "5", "-q" });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(linesWith(r.err, "cannot read"), 1) << r.err;
    EXPECT_EQ(linesWith(r.err,
                  "frame 2 failed to read: cannot read " + path("in.0002.png") + ": "
                      + GetParam().expected),
        1)
        << r.err;
    EXPECT_EQ(clitest::listFolder(dir()),
        (std::vector<std::string> { "in.0001.png", "in.0002.png", "in.0003.png", "in.0004.png",
            "out.0001.png", "out.0003.png", "out.0004.png" }));
}

INSTANTIATE_TEST_SUITE_P(Faults, ReaderFaultTest, ::testing::ValuesIn(kFaults), faultName);

// A fault in the reader's own code: a sanitizer's report reaches stderr, whatever holds the
// libraries' output, and fails the run with its own status; without a sanitizer it is a crash.
TEST_F(IsolationTest, ASanitizerReportIsHeardAndFailsTheRun)
{
    const std::string in = writeInput("in.png");
    const ReaderFault fault("null:in.png");
    const RunResult r = clitest::runNerivo({ "render", in, path("out.png") });
    EXPECT_EQ(clitest::listFolder(dir()), std::vector<std::string> { "in.png" });
#if NERIVO_TEST_SANITIZED
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("runtime error: store to null pointer"), std::string::npos) << r.err;
    EXPECT_EQ(linesWith(r.err,
                  "nerivo: error: cannot read " + in
                      + ": the image reader failed with a sanitizer report (above)"),
        1)
        << r.err;
#else
    expectOneErrorLine(r, "cannot read " + in + ": the image reader crashed (SIGSEGV)");
#endif
}

// ---------------------------------------------------------------------------------------------
// Files that stop Debian 12's OpenImageIO readers themselves, written byte by byte.

void
put32(std::string& s, std::uint32_t v, bool bigEndian = false)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * (bigEndian ? 3 - i : i))) & 0xff);
}

/// An uncompressed 16x16 DDS of 32-bit pixels with these channel masks (R, G, B, A).
std::string
ddsFile(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    std::string s = "DDS ";
    for (std::uint32_t v : { 124u, 0x1007u, 16u, 16u, 64u, 1u, 0u })
        put32(s, v); // size, flags, height, width, pitch, depth, MIP levels
    s += std::string(44, '\0');
    for (std::uint32_t v : { 32u, 0x41u, 0u, 32u, r, g, b, a, 0x1000u, 0u, 0u, 0u, 0u })
        put32(s, v); // pixel format: RGB with alpha; caps: a texture
    return s + std::string(16 * 16 * 4, '\x7f');
}

/// A 4x4 Cineon file of three channels with samples of bits bits.
std::string
cineonFile(int bits)
{
    std::string s;
    for (std::uint32_t v : { 0x802a5fd7u, 2048u, 1024u, 1024u, 0u, 2048u + 192u })
        put32(s, v, true); // magic, image offset, header lengths, user data, file size
    s += "V4.5";
    s.resize(192, '\0');
    s += std::string { 0, 3, 0, 0 }; // orientation, channels
    for (int c = 0; c < 3; ++c) {
        std::string channel { 0, static_cast<char>(c + 1), static_cast<char>(bits), 0 };
        put32(channel, 4, true);
        put32(channel, 4, true);
        s += channel + std::string(16, '\0'); // 28 bytes a channel
    }
    s.resize(2048, '\0');
    return s + std::string(192, '\x55');
}

void
writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The DDS reader never ends on channel masks of zero: the frame is given up after the timeout
// and the shot goes on.
TEST_F(IsolationTest, ARealReaderThatNeverEndsFailsOnlyItsFrame)
{
    const std::string good = ddsFile(0xff0000, 0xff00, 0xff, 0xff000000);
    writeBytes(path("in.0001.dds"), good);
    writeBytes(path("in.0002.dds"), ddsFile(0, 0, 0, 0));
    writeBytes(path("in.0003.dds"), good);
    const RunResult r = clitest::runNerivo({ "render", path("in.####.dds"), path("out.####.exr"),
        "--any-format", "--read-timeout", "5", "-q" });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(linesWith(r.err, "cannot read"), 1) << r.err;
    EXPECT_EQ(linesWith(r.err,
                  "cannot read " + path("in.0002.dds") + ": the image reader took longer than 5 s"),
        1)
        << r.err;
    EXPECT_EQ(clitest::listFolder(dir()),
        (std::vector<std::string> {
            "in.0001.dds", "in.0002.dds", "in.0003.dds", "out.0001.exr", "out.0003.exr" }));
}

// The Cineon reader fails an assertion on 1-bit samples ("Unknown bit depth").
TEST_F(IsolationTest, ARealReaderThatAbortsIsOneErrorLine)
{
    writeBytes(path("in.cin"), cineonFile(1));
    const std::string result = writeInput("result.png");
    expectOneErrorLine(clitest::runNerivo({ "compare", path("in.cin"), result, path("sheet.png"),
                           "--any-format" }),
        "cannot read " + path("in.cin") + ": the image reader crashed (SIGABRT)");
    EXPECT_FALSE(fs::exists(path("sheet.png")));
}

// compare reads through reader processes too.
TEST_F(IsolationTest, CompareFailsInOneLine)
{
    const std::string in = writeInput("in.png");
    const std::string result = writeInput("result.png");
    const ReaderFault fault("segv:result.png");
    expectOneErrorLine(clitest::runNerivo({ "compare", in, result, path("sheet.png") }),
        "cannot read " + result + ": the image reader crashed (SIGSEGV)");
    EXPECT_FALSE(fs::exists(path("sheet.png")));
}

// A pipe would block a reader for ever, a device would feed it without end; a symlink loop is
// not a missing file.
TEST_F(IsolationTest, InputsThatAreNotFilesAreNamed)
{
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    fs::create_symlink(path("b.png"), path("a.png"));
    fs::create_symlink(path("a.png"), path("b.png"));
    const std::pair<std::string, std::string> cases[] = {
        { path("pipe.png"), "is a named pipe, not a file" },
        { "/dev/zero", "is a device, not a file" },
        { path("a.png"), "a loop of symbolic links" },
        { path("missing.png"), "no such file" },
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        expectOneErrorLine(clitest::runNerivo({ "render", in, path("out.png") }),
            "cannot read " + in + ": " + expected);
        EXPECT_FALSE(fs::exists(path("out.png")));
    }
}

// The formats without alpha in compositing are read only when asked for, whatever the name.
TEST_F(IsolationTest, FormatsOutsideCompositingAreReadOnlyWithAnyFormat)
{
    const std::vector<float> rgba = clitest::samplePixels(kWidth, kHeight, true);
    for (const auto& [name, format] : { std::pair<const char*, const char*> { "in.ico", "ICO" },
             { "in.bmp", "BMP" }, { "in.webp", "WebP" } }) {
        SCOPED_TRACE(name);
        clitest::writePicture(
            path(name), kWidth, kHeight, rgba.data(), OIIO::TypeDesc::UINT8, true);
        fs::copy_file(path(name), path("renamed.png"), fs::copy_options::overwrite_existing);
        for (const std::string& in : { path(name), path("renamed.png") }) {
            expectOneErrorLine(clitest::runNerivo({ "render", in, path("out.png") }),
                "cannot read " + in + ": " + format + " files are read only with --any-format");
        }
        const RunResult r
            = clitest::runNerivo({ "render", path(name), path("out.png"), "--any-format" });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        fs::remove(path("out.png"));
    }
}

// The budget for decoded bytes is checked from the header, before the reader allocates.
TEST_F(IsolationTest, MemoryBudgetBoundsTheDecodedPixels)
{
    const std::string in = writeInput("in.png");
    // 48 x 32 RGBA floats: 24 KB for the host image.
    expectOneErrorLine(clitest::runNerivo({ "render", in, path("out.exr"), "--max-memory", "16K" }),
        "its pixels take 25 KB decoded, more than the memory budget of 16 KB (--max-memory)");
    EXPECT_EQ(clitest::listFolder(dir()), std::vector<std::string> { "in.png" });
    const RunResult r = clitest::runNerivo({ "render", in, path("out.exr"), "--max-memory", "1M" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    expectOneErrorLine(clitest::runNerivo({ "render", in, path("x.exr"), "--max-memory", "12Q" }),
        "--max-memory 12Q: expected bytes");
}

// However long a message is, the error is one bounded line; --verbose gives it whole.
TEST_F(IsolationTest, LongErrorLinesAreCutUnlessVerbose)
{
    const std::string in = path(std::string(200, 'a') + "/" + std::string(200, 'b') + ".png");
    const RunResult cut = clitest::runNerivo({ "render", in, path("out.png") });
    expectOneErrorLine(cut, "more characters; --verbose shows them");
    EXPECT_LT(cut.err.size(), 400u);
    const RunResult whole = clitest::runNerivo({ "render", in, path("out.png"), "--verbose" });
    expectOneErrorLine(whole, "cannot read " + in + ": no such file");
}

} // namespace
