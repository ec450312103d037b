// SPDX-License-Identifier: BSD-3-Clause
#include "FramePipeline.h"

#include "FrameSequence.h"

#include <fstream>
#include <sstream>

namespace nerivo::cli {

// Turns the outcome of a run into its exit status and closing line, and sizes the run from the
// memory that Linux reports. summaryLine() relies on failures being ascending by frame, which the
// pipeline's run() ensures by sorting before it returns them. framesInFlightFor() only does
// arithmetic on the byte counts it is given, and availableMemoryBytes() can supply one of them.
const char*
stageName(FrameStage stage)
{
    switch (stage) {
    case FrameStage::Read:
        return "read";
    case FrameStage::Render:
        return "render";
    case FrameStage::Write:
        return "write";
    }
    return "?";
}

int
exitStatus(const PipelineSummary& summary)
{
    return summary.failures.empty() ? 0 : 1;
}

std::string
summaryLine(const PipelineSummary& summary)
{
    const int total = summary.done + summary.failed() + summary.skipped;
    std::ostringstream line;
    line << total << (total == 1 ? " frame: " : " frames: ") << summary.done << " done, "
         << summary.failed() << " failed";
    if (!summary.failures.empty()) {
        // Consecutive failed frames read as one range, so that a lost disk is one short line.
        std::vector<std::pair<int, int>> ranges;
        for (const FrameFailure& f : summary.failures) {
            // Failures of 3, 4, 5 and 9 become "3-5, 9". The subtraction is done in long long
            // because the distance between two int frames can exceed int.
            if (!ranges.empty() && static_cast<long long>(f.frame) - ranges.back().second == 1)
                ranges.back().second = f.frame;
            else
                ranges.emplace_back(f.frame, f.frame);
        }
        line << " (" << describeFrames(ranges) << ")";
    }
    line << ", " << summary.skipped << " skipped";
    return line.str();
}

int
framesInFlightFor(std::size_t bytesPerFrame, std::size_t availableBytes, int cap)
{
    if (cap < 1)
        cap = 1;
    if (bytesPerFrame == 0)
        return cap;
    const std::size_t fit = availableBytes / 2 / bytesPerFrame;
    // The quotient is compared with cap as a size_t before it is narrowed, so a huge one cannot
    // turn into a wrong int. With 1000 bytes available and 200 per frame, 500 / 200 gives 2.
    return fit >= static_cast<std::size_t>(cap) ? cap : std::max(1, static_cast<int>(fit));
}

std::optional<std::size_t>
availableMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string key;
        std::size_t kilobytes = 0;
        // A line whose second field is not a number fails the extraction and is passed over.
        if (fields >> key >> kilobytes && key == "MemAvailable:")
            return kilobytes * 1024;
    }
    return std::nullopt;
}

namespace detail {

std::string
currentExceptionMessage()
{
    try {
        // Rethrows the exception being handled to learn its type, so this may only be called from
        // within a catch block: with no active exception, a bare throw ends the process.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace detail

} // namespace nerivo::cli
