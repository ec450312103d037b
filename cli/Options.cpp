// SPDX-License-Identifier: BSD-3-Clause
#include "Options.h"

#include "Bundle.h"
#include "HostError.h"
#include "ofxImageEffect.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace nerivo::cli {

namespace {

bool
isBlank(char c)
{
    // The cast matters: std::isspace is undefined for a negative argument, which a plain char
    // holding a non-ASCII byte can be.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Digits only, so a sign, a blank or a decimal point gives nullopt. The cap of nine characters
// makes overflow impossible, since 999999999 still fits a 32-bit int; leading zeros count towards
// it.
std::optional<int>
parsePositiveInt(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // With only digits let through, this refuses zero, however many zeros spell it.
    if (value <= 0)
        return std::nullopt;
    return value;
}

// Works on its own copy, so callers can still quote the text as the user typed it in their errors.
std::string
lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The folder of the running executable; empty when the system does not say.
std::filesystem::path
executableFolder()
{
    // The error_code overload reports failure without throwing, so an unreadable link becomes an
    // empty path.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return self.parent_path();
}

} // namespace

std::optional<double>
parseNumber(const std::string& text)
{
    // strtod alone would take "1.5abc", " 2", "0x10", "inf" and "nan"; none of them is a value
    // a user means for a parameter.
    if (text.empty() || isBlank(text.front()) || isBlank(text.back()))
        return std::nullopt;
    // Letters other than e and E stop here, which rules out hexadecimal, "inf" and "nan", as do
    // blanks inside the text. The order of the characters is left to strtod.
    for (char c : text) {
        bool allowed
            = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!allowed)
            return std::nullopt;
    }
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end check catches text that passes the filter but is no single number: for "1-2" strtod
    // stops after the "1". ERANGE refuses "1e999".
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        return std::nullopt;
    return value;
}

Size
parseSize(const std::string& text, const std::string& option)
{
    // Splits at the first x. In "12x34x5" the height is then "34x5", which parsePositiveInt
    // refuses; a missing side is an empty string and is refused too.
    auto x = text.find_first_of("xX");
    if (x != std::string::npos) {
        auto width = parsePositiveInt(text.substr(0, x));
        auto height = parsePositiveInt(text.substr(x + 1));
        if (width && height)
            return { *width, *height };
    }
    throw CliError(option + " " + text + ": expected WIDTHxHEIGHT with two positive integers");
}

host::BitDepth
parseDepth(const std::string& text)
{
    std::string value = lower(text);
    if (value == "8")
        return host::BitDepth::Byte;
    if (value == "16")
        return host::BitDepth::Short;
    if (value == "float" || value == "32")
        return host::BitDepth::Float;
    throw CliError("--depth " + text + ": expected 8, 16 or float");
}

DataFormat
parseDataFormat(const std::string& text)
{
    std::string value = lower(text);
    if (value == "uint8")
        return DataFormat::UInt8;
    if (value == "uint16")
        return DataFormat::UInt16;
    if (value == "half")
        return DataFormat::Half;
    if (value == "float")
        return DataFormat::Float;
    throw CliError("-d " + text + ": expected uint8, uint16, half or float");
}

RenderView
parseView(const std::string& text)
{
    const std::string value = lower(text);
    if (value == "result")
        return RenderView::Result;
    if (value == "zones")
        return RenderView::Zones;
    throw CliError("--view " + text + ": expected result or zones");
}

/// Decimal digits alone, at most maxDigits of them; nullopt otherwise.
std::optional<std::uint64_t>
digitsValue(const std::string& text, std::size_t maxDigits)
{
    // The caller picks maxDigits so that the sum cannot wrap: 19 digits reach at most
    // 9999999999999999999, below 2^64.
    std::uint64_t value = 0;
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::uint64_t
parseMaxPixels(const std::string& text)
{
    // Malformed text becomes 0, so the one check below refuses it together with a real zero. 2^62
    // itself has 19 digits, so the digit cap cuts off no allowed value except one padded with
    // zeros.
    const std::uint64_t value = digitsValue(text, 19).value_or(0);
    if (value == 0 || value > (1ull << 62))
        throw CliError("--max-pixels " + text + ": expected a positive whole number");
    return value;
}

std::uint64_t
parseMemory(const std::string& text)
{
    std::string digits = text;
    int shift = 0;
    if (!digits.empty()) {
        const std::string units = "KMGT";
        const std::size_t unit = units.find(
            static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back()))));
        if (unit != std::string::npos) {
            // The position in "KMGT" gives the power of 1024: K shifts by 10, M by 20, G by 30, T
            // by 40. "8G" leaves "8" and shift 30, so 8589934592 bytes.
            shift = 10 * static_cast<int>(unit + 1);
            digits.pop_back();
        }
    }
    const std::uint64_t value = digitsValue(digits, 15).value_or(0);
    // Comparing with the limit shifted down, before shifting the value up, keeps the product
    // within 2^62: with T the largest count is 4194304. A unit without digits arrives here as 0.
    if (value == 0 || value > ((1ull << 62) >> shift))
        throw CliError("--max-memory " + text + ": expected bytes, such as 8G or 512M");
    return value << shift;
}

