// SPDX-License-Identifier: BSD-3-Clause
#include "Describe.h"

#include "Options.h"
#include "PropertySet.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace nerivo::cli {

namespace {

// ---------------------------------------------------------------------------------------------
// The description is gathered once into a small ordered tree; the JSON writer prints the tree
// as it is and the text writer lays the same tree out as tables.

struct Value {
    // The kind says which one of the fields below holds the value; the others keep their defaults.
    // Code that reads a field without checking the kind gets that default, for example an empty
    // text from a Bool.
    enum class Kind { Null, Bool, Int, Double, String, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    int integer = 0;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    // A vector of pairs rather than a map, so members keep the order in which they were added, and
    // that order is what the JSON shows. Nothing checks for a repeated key: both would be printed,
    // while find would return the first.
    std::vector<std::pair<std::string, Value>> members;

    static Value boolean(bool v)
    {
        Value r;
        r.kind = Kind::Bool;
        r.flag = v;
        return r;
    }
    static Value fromInt(int v)
    {
        Value r;
        r.kind = Kind::Int;
        r.integer = v;
        return r;
    }
    static Value fromDouble(double v)
    {
        Value r;
        r.kind = Kind::Double;
        r.number = v;
        return r;
    }
    static Value string(std::string v)
    {
        Value r;
        r.kind = Kind::String;
        r.text = std::move(v);
        return r;
    }
    static Value array()
    {
        Value r;
        r.kind = Kind::Array;
        return r;
    }
    static Value object()
    {
        Value r;
        r.kind = Kind::Object;
        return r;
    }

