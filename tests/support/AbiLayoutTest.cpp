// SPDX-License-Identifier: BSD-3-Clause
// Hosts are compiled against other copies of these headers, so every size, field offset, slot
// position and string below is part of the binary contract; a slip here loads fine and then
// calls the wrong function.
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <type_traits>

extern "C" {
// Defined in ApiHeadersC.c, which is compiled as C. These prototypes are repeated by hand, so a
// change to a name or return type there has to be made here as well; the C linkage makes the names
// match at link time.
size_t nerivoCSizeofPlugin(void);
size_t nerivoCOffsetofMainEntry(void);
size_t nerivoCSizeofImageEffectSuite(void);
}

namespace {

// The suites are tables of function pointers, so one slot is one pointer wide. Writing offsets in
// this unit lets the same checks hold for 32-bit and 64-bit builds.
constexpr std::size_t kPtr = sizeof(void*);
// Byte offset of the nth member of a suite, counting from 1. The size of a table with n members is
// therefore slot(n + 1): 18 members give slot(19), which is 18 * 8 = 144 bytes with 8-byte
// pointers.
constexpr std::size_t
slot(std::size_t n)
{
    return (n - 1) * kPtr;
}

// Value structs
static_assert(sizeof(OfxPointI) == 8 && sizeof(OfxPointD) == 16, "points");
static_assert(sizeof(OfxRangeI) == 8 && sizeof(OfxRangeD) == 16, "ranges");
static_assert(sizeof(OfxRectI) == 16 && sizeof(OfxRectD) == 32, "rects");
// The size alone cannot show the order: with y1 and x2 exchanged the struct would still be 16
// bytes, but every rectangle crossing the boundary would be misread.
static_assert(offsetof(OfxRectI, x1) == 0 && offsetof(OfxRectI, y1) == 4
        && offsetof(OfxRectI, x2) == 8 && offsetof(OfxRectI, y2) == 12,
    "rect field order");
static_assert(offsetof(OfxRangeD, min) == 0 && offsetof(OfxRangeD, max) == 8, "range order");
// Four components of 1, 2, 4 and 8 bytes with no padding, so pixel data can be addressed as an
// array of these structs.
static_assert(sizeof(OfxRGBAColourB) == 4 && sizeof(OfxRGBAColourS) == 8
        && sizeof(OfxRGBAColourF) == 16 && sizeof(OfxRGBAColourD) == 32,
    "rgba colours");
// Three components stay three wide: the byte version is 3 bytes, not rounded up to 4.
static_assert(sizeof(OfxRGBColourB) == 3 && sizeof(OfxRGBColourS) == 6
        && sizeof(OfxRGBColourF) == 12 && sizeof(OfxRGBColourD) == 24,
    "rgb colours");
static_assert(offsetof(OfxRGBAColourF, a) == 12, "alpha last");

// Handles and function types
static_assert(std::is_function<OfxPluginEntryPoint>::value, "entry point is a function type");
// These typedefs name functions, not pointers, so users write the star themselves. If one became a
// pointer type, a member declared with the star would turn into a pointer to a pointer.
static_assert(std::is_function<OfxThreadFunctionV1>::value, "thread function is a function type");
static_assert(std::is_function<OfxCustomParamInterpFuncV1>::value, "interp is a function type");
static_assert(
    std::is_same<OfxStatus, int>::value && std::is_same<OfxTime, double>::value, "scalars");

// Plug-in record and host struct
static_assert(offsetof(OfxPlugin, pluginApi) == 0, "pluginApi");
static_assert(offsetof(OfxPlugin, apiVersion) == kPtr, "apiVersion");
// With 8-byte pointers, apiVersion takes bytes 8 to 11 and padding fills 12 to 15, so the
// identifier starts at 16. With 4-byte pointers there is no padding and it starts at 8.
static_assert(offsetof(OfxPlugin, pluginIdentifier) == 2 * kPtr, "pluginIdentifier");
static_assert(offsetof(OfxPlugin, pluginVersionMajor) == 3 * kPtr, "major");
// The two version numbers are 4 bytes each and sit side by side, so no padding is needed before
// setHost: on 64-bit they are at 24 and 28, setHost at 32 and mainEntry at 40.
static_assert(offsetof(OfxPlugin, pluginVersionMinor) == 3 * kPtr + 4, "minor");
static_assert(offsetof(OfxPlugin, setHost) == 3 * kPtr + 8, "setHost");
static_assert(offsetof(OfxPlugin, mainEntry) == 4 * kPtr + 8, "mainEntry");
// The first operand makes the check pass trivially on other pointer widths, so this line and the
// next can stand together and just the matching one has any effect.
static_assert(
    kPtr != 8 || (sizeof(OfxPlugin) == 48 && offsetof(OfxPlugin, mainEntry) == 40), "LP64 record");
// Seven members of 4 bytes each: 7 * 4 = 28.
static_assert(kPtr != 4 || sizeof(OfxPlugin) == 28, "32-bit record");
static_assert(offsetof(OfxHost, host) == 0 && offsetof(OfxHost, fetchSuite) == kPtr
        && sizeof(OfxHost) == 2 * kPtr,
    "host struct");
static_assert(kPtr != 8 || sizeof(OfxBytes) == 16, "bytes");
// The total size would be the same with the members exchanged, so the position of length is pinned
// separately.
static_assert(offsetof(OfxBytes, length) == kPtr, "bytes order");

// Property suite: setters before getters, Pointer/String/Double/Int within each group.
static_assert(sizeof(OfxPropertySuiteV1) == slot(19), "18 property slots");
// The total size still matches when two members trade places, so each member is pinned by name as
// well. To add or move one here means breaking hosts that call by position.
static_assert(offsetof(OfxPropertySuiteV1, propSetPointer) == slot(1), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetString) == slot(2), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetDouble) == slot(3), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetInt) == slot(4), "");
// The array forms follow the four single-value forms in the same type order, so each lies four
// slots after its counterpart: propSetInt is slot 4 and propSetIntN slot 8.
static_assert(offsetof(OfxPropertySuiteV1, propSetPointerN) == slot(5), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetStringN) == slot(6), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetDoubleN) == slot(7), "");
static_assert(offsetof(OfxPropertySuiteV1, propSetIntN) == slot(8), "");
// Eight setters come first, so the getters begin at slot 9, byte 64 with 8-byte pointers.
static_assert(offsetof(OfxPropertySuiteV1, propGetPointer) == slot(9), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetString) == slot(10), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetDouble) == slot(11), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetInt) == slot(12), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetPointerN) == slot(13), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetStringN) == slot(14), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetDoubleN) == slot(15), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetIntN) == slot(16), "");
static_assert(offsetof(OfxPropertySuiteV1, propReset) == slot(17), "");
static_assert(offsetof(OfxPropertySuiteV1, propGetDimension) == slot(18), "");

