// SPDX-License-Identifier: BSD-3-Clause
#include "Progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace nerivo::cli {

namespace {

// A terminal redrawn more often than this flickers and costs time for nothing the eye can read.
constexpr double kBarRedrawSeconds = 0.1;

// Back to the start of the line, and erase what is left of it after the text.
constexpr const char* kReturn = "\r";
constexpr const char* kEraseToEnd = "\x1b[K";

double
steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ProgressStyle::Kind
progressKindFor(bool quiet, bool isTerminal)
{
    if (quiet)
        return ProgressStyle::Quiet;
    return isTerminal ? ProgressStyle::Bar : ProgressStyle::Lines;
}

bool
stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

std::string
formatDuration(double seconds)
{
    // The upper limit keeps llround in range and the text within its buffer: 1e9 seconds would
    // read 277777:46:40.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return "--:--";
    // Rounded once, before the split, so 59.6 becomes 60 and shows as 1:00, not 0:60.
    const long long total = std::llround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// _start calls _seconds, so _seconds must stay declared before it: members are initialised in the
// order of declaration. out is held by reference and must outlive this object.
Progress::Progress(
    std::ostream& out, int total, ProgressStyle style, std::function<double()> seconds)
    : _out(out)
    , _total(total)
    , _style(style)
    , _seconds(seconds ? std::move(seconds) : std::function<double()>(steadySeconds))
    , _start(_seconds())
{
}

std::string
Progress::status(double now) const
{
    const double elapsed = now - _start;
    // With 50 of 100 frames finished, 40 of them skipped, and 5 seconds gone, 10 rendered frames
    // make 2.00 fps and the 50 left take 0:25.
    const double fps = _rendered > 0 && elapsed > 0 ? _rendered / elapsed : 0;
    const int left = _total - _finished;
    char rate[32];
    if (fps > 0)
        std::snprintf(rate, sizeof rate, "%.2f fps", fps);
    else
        std::snprintf(rate, sizeof rate, "-- fps");
    // left is tested first so that a run whose frames were all skipped, with no rate, still ends
    // on 0:00 instead of --:--.
    const std::string eta = left == 0 ? formatDuration(0)
        : fps > 0                     ? formatDuration(left / fps)
                                      : formatDuration(-1);
    return std::to_string(_finished) + "/" + std::to_string(_total) + " frames, " + rate + ", "
        + eta + " left";
}

// The caller must hold _mutex, as frameFinished and note do; it is not recursive, so it must not
// be locked here again.
void
Progress::drawBar(double now)
{
    const int width = std::max(1, _style.barWidth);
    // Widened so that the product cannot overflow an int, and rounded down: 45 of 100 at width 30
    // fills 13, and the bar is full only once all frames are finished.
    const int filled
        = _total > 0 ? static_cast<int>(static_cast<long long>(width) * _finished / _total) : width;
    _out << kReturn << '[' << std::string(filled, '#') << std::string(width - filled, '.') << "] "
         << status(now) << kEraseToEnd << std::flush;
    _lastDraw = now;
    _barShown = true;
}

void
Progress::frameFinished(const FrameReport& report)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const double now = _seconds();
    ++_finished;
    _rendered += report.outcome != FrameReport::Skipped;
    const bool last = _finished == _total;

    if (report.outcome == FrameReport::Failed) {
        if (_barShown)
            _out << kReturn << kEraseToEnd;
        _out << "nerivo: frame " << report.frame << " failed to "
             << (report.failure ? stageName(report.failure->stage) : "render") << ": "
             << (report.failure ? report.failure->message : "unknown error") << '\n';
        if (_style.kind == ProgressStyle::Bar)
            drawBar(now);
        _out << std::flush;
        // With a line interval, a failed frame goes on to the timed line below, so a failure on
        // the last frame still gets the closing status.
        if (_style.kind != ProgressStyle::Lines || _style.lineInterval <= 0)
            return; // the failure line is the frame's line
    }

    switch (_style.kind) {
    case ProgressStyle::Quiet:
        break;
    case ProgressStyle::Bar:
        // _lastDraw starts far in the past, so the first frame draws at once; the last one ignores
        // the limit so that the bar ends full.
        if (last || now - _lastDraw >= kBarRedrawSeconds)
            drawBar(now);
        break;
    case ProgressStyle::Lines:
        if (_style.lineInterval <= 0) {
            _out << "nerivo: frame " << report.frame
                 << (report.outcome == FrameReport::Skipped ? " skipped (" : " done (")
                 << status(now) << ")\n"
                 << std::flush;
        } else if (last || now - _lastDraw >= _style.lineInterval) {
            // With an interval of 10 and a frame every 4 seconds, lines appear at 4 and 16
            // seconds.
            _out << "nerivo: " << status(now) << '\n' << std::flush;
            _lastDraw = now;
        }
        break;
    }
}

void
Progress::note(const std::string& line)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_barShown)
        _out << kReturn << kEraseToEnd;
    _out << line << '\n';
    if (_barShown)
        drawBar(_seconds());
    _out << std::flush;
}

void
Progress::finish(const PipelineSummary& summary)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_barShown)
        _out << '\n';
    // The bar stays on screen above the summary; clearing the flag keeps a later note from
    // redrawing it.
    _barShown = false;
    if (_style.kind != ProgressStyle::Quiet || !summary.failures.empty())
        _out << "nerivo: " << summaryLine(summary) << '\n';
    _out << std::flush;
}

} // namespace nerivo::cli
