// SPDX-License-Identifier: BSD-3-Clause
// A library that exports the optional OfxSetHost and notes the order of the host's calls,
// reporting it on load as a message "calls=<...>".
#include "TestPluginApi.h"

#include <string>

namespace {

std::string gCalls;
std::string gPrevious; // what the last host did, up to its unload
testplugin::Suites gSuites;
const OfxHost* gSetHostArgument = nullptr;

void
note(const std::string& call)
{
    gCalls += gCalls.empty() ? call : " " + call;
}

OfxStatus
mainEntry(const char* action, const void*, OfxPropertySetHandle, OfxPropertySetHandle)
{
    const std::string a = action;
    note(a);
    if (a == kOfxActionLoad) {
        if (OfxStatus st = gSuites.load())
            return st;
        const char* same = gSetHostArgument == gSuites.host ? "same" : "different";
        gSuites.message->message(
            nullptr, kOfxMessageLog, "", "calls=%s host=%s", gCalls.c_str(), same);
        gSuites.message->message(nullptr, kOfxMessageLog, "", "previous=%s", gPrevious.c_str());
    }
    return a == kOfxActionDescribe ? kOfxStatOK : kOfxStatReplyDefault;
}

void
setHost(OfxHost* host)
{
    note("setHost");
    gSuites.host = host;
}

OfxPlugin gPlugin
    = { kOfxImageEffectPluginApi, 1, "org.nerivo.test.sethost", 1, 0, setHost, mainEntry };

} // namespace

extern "C" __attribute__((visibility("default"))) OfxStatus
OfxSetHost(const OfxHost* host)
{
    gPrevious = gCalls; // the library stays loaded between hosts
    gCalls.clear();
    note("OfxSetHost");
    gSetHostArgument = host;
    return kOfxStatOK;
}

extern "C" __attribute__((visibility("default"))) int
OfxGetNumberOfPlugins(void)
{
    note("OfxGetNumberOfPlugins");
    return 1;
}

extern "C" __attribute__((visibility("default"))) OfxPlugin*
OfxGetPlugin(int nth)
{
    note("OfxGetPlugin(" + std::to_string(nth) + ")");
    return nth == 0 ? &gPlugin : nullptr;
}
