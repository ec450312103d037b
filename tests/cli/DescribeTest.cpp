// SPDX-License-Identifier: BSD-3-Clause
// nerivo describe: the JSON is JSON, and it reports what the bundle told the host, parameter by
// parameter in page order; the table shows the same.
#include "CliTestSupport.h"
#include "MiniJson.h"

#include <cfloat>

namespace {

using clitest::Json;
using clitest::RunResult;

// Runs nerivo describe as a child process, parses its JSON and compares it with the values
// expected of the bundle. The DescribeTest fixture runs the command once per suite and shares the
// parsed tree through a static pointer, which its tests only read; the parameterised test for
// doubles inherits this and looks its parameter up by name. JSON lists are flattened into vectors
// so that order and length are compared in one step. The remaining tests start the command
// themselves, for the text table and for another bundle given by path and by name.
std::vector<std::string>
strings(const Json& list)
{
    std::vector<std::string> values;
    for (const auto& item : list.items)
        values.push_back(item.string);
    return values;
}

std::vector<double>
numbers(const Json& list)
{
    std::vector<double> values;
    for (const auto& item : list.items)
        values.push_back(item.number);
    return values;
}

// GoogleTest calls SetUpTestSuite for each suite, so DescribeTest and DescribeDoubleTest launch
// the command once apiece, not once per test. Suites run one after another and the teardown clears
// the pointer, so one static serves both.
class DescribeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RunResult r = clitest::runNerivo({ "describe", "--json" });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Reached only after a zero exit status, since ASSERT_EQ returns on failure. json()
        // dereferences this pointer and needs the step to have run.
        _json = new Json(Json::parse(r.out));
    }
    static void TearDownTestSuite()
    {
        delete _json;
        _json = nullptr;
    }
    static const Json& json() { return *_json; }

private:
    static Json* _json;
};

Json* DescribeTest::_json = nullptr;

// The order is checked in two places that could disagree: the parameters array and the children of
// the one page.
TEST_F(DescribeTest, NineParametersInPageOrder)
{
    std::vector<std::string> names;
    for (const auto& p : json()["parameters"].items)
        names.push_back(p["name"].string);
    const std::vector<std::string> pageOrder { "choke", "feather", "smooth2", "cleanEnable",
        "cleanColor", "cleanTolerance", "cleanStrength", "cleanProtect", "cleanRange" };
    EXPECT_EQ(names, pageOrder);
    ASSERT_EQ(json()["pages"].items.size(), 1u);
    EXPECT_EQ(json()["pages"].items[0]["name"].string, "Controls");
    EXPECT_EQ(strings(json()["pages"].items[0]["children"]), pageOrder);
}

TEST_F(DescribeTest, EffectIdentityAndFlags)
{
    const Json& d = json();
    EXPECT_EQ(d["api"].string, "OfxImageEffectPluginAPI");
    EXPECT_EQ(d["apiVersion"].number, 1);
    EXPECT_EQ(d["version"].string, "1.1");
    EXPECT_EQ(d["label"].string, "Nerivo");
    EXPECT_EQ(d["grouping"].string, "Filter");
    EXPECT_EQ(strings(d["contexts"]), (std::vector<std::string> { "OfxImageEffectContextFilter" }));
    EXPECT_EQ(strings(d["pixelDepths"]),
        (std::vector<std::string> { "OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat" }));
    // UTF-8 as it is, not \u escapes, and not mangled on the way.
    EXPECT_EQ(d["description"].string.rfind("キーヤーの後段で", 0), 0u);

    const Json& flags = d["flags"];
    const std::pair<const char*, bool> expected[] = {
        { "singleInstance", false },
        { "hostFrameThreading", false },
        { "supportsTiles", true },
        { "supportsMultiResolution", true },
        { "temporalClipAccess", false },
        { "renderTwiceAlways", false },
        { "supportsMultipleClipDepths", false },
        { "supportsMultipleClipPARs", false },
    };
    for (const auto& [key, value] : expected) {
        // Presence and kind are checked besides the value because six of these flags are expected
        // to be false: a missing key or a plain 0 must not pass for false.
        ASSERT_TRUE(flags.has(key)) << key;
        EXPECT_EQ(flags[key].kind, Json::Kind::Bool) << key;
        EXPECT_EQ(flags[key].boolean, value) << key;
    }
    EXPECT_EQ(flags["renderThreadSafety"].string, "OfxImageEffectRenderInstanceSafe");

    // Asserted first because the clips are read by index below; their order, Source before Output,
    // is part of the check.
    ASSERT_EQ(d["clips"].items.size(), 2u);
    for (const auto& clip : d["clips"].items) {
        EXPECT_EQ(
            strings(clip["components"]), (std::vector<std::string> { "OfxImageComponentRGBA" }))
            << clip["name"].string;
        EXPECT_TRUE(clip["supportsTiles"].boolean);
        EXPECT_FALSE(clip["optional"].boolean);
        EXPECT_FALSE(clip["isMask"].boolean);
    }
    EXPECT_EQ(d["clips"].items[0]["name"].string, "Source");
    EXPECT_EQ(d["clips"].items[1]["name"].string, "Output");
}

