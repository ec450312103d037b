// SPDX-License-Identifier: BSD-3-Clause
// What the command benchmarks share: running a command as a user does, and the render alone.
#pragma once

#include "EffectInstance.h"
#include "Image.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nerivo::bench {

/// Runs argv as a child with its output discarded, as a user runs a command; false unless it
/// exits with 0.
inline bool
runChild(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            ::_exit(126);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
        && WEXITSTATUS(status) == 0;
}

/// Renders frame (the whole of the connected Source) into a fresh output image per iteration,
/// as the command does.
inline void
renderEachIteration(benchmark::State& state, host::EffectInstance& instance, const OfxRectI& frame)
{
    for (auto _ : state) {
        host::Image output = host::Image::uninitialised(frame, host::BitDepth::Float);
        if (instance.render(0, frame, { 1, 1 }, &output) != kOfxStatOK)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
}

} // namespace nerivo::bench
