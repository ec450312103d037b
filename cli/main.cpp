// SPDX-License-Identifier: BSD-3-Clause
// nerivo: describe the effect, render pictures and shots through it, compare a result with its
// source, write the built-in sample frame.

#include "CompareSheet.h"
#include "Describe.h"
#include "FrameSequence.h"
#include "HostError.h"
#include "ImageIo.h"
#include "IsolatedRead.h"
#include "Options.h"
#include "PluginLibrary.h"
#include "Render.h"
#include "SampleFrame.h"
#include "Suggest.h"
#include "SuggestCommand.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace nerivo;

// Status 1 is for work that failed, including option values that are refused after parsing, since
// those are thrown as exceptions up to main. Status 2 is for a command line that could not be
// parsed or names no known subcommand.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

/// Longer error lines are cut here (a library's message can run to megabytes) unless --verbose.
constexpr std::size_t kErrorLineLimit = 300;
// Global because main prints errors after run() has returned or thrown, when run's local options
// are gone. The --verbose flag of render and compare is bound to it.
bool gVerbose = false;

void
printError(const std::string& message)
{
    // One line, whatever the message holds: scripts grep for it and tests count it.
    std::string line = message;
    // Line breaks become spaces one for one, so the length tested below equals that of the
    // original message.
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    // A message of 350 characters prints its first 300, followed by a note that 50 more were left
    // out.
    if (!gVerbose && line.size() > kErrorLineLimit) {
        const std::size_t rest = line.size() - kErrorLineLimit;
        line = line.substr(0, kErrorLineLimit) + "... (" + std::to_string(rest)
            + " more characters; --verbose shows them)";
    }
    // Output already buffered for stdout goes out first, so it comes before the error where both
    // streams share a terminal or log.
    std::fflush(stdout);
    std::fprintf(stderr, "nerivo: error: %s\n", line.c_str());
}

/// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t
editDistance(const std::string& a, const std::string& b)
{
    // One row of the usual edit table is enough: after round i, row[j] is the cost of turning the
    // first i letters of a into the first j letters of b. It starts as the cost of building b from
    // nothing, j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous round's value at j - 1, which the in-place update would
        // otherwise have overwritten by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are a deletion, an insertion, and a substitution that costs 0
            // when the letters match. For a = "a" and b = "ab" the row goes from 0,1,2 to 1,0,1,
            // so the distance is 1.
            row[j] = std::min({ row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

/// What CLI11 says of arguments it did not expect, said the way every other error is: the first
/// unknown option, and the closest option of the subcommand where one is close (a word of it, or
/// a few letters off); else the stray arguments as CLI11 found them.
std::string
unexpectedArguments(CLI::App& app, int argc, char** argv, const std::string& what)
{
    // The scope is the subcommand named by the first argument, or the whole app when that names
    // none; it decides whose options are searched and which --help the message points to.
    CLI::App* scope = &app;
    if (argc > 1) {
        // Called with an empty filter, get_subcommands returns every declared subcommand, not just
        // the parsed ones, which is what is needed after a parse that failed.
        for (CLI::App* sub : app.get_subcommands({}))
            scope = sub->get_name() == argv[1] ? sub : scope;
    }
    // The scan skips the subcommand's own name when there is one, hence the start at 2.
    for (int i = scope == &app ? 1 : 2; i < argc; ++i) {
        const std::string token = argv[i];
        // Arguments such as -5 or -.5 are values, as in --choke -5, and must not be reported as
        // unknown options. A lone dash and words without one are passed over too.
        if (token.size() < 2 || token[0] != '-'
            || std::isdigit(static_cast<unsigned char>(token[1])) || token[1] == '.')
            continue;
        // For --name=value just the part before the equals sign is looked up; without one, find
        // returns npos and the whole token is kept.
        const std::string name = token.substr(0, token.find('='));
        if (scope->get_option_no_throw(name) || app.get_option_no_throw(name))
            continue;
        const std::string bare = name.substr(name.find_first_not_of('-'));
        std::string best;
        std::size_t bestScore = std::string::npos;
        // The search covers the long names of the scope's options, which CLI11 stores without
        // their dashes, hence the comparison with bare.
        for (const CLI::Option* option : scope->get_options()) {
            for (const std::string& candidate : option->get_lnames()) {
                // Lower is better. A name that contains the typed word scores the letters it has
                // in addition: "tolerance" against "clean-tolerance" gives 15 - 9 = 6. Otherwise
                // each edit counts 10, so "fether" against "feather" scores 10.
                const std::size_t score = candidate.find(bare) != std::string::npos
                    ? candidate.size() - bare.size()
                    : editDistance(bare, candidate) * 10;
                if (score < bestScore)
                    bestScore = score, best = candidate;
            }
        }
        // The limit is two edits, or one edit per three letters typed for longer words: "fether"
        // has a limit of 20, a nine-letter word 30. Beyond it the error stands without a proposal.
        const bool close
            = !best.empty() && bestScore <= 10 * std::max<std::size_t>(2, bare.size() / 3);
        return "unknown option " + name + (close ? "; did you mean --" + best + "?" : "")
            + " (nerivo " + (scope == &app ? std::string("--help") : scope->get_name() + " --help")
            + " lists the options)";
    }
    // No unknown option was found, so the surplus consists of stray words and CLI11's own message
    // lists them.
    return what;
}

/// Values of the named render options, kept as text so that they are checked (and reported)
/// the same way as --set NAME=VALUE, against the effect's own ranges.
struct NamedParams {
    // An empty optional means the option was not typed. It then produces no assignment, so the
    // effect's own default, or a suggested value, stays in force.
    std::optional<std::string> choke, feather, smooth, cleanColor, cleanTolerance, cleanStrength,
        cleanProtect, cleanRange;
    bool clean = false;

    /// Each assignment with the option that made it, as the user typed it.
    std::vector<std::pair<cli::Assignment, std::string>> assignments() const
    {
        std::vector<std::pair<cli::Assignment, std::string>> list;
        // Each entry pairs the assignment with the text to quote in an error: --choke 2 becomes
        // choke = 2, labelled "--choke 2".
        auto add
            = [&](const char* name, const char* option, const std::optional<std::string>& value) {
                  if (value)
                      list.push_back({ { name, *value }, std::string(option) + " " + *value });
              };
        add("choke", "--choke", choke);
        add("feather", "--feather", feather);
        add("smooth2", "--smooth", smooth);
        // A cleanup setting given alone means the user wants cleanup; ignoring it would look
        // like a setting without effect.
        if (clean || cleanColor || cleanTolerance || cleanStrength || cleanProtect || cleanRange)
            list.push_back({ { "cleanEnable", "true" },
                clean ? "--clean" : "a cleanup option (which implies --clean)" });
        // These follow the cleanEnable entry, which is added once however many cleanup options
        // were typed. Because it is an ordinary assignment, --clean beside --set cleanEnable=false
        // is caught by refuseConflicts.
        add("cleanColor", "--clean-color", cleanColor);
        add("cleanTolerance", "--clean-tolerance", cleanTolerance);
        add("cleanStrength", "--clean-strength", cleanStrength);
        add("cleanProtect", "--clean-protect", cleanProtect);
        add("cleanRange", "--clean-range", cleanRange);
        return list;
    }
};

/// CliError where the options typed set one parameter to two values: which one was meant
/// cannot be told, and taking either in silence would render something not asked for.
void
refuseConflicts(const std::vector<std::pair<cli::Assignment, std::string>>& given)
{
    // Each entry is compared with those before it, so the message names the options in list order:
    // named options first, then the --set ones. Repeating the same value is accepted.
    for (std::size_t i = 0; i < given.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const cli::Assignment &a = given[j].first, &b = given[i].first;
            if (a.name == b.name && a.value != b.value)
                throw cli::CliError(a.name + " is given twice, as " + given[j].second + " and as "
                    + given[i].second + ": give it once");
        }
    }
}

int
runDescribe(const std::string& bundle, bool json)
{
    host::PluginLibrary library(cli::resolveBundle(bundle));
    if (library.pluginCount() == 0)
        throw cli::CliError(library.bundle().path() + " holds no plug-in");
    // Text output covers every plug-in of the bundle with a blank line between them, while JSON
    // stops after the first.
    for (int i = 0; i < library.pluginCount(); ++i) {
        host::Plugin& plugin = library.plugin(i);
        std::string text
            = json ? cli::describeJson(library, plugin) : cli::describeText(library, plugin);
        std::cout << (i && !json ? "\n" : "") << text;
        // A JSON document holds one value: the first plug-in is the one described.
        if (json)
            break;
    }
    // A write error can stay hidden in the buffer, so the stream is flushed and tested before
    // success is reported.
    std::cout.flush();
    if (!std::cout)
        throw cli::CliError("cannot write the description to standard output");
    return 0;
}

/// The command's own version and the one of the bundle it would load, which may have been built
/// apart from it.
int
runVersion()
{
    // The command's own version is printed outside the try, so a bundle that fails to load costs
    // just the bundle line.
    std::cout << "nerivo " NERIVO_VERSION "\n";
    try {
        // An empty name asks resolveBundle for the default, the same request runDescribe makes
        // when no BUNDLE is typed.
        host::PluginLibrary library(cli::resolveBundle(""));
        for (int i = 0; i < library.pluginCount(); ++i) {
            host::Plugin& plugin = library.plugin(i);
            std::cout << "bundle " << library.bundle().path() << ": " << plugin.identifier() << " "
                      << plugin.versionMajor() << "." << plugin.versionMinor() << "\n";
        }
    } catch (const std::exception& e) {
        std::cout << "bundle: none loaded (" << e.what() << ")\n";
    }
    std::cout.flush();
    // A bundle that could not be loaded does not change the status; output that could not be
    // written does.
    return std::cout ? 0 : kExitFailure;
}

/// A named parameter option: "FLOAT" with "(default D, MIN to MAX)", the effect's own default
/// and range (checked against its description by the tests).
void
addNumber(CLI::App& app, const char* name, std::optional<std::string>& value, const char* what,
    const char* defaultValue, const char* range)
{
    // The default and the range are help text only: nothing is stored in value unless the user
    // types the option, and the range is not enforced here.
    app.add_option(
           name, value, std::string(what) + " (default " + defaultValue + ", " + range + ")")
        ->type_name("FLOAT");
}

// Works in a fixed order: declare the options, check the first argument, answer help, parse, set
// up the reader, then hand over to one subcommand. Parse errors become status 2 here; everything
// thrown later goes through to main.
int
run(int argc, char** argv)
{
    CLI::App app { "Refines the alpha edge of keyed pictures with the Nerivo OpenFX effect.",
        "nerivo" };
    // CLI11 signals this flag by throwing CallForVersion. The handler below then calls runVersion,
    // which prints the text itself, so the string returned here stays empty.
    app.set_version_flag("--version", [] { return std::string(); });
    app.footer("Run 'nerivo SUBCOMMAND --help' for a subcommand's options.\n");

    // CLI11 keeps references to the variables declared from here on and writes to them during the
    // parse, so they live in run() itself, not in an inner block.
    std::string describeBundle;
    bool describeJsonFlag = false;
    auto* describe
        = app.add_subcommand("describe", "Print the effect's description as a host sees it");
    describe->add_option(
        "BUNDLE", describeBundle, "Bundle folder, .ofx file or bundle name (default: Nerivo)");
    describe->add_flag("--json", describeJsonFlag, "Print JSON instead of tables");

    cli::RenderOptions options;
    NamedParams named;
    // These stay text through the parse and go to the matching parse functions afterwards. Their
    // initial values are the real defaults, shown in the help by capture_default_str; tile and
    // format stay empty when not given.
    std::string depth = "float", premult = "auto", scale = "1", tile, format, view = "result",
                maxPixels = std::to_string(cli::kDefaultMaxPixels);
    std::vector<std::string> sets;
    cli::SuggestedRender suggested;
    // Empty means not given: the frames are then looked up on disk, and SequenceOptions keeps its
    // own defaults for the other two.
    std::string frames, jobs, progressInterval;
    cli::SequenceOptions sequence;
    auto* render = app.add_subcommand("render", "Render a picture through the effect");
    render->footer(
        "OUT keeps IN's channel format (-d changes it), attributes, channels, data and display "
        "windows and later subimages; OUT is never IN itself, under any name (refused before "
        "anything is read). Float renders clamp colour and alpha to 0..1, as the effect does at "
        "every "
        "depth. Distances are pixels of a 1080-line frame, scaled with the display window's "
        "height.\n"
        "IN and OUT may be frame patterns: # is four digits, a run of # or @ one digit each, %04d "
        "as printf; without --frames the frames of IN found on disk are rendered. A frame that "
        "fails is reported and the others go on; the exit status is 1 when any failed.\n");
    render
        ->add_option("IN", options.input,
            "Input picture with alpha (PNG, TIFF, EXR, DPX...) or frame pattern (shot.####.exr)")
        ->required();
    render
        ->add_option("OUT", options.output,
            "Output picture or frame pattern; its extension picks the format")
        ->required();
    render->add_option("--frames", frames, "Frames to render: 1001-1100, 1-100x5, 1,5,10-20")
        ->type_name("RANGE");
    render
        ->add_option("--jobs", jobs,
            "Frames in flight at once (default: as memory allows, up to 8); the render of each "
            "uses every core")
        ->type_name("N");
    render->add_flag("--skip-existing", sequence.skipExisting,
        "Render only frames whose output is missing (resumes an interrupted run)");
    render->add_flag("-q,--quiet", sequence.quiet, "No progress; failures and their summary only");
    render
        ->add_option("--progress-interval", progressInterval,
            "When stderr is not a terminal: one progress line per SECONDS instead of one per frame")
        ->type_name("SECONDS");
    render
        ->add_option("--bundle", options.bundle,
            "Bundle to load, a path or a name (default: Nerivo.ofx.bundle "
                + cli::kDefaultBundlePlaces + ")")
        ->type_name("PATH");
    addNumber(*render, "--choke", named.choke, "Choke, pixels at 1080 lines; + shrinks, - grows",
        "0", "-50 to 50");
    addNumber(
        *render, "--feather", named.feather, "Feather, pixels at 1080 lines", "0", "0 to 100");
    addNumber(*render, "--smooth", named.smooth, "Smoothing radius, pixels at 1080 lines", "0",
        "0 to 25");
    render->add_flag("--clean", named.clean,
        "Switch colour-noise cleanup on (any --clean-* option does so too)");
    render
        ->add_option(
            "--clean-color", named.cleanColor, "Colour to remove (default 0,1,0); implies --clean")
        ->type_name("R,G,B");
    addNumber(*render, "--clean-tolerance", named.cleanTolerance,
        "Colour tolerance; implies --clean", "0.3", "0 to 1");
    addNumber(*render, "--clean-strength", named.cleanStrength, "Removal strength; implies --clean",
        "1", "0 to 1");
    addNumber(*render, "--clean-protect", named.cleanProtect,
        "Inner protection, pixels at 1080 lines; implies --clean", "10", "0 to 50");
    addNumber(*render, "--clean-range", named.cleanRange,
        "Outer range, pixels at 1080 lines; implies --clean", "20", "0 to 200");
    cli::addSuggestedOptions(*render, suggested);
    // An option bound to a vector would by default go on taking the words after it, so "--set
    // choke=2 IN OUT" would swallow IN and OUT. With extra arguments off, each --set takes exactly
    // one value.
    render
        ->add_option("--set", sets, "NAME=VALUE with the effect's own parameter names (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    render
        ->add_option("--depth", depth,
            "Pixel depth handed to the effect: 8, 16 or float (half input renders at float)")
        ->type_name("8|16|float")
        ->capture_default_str();
    render
        ->add_option(
            "-d", format, "Channel format of OUT: uint8, uint16, half or float (default: IN's own)")
        ->type_name("FORMAT");
    render->add_flag("--drop-alpha", options.dropAlpha,
        "Write the colour alone (required for formats without alpha, such as JPEG)");
    render
        ->add_option("--premult", premult,
            "What the Source clip reports: auto (each file's own convention: straight for PNG, TGA "
            "and TIFF with unassociated alpha, premultiplied for EXR and the rest), "
            "premultiplied, unpremultiplied or opaque")
        ->type_name("MODE")
        ->capture_default_str();
    render->add_option("--scale", scale, "Render scale S, 0 < S <= 1 (the picture is resized by S)")
        ->type_name("FLOAT")
        ->capture_default_str();
    render
        ->add_option("--view", view,
            "result, or zones: where the cleanup acts, over the source dimmed to 35%: cyan = the "
            "band it may clean (outside and inside the edge, stronger where it cleans fully), "
            "blue = the protected interior, red = alpha it took away (full red = 1)")
        ->type_name("result|zones")
        ->capture_default_str();
    render->add_option("--tile", tile, "Render in tiles of WxH pixels (default: whole frame)")
        ->type_name("WxH");
    render
        ->add_option("--max-pixels", maxPixels,
            "Largest width x height read from IN, checked before its pixels are allocated")
        ->type_name("INT")
        ->capture_default_str();

    // Every read runs in a reader process under these limits.
    std::string maxMemory, readTimeout;
    bool anyFormat = false;
    // Render and compare bind the same variables, so the reader set-up after the parse handles
    // both without asking which one ran.
    auto addReadLimits = [&](CLI::App& sub) {
        sub.add_option("--max-memory", maxMemory,
               "Bytes of decoded pixels that reads may take at once, such as 8G (default: half of "
               "the free memory)")
            ->type_name("BYTES");
        sub.add_option("--read-timeout", readTimeout,
               "Seconds a file's read may take before it is given up (default 30)")
            ->type_name("SECONDS");
        sub.add_flag("--verbose", gVerbose, "Error lines in full, however long");
        sub.add_flag("--any-format", anyFormat,
            "Read every format OpenImageIO reads, not only those that carry alpha in compositing "
            "(OpenEXR, TIFF, DPX, PNG, Targa, SGI, RLA)");
    };
    addReadLimits(*render);

    std::string compareSource, compareResult, compareSheet, crop, zoom = "1";
    bool bundledFont = false;
    auto* compare = app.add_subcommand(
        "compare", "Draw a sheet that shows what a render did to a picture's alpha");
    compare->footer("Panels: the source and the result over a checkerboard, the alpha difference "
                    "(lost in red, gained in blue), the alpha before and after.\n");
    compare->add_option("IN", compareSource, "The picture as it went in")->required();
    compare->add_option("OUT", compareResult, "The picture nerivo render made of it")->required();
    compare->add_option("SHEET", compareSheet, "Sheet to write (PNG, TIFF, JPEG...)")->required();
    compare->add_option("--crop", crop, "Show only this part, in pixels from the top left")
        ->type_name("X,Y,W,H");
    compare->add_option("--zoom", zoom, "Sheet pixels per picture pixel, 1 to 64")
        ->type_name("N")
        ->capture_default_str();
    compare->add_flag("--bundled-font", bundledFont,
        "Label with the command's own bitmap font, the same pixels on every machine");
    addReadLimits(*compare);

    std::string sampleOutput, sampleSize = "1920x1080", sampleReference;
    auto* sample = app.add_subcommand("sample", "Write the built-in keyed sample frame");
    sample->add_option("OUT", sampleOutput, "Output picture; its extension picks the format")
        ->required();
    sample->add_option("--size", sampleSize, "Frame size")->type_name("WxH")->capture_default_str();
    sample
        ->add_option("--reference", sampleReference,
            "Also write the frame without its specks: what a perfect cleanup leaves, to measure "
            "settings against")
        ->type_name("REF");

    // Both command objects are locals of run() because the add functions bind options to their
    // fields, which are read again after the parse.
    cli::SuggestCommand suggestCommand;
    auto* suggest = cli::addSuggestCommand(app, suggestCommand);
    cli::PickCommand pickCommand;
    auto* pick = cli::addPickCommand(app, pickCommand);

    // Listed with the others, answered before parsing: CLI11 would take "help render" for two
    // subcommands.
    app.add_subcommand("help", "Print this usage, or a subcommand's options (help SUBCOMMAND)");

    // Taken before parsing: once a subcommand is parsed, CLI11's help() describes that one.
    const std::string usage = app.help();
    // A mistyped subcommand would otherwise be taken for a stray argument.
    if (argc < 2) {
        // Without arguments the usage is an error message, so it goes to stderr with status 2;
        // asked for through help, it goes to stdout with status 0.
        std::cerr << usage;
        return kExitUsage;
    }
    const std::string first = argv[1];
    // An argument with a leading dash, such as --version, is left to CLI11. An empty first
    // argument goes through the check and is refused as unknown.
    if (first.empty() || first[0] != '-') {
        bool known = false;
        for (const auto* sub : app.get_subcommands({}))
            known = known || sub->get_name() == first;
        if (!known) {
            printError("unknown subcommand '" + first
                + "'; expected describe, render, suggest, pick, compare, sample or help");
            std::cerr << usage;
            return kExitUsage;
        }
    }

    if (first == "help") {
        const std::string topic = argc > 2 ? argv[2] : "";
        if (topic.empty()) {
            std::cout << usage;
            return 0;
        }
        // The topic is looked up among the working subcommands; help itself is not in the list, so
        // "help help" ends as unknown with status 2.
        for (const auto* sub : { describe, render, suggest, pick, compare, sample }) {
            if (sub->get_name() == topic) {
                std::cout << sub->help("nerivo");
                return 0;
            }
        }
        printError("unknown subcommand '" + topic
            + "'; expected describe, render, suggest, pick, compare or sample");
        std::cerr << usage;
        return kExitUsage;
    }

    // The order of the handlers matters: help, version and surplus arguments are all derived from
    // ParseError, so the general handler has to come last or it would report a request for help as
    // a failure.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        return runVersion();
    } catch (const CLI::ExtrasError& e) {
        printError(unexpectedArguments(app, argc, argv, e.what()));
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        printError(e.what());
        return kExitUsage;
    }

    // A CLI11 subcommand converts to true once it has been parsed, which is how each branch below
    // finds out that it was chosen.
    if (*describe)
        return runDescribe(describeBundle, describeJsonFlag);

    // Has to come before the branches below, because render may already open the first frame while
    // it collects its settings. Limits that were not typed keep the values ReaderLimits starts
    // with.
    if (*render || *compare) {
        cli::ReaderLimits limits;
        if (!maxMemory.empty())
            limits.memoryBytes = cli::parseMemory(maxMemory);
        if (!readTimeout.empty())
            limits.seconds = cli::parseReadTimeout(readTimeout);
        cli::setAnyFormat(anyFormat);
        // The running executable, whatever its name or path.
        cli::startIsolatedReads("/proc/self/exe", limits);
    }

    if (*render) {
        // The text options are converted before any picture is opened, so a wrong depth or scale
        // is reported without waiting for a read.
        options.depth = cli::parseDepth(depth);
        options.alpha = cli::parseAlphaMode(premult);
        options.scale = cli::parseScale(scale);
        options.view = cli::parseView(view);
        options.maxPixels = cli::parseMaxPixels(maxPixels);
        if (!format.empty())
            options.format = cli::parseDataFormat(format);
        if (!tile.empty())
            options.tile = cli::parseSize(tile, "--tile");
        const cli::FramePattern input(options.input), output(options.output);
        // The null pointer tells planFrames that no range was typed, which differs from passing an
        // empty one.
        const cli::FramePlan plan
            = cli::planFrames(input, output, frames.empty() ? nullptr : &frames);
        // The picture that suggestions and warnings look at: IN itself for a single picture or an
        // empty plan, else the first planned frame. For shot.####.exr with frames 1001-1100 that
        // is shot.1001.exr.
        const std::string firstFrame
            = plan.single || plan.frames.empty() ? options.input : input.path(plan.frames.front());
        std::vector<std::pair<cli::Assignment, std::string>> given = named.assignments();
        for (const auto& text : sets)
            given.push_back({ cli::parseAssignment(text), "--set " + text });
        // Checked before the suggested values are added, for two reasons: a typed value that
        // differs from a suggested one is an override, not a conflict, and a real conflict is
        // reported before time goes into measuring.
        refuseConflicts(given);
        // Suggested values first, then what was typed, which has the last word.
        options.assignments = cli::suggestedFor(suggested, firstFrame, options.maxPixels);
        // With a suggested cleanTolerance of 0.14 and a typed 0.2, both end up in the list and the
        // later 0.2 counts. The assignments are moved out, so given must not be read after this
        // loop.
        for (auto& [assignment, option] : given)
            options.assignments.push_back(std::move(assignment));
        // Runs on the merged list, so the warning concerns the clean colour that the render will
        // really use.
        cli::warnAboutValues(options.assignments, firstFrame);
        if (!jobs.empty())
            sequence.jobs = cli::parseJobs(jobs);
        if (!progressInterval.empty())
            sequence.progressInterval = cli::parseInterval(progressInterval);
        // For a shot, renderFrames applies the skip, quiet and jobs settings itself and its result
        // is the exit status; the code below is for a single picture.
        if (!plan.single)
            return cli::renderFrames(options, plan, sequence);
        // A skipped picture counts as success, so rerunning an interrupted script does not fail on
        // what is already done.
        if (sequence.skipExisting && cli::readsBackWhole(options.output)) {
            if (!sequence.quiet)
                std::cerr << "nerivo: " << options.output << " exists, skipped\n";
            return 0;
        }
        // Failure arrives as an exception, so reaching the next line means the picture was
        // rendered.
        cli::renderFile(options, sequence.quiet);
        return 0;
    }

    if (*suggest)
        return cli::runSuggest(suggestCommand);
    if (*pick)
        return cli::runPick(pickCommand);

    if (*compare) {
        cli::CompareOptions compareOptions;
        // An option that was not typed leaves the field of CompareOptions at its own default; zoom
        // always goes through its parser, starting from "1".
        if (!crop.empty())
            compareOptions.crop = cli::parseCrop(crop);
        compareOptions.zoom = cli::parseZoom(zoom);
        if (bundledFont)
            compareOptions.font = cli::SheetFont::Bundled;
        cli::writeCompareSheet(compareSource, compareResult, compareSheet, compareOptions);
        return 0;
    }

    if (*sample) {
        cli::Size size = cli::parseSize(sampleSize, "--size");
        cli::SampleFrame frame = cli::makeSampleFrame(size.width, size.height);
        cli::writeStraightRgba(sampleOutput, frame.width, frame.height, frame.pixels.data());
        // The reference is made from the same frame object as the sample, so the two pictures
        // share size and subject and differ where the specks were cleared.
        if (!sampleReference.empty()) {
            const std::vector<float> reference = cli::withoutSpecks(frame);
            cli::writeStraightRgba(sampleReference, frame.width, frame.height, reference.data());
        }
        return 0;
    }
    // Reached when the parse succeeded but chose none of the subcommands above; this is treated
    // like a call without arguments.
    std::cerr << usage;
    return kExitUsage;
}

} // namespace

int
main(int argc, char** argv)
{
    // The reader process is this same executable, started again with a special first argument. It
    // must be recognised before run(), which would refuse that word as an unknown subcommand.
    if (argc > 1 && std::strcmp(argv[1], cli::kReaderCommand) == 0)
        return cli::runReader(argc, argv);
    cli::keepSanitizerReportsOnStderr();
    try {
        const int status = run(argc, argv);
        // A sanitizer report takes precedence over the status of the command, so a run that
        // otherwise succeeded still ends with kExitSanitizer.
        return cli::sanitizerReported() ? cli::kExitSanitizer : status;
    } catch (const std::bad_alloc&) {
        // Listed before std::exception, from which bad_alloc derives, so that the user reads a
        // plain message instead of the library's what() text.
        printError("out of memory");
    } catch (const std::exception& e) {
        // CliError, the host's HostError and ActionError (which name the action and its
        // status), and whatever the libraries underneath throw.
        printError(e.what());
    } catch (...) {
        // Catches thrown values that are not derived from std::exception, which would otherwise
        // end the process without an error line.
        printError("unexpected failure");
    }
    // Every handler above falls through to here: the error has been printed, and the status is
    // failure unless a sanitizer report takes precedence.
    return cli::sanitizerReported() ? cli::kExitSanitizer : kExitFailure;
}
