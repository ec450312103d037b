// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "FramePipeline.h"

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace nerivo::cli {

/// How a run over frames shows its progress.
struct ProgressStyle {
    enum Kind {
        Bar, ///< one line redrawn in place: for a terminal
        Lines, ///< plain lines: for a log file or a farm's job output
        Quiet, ///< nothing but failures and, if any failed, the summary
    };
    Kind kind = Lines;
    /// Lines only: 0 prints a line per finished frame; more prints at most one line per that
    /// many seconds (and always one for the last frame), for logs of long shots.
    double lineInterval = 0;
    int barWidth = 30;
};

/// Bar for a terminal, Lines otherwise, Quiet when asked, whatever the stream is.
ProgressStyle::Kind progressKindFor(bool quiet, bool isTerminal);

/// Whether the standard error stream is a terminal.
bool stderrIsTerminal();

/// "0:07", "12:30", "1:02:03": whole seconds as a clock shows them; "--:--" for a negative or
/// non-finite time (not known yet).
std::string formatDuration(double seconds);

/// Shows the progress of a run over frames on out (stderr, in the command): frames finished of
/// total, frames per second and the time left, the latter two over the frames rendered so far
/// (skipped frames take no time and would make both look better than they will be). A failed
/// frame is always shown, on a line of its own ("nerivo: frame 1005 failed to read: ..."), the
/// bar being redrawn after it. Safe to call from several threads.
class Progress {
public:
    /// seconds() is a monotonic clock in seconds; empty: std::chrono::steady_clock. The run
    /// starts at construction.
    Progress(
        std::ostream& out, int total, ProgressStyle style, std::function<double()> seconds = {});

    /// Counts one frame, as the pipeline reports it.
    void frameFinished(const FrameReport& report);

    /// Prints line on a line of its own (the bar redrawn after it), whatever the style: what the
    /// effect said about a frame.
    void note(const std::string& line);

    /// Ends the bar's line and prints the summary line ("nerivo: 100 frames: 98 done, ...");
    /// in Quiet only when a frame failed.
    void finish(const PipelineSummary& summary);

private:
    std::string status(double now) const;
    void drawBar(double now);

    std::ostream& _out;
    const int _total;
    const ProgressStyle _style;
    std::function<double()> _seconds;
    const double _start;

    std::mutex _mutex;
    int _finished = 0;
    int _rendered = 0; ///< done or failed: the frames that took the time
    double _lastDraw = -1e300;
    bool _barShown = false;
};

} // namespace nerivo::cli
