// SPDX-License-Identifier: BSD-3-Clause
// Renders a table of cases through the built bundle and the project's host and writes each
// output's stored bytes to a raw file of its own, so that the builds of one source tree for
// different systems (a Windows build run under Wine beside the Linux build) can be compared byte
// for byte. Needs nothing but the host: no image library, no test framework.
//
//   nerivo_render_cases_test BUNDLE OUT_DIR      every case into OUT_DIR/<case>.raw
//   nerivo_render_cases_test BUNDLE --time N     the complete 3840×2160 render, whole and in
//                                                512×512 tiles, N times each (milliseconds)
//
// A case fails here when its render fails. The source frames are made of integer arithmetic and
// correctly rounded operations only, so that every system starts from the same bits.

#include "KeyedFrame.h"
#include "NerivoFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace nerivo;

namespace {

constexpr OfxRectI kFrame { 0, 0, 320, 180 };
// The frame at half scale: the same project in half the pixels.
constexpr OfxRectI kHalfFrame { 0, 0, 160, 90 };
// Distances are given for 1080 lines: this many per pixel of the frame.
constexpr double kPerPixel = 1080.0 / 180.0;

enum class Layout { Whole, Tiles, HalfScale };

struct Operations {
    double choke, feather, smooth;
    bool clean;
};

// In pixels of the whole frame.
constexpr Operations kEveryOperation { 2.5, 4, 3, true };

struct Case {
    std::string name;
    host::BitDepth depth;
    const char* premultiplication;
    Layout layout;
    Operations operations;
};

// A hash of (x, y) in [0, 1): the ragged part of the edge and the specks, without libm.
float
noise(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffu) / 65536.0f;
}

// A keyed-looking frame: a soft ellipse with a ragged edge, its colour premultiplied or not as
// the case says, and screen-green specks around it.
std::shared_ptr<host::Image>
sourceFrame(const OfxRectI& bounds, host::BitDepth depth, const char* premultiplication)
{
    const bool premultiplied = std::strcmp(premultiplication, kOfxImagePreMultiplied) == 0;
    const bool opaque = std::strcmp(premultiplication, kOfxImageOpaque) == 0;
    const float cx = 0.5f * float(bounds.x2), cy = 0.5f * float(bounds.y2);
    const float rows = float(bounds.y2);
    return test::makeImage(
        bounds, depth,
        [&](int x, int y) {
            const float dx = (float(x) - cx) / 1.4f, dy = float(y) - cy;
            const float d = std::sqrt(dx * dx + dy * dy) + 3.0f * noise(x / 3, y / 3);
            float a = std::clamp(0.3f * rows - d, 0.0f, 1.0f);
            test::Rgba v { 0.7f, 0.55f, 0.45f, 0 };
            if (d > 0.32f * rows && noise(x, y) < 0.02f) {
                a = 0.9f;
                v = { 0.05f, 0.95f, 0.05f, 0 };
            }
            if (opaque) {
                a = 1.0f;
                v[1] = d > 0.3f * rows ? 0.9f : 0.4f;
            }
            if (premultiplied) {
                v = { v[0] * a, v[1] * a, v[2] * a, 0 };
            }
            v[3] = a;
            return v;
        },
        premultiplication);
}

void
setOperations(host::EffectInstance& instance, const Operations& o)
{
    instance.setDouble("choke", o.choke * kPerPixel);
    instance.setDouble("feather", o.feather * kPerPixel);
    instance.setDouble("smooth2", o.smooth * kPerPixel);
    instance.setBool("cleanEnable", o.clean);
    if (o.clean) {
        instance.setRGBA("cleanColor", 0.05, 0.95, 0.05, 1.0);
        instance.setDouble("cleanTolerance", 0.3);
        instance.setDouble("cleanProtect", 4 * kPerPixel);
        instance.setDouble("cleanRange", 20 * kPerPixel);
    }
}

std::vector<Case>
cases()
{
    struct Named {
        const char* name;
        host::BitDepth value;
    };
    const Named depths[] = { { "8bit", host::BitDepth::Byte }, { "16bit", host::BitDepth::Short },
        { "float", host::BitDepth::Float } };
    const std::pair<const char*, const char*> premults[]
        = { { "premultiplied", kOfxImagePreMultiplied },
              { "unpremultiplied", kOfxImageUnPreMultiplied }, { "opaque", kOfxImageOpaque } };
    const std::pair<const char*, Layout> layouts[] = { { "whole", Layout::Whole },
        { "tiles", Layout::Tiles }, { "halfscale", Layout::HalfScale } };
    std::vector<Case> all;
    for (const Named& d : depths) {
        for (const auto& [pname, premult] : premults) {
            for (const auto& [lname, layout] : layouts) {
                all.push_back({ std::string(d.name) + "-" + pname + "-" + lname + "-all", d.value,
                    premult, layout, kEveryOperation });
            }
        }
    }
    // Each operation alone, in float, where no quantisation hides a difference.
    const std::pair<const char*, Operations> alone[] = { { "choke", { 3, 0, 0, false } },
        { "expand", { -3, 0, 0, false } }, { "feather", { 0, 6, 0, false } },
        { "smooth", { 0, 0, 5, false } }, { "clean", { 0, 0, 0, true } } };
    for (const auto& [oname, ops] : alone) {
        all.push_back({ std::string("float-premultiplied-whole-") + oname, host::BitDepth::Float,
            kOfxImagePreMultiplied, Layout::Whole, ops });
    }
    return all;
}

