// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The one place where the effect's parallel loops meet a thread runtime. Every loop is a
// parallelFor over a range cut into fixed chunks; which thread runs which chunk is the runtime's
// business, so that results depend only on the chunks. The runtime is chosen at build time
// (NERIVO_PARALLEL_RUNTIME):
//   TBB     oneTBB: one pool per process shared by every host thread that renders, idle workers
//           go to sleep; concurrent and nested loops share the cores instead of multiplying
//           the threads, and while the renders under way fill the cores each keeps its loops on
//           its own thread.
//   OpenMP  libgomp, with a team per render sized to share the cores between concurrent
//           renders and released (omp_pause_resource_all) when the render ends, so that
//           nothing spins between renders. Kept to measure against.
//   Host    the host's own threads, through the runner that the effect hands to each render
//           (HostThreads, RenderScope): the host owns the threads and their count; a loop on
//           one of its workers stays on that worker. Kept to measure against.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#if defined(NERIVO_PARALLEL_OPENMP)
#include <omp.h>
#elif defined(NERIVO_PARALLEL_HOST)
#else
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

namespace nerivo::plane {

/// Elements per chunk of an element-wise loop: 64 KiB of floats, enough to make a task's
/// overhead negligible and small enough to balance a plane of a few hundred rows.
constexpr std::int64_t kElementGrain = 16384;

/// A thread runtime that the caller owns, for the Host runtime: count() threads may run a loop
/// started on the calling thread (1: run it there), run(n, task, arg) calls task(arg, i) for i in
/// 0 … n − 1 on n threads at once, returns when all have returned and rethrows the first
/// exception. The caller hands it to the loops of one render through RenderScope; nothing here
/// keeps one of its own.
struct HostThreads {
    unsigned (*count)() = nullptr;
    void (*run)(unsigned n, void (*task)(void* arg, unsigned index), void* arg) = nullptr;
};

#if defined(NERIVO_PARALLEL_HOST)
namespace parallel_detail {

/// The threads of the render that runs on this thread (RenderScope); nullptr outside one, and on
/// the threads that run a loop's chunks, whose own loops stay on them.
inline const HostThreads*&
renderThreads()
{
    static thread_local const HostThreads* threads = nullptr;
    return threads;
}

} // namespace parallel_detail
#endif

namespace parallel_detail {

/// Renders under way in this process (RenderScope).
inline std::atomic<int>&
activeRenders()
{
    static std::atomic<int> count { 0 };
    return count;
}

} // namespace parallel_detail

/// How many renders are under way in this process at this moment, at least 1.
inline int
rendersUnderWay()
{
    return std::max(1, parallel_detail::activeRenders().load(std::memory_order_relaxed));
}

inline int maxConcurrency();

/// The threads that one render's loops may use: the cores shared out between the renders under
/// way, at least 1.
inline int
renderShare()
{
    return std::max(1, maxConcurrency() / rendersUnderWay());
}

#if defined(NERIVO_PARALLEL_OPENMP)
namespace parallel_detail {

/// Threads of one loop: the cores shared out between the renders under way.
inline int
teamSize()
{
    const int renders = std::max(1, activeRenders().load(std::memory_order_relaxed));
    return std::max(1, omp_get_max_threads() / renders);
}

} // namespace parallel_detail
#endif

/// The first exception of the tasks of one loop, kept for the thread that started it, so that no
/// exception leaves a task; the other tasks see failed() and stop.
class FirstFailure {
public:
    /// Call from a catch block: keeps the exception being handled unless one is kept already.
    void keep()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_error) {
            _error = std::current_exception();
        }
        _failed.store(true, std::memory_order_relaxed);
    }
    bool failed() const { return _failed.load(std::memory_order_relaxed); }
    const std::atomic<bool>& flag() const { return _failed; }
    /// Rethrows the kept exception, if any.
    void rethrow()
    {
        if (_error) {
            std::rethrow_exception(_error);
        }
    }

private:
    std::exception_ptr _error;
    std::mutex _mutex;
    std::atomic<bool> _failed { false };
};

/// Upper bound of the slot numbers that parallelForSlots hands out: the size of per-task
/// scratch. Read it before the loop, on the thread that runs the loop.
inline int
taskSlots()
{
#if defined(NERIVO_PARALLEL_OPENMP)
    return omp_get_max_threads();
#elif defined(NERIVO_PARALLEL_HOST)
    const HostThreads* threads = parallel_detail::renderThreads();
    return threads && threads->count ? static_cast<int>(std::max(1u, threads->count())) : 1;
#else
    return tbb::this_task_arena::max_concurrency();
#endif
}

