// SPDX-License-Identifier: BSD-3-Clause
#include "ThreadPool.h"

#include <algorithm>
#include <system_error>

namespace nerivo::host::detail {

namespace {

// Threads kept idle after a call; more than a machine's cores is only memory.
unsigned
idleLimit()
{
    // hardware_concurrency may return 0 when the core count is unknown, so the floor also covers
    // that case: 16 cores give max(64, 32) = 64, and 48 cores give 96.
    return std::max(64u, 2 * std::thread::hardware_concurrency());
}

} // namespace

ThreadPool&
ThreadPool::shared()
{
    // Built on the first call, which C++ makes thread-safe, and destroyed at exit, where the
    // destructor joins the idle threads.
    static ThreadPool pool;
    return pool;
}

// Reaches only workers that are in _idle, so no run may still be in progress: its crew is held
// outside that list.
ThreadPool::~ThreadPool()
{
    std::vector<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        all.swap(_idle);
    }
    retire(all);
}

// Signals every worker before joining the first, so they wind down side by side. The workers must
// already be out of _idle.
void
ThreadPool::retire(std::vector<std::unique_ptr<Worker>>& workers)
{
    for (auto& w : workers) {
        {
            // Setting the flag under the worker's mutex keeps the wake-up from falling between its
            // predicate check and its sleep.
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stop = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : workers)
        w->thread.join();
    workers.clear();
}

void
ThreadPool::loop(Worker& worker)
{
    std::unique_lock<std::mutex> lock(worker.mutex);
    for (;;) {
        worker.wake.wait(lock, [&] { return worker.stop || worker.job; });
        // Testing the job before stop means that a job already handed over still runs.
        if (worker.job) {
            std::function<void()> job = std::move(worker.job);
            // A moved-from std::function has an unspecified state; without this reset the wait
            // could see the old job as a new one.
            worker.job = nullptr;
            lock.unlock();
            job();
            lock.lock();
        } else if (worker.stop) {
            return;
        }
    }
}

bool
ThreadPool::run(unsigned count, const std::function<void(unsigned)>& task)
{
    std::vector<std::unique_ptr<Worker>> crew;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Workers leave _idle while in use, so concurrent calls never share one.
        while (crew.size() < count && !_idle.empty()) {
            crew.push_back(std::move(_idle.back()));
            _idle.pop_back();
        }
    }
    try {
        while (crew.size() < count) {
            auto w = std::make_unique<Worker>();
            Worker* raw = w.get();
            // The thread keeps the raw address, which stays valid when the unique_ptr moves
            // between crew and _idle.
            w->thread = std::thread([this, raw] { loop(*raw); });
            crew.push_back(std::move(w));
        }
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& w : crew)
            _idle.push_back(std::move(w));
        return false;
    }

    std::mutex doneMutex;
    std::condition_variable doneSignal;
    unsigned remaining = count;
    for (unsigned i = 0; i < count; ++i) {
        Worker& w = *crew[i];
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            // The references to this stack frame hold because run waits for every job; i is copied
            // because the loop changes it.
            w.job = [&, i] {
                task(i);
                // Notifying with doneMutex held stops run from returning and destroying doneSignal
                // before the notification is finished.
                std::lock_guard<std::mutex> done(doneMutex);
                if (--remaining == 0)
                    doneSignal.notify_all();
            };
        }
        w.wake.notify_one();
    }
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneSignal.wait(lock, [&] { return remaining == 0; });
    }

    std::vector<std::unique_ptr<Worker>> surplus;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& w : crew)
            _idle.push_back(std::move(w));
        // Surplus workers are only collected here and joined after the unlock, so other callers do
        // not wait for threads to end.
        while (_idle.size() > idleLimit()) {
            surplus.push_back(std::move(_idle.back()));
            _idle.pop_back();
        }
    }
    retire(surplus);
    return true;
}

} // namespace nerivo::host::detail
