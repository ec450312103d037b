// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsCore.h"

#include <gtest/gtest.h>
#include <new>

namespace {

// Checks the mapping from host status codes to C++ exceptions and to names. Each StatusCase pairs
// a code with what throwSuiteStatusException must do with it: return, throw bad_alloc, or throw a
// Suite exception. The separate tests cover the exception for a missing suite and the text for a
// code. No host or plug-in is loaded, as these functions need only the code or suite name.
enum class Outcome { Returns, BadAlloc, Suite };

struct StatusCase {
    OfxStatus status;
    Outcome outcome;
};

class ThrowSuiteStatus : public testing::TestWithParam<StatusCase> { };

TEST_P(ThrowSuiteStatus, MapsStatusToOutcome)
{
    const StatusCase& c = GetParam();
    switch (c.outcome) {
    case Outcome::Returns:
        EXPECT_NO_THROW(OFX::throwSuiteStatusException(c.status));
        break;
    case Outcome::BadAlloc:
        EXPECT_THROW(OFX::throwSuiteStatusException(c.status), std::bad_alloc);
        break;
    case Outcome::Suite:
        // EXPECT_THROW would check the type only; catching by hand also shows that the status is
        // kept, both through status() and through the conversion to OfxStatus.
        try {
            OFX::throwSuiteStatusException(c.status);
            // Reached only if nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << "no exception for " << c.status;
        } catch (const OFX::Exception::Suite& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(static_cast<OfxStatus>(e), c.status);
        }
        break;
    }
}

// The replies are answers, not failures; memory alone becomes bad_alloc so that callers can
// tell "purge and retry" from everything else.
const StatusCase kStatusCases[] = {
    { kOfxStatOK, Outcome::Returns },
    { kOfxStatReplyYes, Outcome::Returns },
    { kOfxStatReplyNo, Outcome::Returns },
    { kOfxStatReplyDefault, Outcome::Returns },
    { kOfxStatErrMemory, Outcome::BadAlloc },
    { kOfxStatFailed, Outcome::Suite },
    { kOfxStatErrFatal, Outcome::Suite },
    { kOfxStatErrUnknown, Outcome::Suite },
    { kOfxStatErrMissingHostFeature, Outcome::Suite },
    { kOfxStatErrUnsupported, Outcome::Suite },
    { kOfxStatErrFormat, Outcome::Suite },
    { kOfxStatErrBadHandle, Outcome::Suite },
    { kOfxStatErrValue, Outcome::Suite },
    { kOfxStatUnlicensed, Outcome::Suite },
    { kOfxStatErrImageFormat, Outcome::Suite },
};

INSTANTIATE_TEST_SUITE_P(AllStatuses, ThrowSuiteStatus, testing::ValuesIn(kStatusCases));

// A missing suite is reported as a Suite exception with the unsupported status, so callers can
// handle it like any other host failure.
TEST(ThrowHostMissingSuite, ThrowsUnsupported)
{
    try {
        OFX::throwHostMissingSuiteException("OfxTimeLineSuite");
        ADD_FAILURE() << "no exception";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrUnsupported);
    }
}

TEST(MapStatusToString, NamesKnownCodesOnly)
{
    EXPECT_STREQ(OFX::mapStatusToString(kOfxStatErrFormat), "kOfxStatErrFormat");
    EXPECT_STREQ(OFX::mapStatusToString(kOfxStatReplyDefault), "kOfxStatReplyDefault");
    EXPECT_STREQ(OFX::mapStatusToString(kOfxStatErrImageFormat), "kOfxStatErrImageFormat");
    // Codes without a name get this fixed text rather than null. That includes kOfxStatUnlicensed,
    // although throwSuiteStatusException accepts it like other failures.
    EXPECT_STREQ(OFX::mapStatusToString(kOfxStatUnlicensed), "UNKNOWN STATUS CODE");
    EXPECT_STREQ(OFX::mapStatusToString(16), "UNKNOWN STATUS CODE");
    // The exception's message is the name of its status.
    EXPECT_STREQ(OFX::Exception::Suite(kOfxStatErrBadIndex).what(), "kOfxStatErrBadIndex");
}

} // namespace
