// SPDX-License-Identifier: BSD-3-Clause
#include "SupportFixture.h"
#include "ofxsCore.h"

#include <new>

namespace {

// Checks how OFX::PropertySet reports a host's refusals and that values survive a round trip. Each
// FailureCase forces one status on property "p"; outcome() runs a call and turns the exception it
// throws into a Thrown value, which is compared with the table. The same statuses are then run
// with throwing switched off. The remaining tests cover the library-wide switch for unknown
// properties and access by index.
enum class Thrown { Nothing, UnknownToHost, ValueIllegal, BadAlloc, Suite };

struct FailureCase {
    OfxStatus hostStatus;
    Thrown thrown;
};

class PropertyFailure : public LoadedProbe, public testing::WithParamInterface<FailureCase> {
protected:
    // Runs f and names the kind of exception that came out, or Nothing. An exception of another
    // type is not caught here and fails the test.
    template <class F> Thrown outcome(F&& f)
    {
        try {
            f();
        } catch (const OFX::Exception::PropertyUnknownToHost&) {
            return Thrown::UnknownToHost;
        } catch (const OFX::Exception::PropertyValueIllegalToHost&) {
            return Thrown::ValueIllegal;
        } catch (const std::bad_alloc&) {
            return Thrown::BadAlloc;
        } catch (const OFX::Exception::Suite& e) {
            // The general Suite exception must also carry the very status the host returned, since
            // its type alone does not tell the cause.
            EXPECT_EQ(e.status(), GetParam().hostStatus);
            return Thrown::Suite;
        }
        return Thrown::Nothing;
    }

    fake::PropSet _set;
};

TEST_P(PropertyFailure, GettersAndSettersThrowByStatus)
{
    // Every access to "p" now answers with this status, so reading, writing and asking for the
    // dimension must all fail alike.
    _set.force("p", GetParam().hostStatus);
    OFX::PropertySet props(_set.handle());
    EXPECT_EQ(outcome([&] { props.propGetInt("p"); }), GetParam().thrown);
    EXPECT_EQ(outcome([&] { props.propGetString("p", 2); }), GetParam().thrown);
    EXPECT_EQ(outcome([&] { props.propSetDouble("p", 1.0); }), GetParam().thrown);
    EXPECT_EQ(outcome([&] { props.propGetDimension("p"); }), GetParam().thrown);
}

// With false as the last argument, a failed read gives zero, an empty string or null, whatever the
// status was.
TEST_P(PropertyFailure, NothingThrownWithoutThrowOnFailure)
{
    _set.force("p", GetParam().hostStatus);
    OFX::PropertySet props(_set.handle());
    EXPECT_EQ(props.propGetInt("p", false), 0);
    EXPECT_EQ(props.propGetDouble("p", 1, false), 0.0);
    EXPECT_EQ(props.propGetString("p", false), "");
    EXPECT_EQ(props.propGetPointer("p", false), nullptr);
    EXPECT_EQ(props.propGetDimension("p", false), 0);
    EXPECT_NO_THROW(props.propSetString("p", "v", false));
}

// Two statuses count as an unknown property; those without an exception type of their own fall to
// Suite.
const FailureCase kFailureCases[] = {
    { kOfxStatErrUnknown, Thrown::UnknownToHost },
    { kOfxStatErrUnsupported, Thrown::UnknownToHost },
    { kOfxStatErrValue, Thrown::ValueIllegal },
    { kOfxStatErrMemory, Thrown::BadAlloc },
    { kOfxStatErrBadIndex, Thrown::Suite },
    { kOfxStatErrBadHandle, Thrown::Suite },
    { kOfxStatFailed, Thrown::Suite },
};

INSTANTIATE_TEST_SUITE_P(HostStatuses, PropertyFailure, testing::ValuesIn(kFailureCases));

using PropertySetTest = LoadedProbe;

TEST_F(PropertySetTest, UnknownPropertiesCanBeToleratedGlobally)
{
    fake::PropSet set;
    set.force("bad", kOfxStatErrValue);
    OFX::PropertySet props(set.handle());
    // The switch is static and outlives this test, so it is turned on again below; otherwise later
    // tests would miss their exceptions. It covers unknown properties only: the illegal value
    // still throws.
    OFX::PropertySet::setThrowOnUnsupportedProperties(false);
    EXPECT_NO_THROW(props.propGetInt("missing"));
    EXPECT_THROW(props.propGetInt("bad"), OFX::Exception::PropertyValueIllegalToHost);
    OFX::PropertySet::setThrowOnUnsupportedProperties(true);
    EXPECT_THROW(props.propGetInt("missing"), OFX::Exception::PropertyUnknownToHost);
}

TEST_F(PropertySetTest, ValuesRoundTripByIndex)
{
    fake::PropSet set;
    set.setString("names", { "a", "b", "c" });
    OFX::PropertySet props(set.handle());
    EXPECT_EQ(props.propGetNString("names"), (std::list<std::string> { "a", "b", "c" }));
    EXPECT_EQ(props.propGetString("names", 1), "b");

    const double rect[4] = { 1, 2, 3, 4 };
    props.propSetDoubleN("rect", rect, 4);
    EXPECT_EQ(props.propGetDimension("rect"), 4);
    // Indexes start at zero, so index 3 is the last of the four values, 4.0.
    EXPECT_EQ(props.propGetDouble("rect", 3), 4.0);

    int anchor = 0;
    props.propSetPointer("ptr", &anchor);
    EXPECT_EQ(props.propGetPointer("ptr"), &anchor);
}

} // namespace