// Image effect suite
static_assert(sizeof(OfxImageEffectSuiteV1) == slot(14), "13 image effect slots");
// Clip calls fill slots 3 to 8 and the image memory calls slots 10 to 13, with abort between them.
// A member inserted in the middle would shift everything after it.
static_assert(offsetof(OfxImageEffectSuiteV1, getPropertySet) == slot(1), "");
static_assert(offsetof(OfxImageEffectSuiteV1, getParamSet) == slot(2), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipDefine) == slot(3), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetHandle) == slot(4), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetPropertySet) == slot(5), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetImage) == slot(6), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipReleaseImage) == slot(7), "");
static_assert(offsetof(OfxImageEffectSuiteV1, clipGetRegionOfDefinition) == slot(8), "");
static_assert(offsetof(OfxImageEffectSuiteV1, abort) == slot(9), "");
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryAlloc) == slot(10), "");
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryFree) == slot(11), "");
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryLock) == slot(12), "");
static_assert(offsetof(OfxImageEffectSuiteV1, imageMemoryUnlock) == slot(13), "");
// decltype on declval reads the declared type of the member without creating a suite. OfxStatus is
// itself int, as checked above, so this pins the return width and the single handle argument, not
// the meaning of the answer.
static_assert(std::is_same<decltype(std::declval<OfxImageEffectSuiteV1>().abort),
                  int (*)(OfxImageEffectHandle)>::value,
    "abort answers int");

