// SPDX-License-Identifier: BSD-3-Clause
// nerivo suggest's measurement of a 3840×2160 keyed frame (the built-in sample at that size),
// beside what every command pays before it: reading the same frame from a 16-bit PNG and a
// float EXR, and the float copy of the frame that the measurement starts with.

#include "ImageIo.h"
#include "SampleFrame.h"
#include "Suggest.h"
#include "ZoneView.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

using namespace nerivo;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

struct Frame {
    fs::path dir;
    std::string png, exr;
    std::shared_ptr<host::Image> image;
};

/// The sample written once as both files, and read back as render reads it.
const Frame&
frame()
{
    static const Frame f = [] {
        Frame made;
        std::string pattern = (fs::temp_directory_path() / "nerivo-suggest-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        made.dir = pattern;
        made.png = (made.dir / "sample.png").string();
        made.exr = (made.dir / "sample.exr").string();
        const cli::SampleFrame sample = cli::makeSampleFrame(kWidth, kHeight);
        cli::writeStraightRgba(made.png, kWidth, kHeight, sample.pixels.data());
        cli::writeStraightRgba(made.exr, kWidth, kHeight, sample.pixels.data());
        made.image = cli::readImage(made.png);
        return made;
    }();
    return f;
}

void
BM_suggest(benchmark::State& state)
{
    const Frame& f = frame();
    cli::SuggestInput input;
    input.frame = f.image.get();
    input.frameHeight = kHeight;
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::suggestSettings(input));
}

void
BM_floatCopy(benchmark::State& state)
{
    const Frame& f = frame();
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::floatCopy(*f.image));
}

void
BM_readFrame(benchmark::State& state)
{
    const std::string& path = state.range(0) == 0 ? frame().png : frame().exr;
    state.SetLabel(state.range(0) == 0 ? "16-bit PNG" : "float EXR");
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::readImage(path));
}

} // namespace

BENCHMARK(BM_suggest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_floatCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int
main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(frame().dir, ec);
    return 0;
}