std::size_t
imageBytes(const host::Image& image)
{
    const OfxRectI b = image.bounds();
    return std::size_t(b.x2 - b.x1) * std::size_t(image.components())
        * std::size_t(host::bytesPerComponent(image.depth()));
}

// Renders one case; returns an empty string or what went wrong.
std::string
renderCase(host::Plugin& plugin, const Case& c, const std::filesystem::path& folder)
{
    const bool half = c.layout == Layout::HalfScale;
    const OfxRectI frame = half ? kHalfFrame : kFrame;
    const OfxPointD scale = half ? OfxPointD { 0.5, 0.5 } : OfxPointD { 1, 1 };
    host::EffectInstance instance(plugin);
    instance.connectClip("Source", sourceFrame(frame, c.depth, c.premultiplication));
    instance.setProjectSize({ double(kFrame.x2), double(kFrame.y2) });
    setOperations(instance, c.operations);
    // Tiles of a size that divides neither side, so that edge tiles are partial. Tiles agree
    // with the whole frame only within a bound, so each layout's own bytes are what is kept.
    const test::RenderResult result = c.layout == Layout::Tiles
        ? test::renderTiled(instance, frame, c.depth, 56, 56, scale)
        : test::render(instance, frame, c.depth, scale);
    if (result.status != kOfxStatOK) {
        return "render failed";
    }
    const host::Image& out = result.image;
    std::ofstream file(folder / (c.name + ".raw"), std::ios::binary);
    for (int y = frame.y1; y < frame.y2; ++y) {
        file.write(out.pixel<char>(frame.x1, y), std::streamsize(imageBytes(out)));
    }
    return file ? std::string() : "cannot write " + (folder / (c.name + ".raw")).string();
}

double
milliseconds(const std::function<void()>& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The benchmark's complete render (smooth 2, choke 3, feather 5, colour cleanup) of its keyed
// 3840×2160 float frame, whole and in 512×512 tiles; prints the best of `runs` of each.
int
timeComplete(host::Plugin& plugin, int runs)
{
    host::EffectInstance instance(plugin);
    instance.connectClip("Source", bench::keyedFrame());
    instance.setDouble("smooth2", 2);
    instance.setDouble("choke", 3);
    instance.setDouble("feather", 5);
    instance.setBool("cleanEnable", true);
    host::Image out(bench::kFrameBounds, host::BitDepth::Float);
    double whole = 1e30, tiles = 1e30;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        whole = std::min(whole, milliseconds([&] {
            ok = ok && instance.render(0.0, bench::kFrameBounds, { 1, 1 }, &out) == kOfxStatOK;
        }));
        // Each tile into its own view of one output image, as the benchmark renders them.
        tiles = std::min(tiles, milliseconds([&] {
            for (int y = 0; y < bench::kFrameHeight; y += 512) {
                for (int x = 0; x < bench::kFrameWidth; x += 512) {
                    const OfxRectI tile { x, y, std::min(x + 512, bench::kFrameWidth),
                        std::min(y + 512, bench::kFrameHeight) };
                    host::Image view = out.view(tile);
                    ok = ok && instance.render(0.0, tile, { 1, 1 }, &view) == kOfxStatOK;
                }
            }
        }));
    }
    if (!ok) {
        std::fprintf(stderr, "render failed\n");
        return 1;
    }
    std::printf("complete render 3840x2160 float: whole %.1f ms, 512x512 tiles %.1f ms (best of "
                "%d)\n",
        whole, tiles, runs);
    return 0;
}

} // namespace

int
main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[2], "--time") == 0)) {
        std::fprintf(
            stderr, "usage: %s BUNDLE OUT_DIR | %s BUNDLE --time RUNS\n", argv[0], argv[0]);
        return 2;
    }
    try {
        host::PluginLibrary library(argv[1]);
        host::Plugin& plugin = library.plugin(0);
        if (argc == 4) {
            return timeComplete(plugin, std::max(1, std::atoi(argv[3])));
        }
        const std::filesystem::path folder(argv[2]);
        std::filesystem::create_directories(folder);
        int failures = 0;
        for (const Case& c : cases()) {
            const std::string error = renderCase(plugin, c, folder);
            std::printf("%-40s %s\n", c.name.c_str(), error.empty() ? "ok" : error.c_str());
            failures += error.empty() ? 0 : 1;
        }
        return failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
