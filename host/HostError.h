// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "ofxCore.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace nerivo::host {

/// The API's own spelling of a status code ("kOfxStatOK", "kOfxStatErrFormat", ...,
/// "kOfxStatErrImageFormat"); "unknown OfxStatus" for any value the API does not define.
const char* statusName(OfxStatus status);

/// A failure of the host library itself or a misuse of its C++ API by the caller: a bundle
/// that cannot be found or loaded, a parameter or clip name that the plug-in never defined, a
/// value of the wrong type, a render window outside the output image.
struct HostError : std::runtime_error {
    using runtime_error::runtime_error;
};

/// An action that the plug-in answered with a status that the action does not allow (load,
/// describe, describe in context, create instance). what() names the action, the status and the
/// plug-in, e.g. "OfxActionDescribe failed with kOfxStatErrMissingHostFeature (com.example.gain)".
struct ActionError : HostError {
    ActionError(std::string action, OfxStatus status, const std::string& pluginIdentifier);
    /// With message as what().
    ActionError(std::string action, OfxStatus status, const std::string& pluginIdentifier,
        const std::string& message);
    std::string action;
    OfxStatus status;
};

/// An action answered kOfxStatErrMissingHostFeature: what() names the plug-in and the feature it
/// asked for where the host can tell (interacts, temporal clip access, parametric parameters),
/// and otherwise the features this host lacks, e.g. "plug-in com.example.curves needs parametric
/// parameters, which this host does not offer (OfxImageEffectActionDescribeInContext answered
/// kOfxStatErrMissingHostFeature)".
struct MissingHostFeatureError : ActionError {
    MissingHostFeatureError(
        std::string action, const std::string& pluginIdentifier, std::vector<std::string> features);
    std::vector<std::string> features; ///< empty when the plug-in did not show which
};

} // namespace nerivo::host
