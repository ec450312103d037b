// SPDX-License-Identifier: BSD-3-Clause
#include "FrameSequence.h"

#include "FileIdentity.h"
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

namespace nerivo::cli {

namespace {

// Turns frame patterns into file names and back, and settles which frames a run renders and where
// they may be written. A pattern is split once into literals and runs; path joins them for a
// number, and match accepts a name only if path rebuilds it exactly. planFrames ties this
// together: it takes frames from a typed range, a single file or a folder listing filtered through
// match, then compares the outputs with the inputs by name and by identity.
std::string
formatFrame(int frame, int width)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, frame);
    return buffer;
}

bool
isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Reads an int at the whole of text ("-12" included); nullopt for anything else.
std::optional<int>
wholeInt(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so only the comparison with end
    // rejects "12a"; a number too large for int is reported through ec.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// Widest text of an int: sign and ten digits.
constexpr std::size_t kMaxFrameChars = 11;
// Counted before duplicates are removed, so "1-10000000,5" is refused although it names ten
// million different frames.
constexpr long long kMaxFramesInRange = 10'000'000;

} // namespace

// Each run is stored together with the literal before it, even an empty one, and the tail is added
// last. _literals therefore holds exactly one entry more than _runs, which path and match rely on.
FramePattern::FramePattern(std::string pattern)
    : _text(std::move(pattern))
{
    std::string literal;
    std::size_t i = 0;
    while (i < _text.size()) {
        const char c = _text[i];
        Run run;
        run.begin = i;
        if (c == '#' || c == '@') {
            std::size_t j = i;
            while (j < _text.size() && (_text[j] == '#' || _text[j] == '@'))
                ++j;
            run.end = j;
            run.width = (j - i == 1 && c == '#') ? 4 : static_cast<int>(j - i);
        } else if (c == '%' && i + 1 < _text.size() && _text[i + 1] == '%') {
            literal += '%';
            i += 2;
            continue;
        } else if (c == '%') {
            // %d or %0Nd; anything else is an ordinary character of the name.
            std::size_t j = i + 1;
            std::string digits;
            if (j < _text.size() && _text[j] == '0') {
                ++j;
                while (j < _text.size() && isDigit(_text[j]))
                    digits += _text[j++];
            }
            // "%d" has its d right after the percent sign and gets width 1; "%04d" collects the
            // digit 4. "%0d", "%5d" and "%0123d" fail here and stay literal, and the two-digit
            // limit keeps stoi within range.
            const bool printf = j < _text.size() && _text[j] == 'd'
                && (j == i + 1 || (!digits.empty() && digits.size() <= 2));
            if (!printf) {
                literal += c;
                ++i;
                continue;
            }
            run.end = j + 1;
            run.width = digits.empty() ? 1 : std::stoi(digits);
        } else {
            literal += c;
            ++i;
            continue;
        }
        _literals.push_back(std::move(literal));
        literal.clear();
        _runs.push_back(run);
        i = run.end;
    }
    _literals.push_back(std::move(literal));
}

// Literals and runs alternate, with a literal at both ends: "s.##.exr" for frame 7 joins "s.",
// "07" and ".exr". Without runs the single literal is the whole name.
std::string
FramePattern::path(int frame) const
{
    std::string result = _literals[0];
    for (std::size_t k = 0; k < _runs.size(); ++k)
        result += formatFrame(frame, _runs[k].width) + _literals[k + 1];
    return result;
}

std::optional<int>
FramePattern::match(const std::string& candidate) const
{
    if (_runs.empty() || candidate.compare(0, _literals[0].size(), _literals[0]) != 0)
        return std::nullopt;
    // Every way the first run can read as a number is tried against the whole name, so that a
    // digit right after the run in the pattern is never swallowed by the number.
    const std::size_t start = _literals[0].size();
    std::size_t length = 0;
    while (start + length < candidate.size() && length < kMaxFrameChars
        && (isDigit(candidate[start + length]) || (length == 0 && candidate[start] == '-')))
        ++length;
    for (std::size_t n = 1; n <= length; ++n) {
        const std::string text = candidate.substr(start, n);
        const std::optional<int> frame = wholeInt(text);
        // The first comparison rejects wrong padding; rebuilding the path then checks the later
        // runs and the tail. With "a#1.exr" and a00121.exr, "0012" passes both and gives 12, while
        // "00121" reads as 121, which would be written "0121".
        if (frame && formatFrame(*frame, _runs[0].width) == text && path(*frame) == candidate)
            return frame;
    }
    return std::nullopt;
}

