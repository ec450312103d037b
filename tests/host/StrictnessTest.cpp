// SPDX-License-Identifier: BSD-3-Clause
// A careful host refuses every misuse with a status and writes it down: the probe plug-ins
// commit one fault each and report the status they were answered.
#include "EffectInstance.h"
#include "HostTestSupport.h"
#include "PluginLibrary.h"
#include "ProbeFaults.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using nerivo::host::EffectInstance;
using nerivo::host::PluginLibrary;
using probe::Fault;

// One row ties the fault the probe is told to commit to the two traces it should leave: the status
// the plug-in was answered and the text of the host's report.
struct FaultCase {
    Fault fault;
    // The status the plug-in passes on in its message, not the result of the render, which is
    // kOfxStatOK for every row.
    OfxStatus seen;
    const char* violation; ///< part of the one report expected, or nullptr for none
    const char* name;
};

void
PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Status and report are independent. Most faults are refused and reported; OptionalSuite and
// NestedMultiThread are refused without a report; NeverRelease is answered with kOfxStatOK yet
// reported, since it shows only once the render action is over.
const FaultCase kFaults[] = {
    { Fault::None, kOfxStatOK, nullptr, "None" },
    { Fault::WrongType, kOfxStatErrValue, "is a pointer property, accessed as int", "WrongType" },
    { Fault::IndexBeyondDimension, kOfxStatErrBadIndex, "index 4 outside dimension 4",
        "IndexBeyondDimension" },
    { Fault::UnknownProperty, kOfxStatErrUnknown,
        "propGetInt(OfxNoSuchProperty) on image effect instance", "UnknownProperty" },
    { Fault::ReadOnlyProperty, kOfxStatErrValue,
        "propSetString(OfxPropType) on image effect instance "
        "org.nerivo.test.probe: is read-only",
        "ReadOnlyProperty" },
    { Fault::BadPropertyHandle, kOfxStatErrBadHandle, "not a live property set handle",
        "BadPropertyHandle" },
    { Fault::UndefinedParam, kOfxStatErrUnknown, "paramGetHandle(noSuchParam): no such parameter",
        "UndefinedParam" },
    { Fault::UndefinedClip, kOfxStatErrUnknown, "clipGetHandle(Matte): no such clip",
        "UndefinedClip" },
    { Fault::ValueOfPage, kOfxStatErrValue, "a OfxParamTypePage has no value", "ValueOfPage" },
    { Fault::NullValuePointer, kOfxStatErrValue, "expects 4 non-NULL result pointers",
        "NullValuePointer" },
    { Fault::UnknownSuite, kOfxStatFailed, "fetchSuite(OfxNoSuchSuite v1): no such suite",
        "UnknownSuite" },
    { Fault::OptionalSuite, kOfxStatFailed, nullptr, "OptionalSuite" },
    { Fault::ReleaseTwice, kOfxStatErrBadHandle, "an image of clip Source released twice",
        "ReleaseTwice" },
    { Fault::ReleaseNonImage, kOfxStatErrBadHandle, "clipReleaseImage: not an image handle",
        "ReleaseNonImage" },
    { Fault::NeverRelease, kOfxStatOK,
        "OfxImageEffectActionRender: an image of clip Source was never released", "NeverRelease" },
    { Fault::NestedMultiThread, kOfxStatErrExists, nullptr, "NestedMultiThread" },
};

class StrictnessTest : public testing::TestWithParam<FaultCase> {
protected:
    // One library serves all the cases, while each case makes its own instance. The library's list
    // of reports therefore grows from case to case and is compared only by its change.
    static void SetUpTestSuite() { library = new PluginLibrary(kProbeBundle); }
    static void TearDownTestSuite()
    {
        delete library;
        library = nullptr;
    }

    static PluginLibrary* library;
};

PluginLibrary* StrictnessTest::library = nullptr;

