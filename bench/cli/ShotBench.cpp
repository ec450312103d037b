// SPDX-License-Identifier: BSD-3-Clause
// Whole shots through the nerivo command, beside oiiotool copying the same files (what reading
// and writing them costs at least) and the render of one frame alone, in process, in the same
// run: a 1920×1080 16-bit PNG sequence and a 3840×2160 half EXR sequence, every operation on.
// Each command runs as a child process, as a user runs it; times are wall-clock, "fps" is frames
// of the shot per second.

#include "CommandSupport.h"
#include "EffectInstance.h"
#include "FrameSequence.h"
#include "ImageIo.h"
#include "PluginLibrary.h"
#include "SampleFrame.h"

#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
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

/// Every operation: colour-noise cleanup, smoothing, choke and feather.
const std::vector<std::string> kOptions { "--clean", "--clean-color", "0.1,0.8,0.15", "--smooth",
    "2", "--choke", "1", "--feather", "3" };

struct Shot {
    const char* name;
    int width, height;
    OIIO::TypeDesc type;
    const char* extension;
    int frames;
};

// Frame counts keep one pass of a shot within seconds: a few dozen frames show the steady rate
// once the first frame's read, which nothing overlaps, is paid.
const Shot kShots[] = {
    { "png16_1080p", 1920, 1080, OIIO::TypeDesc::UINT16, "png", 24 },
    { "exrHalf_2160p", 3840, 2160, OIIO::TypeDesc::HALF, "exr", 12 },
};

fs::path
scratch()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "nerivo-shot-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a scratch folder");
        return fs::path(pattern);
    }();
    return dir;
}

std::string
pattern(const Shot& shot, const char* stem)
{
    return (scratch() / (std::string(shot.name) + "." + stem + ".#." + shot.extension)).string();
}

/// The built-in sample (specks, spill, soft strands) as the shot's frames, stored as the shot's
/// type; every frame the same file, as disk and cache see no difference.
void
writeShot(const Shot& shot)
{
    const cli::SampleFrame sample = cli::makeSampleFrame(shot.width, shot.height);
    const std::string first = cli::FramePattern(pattern(shot, "in")).path(1);
    auto out = OIIO::ImageOutput::create(first);
    OIIO::ImageSpec spec(shot.width, shot.height, 4, shot.type);
    spec.alpha_channel = 3;
    std::vector<float> pixels = sample.pixels;
    if (shot.type == OIIO::TypeDesc::UINT16) {
        spec.attribute("oiio:UnassociatedAlpha", 1);
    } else {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            for (int c = 0; c < 3; ++c)
                pixels[i + c] *= pixels[i + 3];
        }
    }
    if (!out || !out->open(first, spec) || !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())
        || !out->close())
        throw std::runtime_error("cannot write " + first);
    for (int frame = 2; frame <= shot.frames; ++frame)
        fs::copy_file(first, cli::FramePattern(pattern(shot, "in")).path(frame),
            fs::copy_options::overwrite_existing);
}

using bench::runChild;

void
runShot(benchmark::State& state, const Shot& shot, std::vector<std::string> args)
{
    for (auto _ : state) {
        if (!runChild(args))
            state.SkipWithError((args[0] + " failed").c_str());
    }
    state.counters["fps"] = benchmark::Counter(
        static_cast<double>(shot.frames), benchmark::Counter::kIsIterationInvariantRate);
}

/// The shot through nerivo, with as many frames in flight as it chooses (jobs 0) or as given.
void
BM_nerivoShot(benchmark::State& state, const Shot& shot, int jobs)
{
    std::vector<std::string> args { NERIVO_EXE, "render", pattern(shot, "in"),
        pattern(shot, "nerivo"), "--frames", "1-" + std::to_string(shot.frames), "--quiet" };
    if (jobs > 0)
        args.insert(args.end(), { "--jobs", std::to_string(jobs) });
    args.insert(args.end(), kOptions.begin(), kOptions.end());
    runShot(state, shot, args);
}

/// The same files read and written by oiiotool, one frame after the other (OpenImageIO 2.4's
/// oiiotool has no way to run frames in parallel).
void
BM_oiiotoolCopy(benchmark::State& state, const Shot& shot)
{
    runShot(state, shot,
        { "oiiotool", "--frames", "1-" + std::to_string(shot.frames), pattern(shot, "in"), "-o",
            pattern(shot, "oiiotool") });
}

/// One frame's render alone, as the command makes it (float, whole frame), in process.
void
BM_renderFrame(benchmark::State& state, const Shot& shot)
{
    static host::PluginLibrary library(NERIVO_BUNDLE_DIR);
    std::shared_ptr<host::Image> source
        = cli::readImage(cli::FramePattern(pattern(shot, "in")).path(1));
    host::EffectInstance instance(library.plugin(0));
    instance.setBool("cleanEnable", true);
    instance.setRGBA("cleanColor", 0.1, 0.8, 0.15, 1);
    instance.setDouble("smooth2", 2);
    instance.setDouble("choke", 1);
    instance.setDouble("feather", 3);
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, source);
    const OfxRectI frame = source->bounds();
    bench::renderEachIteration(state, instance, frame);
}

} // namespace

int
main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Shot& shot : kShots) {
        writeShot(shot);
        const std::string name = shot.name;
        auto add = [](const std::string& label, auto function, auto... args) {
            benchmark::RegisterBenchmark(label.c_str(), function, args...)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("BM_nerivoShot/" + name, BM_nerivoShot, shot, 0);
        add("BM_nerivoShot/" + name + "/jobs1", BM_nerivoShot, shot, 1);
        add("BM_nerivoShot/" + name + "/jobs8", BM_nerivoShot, shot, 8);
        add("BM_oiiotoolCopy/" + name, BM_oiiotoolCopy, shot);
        add("BM_renderFrame/" + name, BM_renderFrame, shot);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
