// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nerivo::cli {

/// A file name that stands for one file per frame, in the conventions compositors and oiiotool
/// share:
/// - a lone `#` is the frame number padded to four digits (`shot.#.exr` → shot.0042.exr);
/// - a run of several `#` or `@`, mixed or not, is padded to one digit per character
///   (`shot.####.exr` → shot.1001.exr, `shot.@@.exr` → shot.07.exr); oiiotool would read a run
///   of n `#` as 4n digits, which no file of a shot is named by;
/// - `%d` and `%0Nd` are printf's (`shot.%04d.exr`); `%%` is a literal `%`, and any other `%` is
///   taken literally.
/// Every run in the name (folder parts included) stands for the same frame number. The padding is
/// printf's: it is a minimum width that counts the sign of a negative frame (-5 in four digits is
/// "-005"), and numbers wider than it are written in full. A name without any run is a single
/// file: every frame expands to it.
class FramePattern {
public:
    explicit FramePattern(std::string pattern);

    const std::string& text() const { return _text; }
    /// False for a literal file name.
    bool hasFrames() const { return !_runs.empty(); }
    /// The file name of frame.
    std::string path(int frame) const;
    /// The frame whose file name is exactly path, if there is one: every run must hold the same
    /// number written exactly as path(frame) writes it (so "shot.012.exr" is no frame of
    /// "shot.####.exr", and "shot.12345.exr" is frame 12345). Nullopt for a literal pattern.
    std::optional<int> match(const std::string& path) const;

private:
    struct Run {
        std::size_t begin = 0; ///< where the run starts in _text
        std::size_t end = 0; ///< one past its last character
        int width = 0; ///< minimum number of characters, sign included
    };
    /// The parts of _text between runs, with %% already turned into %.
    std::vector<std::string> _literals;
    std::vector<Run> _runs;
    std::string _text;
};

/// The frames a range names, ascending and each once: "N", "A-B", "A-BxS" (every
/// S-th frame from A, B included when it falls on a step) and comma-separated lists of those
/// ("1,5,10-20"). Frames may be negative ("-10--1", "-5-5"). CliError, quoting the offending part,
/// for an empty or malformed part, a reversed range (B < A), a step that is not a positive
/// integer, a number outside int, and a range of more than ten million frames.
std::vector<int> parseFrameRange(const std::string& spec);

/// The frames of pattern found on disk.
struct FoundFrames {
    std::vector<int> frames; ///< ascending
    /// Each run of frames missing between the first and the last found, as [first, last].
    std::vector<std::pair<int, int>> gaps;
};

/// Lists the folder of pattern for files (or links to files) that are exactly some frame's file
/// name (FramePattern::match). CliError for a literal pattern, a pattern whose folder part holds
/// a run (give the range explicitly then), a folder that cannot be read and when no frame is
/// found; each names the pattern.
FoundFrames findFrames(const FramePattern& pattern);

/// What a run over frames is to render.
struct FramePlan {
    /// The input and output are single files, their names taken as written (frames is {1}):
    /// what a name without a frame pattern means, and a name with # or @ that is an existing
    /// file when no range is given, so that such names keep working as they always have.
    bool single = false;
    std::vector<int> frames; ///< ascending
    /// Frames missing on disk between the first and the last found (only when the range was
    /// found on disk): not rendered, for the caller to warn about.
    std::vector<std::pair<int, int>> gaps;
};

/// The frames to render from input to output: those of frameSpec (parseFrameRange) when it is
/// given, else a single file (FramePlan::single) where input has no frame pattern or names an
/// existing file as written, else those of input found on disk (findFrames). CliError, before
/// anything is read, when output is one file for several frames (each would overwrite the last)
/// and, for frames, when some frame's output would be its own input or another frame's input (a run
/// stopped halfway would leave a shot of cleaned and uncleaned frames that a second run cleans
/// twice); a single file may be its own output, as it always could.
FramePlan planFrames(
    const FramePattern& input, const FramePattern& output, const std::string* frameSpec);

/// "1001-1010, 1015, 1020-1021": ranges for the human eye, as a gap list or summary shows them.
std::string describeFrames(const std::vector<std::pair<int, int>>& ranges);

} // namespace nerivo::cli