TEST_P(StrictnessTest, PluginSeesTheStatusAndTheHostRecordsTheFault)
{
    const FaultCase& c = GetParam();
    EffectInstance instance(library->plugin(probe::kProbeId));
    const OfxRectI bounds { 0, 0, 6, 5 };
    instance.connectClip(kOfxImageEffectSimpleSourceClipName, patternFrame(bounds, BitDepth::Byte));
    // The parameter is how the probe learns which fault to commit, so it has to be set before the
    // render.
    instance.setInt(probe::kFaultParam, static_cast<int>(c.fault));
    // Taken after the instance has been created and set up, so only what the render adds is
    // counted.
    const size_t libraryBefore = library->violations().size();
    Image output(bounds, BitDepth::Byte);

    // The render must succeed in spite of the refused call. The two assertions stop the test here,
    // as `back()` on an empty list would be undefined.
    ASSERT_EQ(instance.render(0, bounds, { 1, 1 }, &output), kOfxStatOK);
    ASSERT_FALSE(instance.messages().empty());
    // For WrongType, answered with kOfxStatErrValue, the last message must read "OfxMessageLog:
    // status=11".
    EXPECT_EQ(instance.messages().back(), "OfxMessageLog: status=" + std::to_string(c.seen));
    if (c.violation) {
        // Exactly one report: a fault must not set off follow-up reports. The assertion also
        // guards the index in the next check, which looks for a part of the text only.
        ASSERT_EQ(instance.violations().size(), 1u);
        EXPECT_NE(instance.violations()[0].find(c.violation), std::string::npos)
            << instance.violations()[0];
        // The library's list holds every instance's reports too.
        ASSERT_EQ(library->violations().size(), libraryBefore + 1);
        EXPECT_EQ(library->violations().back(), instance.violations()[0]);
    } else {
        // The streamed `[0]` is evaluated only when the expectation fails, and then the list has
        // an entry.
        EXPECT_TRUE(instance.violations().empty()) << instance.violations()[0];
    }
    // Images are counted whatever the plug-in does with them.
    const EffectInstance::ClipCounts n = instance.counts(kOfxImageEffectSimpleSourceClipName);
    if (c.fault == Fault::NeverRelease) {
        EXPECT_EQ(n.fetched, 1);
        EXPECT_EQ(n.released, 0);
    } else {
        // For ReleaseTwice this also means that the refused second release is not counted.
        EXPECT_EQ(n.fetched, n.released);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StrictnessTest, testing::ValuesIn(kFaults),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(StrictnessLibraryTest, OptionalSuitesAreListedButNotFaults)
{
    // A library of its own, so the lists checked below hold nothing from the parameterised cases.
    PluginLibrary library(kProbeBundle);
    EffectInstance instance(library.plugin(probe::kProbeId));
    instance.setInt(probe::kFaultParam, static_cast<int>(Fault::OptionalSuite));
    Image output({ 0, 0, 2, 2 }, BitDepth::Float);
    ASSERT_EQ(instance.render(0, { 0, 0, 2, 2 }, { 1, 1 }, &output), kOfxStatOK);
    EXPECT_EQ(library.missingSuites(), (std::vector<std::string> { "OfxInteractSuite v1" }));
    EXPECT_TRUE(library.violations().empty());
}

TEST(StrictnessLibraryTest, DescriptorFaultsAreRefusedAndRecorded)
{
    PluginLibrary library(kProbeBundle);
    nerivo::host::Plugin& plugin = library.plugin(probe::kBadDescriptorId);
    // The plug-in commits its faults while being described, so this call must come before the
    // messages are read. `d` is a reference to the resulting descriptor properties.
    const nerivo::host::PropertySet& d = plugin.describe();
    const std::vector<std::string> seen = library.messages();
    // The numbers are the OFX status codes the plug-in was answered: 11 is kOfxStatErrValue, 10
    // kOfxStatErrBadIndex, 3 kOfxStatErrUnknown, 9 kOfxStatErrBadHandle and 0 success.
    EXPECT_EQ(seen,
        (std::vector<std::string> { "OfxMessageLog: wrongType=11", "OfxMessageLog: skipIndex=10",
            "OfxMessageLog: append=0", "OfxMessageLog: unknown=3", "OfxMessageLog: readOnly=11",
            "OfxMessageLog: fixedDimension=10", "OfxMessageLog: clipInDescribe=9" }));
    // Seven calls were made and one of them, the append, was allowed, which leaves six reports.
    EXPECT_EQ(library.violations().size(), 6u);
    // Only the legitimate append took effect.
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedContexts),
        (std::vector<std::string> { kOfxImageEffectContextFilter }));
    // The refused writes must leave the descriptor as it was: the type unchanged and the icon
    // property still at its fixed dimension of 2.
    EXPECT_EQ(d.getString(kOfxPropType), kOfxTypeImageEffect);
    EXPECT_EQ(d.dimension(kOfxPropIcon), 2);
}

TEST(StrictnessLibraryTest, FilterContextWithoutItsClipsIsReported)
{
    PluginLibrary library(kProbeBundle);
    // The bad-descriptor plug-in defines no clips at all in describe in context.
    library.plugin(probe::kBadDescriptorId).describeInContext(kOfxImageEffectContextFilter);
    const auto& v = library.violations();
    // A filter needs both a Source and an Output clip, so defining neither gives two reports.
    // Counting by text keeps other reports in the list from affecting the result.
    EXPECT_EQ(std::count_if(v.begin(), v.end(),
                  [](const std::string& s) { return s.find("no clip") != std::string::npos; }),
        2);
}

} // namespace