// Parameter suite
static_assert(sizeof(OfxParameterSuiteV1) == slot(19), "18 parameter slots");
// The value calls take slots 5 to 10 and the key calls slots 11 to 15; the copy and edit calls
// close the table.
static_assert(offsetof(OfxParameterSuiteV1, paramDefine) == slot(1), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetHandle) == slot(2), "");
static_assert(offsetof(OfxParameterSuiteV1, paramSetGetPropertySet) == slot(3), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetPropertySet) == slot(4), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetValue) == slot(5), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetValueAtTime) == slot(6), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetDerivative) == slot(7), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetIntegral) == slot(8), "");
static_assert(offsetof(OfxParameterSuiteV1, paramSetValue) == slot(9), "");
static_assert(offsetof(OfxParameterSuiteV1, paramSetValueAtTime) == slot(10), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetNumKeys) == slot(11), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetKeyTime) == slot(12), "");
static_assert(offsetof(OfxParameterSuiteV1, paramGetKeyIndex) == slot(13), "");
static_assert(offsetof(OfxParameterSuiteV1, paramDeleteKey) == slot(14), "");
static_assert(offsetof(OfxParameterSuiteV1, paramDeleteAllKeys) == slot(15), "");
static_assert(offsetof(OfxParameterSuiteV1, paramCopy) == slot(16), "");
static_assert(offsetof(OfxParameterSuiteV1, paramEditBegin) == slot(17), "");
static_assert(offsetof(OfxParameterSuiteV1, paramEditEnd) == slot(18), "");

// Memory, threads, messages, progress, time line
static_assert(sizeof(OfxMemorySuiteV1) == slot(3), "2 memory slots");
static_assert(offsetof(OfxMemorySuiteV1, memoryAlloc) == slot(1), "");
static_assert(offsetof(OfxMemorySuiteV1, memoryFree) == slot(2), "");

static_assert(sizeof(OfxMultiThreadSuiteV1) == slot(10), "9 thread slots");
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThread) == slot(1), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadNumCPUs) == slot(2), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadIndex) == slot(3), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread) == slot(4), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexCreate) == slot(5), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexDestroy) == slot(6), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexLock) == slot(7), "");
// The capital L is part of the member name, and code that uses the suite has to spell it this way.
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexUnLock) == slot(8), "");
static_assert(offsetof(OfxMultiThreadSuiteV1, mutexTryLock) == slot(9), "");
static_assert(
    std::is_same<decltype(std::declval<OfxMultiThreadSuiteV1>().multiThreadIsSpawnedThread),
        int (*)(void)>::value,
    "isSpawnedThread answers int");

// The two message versions differ in length, so a caller holding the one-slot table must not reach
// for the persistent message calls. In version 2 those take slots 2 and 3, which leaves slot 1 for
// the plain message.
static_assert(sizeof(OfxMessageSuiteV1) == slot(2), "1 message slot");
static_assert(sizeof(OfxMessageSuiteV2) == slot(4), "3 message slots");
static_assert(offsetof(OfxMessageSuiteV2, setPersistentMessage) == slot(2), "");
static_assert(offsetof(OfxMessageSuiteV2, clearPersistentMessage) == slot(3), "");

// Both progress versions have the same size, so the size cannot tell them apart; the version
// requested from the host has to.
static_assert(sizeof(OfxProgressSuiteV1) == slot(4) && sizeof(OfxProgressSuiteV2) == slot(4),
    "3 progress slots");
static_assert(offsetof(OfxProgressSuiteV2, progressUpdate) == slot(2), "");
static_assert(offsetof(OfxProgressSuiteV2, progressEnd) == slot(3), "");

