// SPDX-License-Identifier: BSD-3-Clause
// What reading a file in a reader process costs against reading it in the command's own process,
// per frame: a 3840×2160 float RGBA EXR (zip) and a 1920×1080 16-bit RGBA PNG, each read at the
// command's default float depth. The reader process is started by the first read and serves the
// others, as in a shot; times are wall-clock.

#include "ImageIo.h"
#include "IsolatedRead.h"
#include "SampleFrame.h"

#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace nerivo;

namespace {

namespace fs = std::filesystem;

/// The sample frame at width × height, written once to a scratch folder as name.
std::string
input(const std::string& name, int width, int height, OIIO::TypeDesc type)
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "nerivo-read-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        return fs::path(pattern);
    }();
    const fs::path path = dir / name;
    if (!fs::exists(path)) {
        const cli::SampleFrame frame = cli::makeSampleFrame(width, height);
        OIIO::ImageSpec spec(width, height, 4, type);
        spec.attribute("compression", "zip");
        auto out = OIIO::ImageOutput::create(path.string());
        if (!out || !out->open(path.string(), spec)
            || !out->write_image(OIIO::TypeDesc::FLOAT, frame.pixels.data()) || !out->close())
            throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

const std::string&
exr4k()
{
    static const std::string path = input("frame.exr", 3840, 2160, OIIO::TypeDesc::FLOAT);
    return path;
}

const std::string&
png1080()
{
    static const std::string path = input("frame.png", 1920, 1080, OIIO::TypeDesc::UINT16);
    return path;
}

void
readInProcess(benchmark::State& state, const std::string& path)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::readSourceHere(path, {}).image->data());
}

void
readIsolated(benchmark::State& state, const std::string& path)
{
    if (!cli::isolatedReads())
        cli::startIsolatedReads(NERIVO_EXE);
    (void)cli::readSourceIsolated(path, {}); // the reader process starts
    for (auto _ : state)
        benchmark::DoNotOptimize(cli::readSourceIsolated(path, {}).image->data());
}

void
BM_readExr4kInProcess(benchmark::State& state)
{
    readInProcess(state, exr4k());
}
void
BM_readExr4kIsolated(benchmark::State& state)
{
    readIsolated(state, exr4k());
}
void
BM_readPng1080InProcess(benchmark::State& state)
{
    readInProcess(state, png1080());
}
void
BM_readPng1080Isolated(benchmark::State& state)
{
    readIsolated(state, png1080());
}

} // namespace

BENCHMARK(BM_readExr4kInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readExr4kIsolated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readPng1080InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_readPng1080Isolated)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