    // Returns the stored member so that the caller can go on filling it in place. The reference
    // holds only until the next add to the same object, because the vector may then move its
    // elements; finish a nested object or array before adding its next sibling.
    Value& add(std::string key, Value v)
    {
        members.emplace_back(std::move(key), std::move(v));
        return members.back().second;
    }
    // A linear search, which suits the handful of members an object has here. The result is
    // nullptr for an unknown key, and otherwise points into members, so it too is valid only until
    // the object changes.
    const Value* find(const std::string& key) const
    {
        for (const auto& [name, value] : members) {
            if (name == key)
                return &value;
        }
        return nullptr;
    }
};

/// Every value of a property as a Value: one value plain, several as an array. Integers that
/// the API uses as booleans are told apart by the caller.
Value
propertyValue(const host::PropertySet& props, const std::string& name, bool asBool = false)
{
    // The dimension decides the shape of the result: 1 gives a plain value, anything else an
    // array. A colour default with four components thus becomes an array of four, and a property
    // with no values an empty array.
    int n = props.dimension(name);
    auto one = [&](int i) {
        switch (props.type(name)) {
        case host::PropertyType::Int:
            // Any non-zero integer counts as true. The property's own type cannot tell a flag from
            // a number, which is why asBool has to come from the caller; it has no effect on the
            // other types.
            return asBool ? Value::boolean(props.getInt(name, i) != 0)
                          : Value::fromInt(props.getInt(name, i));
        case host::PropertyType::Double:
            return Value::fromDouble(props.getDouble(name, i));
        case host::PropertyType::String:
            return Value::string(props.getString(name, i));
        // A pointer has no meaningful printed form, so it falls out of the switch and becomes a
        // Null value.
        case host::PropertyType::Pointer:
            break;
        }
        return Value();
    };
    if (n == 1)
        return one(0);
    Value list = Value::array();
    for (int i = 0; i < n; ++i)
        list.items.push_back(one(i));
    return list;
}

// Unlike addIfPresent, this gives an empty array when the property is missing, so the keys filled
// from it are in the tree for every plug-in.
Value
stringList(const host::PropertySet& props, const std::string& name)
{
    Value list = Value::array();
    if (props.has(name)) {
        for (const auto& s : props.getStrings(name))
            list.items.push_back(Value::string(s));
    }
    return list;
}

// Leaves the key out altogether when there is nothing to show: property missing, pointer typed or
// without values. Readers of the tree must therefore expect find to return nullptr for these keys;
// plain turns that into "-". The test of has comes first so that type and dimension are asked only
// about a property that exists.
void
addIfPresent(Value& object, const std::string& key, const host::PropertySet& props,
    const std::string& name, bool asBool = false)
{
    if (props.has(name) && props.type(name) != host::PropertyType::Pointer
        && props.dimension(name) > 0)
        object.add(key, propertyValue(props, name, asBool));
}

std::string
chooseContext(const host::PropertySet& effect)
{
    // Stays empty when the plug-in does not declare its contexts, which ends in the CliError below
    // just as an unsuitable list does.
    std::vector<std::string> contexts;
    if (effect.has(kOfxImageEffectPropSupportedContexts))
        contexts = effect.getStrings(kOfxImageEffectPropSupportedContexts);
    // The order of this list is the preference: a plug-in that supports both contexts is described
    // in Filter, whatever order it names them in.
    for (const char* preferred : { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }) {
        if (std::find(contexts.begin(), contexts.end(), preferred) != contexts.end())
            return preferred;
    }
    throw CliError("the plug-in supports neither the Filter nor the General context");
}

/// Parameters in the order a user meets them: the pages' children page by page, then whatever
/// no page lists, in definition order. Pages and groups themselves are left out.
std::vector<const host::ParamDescription*>
pageOrder(const std::vector<host::ParamDescription>& params)
{
    // The pointers refer to elements of params, so the caller's vector must outlive the result and
    // must not be changed while it is in use.
    std::vector<const host::ParamDescription*> ordered;
    std::set<std::string> listed;
    // A page may name children that are no parameters, such as the API's markers for skipping a
    // row or column. Those give nullptr here and take passes over them.
    auto byName = [&](const std::string& name) -> const host::ParamDescription* {
        for (const auto& p : params) {
            if (p.name == name)
                return &p;
        }
        return nullptr;
    };
    // The set keeps each name to its first appearance, so a parameter listed on two pages is not
    // repeated, and the last loop can offer every parameter again without harm. With a, b and c
    // defined in that order and a page listing c and a, the result is c, a, b.
    auto take = [&](const host::ParamDescription* p) {
        if (p && p->type != kOfxParamTypePage && p->type != kOfxParamTypeGroup
            && listed.insert(p->name).second)
            ordered.push_back(p);
    };
    for (const auto& page : params) {
        if (page.type != kOfxParamTypePage || !page.props.has(kOfxParamPropPageChild))
            continue;
        for (const auto& child : page.props.getStrings(kOfxParamPropPageChild))
            take(byName(child));
    }
    for (const auto& p : params)
        take(&p);
    return ordered;
}

// Builds the whole tree that both writers use. The order of the add calls is the order of keys in
// the JSON, and the key names are looked up again as literal strings in writeText, so a key
// renamed here has to be renamed there too.
Value
gather(host::PluginLibrary& library, host::Plugin& plugin)
{
    const host::PropertySet& effect = plugin.describe();
    Value root = Value::object();
    root.add("bundle", Value::string(library.bundle().path()));
    root.add("identifier", Value::string(plugin.identifier()));
    root.add("version",
        Value::string(
            std::to_string(plugin.versionMajor()) + "." + std::to_string(plugin.versionMinor())));
    root.add("api", Value::string(plugin.api()));
    root.add("apiVersion", Value::fromInt(plugin.apiVersion()));
    addIfPresent(root, "label", effect, kOfxPropLabel);
    addIfPresent(root, "shortLabel", effect, kOfxPropShortLabel);
    addIfPresent(root, "longLabel", effect, kOfxPropLongLabel);
    addIfPresent(root, "grouping", effect, kOfxImageEffectPluginPropGrouping);
    addIfPresent(root, "description", effect, kOfxPropPluginDescription);
    root.add("contexts", stringList(effect, kOfxImageEffectPropSupportedContexts));
    root.add("pixelDepths", stringList(effect, kOfxImageEffectPropSupportedPixelDepths));

    // This reference is used only up to the next root.add, which may move the members of root. The
    // same holds for clips, pages and list below: each is filled completely before root grows
    // again.
    Value& flags = root.add("flags", Value::object());
    addIfPresent(flags, "singleInstance", effect, kOfxImageEffectPluginPropSingleInstance, true);
    addIfPresent(
        flags, "hostFrameThreading", effect, kOfxImageEffectPluginPropHostFrameThreading, true);
    addIfPresent(flags, "supportsTiles", effect, kOfxImageEffectPropSupportsTiles, true);
    addIfPresent(
        flags, "supportsMultiResolution", effect, kOfxImageEffectPropSupportsMultiResolution, true);
    addIfPresent(flags, "temporalClipAccess", effect, kOfxImageEffectPropTemporalClipAccess, true);
    addIfPresent(
        flags, "renderTwiceAlways", effect, kOfxImageEffectPluginPropFieldRenderTwiceAlways, true);
    addIfPresent(flags, "supportsMultipleClipDepths", effect,
        kOfxImageEffectPropSupportsMultipleClipDepths, true);
    addIfPresent(flags, "supportsMultipleClipPARs", effect,
        kOfxImageEffectPropSupportsMultipleClipPARs, true);
    // The one entry under flags that is not a boolean: it stays a string, which writeText later
    // turns into words through threadSafetyName.
    addIfPresent(flags, "renderThreadSafety", effect, kOfxImageEffectPluginRenderThreadSafety);

    // The context is settled before clips and parameters are asked for, since both are queried for
    // one given context. A plug-in without a usable context ends the description here with a
    // CliError.
    std::string context = chooseContext(effect);
    root.add("context", Value::string(context));

    Value& clips = root.add("clips", Value::array());
    for (const auto& clip : plugin.clips(context)) {
        Value c = Value::object();
        c.add("name", Value::string(clip.name));
        c.add("components", stringList(clip.props, kOfxImageEffectPropSupportedComponents));
        addIfPresent(c, "supportsTiles", clip.props, kOfxImageEffectPropSupportsTiles, true);
        addIfPresent(c, "optional", clip.props, kOfxImageClipPropOptional, true);
        addIfPresent(c, "isMask", clip.props, kOfxImageClipPropIsMask, true);
        addIfPresent(
            c, "temporalClipAccess", clip.props, kOfxImageEffectPropTemporalClipAccess, true);
        clips.items.push_back(std::move(c));
    }

    // Kept in a local because pageOrder returns pointers into it, which the loop over the
    // parameters follows.
    auto params = plugin.params(context);
    Value& pages = root.add("pages", Value::array());
    // Pages get a list of their own, with children exactly as the plug-in names them, while
    // pageOrder leaves pages out of the parameter list.
    for (const auto& page : params) {
        if (page.type != kOfxParamTypePage)
            continue;
        Value p = Value::object();
        p.add("name", Value::string(page.name));
        addIfPresent(p, "label", page.props, kOfxPropLabel);
        p.add("children", stringList(page.props, kOfxParamPropPageChild));
        pages.items.push_back(std::move(p));
    }

    Value& list = root.add("parameters", Value::array());
    for (const auto* param : pageOrder(params)) {
        const host::PropertySet& props = param->props;
        // Only a parameter of boolean type has its default shown as true or false; integer
        // defaults of other types stay numbers.
        bool isBool = param->type == kOfxParamTypeBoolean;
        Value p = Value::object();
        p.add("name", Value::string(param->name));
        p.add("type", Value::string(param->type));
        addIfPresent(p, "label", props, kOfxPropLabel);
        addIfPresent(p, "hint", props, kOfxParamPropHint);
        addIfPresent(p, "default", props, kOfxParamPropDefault, isBool);
        addIfPresent(p, "min", props, kOfxParamPropMin);
        addIfPresent(p, "max", props, kOfxParamPropMax);
        addIfPresent(p, "displayMin", props, kOfxParamPropDisplayMin);
        addIfPresent(p, "displayMax", props, kOfxParamPropDisplayMax);
        addIfPresent(p, "increment", props, kOfxParamPropIncrement);
        addIfPresent(p, "digits", props, kOfxParamPropDigits);
        addIfPresent(p, "animates", props, kOfxParamPropAnimates, true);
        list.items.push_back(std::move(p));
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// JSON

void
writeJsonString(std::string& out, const std::string& s)
{
    out += '"';
    // Read as unsigned so that bytes of 0x80 and above are not negative where char is signed; they
    // would otherwise pass the test for control characters below and be escaped instead of copied.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c); // UTF-8 passes through as it is
            }
        }
    }
    out += '"';
}

// Appends v at the current position, with no indentation before it and no newline after it; both
// are up to the caller. indent is the column of the line on which v starts, and nested content
// goes two columns further in, so closing brackets line up with the start of that line.
void
writeJson(std::string& out, const Value& v, int indent)
{
    std::string pad(static_cast<std::size_t>(indent + 2), ' ');
    switch (v.kind) {
    case Value::Kind::Null:
        out += "null";
        break;
    case Value::Kind::Bool:
        out += v.flag ? "true" : "false";
        break;
    case Value::Kind::Int:
        out += std::to_string(v.integer);
        break;
    case Value::Kind::Double:
        out += formatNumber(v.number);
        break;
    case Value::Kind::String:
        writeJsonString(out, v.text);
        break;
    case Value::Kind::Array: {
        // Arrays of plain values stay on one line: depth lists, colours, ranges.
        bool flat = std::all_of(v.items.begin(), v.items.end(), [](const Value& item) {
            return item.kind != Value::Kind::Array && item.kind != Value::Kind::Object;
        });
        // A list of two strings comes out as ["a", "b"], whereas a list of objects puts each on a
        // new line at pad. An empty array counts as flat and is written as [].
        out += '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
            out += i ? "," : "";
            out += flat ? (i ? " " : "") : "\n" + pad;
            writeJson(out, v.items[i], indent + 2);
        }
        if (!flat && !v.items.empty())
            out += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
        out += ']';
        break;
    }
    case Value::Kind::Object:
        out += '{';
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            out += i ? ",\n" : "\n";
            out += pad;
            writeJsonString(out, v.members[i].first);
            out += ": ";
            writeJson(out, v.members[i].second, indent + 2);
        }
        // Skipped for an object without members, which is written as {} with no line break inside.
        if (!v.members.empty())
            out += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
        out += '}';
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Text

/// Terminal columns that s takes: East Asian wide and full-width characters count two.
std::size_t
displayWidth(const std::string& s)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        unsigned cp = c;
        int length = 1;
        // The lead byte gives the length of the UTF-8 sequence and the top bits of the code point.
        // A byte below 0xC0 is taken alone, so a stray continuation byte counts as one column and
        // the loop still moves on.
        if (c >= 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else if (c >= 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xC0) {
            length = 2;
            cp = c & 0x1F;
        }
        // Each following byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D, which
        // lies in a wide range and counts two columns. The check against the size keeps a sequence
        // cut off at the end of the string from being read past it.
        for (int k = 1; k < length && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += length;
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF)
            || (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF)
            || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60)
            || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Collects all rows first, because a column's width is known only once its widest cell is; print
// then makes one pass to measure and one to write. Rows may have different numbers of cells. A
// note belongs to the latest row, so row must have been called before note.
class Table {
public:
    void row(std::vector<std::string> cells) { _rows.push_back({ std::move(cells), {} }); }
    /// A line under the last row, indented to its second column (for long texts).
    void note(std::string text) { _rows.back().note = std::move(text); }

