// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The command line of `nerivo suggest`, `nerivo pick` and render's --suggested, kept apart from
// main so that each stays one call there.

#include "Options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace nerivo::cli {

struct SuggestCommand {
    std::string input, plate;
    bool json = false;
    std::string maxPixels = std::to_string(kDefaultMaxPixels);
};
CLI::App* addSuggestCommand(CLI::App& app, SuggestCommand& command);
/// Reads the frame (and plate), prints the suggestion; the exit status.
int runSuggest(const SuggestCommand& command);

struct PickCommand {
    std::string input, point, radius = "2";
    std::string maxPixels = std::to_string(kDefaultMaxPixels);
};
CLI::App* addPickCommand(CLI::App& app, PickCommand& command);
/// Prints the un-premultiplied median colour around the point as R,G,B; the exit status.
int runPick(const PickCommand& command);

/// render's options for taking suggest's values.
struct SuggestedRender {
    bool fromInput = false; ///< --suggested: measure IN (a shot's first frame)
    std::string from; ///< --suggested-from PICTURE
    std::string plate; ///< --plate PLATE
};
void addSuggestedOptions(CLI::App& render, SuggestedRender& options);
/// The suggestion's assignments for render (none when neither option is given), measured on
/// options.from or else on firstFrame. CliError for --plate without either.
std::vector<Assignment> suggestedFor(
    const SuggestedRender& options, const std::string& firstFrame, std::uint64_t maxPixels);

/// Prints a warning on stderr for each value that cannot mean what the user typed in a render
/// of the picture at path (see cleanColourWarning).
void warnAboutValues(const std::vector<Assignment>& assignments, const std::string& path);

} // namespace nerivo::cli
