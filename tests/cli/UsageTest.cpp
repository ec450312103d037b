// SPDX-License-Identifier: BSD-3-Clause
// What a user sees before any picture is touched: the version, the usage on a bare or mistyped
// command, and help text whose kinds and defaults are the effect's own.
#include "CliTestSupport.h"
#include "MiniJson.h"

#include <regex>

namespace {

using clitest::RunResult;

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    bool onStdout; ///< the text is on stdout (help asked for), else on stderr (a usage error)
    const char* firstLine; ///< what the first line starts with
};

std::ostream&
operator<<(std::ostream& os, const UsageCase& c)
{
    return os << c.name;
}

// clang-format off
const UsageCase kUsageCases[] = {
    { "Bare",            {},                  2, false, "Refines the alpha edge" },
    { "Help",            { "help" },          0, true,  "Refines the alpha edge" },
    { "HelpFlag",        { "--help" },        0, true,  "Refines the alpha edge" },
    { "HelpRender",      { "help", "render" }, 0, true, "Render a picture through the effect" },
    { "Mistyped",        { "rendr", "a.png", "b.png" }, 2, false, "nerivo: error: unknown subcommand 'rendr'" },
    { "HelpMistyped",    { "help", "smaple" }, 2, false, "nerivo: error: unknown subcommand 'smaple'" },
};
// clang-format on

class UsageTest : public ::testing::TestWithParam<UsageCase> { };

TEST_P(UsageTest, PrintsTheUsage)
{
    const UsageCase& c = GetParam();
    RunResult r = clitest::runNerivo(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string& text = c.onStdout ? r.out : r.err;
    EXPECT_EQ(c.onStdout ? r.err : r.out, "");
    EXPECT_EQ(text.rfind(c.firstLine, 0), 0u) << text;
    EXPECT_NE(text.find("Usage: nerivo"), std::string::npos) << text;
    if (std::string(c.name) != "HelpRender") {
        for (const char* sub : { "describe", "render", "sample", "help" })
            EXPECT_NE(text.find(std::string("  ") + sub + " "), std::string::npos) << sub;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, UsageTest, ::testing::ValuesIn(kUsageCases),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

#if NERIVO_TEST_HAVE_EFFECT
TEST(VersionTest, NamesTheCommandAndTheBundle)
{
    RunResult r = clitest::runNerivo({ "--version" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^nerivo [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << r.out;
    EXPECT_NE(
        r.out.find("Nerivo.ofx.bundle: com.nerivo.effects.matterefine 1.1\n"), std::string::npos)
        << r.out;
}

// The defaults and ranges that --help states for the named options are the ones the effect
// describes: a change on either side shows here.
TEST(RenderHelpTest, StatesTheEffectsDefaultsAndRanges)
{
    RunResult help = clitest::runNerivo({ "render", "--help" });
    ASSERT_EQ(help.exitCode, 0) << help.err;
    RunResult describe = clitest::runNerivo({ "describe", "--json" });
    ASSERT_EQ(describe.exitCode, 0) << describe.err;
    const clitest::Json json = clitest::Json::parse(describe.out);

    const std::pair<const char*, const char*> options[]
        = { { "--choke", "choke" }, { "--feather", "feather" }, { "--smooth", "smooth2" },
              { "--clean-tolerance", "cleanTolerance" }, { "--clean-strength", "cleanStrength" },
              { "--clean-protect", "cleanProtect" }, { "--clean-range", "cleanRange" } };
    auto text = [](double v) {
        std::ostringstream s;
        s << v;
        return s.str();
    };
    for (const auto& [option, name] : options) {
        const clitest::Json* param = nullptr;
        for (const auto& p : json["parameters"].items) {
            if (p["name"].string == name)
                param = &p;
        }
        ASSERT_NE(param, nullptr) << name;
        std::string line = help.out.substr(help.out.find(std::string("  ") + option + " FLOAT"));
        line = line.substr(0, line.find('\n'));
        std::string expected = "(default " + text((*param)["default"].number) + ", "
            + text((*param)["min"].number) + " to " + text((*param)["max"].number) + ")";
        EXPECT_NE(line.find(expected), std::string::npos) << line << "\nexpected " << expected;
    }
    for (const char* words :
        { "--depth 8|16|float=float", "--scale FLOAT=1", "--tile WxH", "--max-pixels INT=268435456",
            "-d FORMAT", "implies --clean", "clamp colour and alpha", "OUT is never IN itself" })
        EXPECT_NE(help.out.find(words), std::string::npos) << words;
}
#endif

} // namespace
