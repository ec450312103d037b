// SPDX-License-Identifier: BSD-3-Clause
// The property suite as a plug-in calls it, on a set with one property of each kind.
#include "PropertySet.h"

#include "Handles.h"
#include "HostError.h"
#include "Suites.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using nerivo::host::HostError;
using nerivo::host::PropertySet;
using nerivo::host::detail::ViolationLog;

// Each test starts with a fresh set and an empty log of its own. Calls go in through the suite's C
// function table, while results are mostly read back through the C++ methods of `props`, so a
// wrong write cannot be hidden by an equally wrong read on the same path.
class PropertySuiteTest : public testing::Test {
protected:
    PropertySuiteTest()
        : props("test set", &log)
    {
        // The values in braces are both the default and the starting dimension: two values make a
        // property of dimension 2, so index 2 is the first one outside it. Only "List" is marked
        // Variable and starts at dimension 0.
        props.addInt("Fixed2", { 1, 2 });
        props.addString("List", {}, PropertySet::Variable);
        props.addDouble("Locked", { 0.5 }, PropertySet::ReadOnly);
        props.addPointer("Pointer", { nullptr });
        props.addString("Text", { "default" });
    }
    OfxPropertySetHandle h() const { return props.handle(); }

    const OfxPropertySuiteV1& suite = *nerivo::host::detail::propertySuite();
    // Must stay declared before `props`: members are built in this order and destroyed in reverse,
    // so the log whose address `props` is given exists for the whole life of the set.
    ViolationLog log;
    PropertySet props;
};

