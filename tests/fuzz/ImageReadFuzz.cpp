// SPDX-License-Identifier: BSD-3-Clause
// The command's image reading on arbitrary bytes: written to a file whose extension names one of
// the formats OpenImageIO reads, then read at a depth, alpha mode and scale the fuzzer chooses.
// A file that cannot be used must end in a C++ exception the command reports; crashes, sanitizer
// reports and runaway allocations are the findings. Built with NERIVO_FUZZ_READER, the reads go
// through reader processes as the command's do, and only the command's own side can fail.
#include "ImageIo.h"
#include "Options.h"

#include <OpenImageIO/imageio.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <unistd.h>

namespace {

// Files claiming more pixels than this are refused before anything is allocated, as the command
// refuses files beyond --max-pixels; kept small so that every run stays quick.
constexpr std::uint64_t kMaxPixels = 1ULL << 24;

const char* const kExtensions[] = { "png", "tif", "exr", "dpx", "tga", "bmp", "jpg", "dds", "psd",
    "hdr", "pnm", "ico", "gif", "sgi", "rla", "cin", "fits", "iff", "webp", "zfile" };

const std::string&
folder()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nerivo-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    return path;
}

} // namespace

// Leaks inside OpenImageIO's own readers (Debian 12's 2.4), not in anything of this project: a
// finding there would stop every run at the same place.
extern "C" const char*
__lsan_default_suppressions()
{
    return "leak:OpenImageIO_v2_4::CineonInput::open\n"
           "leak:PNGInput::PngReadCallback\n";
}

// Leaks are told by the stack that allocated them, and libstdc++ keeps no frame pointers: the
// fast unwinder stops inside it, before the reader that leaked, and no suppression could name
// that reader.
extern "C" const char*
__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char*
__lsan_default_options()
{
    return "print_suppressions=0";
}

#ifdef NERIVO_FUZZ_READER
#include "IsolatedRead.h"
#endif

// Every reader, as with --any-format.
extern "C" int
LLVMFuzzerInitialize(int*, char***)
{
    nerivo::cli::setAnyFormat(true);
#ifdef NERIVO_FUZZ_READER
    nerivo::cli::ReaderLimits limits;
    limits.seconds = 20;
    nerivo::cli::startIsolatedReads(NERIVO_FUZZ_READER, limits);
#endif
    return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const int format = in.ConsumeIntegralInRange<int>(0, std::size(kExtensions) - 1);
    const nerivo::host::BitDepth depths[] = { nerivo::host::BitDepth::Byte,
        nerivo::host::BitDepth::Short, nerivo::host::BitDepth::Float };
    const auto depth = depths[in.ConsumeIntegralInRange(0, 2)];
    const nerivo::cli::AlphaMode modes[] = { nerivo::cli::AlphaMode::Premultiplied,
        nerivo::cli::AlphaMode::Unpremultiplied, nerivo::cli::AlphaMode::Opaque };
    const auto mode = modes[in.ConsumeIntegralInRange(0, 2)];
    const double scale = in.ConsumeBool() ? 1.0 : in.ConsumeFloatingPointInRange(0.01, 1.0);
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const std::string path = folder() + "/input." + kExtensions[format];
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    try {
        (void)nerivo::cli::readImage(path, { depth, mode, scale, kMaxPixels });
    } catch (const std::exception&) {
        // Refused: what the command turns into its one error line.
    }
#ifdef NERIVO_FUZZ_READER
    // A reader's sanitizer report reached stderr; it fails the command's run, and this one.
    if (nerivo::cli::sanitizerReported())
        std::abort();
#endif
    return 0;
}
