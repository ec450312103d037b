// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: the threads behind the multi-thread suite.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nerivo::host::detail {

/// Keeps idle threads between calls so that a render's multiThread does not pay for thread
/// creation; runs every index of a call on its own thread, so the indices really are concurrent
/// (a plug-in may make its threads wait for one another).
class ThreadPool {
public:
    static ThreadPool& shared();
    ThreadPool() = default;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// Calls task(i) for i in 0 … count − 1, each on a distinct pool thread, and returns when all
    /// have returned. False, without calling anything, when the threads cannot be started.
    bool run(unsigned count, const std::function<void(unsigned)>& task);

private:
    struct Worker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable wake;
        std::function<void()> job;
        bool stop = false;
    };
    void loop(Worker& worker);
    void retire(std::vector<std::unique_ptr<Worker>>& workers);

    std::mutex _mutex;
    std::vector<std::unique_ptr<Worker>> _idle;
};

} // namespace nerivo::host::detail
