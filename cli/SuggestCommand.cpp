// SPDX-License-Identifier: BSD-3-Clause
#include "SuggestCommand.h"

#include "ImageIo.h"
#include "Suggest.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <iostream>

namespace nerivo::cli {

namespace {

/// The plate as the frame's companion: its colour over the frame's pixels. A plate needs no
/// alpha (it is the picture before the key), so it is read through the reader readSource opens,
/// whatever its channels.
host::Image
readPlate(const std::string& path, const SourcePicture& frame, std::uint64_t maxPixels)
{
    // The order below matters: the header gives the size, the size is checked against the limit
    // and the frame, and the pixel buffer is allocated after both checks pass.
    auto in = openImage(path);
    const OIIO::ImageSpec spec = in->spec();
    const host::Image& image = *frame.image;
    // Both factors are widened before multiplying, so a huge header size cannot overflow int and
    // slip under the limit.
    if (std::uint64_t(spec.width) * std::uint64_t(spec.height) > maxPixels)
        throw CliError(path + " is larger than --max-pixels");
    // suggestSettings takes a plate at the frame's own bounds, so the sizes must match exactly;
    // nothing is scaled or cropped here.
    if (spec.width != image.width() || spec.height != image.height()) {
        throw CliError(path + " is " + std::to_string(spec.width) + "x"
            + std::to_string(spec.height) + ", the frame " + std::to_string(image.width()) + "x"
            + std::to_string(image.height()) + ": a plate must be the same size");
    }
    // At most the first three channels are read, so a fourth one such as alpha is never decoded
    // into the buffer.
    const int channels = std::min(spec.nchannels, 3);
    std::vector<float> pixels(std::size_t(spec.width) * spec.height * channels);
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, pixels.data()))
        throw CliError("cannot read " + path + ": " + in->geterror());
    // The plate takes the frame's bounds, whose origin need not be 0,0, and is marked opaque
    // because every alpha written below is 1.
    host::Image plate(image.bounds(), host::BitDepth::Float, 4);
    plate.premultiplication = kOfxImageOpaque;
    // Rows are copied in reverse: in a 1080-line picture y = 0 takes file row 1079 and y = 1079
    // takes file row 0.
    for (int y = 0; y < spec.height; ++y) {
        // The file's first row is the top one, the image's the bottom one.
        const float* from
            = pixels.data() + std::size_t(spec.height - 1 - y) * spec.width * channels;
        float* to = plate.pixel<float>(image.bounds().x1, image.bounds().y1 + y);
        for (int x = 0; x < spec.width; ++x) {
            // A missing channel repeats the last one there is: a grey plate (channels = 1) gives R
            // = G = B, and a two-channel one gives its second channel to both G and B.
            for (int c = 0; c < 3; ++c)
                to[4 * x + c] = from[x * channels + std::min(c, channels - 1)];
            to[4 * x + 3] = 1.0f;
        }
    }
    return plate;
}

// Shared by runSuggest and suggestedFor, so the command and render --suggested measure a picture
// the same way.
Suggestion
suggestFor(const std::string& input, const std::string& platePath, std::uint64_t maxPixels)
{
    ReadSettings settings;
    settings.maxPixels = maxPixels;
    const SourcePicture frame = readSource(input, settings);
    SuggestInput what;
    // SuggestInput holds plain pointers and owns nothing; frame must stay alive until
    // suggestSettings returns.
    what.frame = frame.image.get();
    // The height comes from the display window, not from the image, because the effect's distances
    // scale with the display window even where the stored pixels cover a smaller or larger area.
    what.frameHeight = frame.displayWindow.y2 - frame.displayWindow.y1;
    // Declared outside the if so that the address stored in what.plate is still valid when
    // suggestSettings reads it; it stays empty, and what.plate null, without a plate path.
    std::optional<host::Image> plate;
    if (!platePath.empty()) {
        plate = readPlate(platePath, frame, maxPixels);
        what.plate = &*plate;
    }
    return suggestSettings(what);
}

// Standard output is buffered, so a full disk or a closed pipe may show up only at the flush.
// Checking the stream after it turns a lost result into an error instead of exit status 0.
int
printed(std::ostream& out, const std::string& what)
{
    out.flush();
    if (!out)
        throw CliError("cannot write the " + what + " to standard output");
    return 0;
}

} // namespace

CLI::App*
addSuggestCommand(CLI::App& app, SuggestCommand& command)
{
    // Each option is bound to a field of command by reference, so command has to outlive the
    // parse; run() in main.cpp keeps it as a local for that.
    auto* suggest = app.add_subcommand(
        "suggest", "Measure a keyed frame and print settings for it, each with what it measured");
    suggest->footer(
        "Prints the render options, then each of the effect's parameters with its value and the "
        "measurement behind it. The clean colour comes from the plate where the key is "
        "transparent, or without a plate from the frame's own debris (visible alpha apart from "
        "the subject, un-premultiplied); the tolerance brings the alpha the cleanup can reach "
        "nearest to what each pixel's colour says it holds; protection and range follow where "
        "the debris lies; a feather only for wide, noisy soft regions; smoothing and choke stay "
        "at 0. The same frame always gives the same values. 'nerivo render IN OUT --suggested' "
        "renders with them.\n");
    suggest->add_option("IN", command.input, "Keyed picture with alpha")->required();
    suggest->add_option("--plate", command.plate, "The unkeyed picture of the same frame")
        ->type_name("PLATE");
    suggest->add_flag("--json", command.json,
        "Print one JSON object: parameters (NAME: value, as render --set takes them), options, "
        "reasons");
    // The limit stays text until runSuggest hands it to parseMaxPixels; capture_default_str puts
    // the field's initial value in the help.
    suggest->add_option("--max-pixels", command.maxPixels, "Largest width x height read")
        ->type_name("INT")
        ->capture_default_str();
    return suggest;
}

