// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <chrono>
#include <ctime>
#include <thread>

namespace nerivo::test {

/// CPU seconds the whole process has used, every thread counted.
inline double
processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

/// CPU seconds the whole process uses while this thread sleeps for `interval`: what threads left
/// running by earlier work cost when nothing is asked of them.
inline double
cpuSecondsWhileIdle(std::chrono::milliseconds interval)
{
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(interval);
    return processCpuSeconds() - before;
}

} // namespace nerivo::test
