// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace nerivo::cli {

enum class FrameStage { Read, Render, Write };

/// "read", "render" or "write".
const char* stageName(FrameStage stage);

struct FrameFailure {
    int frame = 0;
    FrameStage stage = FrameStage::Read;
    std::string message; ///< what() of the exception the stage threw
};

/// What became of one frame, as the pipeline reports it when the frame is finished.
struct FrameReport {
    enum Outcome { Done, Failed, Skipped };
    int frame = 0;
    Outcome outcome = Done;
    const FrameFailure* failure = nullptr; ///< set for Failed, valid during the call only
};

struct PipelineSummary {
    int done = 0;
    int skipped = 0;
    std::vector<FrameFailure> failures; ///< ascending by frame
    int failed() const { return static_cast<int>(failures.size()); }
};

/// 0 when no frame failed (skipped frames count as good: their output is there), 1 otherwise.
int exitStatus(const PipelineSummary& summary);

/// "100 frames: 97 done, 2 failed (1005, 1010), 1 skipped": the run's last line.
std::string summaryLine(const PipelineSummary& summary);

/// How many frames may be in flight when each takes bytesPerFrame (its input and its output
/// image together) and at most half of availableBytes is to be spent on them: at least 1, at
/// most cap. Three keep one frame reading, one rendering and one writing; a fourth absorbs the
/// jitter of file sizes and disks.
int framesInFlightFor(std::size_t bytesPerFrame, std::size_t availableBytes, int cap = 4);

/// MemAvailable of /proc/meminfo in bytes; nullopt where it cannot be read.
std::optional<std::size_t> availableMemoryBytes();

/// The stages of a run over frames. Input and Output are what a frame holds between stages (an
/// image, usually); they need only be move-constructible, and are never copied.
template <class Input, class Output> struct FrameStages {
    std::function<Input(int frame)> read;
    std::function<Output(int frame, Input input)> render;
    std::function<void(int frame, Output output)> write;
    /// True for a frame that is to be left alone (its output exists already). Empty: none is.
    std::function<bool(int frame)> skip;
    /// Called once per frame when it is done, failed or skipped, from any of the pipeline's
    /// threads but never from two at once. Empty: nothing is reported.
    std::function<void(const FrameReport&)> report;
};

/// Runs read → render → write over frames, in their order, and returns what became of them.
///
/// The render of one frame runs on the calling thread, one frame at a time, because the effect
/// already spreads each render over every core and its instance is not to be entered twice at
/// once; reads of later frames and writes of earlier ones run meanwhile on framesInFlight
/// threads of their own (at most 16 and no more than there are frames), writes first so that
/// memory is freed before more is taken: with two frames in flight, the next frame is read while
/// the last one is written, which a single thread would do one after the other. A frame
/// is in flight from the start of its read (or skip check) until its write ends, and at most
/// framesInFlight (at least 1) frames are: the memory of a run is framesInFlight frames, each
/// holding its input or its output, except the one being rendered, which holds both. An exception
/// from any stage (or from skip) fails that frame only, recorded with its number, stage and
/// message; the others go on.
template <class Input, class Output>
PipelineSummary runFramePipeline(
    const std::vector<int>& frames, int framesInFlight, const FrameStages<Input, Output>& stages);

// ---- implementation ----

namespace detail {

constexpr int kMaxIoThreads = 16;

/// The message of the exception being handled.
std::string currentExceptionMessage();

template <class Input, class Output> class FramePipeline {
public:
    FramePipeline(const std::vector<int>& frames, int framesInFlight,
        const FrameStages<Input, Output>& stages)
        : _frames(frames)
        , _limit(std::max(1, framesInFlight))
        , _stages(stages)
        , _slots(frames.size())
    {
    }

    PipelineSummary run()
    {
        std::vector<std::thread> workers;
        // One per frame in flight: a read and a write can then always run side by side. More
        // threads than frames or than a disk serves at once would only wait.
        const int count
            = std::clamp(std::min(_limit, static_cast<int>(_frames.size())), 1, kMaxIoThreads);
        for (int k = 0; k < count; ++k) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Out of threads: fewer only means less overlap, none means no run.
                if (workers.empty())
                    throw;
                break;
            }
        }
        renderInOrder();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _renderingDone = true;
        }
        _changed.notify_all();
        for (std::thread& t : workers)
            t.join();
        std::sort(_summary.failures.begin(), _summary.failures.end(),
            [](const FrameFailure& a, const FrameFailure& b) { return a.frame < b.frame; });
        return std::move(_summary);
    }

