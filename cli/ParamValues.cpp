// SPDX-License-Identifier: BSD-3-Clause
#include "ParamValues.h"

#include "EffectInstance.h"
#include "ofxParam.h"

#include <cctype>
#include <cmath>

namespace nerivo::cli {

namespace {

std::string
lower(std::string text)
{
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes, hence the cast to unsigned char first.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Empty pieces are kept, so the result holds one part more than text has commas: "1,,3" gives "1",
// "" and "3", and an empty text gives one empty part. parseColour relies on this to count the
// components.
std::vector<std::string>
splitCommas(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto comma = text.find(',', start);
        // Without another comma, comma is npos and comma - start a count past the end of text,
        // which substr cuts to what remains.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

/// Bound of component index of a range property, as a double whatever the property's type;
/// nullopt when the plug-in declared none.
std::optional<double>
bound(const host::PropertySet& props, const char* name, int index)
{
    if (!props.has(name) || props.dimension(name) == 0)
        return std::nullopt;
    // A component beyond the declared values takes the first one: with a single minimum, blue
    // (index 2) is checked against value 0.
    int i = index < props.dimension(name) ? index : 0;
    switch (props.type(name)) {
    case host::PropertyType::Double:
        return props.getDouble(name, i);
    case host::PropertyType::Int:
        return props.getInt(name, i);
    default:
        return std::nullopt;
    }
}

void
checkRange(
    const host::ParamDescription& param, const std::string& shown, double value, int component)
{
    auto min = bound(param.props, kOfxParamPropMin, component);
    auto max = bound(param.props, kOfxParamPropMax, component);
    // Both ends belong to the range, and a missing bound leaves its side open, printed as -inf or
    // inf. shown is the user's text rather than the parsed value.
    if ((min && value < *min) || (max && value > *max)) {
        throw CliError(param.name + " = " + shown + " is outside ["
            + (min ? formatNumber(*min) : "-inf") + ", " + (max ? formatNumber(*max) : "inf")
            + "]");
    }
}

double
numberOrThrow(const host::ParamDescription& param, const std::string& text, const char* what)
{
    auto value = parseNumber(text);
    if (!value)
        throw CliError(param.name + " = " + text + " is not " + what);
    return *value;
}

/// R,G,B or R,G,B,A; alpha 1 when left out.
std::vector<double>
parseColour(const host::ParamDescription& param, const std::string& text)
{
    auto parts = splitCommas(text);
    if (parts.size() != 3 && parts.size() != 4)
        throw CliError(param.name + " = " + text + " is not a colour: expected R,G,B or R,G,B,A");
    std::vector<double> values;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto number = parseNumber(parts[i]);
        if (!number) {
            throw CliError(
                param.name + " = " + text + " is not a colour: " + parts[i] + " is not a number");
        }
        checkRange(param, text, *number, static_cast<int>(i));
        values.push_back(*number);
    }
    // applyParamValue reads four numbers for a colour, so three would make its at(3) throw.
    if (values.size() == 3)
        values.push_back(1.0);
    return values;
}

// Leaves out pages and groups, which resolveAssignment refuses as unknown; other types that cannot
// be set are still listed.
std::string
knownNames(const std::vector<host::ParamDescription>& params)
{
    std::string names;
    for (const auto& param : params) {
        if (param.type == kOfxParamTypePage || param.type == kOfxParamTypeGroup)
            continue;
        names += (names.empty() ? "" : ", ") + param.name;
    }
    return names;
}

} // namespace

ParamValue
resolveAssignment(const Assignment& assignment, const std::vector<host::ParamDescription>& params)
{
    // Points into params; the name and type are copied into the result, which may therefore
    // outlive the descriptions. Of several descriptions with one name, the last is taken.
    const host::ParamDescription* param = nullptr;
    for (const auto& candidate : params) {
        if (candidate.name == assignment.name)
            param = &candidate;
    }
    if (!param || param->type == kOfxParamTypePage || param->type == kOfxParamTypeGroup) {
        throw CliError(
            "unknown parameter " + assignment.name + " (known: " + knownNames(params) + ")");
    }

    ParamValue result;
    result.name = param->name;
    result.type = param->type;
    const std::string& text = assignment.value;
    if (param->type == kOfxParamTypeDouble) {
        double value = numberOrThrow(*param, text, "a number");
        checkRange(*param, text, value, 0);
        result.numbers = { value };
    } else if (param->type == kOfxParamTypeInteger || param->type == kOfxParamTypeChoice) {
        double value = numberOrThrow(*param, text, "an integer");
        // Tested before the range, so 2.5 is reported as no integer whatever the bounds. The limit
        // is symmetric, so -2147483648 is refused too, and whatever passes fits the int cast in
        // applyParamValue.
        if (value != std::floor(value) || std::fabs(value) > 2147483647.0)
            throw CliError(param->name + " = " + text + " is not an integer");
        checkRange(*param, text, value, 0);
        result.numbers = { value };
    } else if (param->type == kOfxParamTypeBoolean) {
        std::string word = lower(text);
        if (word == "1" || word == "true" || word == "on" || word == "yes")
            result.flag = true;
        else if (word == "0" || word == "false" || word == "off" || word == "no")
            result.flag = false;
        else
            throw CliError(param->name + " = " + text
                + " is not a boolean: expected 0/1, "
                  "true/false or on/off");
    } else if (param->type == kOfxParamTypeRGBA) {
        result.numbers = parseColour(*param, text);
    } else if (param->type == kOfxParamTypeString) {
        result.text = text;
    } else {
        throw CliError("parameter " + param->name + " of type " + param->type
            + " cannot be set from the command line");
    }
    return result;
}

// Chooses the setter by the type stored in the value and checks nothing again: it counts on
// resolveAssignment for the range and for how many numbers there are.
void
applyParamValue(host::EffectInstance& instance, const ParamValue& value)
{
    if (value.type == kOfxParamTypeDouble) {
        instance.setDouble(value.name, value.numbers.at(0));
    } else if (value.type == kOfxParamTypeInteger || value.type == kOfxParamTypeChoice) {
        instance.setInt(value.name, static_cast<int>(value.numbers.at(0)));
    } else if (value.type == kOfxParamTypeBoolean) {
        instance.setBool(value.name, value.flag);
    } else if (value.type == kOfxParamTypeRGBA) {
        instance.setRGBA(value.name, value.numbers.at(0), value.numbers.at(1), value.numbers.at(2),
            value.numbers.at(3));
    } else if (value.type == kOfxParamTypeString) {
        instance.setString(value.name, value.text);
    } else {
        // A value from resolveAssignment never gets here, since that refuses the same types; this
        // catches a ParamValue filled in some other way.
        throw CliError("parameter " + value.name + " of type " + value.type
            + " cannot be set from the command line");
    }
}

} // namespace nerivo::cli