    void print(std::ostringstream& out, const std::string& indent) const
    {
        std::vector<std::size_t> widths;
        for (const auto& r : _rows) {
            // Only ever grows, and new columns start at width 0, so a short row does not drop the
            // widths measured so far. Notes are not measured, so a long hint does not widen the
            // first column.
            widths.resize(std::max(widths.size(), r.cells.size()));
            for (std::size_t i = 0; i < r.cells.size(); ++i)
                widths[i] = std::max(widths[i], displayWidth(r.cells[i]));
        }
        for (const auto& r : _rows) {
            std::string line = indent;
            for (std::size_t i = 0; i < r.cells.size(); ++i) {
                line += r.cells[i];
                // Pads by display width, not by bytes, plus two columns of gap. With "pixel
                // depths" (12) as the widest cell, "bundle" (6) is followed by 12 - 6 + 2 = 8
                // spaces. The last cell gets no padding, so lines do not end in filler; the
                // subtraction cannot go below zero, as the width is the maximum over all rows.
                if (i + 1 < r.cells.size())
                    line += std::string(widths[i] - displayWidth(r.cells[i]) + 2, ' ');
            }
            out << line << '\n';
            if (!r.note.empty()) {
                std::size_t lead = widths.empty() ? 0 : widths[0] + 2;
                out << indent << std::string(lead, ' ') << r.note << '\n';
            }
        }
    }

private:
    struct Row {
        std::vector<std::string> cells;
        std::string note;
    };
    std::vector<Row> _rows;
};

// "OfxBitDepthFloat" without "OfxBitDepth" is "Float". A string that lacks the prefix, or consists
// of nothing else, comes back whole, so a name outside the API's pattern is still shown and a cell
// is not emptied by the cut.
std::string
stripPrefix(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0 && s.size() > prefix.size()
        ? s.substr(prefix.size())
        : s;
}

// The text for one table cell. It accepts nullptr so that the result of find can be passed
// straight in, and a key that addIfPresent left out shows as "-". Array elements are joined with
// commas by calling itself on each.
std::string
plain(const Value* v)
{
    if (!v)
        return "-";
    switch (v->kind) {
    case Value::Kind::Null:
        return "-";
    case Value::Kind::Bool:
        return v->flag ? "yes" : "no";
    case Value::Kind::Int:
        return std::to_string(v->integer);
    case Value::Kind::Double:
        return formatNumber(v->number);
    case Value::Kind::String:
        return v->text;
    case Value::Kind::Array: {
        std::string s;
        for (std::size_t i = 0; i < v->items.size(); ++i)
            s += (i ? ", " : "") + plain(&v->items[i]);
        return s;
    }
    case Value::Kind::Object:
        break;
    }
    return "-";
}

// Joins the elements' text fields directly, so the list must hold String values, as those from
// stringList do; the prefix is cut from each one separately.
std::string
names(const Value* list, const std::string& prefix)
{
    if (!list || list->items.empty())
        return "-";
    std::string s;
    for (const auto& item : list->items)
        s += (s.empty() ? "" : ", ") + stripPrefix(item.text, prefix);
    return s;
}

// lo and hi are the keys of the two ends in the parameter's object. The cell is "-" only when
// neither end limits anything; if just one does, both are printed, with "-" for an end that is
// missing.
std::string
range(const Value& p, const char* lo, const char* hi)
{
    const Value* a = p.find(lo);
    const Value* b = p.find(hi);
    // The API's defaults for a range are the extremes of a double: no range at all.
    auto unbounded = [](const Value* v) {
        if (!v)
            return true;
        // The absolute value covers both ends, the lowest and the highest double. Integer ends do
        // not get this treatment and are always printed.
        if (v->kind == Value::Kind::Double)
            return std::fabs(v->number) >= std::numeric_limits<double>::max();
        if (v->kind == Value::Kind::Array) {
            return std::all_of(v->items.begin(), v->items.end(), [](const Value& x) {
                return x.kind == Value::Kind::Double
                    && std::fabs(x.number) >= std::numeric_limits<double>::max();
            });
        }
        return false;
    };
    if (unbounded(a) && unbounded(b))
        return "-";
    // A colour's range is per component; when all agree, one pair says it.
    auto shown = [](const Value* v) {
        // Compares the printed forms, so components that look alike in the table count as equal.
        // Integer ends of 0, 0, 0 and 9, 9, 9 give [0, 9].
        if (v && v->kind == Value::Kind::Array && !v->items.empty()
            && std::all_of(v->items.begin(), v->items.end(),
                [&](const Value& x) { return plain(&x) == plain(&v->items[0]); }))
            return plain(&v->items[0]);
        return plain(v);
    };
    return "[" + shown(a) + ", " + shown(b) + "]";
}

// An unknown value is passed through unchanged, which also keeps the "-" that plain gives when the
// property is missing.
std::string
threadSafetyName(const std::string& value)
{
    if (value == kOfxImageEffectRenderUnsafe)
        return "unsafe";
    if (value == kOfxImageEffectRenderInstanceSafe)
        return "instance safe";
    if (value == kOfxImageEffectRenderFullySafe)
        return "fully safe";
    return value;
}

/// "OfxParamTypeDouble" -> "double", "OfxParamTypeRGBA" -> "rgba".
std::string
typeName(const std::string& type)
{
    std::string name = stripPrefix(type, "OfxParamType");
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string
writeText(const Value& root)
{
    std::ostringstream out;
    out << plain(root.find("label")) << ' ' << plain(root.find("version")) << "  ("
        << plain(root.find("identifier")) << ")\n";
    Table about;
    about.row({ "bundle", plain(root.find("bundle")) });
    about.row({ "API", plain(root.find("api")) + " " + plain(root.find("apiVersion")) });
    about.row({ "grouping", plain(root.find("grouping")) });
    about.row({ "description", plain(root.find("description")) });
    about.row({ "contexts", names(root.find("contexts"), "OfxImageEffectContext") });
    about.row({ "pixel depths", names(root.find("pixelDepths"), "OfxBitDepth") });
    about.print(out, "  ");

    // Pairs of a key that gather puts under flags and the label shown for it, in display order. A
    // key that does not match one there raises no error; its row just shows "-". A new flag needs
    // an entry here to appear in the text, while the JSON picks it up by itself.
    static const std::pair<const char*, const char*> kFlagNames[] = {
        { "singleInstance", "single instance" },
        { "hostFrameThreading", "host frame threading" },
        { "supportsTiles", "tiles" },
        { "supportsMultiResolution", "multi-resolution" },
        { "temporalClipAccess", "temporal clip access" },
        { "renderTwiceAlways", "render twice always" },
        { "supportsMultipleClipDepths", "multiple clip depths" },
        { "supportsMultipleClipPARs", "multiple clip PARs" },
        { "renderThreadSafety", "render thread safety" },
    };
    out << "\nFlags\n";
    Table flags;
    // Dereferenced without a test, as are clips, pages and parameters below: gather adds these
    // four to every tree, even when they are empty. Making one of them optional there would need a
    // check here.
    const Value& flagValues = *root.find("flags");
    for (const auto& [key, label] : kFlagNames) {
        std::string shown = plain(flagValues.find(key));
        if (std::string(key) == "renderThreadSafety")
            shown = threadSafetyName(shown);
        flags.row({ label, shown });
    }
    flags.print(out, "  ");

    out << "\nClips (" << stripPrefix(plain(root.find("context")), "OfxImageEffectContext")
        << " context)\n";
    Table clips;
    // The headings are an ordinary first row, so they count towards the column widths. Each later
    // row must list its cells in the same order.
    clips.row({ "name", "components", "tiles", "optional", "mask", "temporal" });
    for (const auto& c : root.find("clips")->items) {
        clips.row({ plain(c.find("name")), names(c.find("components"), "OfxImageComponent"),
            plain(c.find("supportsTiles")), plain(c.find("optional")), plain(c.find("isMask")),
            plain(c.find("temporalClipAccess")) });
    }
    clips.print(out, "  ");

    std::string pageNames;
    for (const auto& page : root.find("pages")->items)
        pageNames += (pageNames.empty() ? "" : ", ") + plain(page.find("name"));
    out << "\nParameters" << (pageNames.empty() ? "" : " (page " + pageNames + ")") << "\n";
    Table params;
    params.row({ "name", "type", "label", "default", "range", "display", "increment", "digits",
        "animates" });
    for (const auto& p : root.find("parameters")->items) {
        params.row({ plain(p.find("name")), typeName(plain(p.find("type"))), plain(p.find("label")),
            plain(p.find("default")), range(p, "min", "max"), range(p, "displayMin", "displayMax"),
            plain(p.find("increment")), plain(p.find("digits")), plain(p.find("animates")) });
        // Has to come after the row call above, since the note attaches to the latest row. Hints
        // are sentences, so they get a line of their own rather than a column.
        if (const Value* hint = p.find("hint"); hint && !hint->text.empty())
            params.note(hint->text);
    }
    params.print(out, "  ");
    return out.str();
}

} // namespace

std::string
describeText(host::PluginLibrary& library, host::Plugin& plugin)
{
    return writeText(gather(library, plugin));
}

// Starts at indent 0 and adds the final newline itself, because writeJson does not end its output
// with one. As in describeText, a CliError from gather passes through to the caller before any
// text is returned.
std::string
describeJson(host::PluginLibrary& library, host::Plugin& plugin)
{
    std::string out;
    writeJson(out, gather(library, plugin), 0);
    out += '\n';
    return out;
}

} // namespace nerivo::cli