private:
    enum class State { Waiting, Reading, Ready, Finished };
    struct Slot {
        State state = State::Waiting;
        std::optional<Input> input;
    };
    struct WriteTask {
        std::size_t index = 0;
        Output output;
    };

    void renderInOrder()
    {
        for (std::size_t index = 0; index < _frames.size(); ++index) {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [&] {
                return _slots[index].state == State::Ready
                    || _slots[index].state == State::Finished;
            });
            if (_slots[index].state == State::Finished)
                continue; // skipped or failed to read
            Input input = std::move(*_slots[index].input);
            _slots[index].input.reset();
            lock.unlock();

            std::optional<Output> output;
            std::optional<FrameFailure> failure;
            try {
                output.emplace(_stages.render(_frames[index], std::move(input)));
            } catch (...) {
                failure = FrameFailure { _frames[index], FrameStage::Render,
                    currentExceptionMessage() };
            }
            if (failure) {
                finish(index, FrameReport::Failed, failure);
                continue;
            }
            lock.lock();
            _writes.push_back(WriteTask { index, std::move(*output) });
            lock.unlock();
            _changed.notify_all();
        }
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (true) {
            _changed.wait(lock, [&] {
                return !_writes.empty() || canAdmit() || (_renderingDone && _inFlight == 0);
            });
            if (!_writes.empty()) {
                WriteTask task = std::move(_writes.front());
                _writes.pop_front();
                lock.unlock();
                std::optional<FrameFailure> failure;
                try {
                    _stages.write(_frames[task.index], std::move(task.output));
                } catch (...) {
                    failure = FrameFailure { _frames[task.index], FrameStage::Write,
                        currentExceptionMessage() };
                }
                finish(task.index, failure ? FrameReport::Failed : FrameReport::Done, failure);
                lock.lock();
            } else if (canAdmit()) {
                const std::size_t index = _next++;
                ++_inFlight;
                _slots[index].state = State::Reading;
                lock.unlock();
                read(index);
                lock.lock();
            } else {
                return; // everything rendered and written
            }
        }
    }

    bool canAdmit() const { return _next < _frames.size() && _inFlight < _limit; }

    void read(std::size_t index)
    {
        const int frame = _frames[index];
        std::optional<Input> input;
        std::optional<FrameFailure> failure;
        try {
            if (!_stages.skip || !_stages.skip(frame))
                input.emplace(_stages.read(frame));
        } catch (...) {
            failure = FrameFailure { frame, FrameStage::Read, currentExceptionMessage() };
        }
        if (!input) {
            finish(index, failure ? FrameReport::Failed : FrameReport::Skipped, failure);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _slots[index].input.emplace(std::move(*input));
            _slots[index].state = State::Ready;
        }
        _changed.notify_all();
    }

    /// Records the end of a frame, frees its place in flight and reports it; not under _mutex.
    void finish(
        std::size_t index, FrameReport::Outcome outcome, const std::optional<FrameFailure>& failure)
    {
        std::lock_guard<std::mutex> reportLock(_reportMutex);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _slots[index].state = State::Finished;
            --_inFlight;
            if (outcome == FrameReport::Done)
                ++_summary.done;
            else if (outcome == FrameReport::Skipped)
                ++_summary.skipped;
            else
                _summary.failures.push_back(*failure);
        }
        _changed.notify_all();
        if (!_stages.report)
            return;
        try {
            _stages.report(FrameReport { _frames[index], outcome, failure ? &*failure : nullptr });
        } catch (...) {
            // Reporting is a courtesy: a failing progress display must not fail the frame.
        }
    }

    const std::vector<int>& _frames;
    const int _limit;
    const FrameStages<Input, Output>& _stages;

    std::mutex _mutex; ///< guards everything below except _reportMutex
    std::condition_variable _changed;
    std::vector<Slot> _slots;
    std::deque<WriteTask> _writes;
    std::size_t _next = 0;
    int _inFlight = 0;
    bool _renderingDone = false;
    PipelineSummary _summary;

    std::mutex _reportMutex; ///< keeps reports one at a time, taken before _mutex
};

} // namespace detail

template <class Input, class Output>
PipelineSummary
runFramePipeline(
    const std::vector<int>& frames, int framesInFlight, const FrameStages<Input, Output>& stages)
{
    return detail::FramePipeline<Input, Output>(frames, framesInFlight, stages).run();
}

} // namespace nerivo::cli
