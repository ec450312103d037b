// SPDX-License-Identifier: BSD-3-Clause
#include "Bundle.h"

#include "HostError.h"
#include "HostTestSupport.h"
#include "PluginLibrary.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace hosttest;
using nerivo::host::Bundle;
using nerivo::host::HostError;

// Checks how a bundle name or path becomes a loaded library: the binary inside a bundle folder,
// the symbols it exports, the search along OFX_PLUGIN_PATH, and the order in which the host calls
// the library's entry points. The search tests share a fixture that builds a plug-in tree in a
// scratch folder and sets the environment variable. That variable and the current folder belong to
// the whole process, so the fixture puts both back after each test.
TEST(BundleTest, ResolvesTheBinaryOfABundle)
{
    const std::string binary = nerivo::host::bundleBinary(kGainBundle);
    EXPECT_EQ(
        fs::path(binary), fs::path(kGainBundle) / "Contents" / "Linux-x86-64" / "HostTestGain.ofx");
    EXPECT_EQ(nerivo::host::bundleBinary(binary), binary);
}

TEST(BundleTest, LooksUpExportedSymbolsOnly)
{
    // The bundle folder and the binary inside it must both open the same way.
    for (const std::string& path :
        { std::string(kGainBundle), nerivo::host::bundleBinary(kGainBundle) }) {
        Bundle bundle(path);
        EXPECT_NE(bundle.symbol("OfxGetNumberOfPlugins"), nullptr) << path;
        EXPECT_NE(bundle.symbol("OfxGetPlugin"), nullptr) << path;
        // Everything else is hidden by the bundle's export list.
        EXPECT_EQ(bundle.symbol("OfxSetHost"), nullptr) << path;
    }
}

TEST(BundleTest, RefusesWhatIsNotALoadableBundle)
{
    ScratchFolder scratch;
    // A folder with the right name and a Contents folder, but no binary for the platform.
    const fs::path empty = scratch.path() / "Empty.ofx.bundle";
    fs::create_directories(empty / "Contents");
    EXPECT_THROW(Bundle bundle(empty.string()), HostError);
    const fs::path text = scratch.path() / "Text.ofx";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load is tried.
    std::ofstream(text) << "not a shared library";
    EXPECT_THROW(Bundle bundle(text.string()), HostError);
    EXPECT_THROW(Bundle bundle((scratch.path() / "missing.ofx").string()), HostError);
}

// A plug-in tree with the gain bundle at several places, and OFX_PLUGIN_PATH pointing into it.
class BundleSearchTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Copied into a string, since a later setenv can invalidate the pointer getenv returned.
        if (const char* old = std::getenv("OFX_PLUGIN_PATH"))
            _saved = old;
        // Tells an unset variable from one set to the empty string, so that TearDown can unset it
        // again.
        _hadPath = std::getenv("OFX_PLUGIN_PATH") != nullptr;
        // Bare names must be looked up, whatever the folder the tests run in holds.
        _cwd = fs::current_path();
        fs::current_path(scratch.path());
    }
    void TearDown() override
    {
        // The test must leave the scratch folder before the scratch member is destroyed.
        fs::current_path(_cwd);
        if (_hadPath)
            setenv("OFX_PLUGIN_PATH", _saved.c_str(), 1);
        else
            unsetenv("OFX_PLUGIN_PATH");
    }
    // Links the bundle instead of copying it and returns the path of the link. Tests compare with
    // that path, so findBundle has to report the place where it found the bundle, not the link's
    // target.
    fs::path place(
        const fs::path& folder, const std::string& bundleName = "HostTestGain.ofx.bundle")
    {
        const fs::path at = scratch.path() / folder / bundleName;
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(fs::absolute(kGainBundle), at);
        return at;
    }
    void searchPath(const std::string& value) { setenv("OFX_PLUGIN_PATH", value.c_str(), 1); }

    ScratchFolder scratch;

private:
    std::string _saved;
    bool _hadPath = false;
    fs::path _cwd;
};

