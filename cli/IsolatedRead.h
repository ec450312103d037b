// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Image files are decoded in reader processes: the command itself, run again with a hidden
// subcommand. OpenImageIO's readers are a third-party library that damaged files make crash,
// hang or allocate without bound; a reader process that does so dies alone, under limits of
// memory, processor time and open files, and its death becomes the read's one error line. The
// pixels come back in shared memory that the reader decoded straight into.

#include "ImageIo.h"

#include <OpenImageIO/imagebuf.h>
#include <cstdint>
#include <string>

namespace nerivo::cli {

/// The hidden subcommand of a reader process.
inline constexpr const char* kReaderCommand = "__read-images";

/// The exit status of a run in which a sanitizer reported an error.
inline constexpr int kExitSanitizer = 3;

struct ReaderLimits {
    /// Bytes of decoded pixels that the reads in progress may allocate together; a single read
    /// needing more is refused before it allocates, and a reader that allocates beyond what its
    /// header announced runs out at its share. 0: half of the memory free at start.
    std::uint64_t memoryBytes = 0;
    /// Wall-clock seconds a read may take.
    double seconds = 30;
};

/// From here on readSource, readHeader and readFloatPicture run in reader processes started
/// from executable (the command's own, "/proc/self/exe" for the running one), given
/// kReaderCommand. Call before any thread reads.
void startIsolatedReads(const std::string& executable, const ReaderLimits& limits = {});
bool isolatedReads();
/// The budget in use: ReaderLimits::memoryBytes, or what 0 came to.
std::uint64_t readMemoryBudget();

/// The reads of ImageIo.h, in a reader process; one CliError line for whatever happens there.
SourcePicture readSourceIsolated(const std::string& path, const ReadSettings& settings);
OIIO::ImageSpec readHeaderIsolated(const std::string& path);
OIIO::ImageBuf readFloatPictureIsolated(const std::string& path, std::uint64_t maxBytes);

/// A reader process's main (argv[1] is kReaderCommand): serves reads on file descriptor 3 until
/// the command closes it.
int runReader(int argc, char** argv);

/// "1.5 GB", "300 MB": a budget or a claim of bytes, for an error line.
std::string showBytes(std::uint64_t bytes);

/// Whether a reader process's sanitizer reported an error during this run; its report was passed
/// on to stderr.
bool sanitizerReported();

/// In a build with sanitizers, their reports go to the file descriptor 2 of this moment, whatever
/// becomes of descriptor 2 later (reads and writes hold the libraries' output off it); a no-op
/// otherwise.
void keepSanitizerReportsOnStderr();

} // namespace nerivo::cli
