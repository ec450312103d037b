// SPDX-License-Identifier: BSD-3-Clause
// nerivo: describe the effect, render pictures through it, write the built-in sample frame.

#include "Describe.h"
#include "HostError.h"
#include "ImageIo.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "Render.h"
#include "SampleFrame.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace nerivo;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void
printError(const std::string& message)
{
    // One line, whatever the message holds: scripts grep for it and tests count it.
    std::string line = message;
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::fflush(stdout);
    std::fprintf(stderr, "nerivo: error: %s\n", line.c_str());
}

/// Values of the named render options, kept as text so that they are checked (and reported)
/// the same way as --set NAME=VALUE, against the effect's own ranges.
struct NamedParams {
    std::optional<std::string> choke, feather, smooth, cleanColor, cleanTolerance, cleanStrength,
        cleanProtect, cleanRange;
    bool clean = false;

    std::vector<cli::Assignment> assignments() const
    {
        std::vector<cli::Assignment> list;
        auto add = [&](const char* name, const std::optional<std::string>& value) {
            if (value)
                list.push_back({ name, *value });
        };
        add("choke", choke);
        add("feather", feather);
        add("smooth2", smooth);
        if (clean)
            list.push_back({ "cleanEnable", "true" });
        add("cleanColor", cleanColor);
        add("cleanTolerance", cleanTolerance);
        add("cleanStrength", cleanStrength);
        add("cleanProtect", cleanProtect);
        add("cleanRange", cleanRange);
        return list;
    }
};

int
runDescribe(const std::string& bundle, bool json)
{
    host::PluginLibrary library(cli::resolveBundle(bundle));
    if (library.pluginCount() == 0)
        throw cli::CliError(library.bundle().path() + " holds no plug-in");
    for (int i = 0; i < library.pluginCount(); ++i) {
        host::Plugin& plugin = library.plugin(i);
        std::string text
            = json ? cli::describeJson(library, plugin) : cli::describeText(library, plugin);
        std::cout << (i && !json ? "\n" : "") << text;
        // A JSON document holds one value: the first plug-in is the one described.
        if (json)
            break;
    }
    std::cout.flush();
    if (!std::cout)
        throw cli::CliError("cannot write the description to standard output");
    return 0;
}

int
run(int argc, char** argv)
{
    CLI::App app { "Refines the alpha edge of keyed pictures with the Nerivo OpenFX effect.",
        "nerivo" };
    app.require_subcommand(1);

    std::string describeBundle;
    bool describeJsonFlag = false;
    auto* describe
        = app.add_subcommand("describe", "Print the effect's description as a host sees it");
    describe->add_option(
        "BUNDLE", describeBundle, "Bundle folder, .ofx file or bundle name (default: Nerivo)");
    describe->add_flag("--json", describeJsonFlag, "Print JSON instead of tables");

    cli::RenderOptions options;
    NamedParams named;
    std::string depth = "float", premult = "premultiplied", scale = "1", tile;
    std::vector<std::string> sets;
    auto* render = app.add_subcommand("render", "Render a picture through the effect");
    render->add_option("IN", options.input, "Input picture with alpha (PNG, TIFF, EXR, DPX...)")
        ->required();
    render->add_option("OUT", options.output, "Output picture; its extension picks the format")
        ->required();
    render->add_option("--bundle", options.bundle, "Bundle to load (default: Nerivo)");
    render->add_option("--choke", named.choke, "Choke (pixels at 1080 lines; + shrinks)");
    render->add_option("--feather", named.feather, "Feather (pixels at 1080 lines)");
    render->add_option("--smooth", named.smooth, "Smoothing radius (pixels at 1080 lines)");
    render->add_flag("--clean", named.clean, "Switch colour-noise cleanup on");
    render->add_option("--clean-color", named.cleanColor, "Colour to remove, R,G,B");
    render->add_option("--clean-tolerance", named.cleanTolerance, "Colour tolerance");
    render->add_option("--clean-strength", named.cleanStrength, "Removal strength (0 to 1)");
    render->add_option(
        "--clean-protect", named.cleanProtect, "Inner protection (pixels at 1080 lines)");
    render->add_option("--clean-range", named.cleanRange, "Outer range (pixels at 1080 lines)");
    render
        ->add_option("--set", sets, "NAME=VALUE with the effect's own parameter names (repeatable)")
        ->allow_extra_args(false);
    render->add_option("--depth", depth, "Pixel depth handed to the effect: 8, 16 or float")
        ->capture_default_str();
    render
        ->add_option("--premult", premult,
            "What the Source clip reports: premultiplied, unpremultiplied or opaque")
        ->capture_default_str();
    render->add_option("--scale", scale, "Render scale S, 0 < S <= 1 (the picture is resized by S)")
        ->capture_default_str();
    render->add_option("--tile", tile, "Render in tiles of WxH pixels");

    std::string sampleOutput, sampleSize = "1920x1080";
    auto* sample = app.add_subcommand("sample", "Write the built-in keyed sample frame");
    sample->add_option("OUT", sampleOutput, "Output picture; its extension picks the format")
        ->required();
    sample->add_option("--size", sampleSize, "Frame size WxH")->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        printError(e.what());
        return kExitUsage;
    }

    if (*describe)
        return runDescribe(describeBundle, describeJsonFlag);

    if (*render) {
        options.depth = cli::parseDepth(depth);
        options.alpha = cli::parseAlphaMode(premult);
        options.scale = cli::parseScale(scale);
        if (!tile.empty())
            options.tile = cli::parseSize(tile, "--tile");
        // The named options first, so that an explicit --set of the same name has the last word.
        options.assignments = named.assignments();
        for (const auto& text : sets)
            options.assignments.push_back(cli::parseAssignment(text));
        cli::renderFile(options);
        return 0;
    }

    if (*sample) {
        cli::Size size = cli::parseSize(sampleSize, "--size");
        cli::SampleFrame frame = cli::makeSampleFrame(size.width, size.height);
        cli::writeStraightRgba(sampleOutput, frame.width, frame.height, frame.pixels.data());
        return 0;
    }
    return kExitUsage;
}

} // namespace

int
main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        printError("out of memory");
    } catch (const std::exception& e) {
        // CliError, the host's HostError and ActionError (which name the action and its
        // status), and whatever the libraries underneath throw.
        printError(e.what());
    } catch (...) {
        printError("unexpected failure");
    }
    return kExitFailure;
}