double
parseReadTimeout(const std::string& text)
{
    const auto value = parseNumber(text);
    // The upper bound of 1e6 seconds is about eleven and a half days.
    if (!value || *value <= 0 || *value > 1e6)
        throw CliError("--read-timeout " + text + ": expected seconds, more than 0");
    return *value;
}

AlphaMode
parseAlphaMode(const std::string& text)
{
    std::string value = lower(text);
    if (value == "auto")
        return AlphaMode::Auto;
    if (value == "premultiplied")
        return AlphaMode::Premultiplied;
    if (value == "unpremultiplied")
        return AlphaMode::Unpremultiplied;
    if (value == "opaque")
        return AlphaMode::Opaque;
    throw CliError(
        "--premult " + text + ": expected auto, premultiplied, unpremultiplied or opaque");
}

double
parseScale(const std::string& text)
{
    auto value = parseNumber(text);
    if (!value || !(*value > 0.0 && *value <= 1.0))
        throw CliError("--scale " + text + ": expected a number greater than 0 and at most 1");
    return *value;
}

int
parseJobs(const std::string& text)
{
    // Going through parseNumber lets "8.0" and "8e0" stand for 8, while "2.5" is refused for its
    // fraction.
    auto value = parseNumber(text);
    if (!value || *value != static_cast<int>(*value) || *value < 1 || *value > 64)
        throw CliError("--jobs " + text + ": expected a whole number from 1 to 64");
    return static_cast<int>(*value);
}

double
parseInterval(const std::string& text)
{
    auto value = parseNumber(text);
    if (!value || *value < 0)
        throw CliError("--progress-interval " + text + ": expected seconds, 0 or more");
    return *value;
}

Assignment
parseAssignment(const std::string& text)
{
    // Only the first '=' separates, so the value may contain more: "a=b=c" assigns "b=c" to a.
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw CliError("--set " + text + ": expected NAME=VALUE");
    return { text.substr(0, eq), text.substr(eq + 1) };
}

std::string
formatNumber(double value)
{
    std::array<char, 32> buffer {};
    // Without a precision, to_chars writes the shortest form that reads back exactly, whatever the
    // locale. That takes at most 24 characters for a double, so the buffer suffices. No terminator
    // is written, hence the length from result.ptr.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

const char*
premultiplicationString(AlphaMode mode)
{
    switch (mode) {
    case AlphaMode::Auto: // a file's own convention is known only once it is open
    case AlphaMode::Premultiplied:
        return kOfxImagePreMultiplied;
    case AlphaMode::Unpremultiplied:
        return kOfxImageUnPreMultiplied;
    case AlphaMode::Opaque:
        return kOfxImageOpaque;
    }
    return kOfxImagePreMultiplied;
}

// An explicit name goes straight to findBundle. The outer handler turns a HostError into a
// CliError, the type main reports; the CliError thrown by the inner handler passes through it
// unchanged.
std::string
resolveBundle(const std::string& nameOrPath)
{
    try {
        if (!nameOrPath.empty())
            return host::findBundle(nameOrPath);
        // A build tree holds the command and the bundle side by side; an installed command
        // finds the bundle through the plug-in search path like any host would.
        auto here = executableFolder();
        // An empty folder would make the candidates relative to the current directory, so the
        // search beside the command is skipped.
        if (!here.empty()) {
            for (const auto& folder : { here, here.parent_path() }) {
                auto candidate = folder / "Nerivo.ofx.bundle";
                std::error_code ec;
                // With ec, a missing or unreadable candidate counts as not found and the loop
                // moves on.
                if (std::filesystem::is_directory(candidate, ec))
                    return candidate.string();
            }
        }
        try {
            return host::findBundle("Nerivo.ofx.bundle");
        } catch (const host::HostError&) {
            throw CliError("cannot find OpenFX bundle Nerivo.ofx.bundle (looked "
                + kDefaultBundlePlaces + "); give --bundle PATH");
        }
    } catch (const host::HostError& e) {
        throw CliError(e.what());
    }
}

// Compares contents, as the parameter is a std::string. Auto does not survive a round trip:
// premultiplicationString maps it to the premultiplied string, which comes back as Premultiplied.
AlphaMode
alphaModeOf(const std::string& premultiplication)
{
    if (premultiplication == kOfxImageUnPreMultiplied)
        return AlphaMode::Unpremultiplied;
    if (premultiplication == kOfxImageOpaque)
        return AlphaMode::Opaque;
    return AlphaMode::Premultiplied;
}

} // namespace nerivo::cli
