// SPDX-License-Identifier: BSD-3-Clause
// The names of the OpenFX status codes as the API spells them, written once for the host and for
// the Support library, which both name statuses in their messages. Header only, and free of both,
// so that the host takes nothing from the plug-in's Support layer.
#pragma once

#include "ofxCore.h"
#include "ofxImageEffect.h"

namespace nerivo::ofx {

/// "kOfxStatErrFormat" for kOfxStatErrFormat, and so on for every status that ofxCore.h and
/// ofxImageEffect.h define; null for any other value.
inline const char*
statusName(OfxStatus status)
{
    switch (status) {
    case kOfxStatOK:
        return "kOfxStatOK";
    case kOfxStatFailed:
        return "kOfxStatFailed";
    case kOfxStatErrFatal:
        return "kOfxStatErrFatal";
    case kOfxStatErrUnknown:
        return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature:
        return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported:
        return "kOfxStatErrUnsupported";
    case kOfxStatErrExists:
        return "kOfxStatErrExists";
    case kOfxStatErrFormat:
        return "kOfxStatErrFormat";
    case kOfxStatErrMemory:
        return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle:
        return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex:
        return "kOfxStatErrBadIndex";
    case kOfxStatErrValue:
        return "kOfxStatErrValue";
    case kOfxStatReplyYes:
        return "kOfxStatReplyYes";
    case kOfxStatReplyNo:
        return "kOfxStatReplyNo";
    case kOfxStatReplyDefault:
        return "kOfxStatReplyDefault";
    case kOfxStatUnlicensed:
        return "kOfxStatUnlicensed";
    case kOfxStatErrImageFormat:
        return "kOfxStatErrImageFormat";
    default:
        return nullptr;
    }
}

} // namespace nerivo::ofx
