// SPDX-License-Identifier: BSD-3-Clause
#include "HostError.h"

#include "ofxImageEffect.h"

namespace nerivo::host {

const char*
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
    }
    return "unknown OfxStatus";
}

ActionError::ActionError(
    std::string action_, OfxStatus status_, const std::string& pluginIdentifier)
    : HostError(action_ + " failed with " + statusName(status_) + " (" + pluginIdentifier + ")")
    , action(std::move(action_))
    , status(status_)
{
}

} // namespace nerivo::host
