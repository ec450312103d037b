// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the probe plug-ins and their tests agree on.
namespace probe {

constexpr const char* kProbeId = "org.nerivo.test.probe";
constexpr const char* kBadDescriptorId = "org.nerivo.test.baddescriptor";
constexpr const char* kFailDescribeId = "org.nerivo.test.faildescribe";
constexpr const char* kOtherApiId = "org.nerivo.test.otherapi";
constexpr const char* kFaultParam = "fault";
constexpr const char* kWidthParam = "width"; // kOfxParamDoubleTypeX, default 0.25 normalised
constexpr const char* kLeftParam = "left"; // kOfxParamDoubleTypeXAbsolute, the same

enum class Fault {
    None,
    WrongType,
    IndexBeyondDimension,
    UnknownProperty,
    ReadOnlyProperty,
    BadPropertyHandle,
    UndefinedParam,
    UndefinedClip,
    ValueOfPage,
    NullValuePointer,
    UnknownSuite,
    OptionalSuite,
    ReleaseTwice,
    ReleaseNonImage,
    NeverRelease,
    NestedMultiThread,
    ThreadCount,
};

} // namespace probe