int
runSuggest(const SuggestCommand& command)
{
    // The suggestion is complete before anything is printed, so a picture that cannot be read or
    // measured leaves standard output empty for a script.
    const Suggestion s
        = suggestFor(command.input, command.plate, parseMaxPixels(command.maxPixels));
    std::cout << (command.json ? suggestionJson(s) : suggestionText(s, command.input));
    return printed(std::cout, "suggestion");
}

CLI::App*
addPickCommand(CLI::App& app, PickCommand& command)
{
    auto* pick = app.add_subcommand(
        "pick", "Print the un-premultiplied colour around a pixel as R,G,B (0-1)");
    pick->footer("The median per channel over the pixels of a disc around X,Y (pixels from the "
                 "top left) that hold any alpha, divided by their alpha: the value to give "
                 "--clean-color.\n");
    pick->add_option("IN", command.input, "Picture with alpha")->required();
    pick->add_option("POINT", command.point, "X,Y: pixels from the top left")
        ->type_name("X,Y")
        ->required();
    pick->add_option("--radius", command.radius, "Radius of the disc, pixels (0 to 100)")
        ->type_name("R")
        ->capture_default_str();
    pick->add_option("--max-pixels", command.maxPixels, "Largest width x height read")
        ->type_name("INT")
        ->capture_default_str();
    return pick;
}

int
runPick(const PickCommand& command)
{
    // Without a comma, substr(0, npos) yields the whole text as x and y becomes nullopt, so the
    // check below refuses it.
    const auto comma = command.point.find(',');
    const auto x = parseNumber(command.point.substr(0, comma));
    const auto y
        = comma == std::string::npos ? std::nullopt : parseNumber(command.point.substr(comma + 1));
    // Fractions fail the comparison with floor, and the 1e9 bound keeps the casts to int below
    // within range (int reaches about 2.1e9). Negative whole numbers pass here; whether the point
    // lies in the picture is for pickColour to decide.
    if (!x || !y || *x != std::floor(*x) || *y != std::floor(*y) || std::fabs(*x) > 1e9
        || std::fabs(*y) > 1e9)
        throw CliError("point " + command.point + ": expected X,Y with two whole numbers");
    const auto radius = parseNumber(command.radius);
    // Both ends are allowed, so 0 and 100 are valid radii.
    if (!radius || *radius < 0 || *radius > 100)
        throw CliError("--radius " + command.radius + ": expected a number from 0 to 100");
    ReadSettings settings;
    settings.maxPixels = parseMaxPixels(command.maxPixels);
    const SourcePicture picture = readSource(command.input, settings);
    const PickedColour c
        = pickColour(*picture.image, picture.displayWindow, int(*x), int(*y), *radius);
    // Four significant digits take at most 11 characters per number, as in -1.234e+308, so three
    // of them with commas, newline and terminator fit easily. A channel of 0.123456 prints as
    // 0.1235.
    char line[96];
    std::snprintf(line, sizeof line, "%.4g,%.4g,%.4g\n", c.rgb[0], c.rgb[1], c.rgb[2]);
    std::cout << line;
    return printed(std::cout, "colour");
}

void
addSuggestedOptions(CLI::App& render, SuggestedRender& options)
{
    // Parsing just fills the struct. Rules that span several options, such as a plate without a
    // suggestion, are checked in suggestedFor once everything is parsed.
    render.add_flag("--suggested", options.fromInput,
        "Start from the settings 'nerivo suggest' gives for IN (a shot: its first frame, once "
        "for the whole run); options given beside it win");
    render
        .add_option("--suggested-from", options.from,
            "The same, measured on PICTURE (one frame for every chunk of a farm)")
        ->type_name("PICTURE");
    render
        .add_option("--plate", options.plate, "With --suggested: the unkeyed plate of that frame")
        ->type_name("PLATE");
}

std::vector<Assignment>
suggestedFor(const SuggestedRender& options, const std::string& firstFrame, std::uint64_t maxPixels)
{
    // An empty list means that no suggestion was asked for, and no picture is opened for it. A
    // plate given alone is refused rather than ignored.
    if (!options.fromInput && options.from.empty()) {
        if (!options.plate.empty())
            throw CliError("--plate goes with --suggested or --suggested-from");
        return {};
    }
    // A named picture wins over the first frame, even when --suggested is given as well.
    const std::string& measured = options.from.empty() ? firstFrame : options.from;
    return suggestedAssignments(suggestFor(measured, options.plate, maxPixels));
}

void
warnAboutValues(const std::vector<Assignment>& assignments, const std::string& path)
{
    // The file is opened for its bit depth just when some assignment names cleanColor, whether it
    // was typed or came from a suggestion.
    bool named = false;
    for (const auto& a : assignments)
        named = named || a.name == "cleanColor";
    if (!named)
        return;
    const std::string warning = cleanColourWarning(assignments, storedIntegerBits(path));
    if (!warning.empty())
        std::cerr << "nerivo: warning: " << warning << "\n";
}

} // namespace nerivo::cli