/// Calls body(begin, end, slot) for every chunk [k·grain, min((k + 1)·grain, count)) of
/// [0, count), in parallel unless `parallel` is false (then in order on the calling thread).
/// The chunks never depend on the runtime or the thread count. No two chunks running at the
/// same time get the same slot, a number in [0, taskSlots()). An exception from body ends the
/// loop; once the chunks under way have returned, the first one is rethrown here.
template <class Body>
void
parallelForSlots(std::int64_t count, std::int64_t grain, const Body& body, bool parallel = true)
{
    if (count <= 0) {
        return;
    }
    grain = std::max<std::int64_t>(grain, 1);
    const std::int64_t chunks = (count + grain - 1) / grain;
    auto chunk = [&](std::int64_t k, int slot) {
        body(k * grain, std::min(count, (k + 1) * grain), slot);
    };
#if !defined(NERIVO_PARALLEL_OPENMP) && !defined(NERIVO_PARALLEL_HOST)
    // With as many renders under way as cores (a host rendering tiles on every core) a render
    // keeps its loops on its own thread: a worker from the pool would only be taken from another
    // render, at the price of waking it and handing it rows that are in this core's cache.
    parallel = parallel && renderShare() > 1;
#endif
    if (!parallel || chunks == 1) {
        for (std::int64_t k = 0; k < chunks; ++k) {
            chunk(k, 0);
        }
        return;
    }
#if defined(NERIVO_PARALLEL_OPENMP)
    // An exception must not leave the region: the first is kept and the rest of the chunks
    // skipped.
    FirstFailure failure;
    const int threads
        = static_cast<int>(std::min<std::int64_t>(parallel_detail::teamSize(), chunks));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::int64_t k = 0; k < chunks; ++k) {
        if (failure.failed()) {
            continue;
        }
        try {
            chunk(k, omp_get_thread_num());
        } catch (...) {
            failure.keep();
        }
    }
    failure.rethrow();
#elif defined(NERIVO_PARALLEL_HOST)
    // Every host thread takes the next chunk until none is left; its index is its slot. The
    // host's threads are shared out between the renders under way, as with OpenMP, so that
    // renders started from several threads of the host's own do not multiply the threads.
    const std::int64_t threads
        = std::min<std::int64_t>(std::max(1, taskSlots() / rendersUnderWay()), chunks);
    if (threads <= 1) {
        for (std::int64_t k = 0; k < chunks; ++k) {
            chunk(k, 0);
        }
        return;
    }
    struct Job {
        std::atomic<std::int64_t> next { 0 };
        std::int64_t chunks;
        decltype(chunk)& run;
    } job { {}, chunks, chunk };
    parallel_detail::renderThreads()->run(
        static_cast<unsigned>(threads),
        [](void* arg, unsigned index) {
            Job& j = *static_cast<Job*>(arg);
            for (std::int64_t k = j.next++; k < j.chunks; k = j.next++) {
                j.run(k, static_cast<int>(index));
            }
        },
        &job);
#else
    // The calling thread's arena index is unique among the threads running its tasks; bodies
    // never wait for other tasks, so one thread runs one chunk of this loop at a time.
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, chunks),
        [&](const tbb::blocked_range<std::int64_t>& r) {
            const int slot = tbb::this_task_arena::current_thread_index();
            for (std::int64_t k = r.begin(); k != r.end(); ++k) {
                chunk(k, slot);
            }
        });
#endif
}

/// parallelForSlots for bodies that need no scratch: body(begin, end).
template <class Body>
void
parallelFor(std::int64_t count, std::int64_t grain, const Body& body, bool parallel = true)
{
    parallelForSlots(
        count, grain, [&](std::int64_t begin, std::int64_t end, int) { body(begin, end); },
        parallel);
}

/// Marks the extent of one render on the thread that runs it, counted in rendersUnderWay().
/// With OpenMP the render's team is released at its end, so that no worker spins while the host
/// does other work. With the Host runtime the loops started on this thread within the scope run
/// on the threads given (which must outlive the scope); without them, in order on this thread.
class RenderScope {
public:
    RenderScope() { ++parallel_detail::activeRenders(); }
#if defined(NERIVO_PARALLEL_HOST)
    explicit RenderScope(const HostThreads& threads)
        : RenderScope()
    {
        parallel_detail::renderThreads() = &threads;
    }
#endif
    ~RenderScope()
    {
        --parallel_detail::activeRenders();
#if defined(NERIVO_PARALLEL_OPENMP)
        // Releases the workers this thread started; a no-op inside a parallel region.
        omp_pause_resource_all(omp_pause_soft);
#elif defined(NERIVO_PARALLEL_HOST)
        parallel_detail::renderThreads() = _previous;
#endif
    }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

#if defined(NERIVO_PARALLEL_HOST)
private:
    const HostThreads* _previous = parallel_detail::renderThreads();
#endif
};

/// Caps the threads that the loops started from here on may use, for its lifetime (tests and
/// benchmarks: one thread against all).
class ConcurrencyLimit {
public:
#if defined(NERIVO_PARALLEL_HOST)
    // The host decides; nothing to cap here.
    explicit ConcurrencyLimit(int) { }
#else
    explicit ConcurrencyLimit(int threads)
#endif
#if defined(NERIVO_PARALLEL_HOST)
#elif defined(NERIVO_PARALLEL_OPENMP)
        : _previous(omp_get_max_threads())
    {
        omp_set_num_threads(std::max(1, threads));
    }
    ~ConcurrencyLimit()
    {
        omp_set_num_threads(_previous);
    }
#else
        : _control(tbb::global_control::max_allowed_parallelism,
            static_cast<std::size_t>(std::max(1, threads)))
        {
        }
#endif
    ConcurrencyLimit(const ConcurrencyLimit&) = delete;
    ConcurrencyLimit& operator=(const ConcurrencyLimit&) = delete;

private:
#if defined(NERIVO_PARALLEL_HOST)
#elif defined(NERIVO_PARALLEL_OPENMP)
    int _previous;
#else
        tbb::global_control _control;
#endif
};

/// The threads a loop may use at most: the cores this process may run on, or a limit set above.
inline int
maxConcurrency()
{
#if defined(NERIVO_PARALLEL_OPENMP)
    return omp_get_max_threads();
#elif defined(NERIVO_PARALLEL_HOST)
    return taskSlots();
#else
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
            tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
#endif
}

} // namespace nerivo::plane