struct FaultCase {
    const char* name;
    std::function<OfxStatus(const OfxPropertySuiteV1&, OfxPropertySetHandle)> call;
    OfxStatus expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void
PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each row may commit one fault only, since the test demands exactly one new log entry. The
// generic lambdas take the suite and the handle, so a row needs no fixture state and can live in a
// constant table.
const FaultCase kFaults[] = {
    { "WrongTypeSet", [](auto& s, auto h) { return s.propSetString(h, "Fixed2", 0, "x"); },
        kOfxStatErrValue },
    { "WrongTypeGet",
        [](auto& s, auto h) {
            double d;
            return s.propGetDouble(h, "Fixed2", 0, &d);
        },
        kOfxStatErrValue },
    { "GetBeyondDimension",
        [](auto& s, auto h) {
            int v;
            return s.propGetInt(h, "Fixed2", 2, &v);
        },
        kOfxStatErrBadIndex },
    { "NegativeIndex", [](auto& s, auto h) { return s.propSetInt(h, "Fixed2", -1, 0); },
        kOfxStatErrBadIndex },
    { "FixedDoesNotGrow", [](auto& s, auto h) { return s.propSetInt(h, "Fixed2", 2, 0); },
        kOfxStatErrBadIndex },
    { "VariableSkipsNoIndex", [](auto& s, auto h) { return s.propSetString(h, "List", 1, "x"); },
        kOfxStatErrBadIndex },
    { "SetNBeyondFixed",
        [](auto& s, auto h) {
            // Three values for a dimension of 2: the first two would fit, but the test expects {
            // 1, 2 } afterwards even so, and a refusal halfway through has to be noticed there if
            // values were already stored.
            const int v[3] = { 1, 2, 3 };
            return s.propSetIntN(h, "Fixed2", 3, v);
        },
        kOfxStatErrBadIndex },
    { "GetNBeyondDimension",
        [](auto& s, auto h) {
            int v[3];
            return s.propGetIntN(h, "Fixed2", 3, v);
        },
        kOfxStatErrBadIndex },
    { "UnknownName", [](auto& s, auto h) { return s.propSetInt(h, "OfxNoSuchProperty", 0, 1); },
        kOfxStatErrUnknown },
    { "UnknownDimension",
        [](auto& s, auto h) {
            int n;
            return s.propGetDimension(h, "OfxNoSuchProperty", &n);
        },
        kOfxStatErrUnknown },
    { "ReadOnlyWrite", [](auto& s, auto h) { return s.propSetDouble(h, "Locked", 0, 1.0); },
        kOfxStatErrValue },
    { "ReadOnlyReset", [](auto& s, auto h) { return s.propReset(h, "Locked"); }, kOfxStatErrValue },
    { "NullResult", [](auto& s, auto h) { return s.propGetInt(h, "Fixed2", 0, nullptr); },
        kOfxStatErrValue },
    { "NullString", [](auto& s, auto h) { return s.propSetString(h, "Text", 0, nullptr); },
        kOfxStatErrValue },
    { "BadHandle",
        [](auto& s, auto) {
            // The address of a local gives a non-null pointer to readable memory that is no
            // property set. It also serves as the result pointer, so the handle is the only thing
            // wrong with the call.
            int local = 0;
            return s.propGetInt(
                reinterpret_cast<OfxPropertySetHandle>(&local), "Fixed2", 0, &local);
        },
        kOfxStatErrBadHandle },
};

class PropertySuiteFaultTest : public PropertySuiteTest,
                               public testing::WithParamInterface<FaultCase> { };

TEST_P(PropertySuiteFaultTest, IsRefusedReportedAndChangesNothing)
{
    const FaultCase& c = GetParam();
    // A garbage handle cannot name its owner; the stray log is where its report goes.
    ViolationLog& expectedLog
        = c.expected == kOfxStatErrBadHandle ? nerivo::host::detail::strayLog() : log;
    // Counting from here, and not from zero, keeps the check independent of reports already in the
    // stray log, which does not belong to this fixture.
    const size_t before = expectedLog.entries().size();
    EXPECT_EQ(c.call(suite, h()), c.expected);
    ASSERT_EQ(expectedLog.entries().size(), before + 1);
    // The same state is checked after every row, whichever property the call aimed at, so a
    // refused call that damages a neighbouring property is caught too.
    EXPECT_EQ(props.getInts("Fixed2"), (std::vector<int> { 1, 2 }));
    EXPECT_EQ(props.dimension("List"), 0);
    EXPECT_EQ(props.getDouble("Locked"), 0.5);
    EXPECT_EQ(props.getString("Text"), "default");
}

// GoogleTest builds the test names from these strings, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, PropertySuiteFaultTest, testing::ValuesIn(kFaults),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST_F(PropertySuiteTest, WritingAtTheDimensionAppends)
{
    // Starts at a value no dimension can have, so a call that reports success without writing the
    // result fails the check below.
    int n = -1;
    EXPECT_EQ(suite.propSetString(h(), "List", 0, "a"), kOfxStatOK);
    // Index 1 is valid only because the write before it raised the dimension from 0 to 1; on an
    // empty list the same call is the fault VariableSkipsNoIndex.
    EXPECT_EQ(suite.propSetString(h(), "List", 1, "b"), kOfxStatOK);
    EXPECT_EQ(suite.propGetDimension(h(), "List", &n), kOfxStatOK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(props.getStrings("List"), (std::vector<std::string> { "a", "b" }));
    const char* const three[] = { "x", "y", "z" };
    EXPECT_EQ(suite.propSetStringN(h(), "List", 3, three), kOfxStatOK);
    EXPECT_EQ(props.getStrings("List"), (std::vector<std::string> { "x", "y", "z" }));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(PropertySuiteTest, ResetRestoresTheDefinition)
{
    suite.propSetString(h(), "List", 0, "a");
    suite.propSetInt(h(), "Fixed2", 1, 7);
    EXPECT_EQ(suite.propReset(h(), "List"), kOfxStatOK);
    EXPECT_EQ(suite.propReset(h(), "Fixed2"), kOfxStatOK);
    // The definition of "List" has no values, so a reset must bring back dimension 0 and not keep
    // one empty string.
    EXPECT_EQ(props.dimension("List"), 0);
    EXPECT_EQ(props.getInts("Fixed2"), (std::vector<int> { 1, 2 }));
}

TEST_F(PropertySuiteTest, ReturnedStringsStayValidWhileOtherPropertiesChange)
{
    char* text = nullptr;
    ASSERT_EQ(suite.propGetString(h(), "Text", 0, &text), kOfxStatOK);
    // Each `i` equals the current dimension, so each call appends. Growing to 100 long strings
    // makes reallocation likely, which must not move or free the text fetched above.
    for (int i = 0; i < 100; ++i)
        suite.propSetString(h(), "List", i, "a string long enough to live on the heap");
    EXPECT_STREQ(text, "default");
}

TEST_F(PropertySuiteTest, HostSideReadersRefuseMisuse)
{
    // Wrong type, index 2 of dimension 2 and an unknown name: the C++ readers have no status to
    // return, so misuse arrives as an exception.
    EXPECT_THROW(props.getInt("Text"), HostError);
    EXPECT_THROW(props.getInt("Fixed2", 2), HostError);
    EXPECT_THROW(props.getString("Nothing"), HostError);
    EXPECT_EQ(props.names(),
        (std::vector<std::string> { "Fixed2", "List", "Locked", "Pointer", "Text" }));
}

} // namespace