static_assert(sizeof(OfxTimeLineSuiteV1) == slot(4), "3 time line slots");
static_assert(offsetof(OfxTimeLineSuiteV1, gotoTime) == slot(2), "");
static_assert(offsetof(OfxTimeLineSuiteV1, getTimeBounds) == slot(3), "");

// Status codes
static_assert(kOfxStatOK == 0 && kOfxStatFailed == 1 && kOfxStatErrFatal == 2
        && kOfxStatErrUnknown == 3 && kOfxStatErrMissingHostFeature == 4
        && kOfxStatErrUnsupported == 5 && kOfxStatErrExists == 6 && kOfxStatErrFormat == 7
        && kOfxStatErrMemory == 8 && kOfxStatErrBadHandle == 9 && kOfxStatErrBadIndex == 10
        && kOfxStatErrValue == 11 && kOfxStatReplyYes == 12 && kOfxStatReplyNo == 13
        && kOfxStatReplyDefault == 14 && kOfxStatUnlicensed == 15 && kOfxStatErrImageFormat == 1000,
    "status values");
static_assert(kOfxImageEffectPluginApiVersion == 1, "api version");
// These stand for an unbounded range, and both sides must use the same extreme int values to
// recognise it.
static_assert(kOfxFlagInfiniteMax == INT_MAX && kOfxFlagInfiniteMin == INT_MIN, "infinities");

// The asserts above see the headers as C++ alone. These values come from a unit built by the C
// compiler, so a declaration that differs under the two languages shows up here, at run time,
// since neither compiler can see the other's result.
TEST(ApiHeaders, CTranslationUnitSeesTheSameLayout)
{
    EXPECT_EQ(nerivoCSizeofPlugin(), sizeof(OfxPlugin));
    EXPECT_EQ(nerivoCOffsetofMainEntry(), offsetof(OfxPlugin, mainEntry));
    EXPECT_EQ(nerivoCSizeofImageEffectSuite(), sizeof(OfxImageEffectSuiteV1));
}

// The names whose macro and string differ, or whose spelling is easy to "correct".
struct NameCase {
    // What the header's macro expands to, next to the text typed out by hand. Writing the macro in
    // both columns would make the comparison pass with any spelling.
    const char* macroValue;
    const char* expected;
};

class QuirkyNames : public testing::TestWithParam<NameCase> { };

// EXPECT_STREQ compares characters; comparing the two pointers would say nothing about the text.
TEST_P(QuirkyNames, StringIsExact)
{
    EXPECT_STREQ(GetParam().macroValue, GetParam().expected);
}

// Examples of the traps: the MultipleClipDepths string lacks the "Supports" of its macro, the
// BottomLeft string itself begins with a k, and "Persistant" is spelled with an a on both sides.
// Correcting any of these would make host and plug-in look up different properties.
const NameCase kQuirkyNames[] = {
    { kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths" },
    { kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio" },
    { kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied" },
    { kOfxImageUnPreMultiplied, "OfxImageAlphaUnPremultiplied" },
    { kOfxImageFieldNone, "OfxFieldNone" },
    { kOfxImageFieldDoubled, "OfxFieldDoubled" },
    { kOfxHostNativeOriginBottomLeft, "kOfxImageEffectHostPropNativeOriginBottomLeft" },
    { kOfxParamPropPersistant, "OfxParamPropPersistant" },
    { kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI" },
    { kOfxBitDepthByte, "OfxBitDepthByte" },
    { kOfxBitDepthShort, "OfxBitDepthShort" },
    { kOfxImageEffectPluginRenderThreadSafety, "OfxImageEffectPluginRenderThreadSafety" },
    { kOfxImageEffectFrameVarying, "OfxImageEffectFrameVarying" },
    { kOfxMultiThreadSuite, "OfxMultiThreadSuite" },
    { kOfxParameterSuite, "OfxParameterSuite" },
};

INSTANTIATE_TEST_SUITE_P(Abi, QuirkyNames, testing::ValuesIn(kQuirkyNames));

} // namespace