// One row of the table below, with a hard range and a display range. In each row the display range
// lies within the hard one, as choke's -20 to 20 does within -50 to 50.
struct DoubleParamCase {
    const char* name;
    const char* label;
    double defaultValue, min, max, displayMin, displayMax, increment;
    int digits;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would show as raw bytes.
std::ostream&
operator<<(std::ostream& os, const DoubleParamCase& c)
{
    return os << c.name;
}

// clang-format off
const DoubleParamCase kDoubleParams[] = {
    { "choke",          "チョーク",   0,   -50, 50,  -20, 20,  0.1,  1 },
    { "feather",        "フェザー",   0,   0,   100, 0,   30,  0.1,  1 },
    { "smooth2",        "平滑化",     0,   0,   25,  0,   15,  0.1,  1 },
    { "cleanTolerance", "許容量",     0.3, 0,   1,   0,   1,   0.01, 2 },
    { "cleanStrength",  "除去の強さ", 1,   0,   1,   0,   1,   0.01, 2 },
    { "cleanProtect",   "内側保護",   10,  0,   50,  0,   30,  0.5,  1 },
    { "cleanRange",     "外側範囲",   20,  0,   200, 0,   100, 1,    0 },
};
// clang-format on

class DescribeDoubleTest : public DescribeTest,
                           public ::testing::WithParamInterface<DoubleParamCase> { };

TEST_P(DescribeDoubleTest, ReportsTheDescribedValues)
{
    const DoubleParamCase& c = GetParam();
    // Stays null when no parameter has the name, and the assertion after the loop then ends the
    // test before it is dereferenced.
    const Json* param = nullptr;
    for (const auto& p : json()["parameters"].items) {
        if (p["name"].string == c.name)
            param = &p;
    }
    ASSERT_NE(param, nullptr);
    const Json& p = *param;
    EXPECT_EQ(p["type"].string, "OfxParamTypeDouble");
    EXPECT_EQ(p["label"].string, c.label);
    EXPECT_FALSE(p["hint"].string.empty());
    // EXPECT_EQ compares doubles exactly, so the JSON must carry enough digits for 0.3 to parse
    // back to the same double as the literal in the table.
    EXPECT_EQ(p["default"].number, c.defaultValue);
    EXPECT_EQ(p["min"].number, c.min);
    EXPECT_EQ(p["max"].number, c.max);
    EXPECT_EQ(p["displayMin"].number, c.displayMin);
    EXPECT_EQ(p["displayMax"].number, c.displayMax);
    EXPECT_EQ(p["increment"].number, c.increment);
    EXPECT_EQ(p["digits"].number, c.digits);
    EXPECT_EQ(p["animates"].kind, Json::Kind::Bool);
    EXPECT_TRUE(p["animates"].boolean);
}

INSTANTIATE_TEST_SUITE_P(Doubles, DescribeDoubleTest, ::testing::ValuesIn(kDoubleParams),
    [](const ::testing::TestParamInfo<DoubleParamCase>& info) {
        // Names each case after its parameter instead of its index, as in
        // Doubles/DescribeDoubleTest.ReportsTheDescribedValues/choke. GoogleTest needs these names
        // to be unique and made of letters, digits and underscores.
        return std::string(info.param.name);
    });

TEST_F(DescribeTest, BooleanAndColourParameters)
{
    const Json& params = json()["parameters"];
    // Positions 3 and 4 follow from the page order tested above. at() throws on a shorter list,
    // which fails the test instead of reading past the end.
    const Json& enable = params.items.at(3);
    EXPECT_EQ(enable["type"].string, "OfxParamTypeBoolean");
    EXPECT_EQ(enable["label"].string, "色ノイズ除去");
    EXPECT_EQ(enable["default"].kind, Json::Kind::Bool);
    EXPECT_FALSE(enable["default"].boolean);
    EXPECT_FALSE(enable["animates"].boolean);

    const Json& colour = params.items.at(4);
    EXPECT_EQ(colour["type"].string, "OfxParamTypeRGBA");
    EXPECT_EQ(colour["label"].string, "消したい色");
    EXPECT_EQ(numbers(colour["default"]), (std::vector<double> { 0, 1, 0, 1 }));
    EXPECT_TRUE(colour["animates"].boolean);
    // No range was set: the extremes of a double come through as numbers JSON can hold.
    ASSERT_EQ(colour["max"].items.size(), 4u);
    // The comparison is exact: printed with six digits, the value would come back as 1.79769e+308,
    // which is smaller than DBL_MAX.
    EXPECT_EQ(colour["max"].items[0].number, DBL_MAX);
}

TEST(DescribeTextTest, TableListsParametersInPageOrderWithLabelsAndRanges)
{
    RunResult r = clitest::runNerivo({ "describe" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t at = 0;
    for (const char* row : { "choke", "feather", "smooth2", "cleanEnable", "cleanColor",
             "cleanTolerance", "cleanStrength", "cleanProtect", "cleanRange" }) {
        // The line break and spaces around the name tie the match to the start of a row, not to a
        // mention elsewhere. Each search begins just after the line break of the previous hit, so
        // a row that comes too early is not found and is reported.
        std::size_t found = r.out.find(std::string("\n  ") + row + " ", at);
        ASSERT_NE(found, std::string::npos) << row << " missing or out of order";
        at = found + 1;
    }
    for (const char* text : { "チョーク", "[-50, 50]", "[-20, 20]", "[0, 200]", "Filter",
             "Byte, Short, Float", "instance safe", "Source", "Output" })
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST(DescribeOtherBundleTest, DescribesTheBundleItIsGiven)
{
    // The failing test effect by path, positional and through the search path by name.
    RunResult byPath = clitest::runNerivo({ "describe", NERIVO_TEST_FAILING_BUNDLE, "--json" });
    ASSERT_EQ(byPath.exitCode, 0) << byPath.err;
    Json d = Json::parse(byPath.out);
    EXPECT_EQ(d["identifier"].string, "org.nerivo.test.clifailing");
    ASSERT_EQ(d["parameters"].items.size(), 4u);
    EXPECT_EQ(d["parameters"].items[0]["name"].string, "status");
    EXPECT_EQ(d["parameters"].items[0]["type"].string, "OfxParamTypeInteger");
    // This default is why the error tests expect kOfxStatErrFormat from a render that sets no
    // status.
    EXPECT_EQ(d["parameters"].items[0]["default"].number, 7);
    EXPECT_EQ(d["parameters"].items[1]["default"].kind, Json::Kind::Bool);
    EXPECT_EQ(d["parameters"].items[2]["name"].string, "oneSequence");

    std::string bundle = NERIVO_TEST_FAILING_BUNDLE;
    // Splits the same path in two: the folder reaches the child as OFX_PLUGIN_PATH, and the bare
    // name goes on the command line.
    std::string folder = std::filesystem::path(bundle).parent_path().string();
    std::string name = std::filesystem::path(bundle).filename().string();
    RunResult byName = clitest::runNerivo({ "describe", name, "--json" }, folder);
    ASSERT_EQ(byName.exitCode, 0) << byName.err;
    EXPECT_EQ(Json::parse(byName.out)["identifier"].string, "org.nerivo.test.clifailing");
}

} // namespace
