// SPDX-License-Identifier: BSD-3-Clause
// The whole nerivo command on a 3840×2160 float RGBA EXR (zip), beside what it cannot beat: the
// same file read and written by oiiotool, and the same render alone through the host, in
// process. Each command runs as a child process, as a user runs it; times are wall-clock.

#include "EffectInstance.h"
#include "Image.h"
#include "PluginLibrary.h"

#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace nerivo;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

/// The refinement the render benchmarks call BM_renderRefine, as options and as parameters.
const std::vector<std::string> kOptions { "--smooth", "2", "--choke", "3", "--feather", "5" };

float
matte(int x, int y)
{
    const double d = std::hypot((x - 1920.0) / 1.4, y - 1080.0);
    const double wobble = 8 * std::sin(0.05 * y) + 3 * std::sin(0.9 * x + 0.3 * y);
    return static_cast<float>(std::clamp(700 - (d + wobble), 0.0, 1.0));
}

/// A scratch folder holding the input EXR, made once.
const fs::path&
folder()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "nerivo-command-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        fs::path path(pattern);
        std::vector<float> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                float a = matte(x, y);
                float* p = pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 4;
                p[0] = 0.7f * a, p[1] = 0.55f * a, p[2] = 0.45f * a, p[3] = a;
            }
        }
        OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::FLOAT);
        spec.alpha_channel = 3;
        spec.attribute("compression", "zip");
        auto out = OIIO::ImageOutput::create((path / "in.exr").string());
        if (!out || !out->open((path / "in.exr").string(), spec)
            || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
            throw std::runtime_error("cannot write the input frame");
        return path;
    }();
    return dir;
}

std::string
file(const char* name)
{
    return (folder() / name).string();
}

/// Runs argv as a child with its output discarded; false unless it exits with 0.
bool
run(std::vector<std::string> args)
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

void
BM_nerivoRender(benchmark::State& state)
{
    std::vector<std::string> args { NERIVO_EXE, "render", file("in.exr"), file("nerivo.exr") };
    args.insert(args.end(), kOptions.begin(), kOptions.end());
    for (auto _ : state) {
        if (!run(args))
            state.SkipWithError("nerivo render failed");
    }
}

void
BM_oiiotoolCopy(benchmark::State& state)
{
    for (auto _ : state) {
        if (!run({ "oiiotool", file("in.exr"), "-o", file("oiiotool.exr") }))
            state.SkipWithError("oiiotool failed (is openimageio-tools installed?)");
    }
}

/// The render the command makes, without its files: the frame read once, then rendered into a
/// fresh output image each time, as the command does.
void
BM_renderAlone(benchmark::State& state)
{
    static host::PluginLibrary library(NERIVO_BUNDLE_DIR);
    auto source
        = std::make_shared<host::Image>(OfxRectI { 0, 0, kWidth, kHeight }, host::BitDepth::Float);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float a = matte(x, kHeight - 1 - y);
            float* p = source->pixel<float>(x, y);
            p[0] = 0.7f * a, p[1] = 0.55f * a, p[2] = 0.45f * a, p[3] = a;
        }
    }
    host::EffectInstance instance(library.plugin(0));
    for (std::size_t i = 0; i < kOptions.size(); i += 2) {
        std::string name = kOptions[i].substr(2);
        instance.setDouble(name == "smooth" ? "smooth2" : name, std::stod(kOptions[i + 1]));
    }
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    const OfxRectI frame { 0, 0, kWidth, kHeight };
    for (auto _ : state) {
        host::Image output = host::Image::uninitialised(frame, host::BitDepth::Float);
        if (instance.render(0, frame, { 1, 1 }, &output) != kOfxStatOK)
            state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output.data());
    }
}

} // namespace

BENCHMARK(BM_nerivoRender)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_oiiotoolCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_renderAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

int
main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    folder();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return 0;
}
