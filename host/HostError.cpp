// SPDX-License-Identifier: BSD-3-Clause
#include "HostError.h"

#include "ofxStatusNames.h"

namespace nerivo::host {

// Turns OpenFX status codes into readable text and builds the exceptions for failed actions. A
// plain ActionError composes its text from action, status and plug-in, while
// MissingHostFeatureError has missingFeatureMessage write the sentence and passes it through the
// constructor that takes a finished message. The base class is initialised before the members, so
// the text is built before action_ and features_ are moved from.
const char*
statusName(OfxStatus status)
{
    const char* name = nerivo::ofx::statusName(status);
    return name ? name : "unknown OfxStatus";
}

ActionError::ActionError(
    std::string action_, OfxStatus status_, const std::string& pluginIdentifier)
    : HostError(action_ + " failed with " + statusName(status_) + " (" + pluginIdentifier + ")")
    , action(std::move(action_))
    , status(status_)
{
}

ActionError::ActionError(
    std::string action_, OfxStatus status_, const std::string&, const std::string& message)
    : HostError(message)
    , action(std::move(action_))
    , status(status_)
{
}

namespace {

std::string
missingFeatureMessage(
    const std::string& action, const std::string& plugin, const std::vector<std::string>& features)
{
    std::string named;
    // The separator goes before each name and depends on its position: three features a, b, c give
    // "a, b and c", and two give "a and b".
    for (size_t i = 0; i < features.size(); ++i)
        named += (i == 0 ? "" : i + 1 == features.size() ? " and " : ", ") + features[i];
    const std::string answered = " (" + action + " answered kOfxStatErrMissingHostFeature)";
    if (named.empty())
        return "plug-in " + plugin
            + " needs a host feature that this host does not offer; it offers no interacts, no "
              "temporal clip access and no parametric parameters"
            + answered;
    return "plug-in " + plugin + " needs " + named + ", which this host does not offer" + answered;
}

} // namespace

MissingHostFeatureError::MissingHostFeatureError(
    std::string action_, const std::string& pluginIdentifier, std::vector<std::string> features_)
    : ActionError(action_, kOfxStatErrMissingHostFeature, pluginIdentifier,
        missingFeatureMessage(action_, pluginIdentifier, features_))
    , features(std::move(features_))
{
}

} // namespace nerivo::host