// Each part is reduced to first, last and step, a single number being a range from itself to
// itself. Parts may overlap or come in any order, since the final sort and unique merge them.
std::vector<int>
parseFrameRange(const std::string& spec)
{
    std::vector<int> frames;
    long long total = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = spec.find(',', from);
        const std::string part
            = spec.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const std::string quoted = "'" + part + "' in the frame range '" + spec + "'";
        if (part.empty())
            throw CliError("empty part in the frame range '" + spec
                + "' (expected N, A-B or A-BxS, separated by commas)");

        // The second number's minus sign comes right after the range's dash ("-10--1").
        const std::size_t dash = part.find('-', 1);
        const std::size_t x = part.find('x');
        // npos is the largest size_t, so min picks the earlier separator, or the whole part when
        // there is none. "-10--1x3" has its dash at 3 and x at 6, which gives "-10", "-1" and "3".
        const std::string first = part.substr(0, std::min(dash, x));
        std::string last = first;
        std::string step = "1";
        if (dash != std::string::npos && (x == std::string::npos || dash < x)) {
            last = part.substr(dash + 1, x == std::string::npos ? std::string::npos : x - dash - 1);
            if (x != std::string::npos)
                step = part.substr(x + 1);
        } else if (x != std::string::npos) {
            throw CliError("a step needs a range: " + quoted + " (write A-BxS)");
        }
        const std::optional<int> a = wholeInt(first);
        const std::optional<int> b = wholeInt(last);
        if (!a || !b)
            throw CliError("not a frame number or range: " + quoted
                + " (expected N, A-B or A-BxS with whole numbers)");
        const std::optional<int> s = wholeInt(step);
        if (!s || *s <= 0)
            throw CliError("the step must be a positive whole number: " + quoted);
        if (*b < *a)
            throw CliError("reversed range " + quoted + ": the first frame must not come after "
                + "the last (write " + std::to_string(*b) + "-" + std::to_string(*a) + ")");

        // Added up in long long and checked before the part's frames are stored, so an oversized
        // range is refused without filling memory. "1-10x4" adds 9 / 4 + 1 = 3, for frames 1, 5
        // and 9.
        total += (static_cast<long long>(*b) - *a) / *s + 1;
        if (total > kMaxFramesInRange)
            throw CliError("the frame range '" + spec + "' names more than "
                + std::to_string(kMaxFramesInRange) + " frames");
        // f is wider than int because the step past *b can leave int's range, as when a range ends
        // at 2147483647.
        for (long long f = *a; f <= *b; f += *s)
            frames.push_back(static_cast<int>(f));

        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

FoundFrames
findFrames(const FramePattern& pattern)
{
    const std::string& text = pattern.text();
    if (!pattern.hasFrames())
        throw CliError("'" + text + "' names a single file, not a sequence of frames");
    const std::size_t slash = text.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "" : text.substr(0, slash + 1);
    // Only one folder is listed below; with a run in the folder part, each frame could sit in a
    // different one.
    if (FramePattern(folderPart).hasFrames())
        throw CliError("cannot look for the frames of '" + text
            + "' on disk: its folder name holds the frame number (give the frame range)");

    std::error_code ec;
    const std::filesystem::path folder = folderPart.empty() ? "." : folderPart;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        throw CliError("cannot look for the frames of '" + text + "' in " + folder.string() + ": "
            + ec.message());

    FoundFrames found;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw CliError("cannot look for the frames of '" + text + "' in " + folder.string()
                + ": " + ec.message());
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        if (std::optional<int> frame = pattern.match(folderPart + it->path().filename().string()))
            found.frames.push_back(*frame);
    }
    if (found.frames.empty())
        throw CliError("no frame of '" + text + "' found on disk");
    std::sort(found.frames.begin(), found.frames.end());
    for (std::size_t k = 1; k < found.frames.size(); ++k) {
        // match accepts one name per number, so frames are distinct and a difference above 1 is a
        // gap: 1002 followed by 1005 yields [1003, 1004]. The subtraction is widened because two
        // ints can lie further apart than int holds.
        if (static_cast<long long>(found.frames[k]) - found.frames[k - 1] > 1)
            found.gaps.emplace_back(found.frames[k - 1] + 1, found.frames[k] - 1);
    }
    return found;
}