TEST_F(BundleSearchTest, FindsANestedBundleAndSkipsAtNames)
{
    // This bundle has a valid name and lies in the folder searched first, so it would win if the
    // search entered folders starting with @.
    place("first/@disabled");
    const fs::path wanted = place("second/deep/er");
    searchPath((scratch.path() / "first").string() + ":" + (scratch.path() / "second").string());
    EXPECT_EQ(fs::path(nerivo::host::findBundle("HostTestGain")), wanted);
    EXPECT_EQ(fs::path(nerivo::host::findBundle("HostTestGain.ofx.bundle")), wanted);
}

TEST_F(BundleSearchTest, EarlierFoldersWin)
{
    // Lies one level deeper than the bundle in second and must still win: the order of the path
    // counts before depth. The empty entry between the two colons must not disturb the search.
    const fs::path first = place("first/a");
    place("second");
    searchPath((scratch.path() / "first").string() + "::" + (scratch.path() / "second").string());
    EXPECT_EQ(fs::path(nerivo::host::findBundle("HostTestGain")), first);
}

TEST_F(BundleSearchTest, SkipsBundlesNamedWithAnAt)
{
    // Here the bundle itself carries the @, and even asking for its exact name must not find it.
    place("first", "@HostTestGain.ofx.bundle");
    searchPath((scratch.path() / "first").string());
    EXPECT_THROW(nerivo::host::findBundle("@HostTestGain"), HostError);
}

TEST_F(BundleSearchTest, ReportsWhatItCouldNotFind)
{
    searchPath(scratch.path().string());
    try {
        nerivo::host::findBundle("NoSuchBundleAnywhere");
        FAIL() << "no error";
    } catch (const HostError& e) {
        // rfind from position 0 matches only at the start, so the message may go on with further
        // detail.
        EXPECT_EQ(
            std::string(e.what()).rfind("cannot find OpenFX bundle NoSuchBundleAnywhere", 0), 0u)
            << e.what();
    }
    EXPECT_THROW(nerivo::host::findBundle("./nowhere/HostTestGain.ofx.bundle"), HostError);
}

TEST_F(BundleSearchTest, SearchPathEndsWithTheStandardFolder)
{
    // Neither folder has to exist; the empty entry is dropped and the order kept.
    searchPath("/a::/b");
    EXPECT_EQ(nerivo::host::pluginSearchPath(),
        (std::vector<std::string> { "/a", "/b", "/usr/OFX/Plugins" }));
}

TEST_F(BundleSearchTest, LibraryLoadsABundleFoundByName)
{
    place("plugins");
    searchPath((scratch.path() / "plugins").string());
    nerivo::host::PluginLibrary library("HostTestGain");
    ASSERT_EQ(library.pluginCount(), 1);
    EXPECT_EQ(library.plugin(0).identifier(), kGainId);
}

TEST(SetHostTest, IsCalledFirstAndUnloadLast)
{
    {
        // The inner scope destroys this library, and so unloads the plug-in, before the second one
        // below is loaded.
        nerivo::host::PluginLibrary library(kSetHostBundle);
        library.plugin(0).describe();
        ASSERT_EQ(library.messages().size(), 2u);
        EXPECT_EQ(library.messages()[0],
            "OfxMessageLog: calls=OfxSetHost OfxGetNumberOfPlugins OfxGetPlugin(0) setHost "
            "OfxActionLoad host=same");
        EXPECT_TRUE(library.violations().empty());
    }
    // The next host to load the library hears what the last one did up to its teardown.
    nerivo::host::PluginLibrary library(kSetHostBundle);
    library.plugin(0).describe();
    ASSERT_EQ(library.messages().size(), 2u);
    // Message 0 belongs to the new load. This one must end with OfxActionUnload, which shows that
    // nothing was called after it.
    EXPECT_EQ(library.messages()[1],
        "OfxMessageLog: previous=OfxSetHost OfxGetNumberOfPlugins OfxGetPlugin(0) setHost "
        "OfxActionLoad OfxActionDescribe OfxActionUnload");
}

} // namespace
