// SPDX-License-Identifier: BSD-3-Clause
// Once a render has returned, nothing the effect started may go on using the CPU: a host sits
// between renders or runs other work, and idle workers that spin would take cores from it.

#include "NerivoFixture.h"
#include "ProcessCpu.h"

#include <chrono>
#include <ctime>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace nerivo;
using host::BitDepth;

namespace {

/// CPU seconds the whole process spends over 200 ms of sleep on this thread.
double
cpuWhileIdle()
{
    return nerivo::test::cpuSecondsWhileIdle(std::chrono::milliseconds(200));
}

struct Case {
    const char* name;
    int tile; // 0: the whole frame at once
    int hostThreads; // threads that render tiles at the same time
    unsigned hostCpus; // the threads the host's multithread suite offers; 0: its default
};

class IdleCpu : public testing::TestWithParam<Case> { };

// Spinning workers use a core each for milliseconds after every loop: fifteen of them, even for a
// few milliseconds, spend far more than the bound. On a busy machine an idle process only gets
// less CPU, so every one of three tries must stay below it. With one host thread the render's
// last stage runs on the effect's own workers, right before the watch begins.
TEST_P(IdleCpu, NoThreadUsesTheCpuAfterTheRenderReturns)
{
    const Case c = GetParam();
    const OfxRectI frame { 0, 0, 640, 360 };
    auto src = test::makeImage(frame, BitDepth::Float, [](int x, int y) {
        const float a = (x - 320) * (x - 320) + (y - 180) * (y - 180) < 150 * 150 ? 1.0f : 0.0f;
        return test::Rgba { 0.2f * a, (x % 7 == 0 ? 0.9f : 0.5f) * a, 0.3f * a, a };
    });
    // Every operation on, so that every loop of the effect runs.
    std::vector<std::unique_ptr<host::EffectInstance>> instances;
    for (int i = 0; i < c.hostThreads; ++i) {
        auto instance = std::make_unique<host::EffectInstance>(test::nerivo());
        instance->connectClip("Source", src);
        instance->setDouble("smooth2", 2);
        instance->setDouble("choke", 3);
        instance->setDouble("feather", 5);
        instance->setBool("cleanEnable", true);
        if (c.hostCpus) {
            instance->setThreadCount(c.hostCpus);
        }
        instances.push_back(std::move(instance));
    }
    auto render = [&](size_t i) {
        return c.tile
            ? test::renderTiled(*instances[i], frame, BitDepth::Float, c.tile, c.tile).status
            : test::render(*instances[i], frame, BitDepth::Float).status;
    };
    // The render threads live on while the process is watched, as a host's do: a runtime may
    // tie its workers to the thread that started them and end them only with it.
    auto renderThenWatch = [&] {
        std::vector<OfxStatus> status(instances.size(), kOfxStatOK);
        std::vector<std::promise<void>> rendered(instances.size());
        std::promise<void> watched;
        std::shared_future<void> release = watched.get_future().share();
        std::vector<std::thread> threads;
        for (size_t i = 0; i < instances.size(); ++i) {
            threads.emplace_back([&, i] {
                status[i] = render(i);
                rendered[i].set_value();
                release.wait();
            });
        }
        for (auto& r : rendered) {
            r.get_future().wait();
        }
        const double idle = cpuWhileIdle();
        watched.set_value();
        for (auto& t : threads) {
            t.join();
        }
        for (OfxStatus s : status) {
            EXPECT_EQ(s, kOfxStatOK);
        }
        return idle;
    };

    constexpr double kBoundSeconds = 0.010;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_LT(renderThenWatch(), kBoundSeconds)
            << "CPU seconds used over 200 ms after render " << attempt;
    }
}

INSTANTIATE_TEST_SUITE_P(Renders, IdleCpu,
    testing::Values(Case { "WholeFrame", 0, 1, 0 }, Case { "WholeFrameOneHostCpu", 0, 1, 1 },
        Case { "TilesFromFourThreads", 128, 4, 0 }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