// The first source that applies wins: a given range, a single file, then the frames on disk. A
// single file is checked by refuseWritingInputs and returns early; the others go through the
// overwrite checks at the end.
FramePlan
planFrames(const FramePattern& input, const FramePattern& output, const std::string* frameSpec)
{
    FramePlan plan;
    std::error_code ec;
    if (frameSpec) {
        plan.frames = parseFrameRange(*frameSpec);
    } else if (!input.hasFrames() || std::filesystem::is_regular_file(input.text(), ec)) {
        plan.single = true;
        plan.frames = { 1 };
        // One file in and a frame pattern out would write a file named by the pattern's own
        // characters. (@ in a name, as in matte@2x.png, is taken as written.)
        if (output.hasFrames() && output.text().find('#') != std::string::npos)
            throw CliError("'" + output.text() + "' is a frame pattern, but " + input.text()
                + " is one file: give IN a pattern too (such as in.####.exr), or OUT a plain name");
        refuseWritingInputs(output.text(), "the output", { input.text() });
        return plan;
    } else {
        FoundFrames found = findFrames(input);
        plan.frames = std::move(found.frames);
        plan.gaps = std::move(found.gaps);
    }
    if (plan.frames.size() > 1 && !output.hasFrames())
        throw CliError("'" + output.text() + "' is one file for "
            + std::to_string(plan.frames.size())
            + " frames: give the output a frame number pattern (such as ####)");

    // Compared by the names as written, tidied, which catches the pattern typed twice even for
    // frames not on disk yet; and by identity, since a symlinked folder, another path to the same
    // folder or a hard link reaches the input's files under other names.
    auto tidy = [](const std::string& path) {
        return std::filesystem::path(path).lexically_normal().string();
    };
    // Both maps cover the whole plan before an output is tested, because a frame may write over
    // another's input: from "s.@.exr" to "s.1@.exr", frame 1 writes s.11.exr, which frame 11
    // reads. emplace keeps the first entry, so a shared input is reported under its lowest frame.
    std::map<std::string, int> inputNames;
    std::map<FileIdentity, int> inputFiles;
    for (int frame : plan.frames) {
        inputNames.emplace(tidy(input.path(frame)), frame);
        if (std::optional<FileIdentity> file = identityOf(input.path(frame)))
            inputFiles.emplace(*file, frame);
    }
    for (int frame : plan.frames) {
        std::optional<int> clash;
        // The identity is looked up only when the name is not an input's; an output not yet on
        // disk has none and so passes.
        if (auto named = inputNames.find(tidy(output.path(frame))); named != inputNames.end())
            clash = named->second;
        else if (std::optional<FileIdentity> file = identityOf(output.path(frame)))
            if (auto same = inputFiles.find(*file); same != inputFiles.end())
                clash = same->second;
        if (clash)
            throw CliError("the output of frame " + std::to_string(frame) + " ("
                + output.path(frame) + ") would overwrite the input of frame "
                + std::to_string(*clash) + " (" + input.path(*clash) + ")");
    }
    return plan;
}

// Ranges keep the order given, and an empty list gives empty text.
std::string
describeFrames(const std::vector<std::pair<int, int>>& ranges)
{
    std::string text;
    for (const auto& [first, last] : ranges) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(first);
        if (last != first)
            text += "-" + std::to_string(last);
    }
    return text;
}

} // namespace nerivo::cli
