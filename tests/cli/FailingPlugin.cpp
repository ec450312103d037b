// SPDX-License-Identifier: BSD-3-Clause
// A filter that describes itself properly and then refuses to work, so that the command's
// handling of failed actions can be seen from outside: its render answers the status held by the
// integer parameter "status", and its regions of interest fail while "failRegions" is on. While
// "oneSequence" is on, a render fails unless it runs inside the first and only sequence render
// the instance has been sent, so that a host bracketing each render (or tile) by a sequence of
// its own shows. While "sayWhy" is on, a failing render first says so through the message suite.
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "ofxParam.h"
#include "ofxProperty.h"

#include <cstring>
#include <initializer_list>

namespace {

OfxHost* gHost = nullptr;
// The command makes one instance per process.
int gSequencesBegun = 0;
bool gSequenceOpen = false;
const OfxPropertySuiteV1* gProp = nullptr;
const OfxImageEffectSuiteV1* gEffect = nullptr;
const OfxParameterSuiteV1* gParam = nullptr;
const OfxMessageSuiteV1* gMessage = nullptr;

OfxImageEffectHandle
effectOf(const void* handle)
{
    return static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
}

OfxStatus
append(OfxPropertySetHandle props, const char* name, const char* value)
{
    int n = 0;
    if (OfxStatus st = gProp->propGetDimension(props, name, &n))
        return st;
    return gProp->propSetString(props, name, n, value);
}

OfxStatus
load()
{
    if (!gHost)
        return kOfxStatErrBadHandle;
    gProp = static_cast<const OfxPropertySuiteV1*>(
        gHost->fetchSuite(gHost->host, kOfxPropertySuite, 1));
    gEffect = static_cast<const OfxImageEffectSuiteV1*>(
        gHost->fetchSuite(gHost->host, kOfxImageEffectSuite, 1));
    gParam = static_cast<const OfxParameterSuiteV1*>(
        gHost->fetchSuite(gHost->host, kOfxParameterSuite, 1));
    gMessage = static_cast<const OfxMessageSuiteV1*>(
        gHost->fetchSuite(gHost->host, kOfxMessageSuite, 1));
    return gProp && gEffect && gParam ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxStatus
describe(const void* handle)
{
    OfxPropertySetHandle props = nullptr;
    gEffect->getPropertySet(effectOf(handle), &props);
    gProp->propSetString(props, kOfxPropLabel, 0, "Failing");
    append(props, kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter);
    for (const char* depth : { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat })
        append(props, kOfxImageEffectPropSupportedPixelDepths, depth);
    return kOfxStatOK;
}

OfxStatus
describeInContext(const void* handle)
{
    for (const char* name :
        { kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName }) {
        OfxPropertySetHandle clip = nullptr;
        gEffect->clipDefine(effectOf(handle), name, &clip);
        append(clip, kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA);
    }
    OfxParamSetHandle params = nullptr;
    gEffect->getParamSet(effectOf(handle), &params);
    OfxPropertySetHandle p = nullptr;
    gParam->paramDefine(params, kOfxParamTypeInteger, "status", &p);
    gProp->propSetInt(p, kOfxParamPropDefault, 0, kOfxStatErrFormat);
    gProp->propSetInt(p, kOfxParamPropMin, 0, 0);
    gProp->propSetInt(p, kOfxParamPropMax, 0, 30);
    gParam->paramDefine(params, kOfxParamTypeBoolean, "failRegions", &p);
    gParam->paramDefine(params, kOfxParamTypeBoolean, "oneSequence", &p);
    gParam->paramDefine(params, kOfxParamTypeBoolean, "sayWhy", &p);
    return kOfxStatOK;
}

int
intParam(const void* handle, const char* name)
{
    OfxParamSetHandle params = nullptr;
    gEffect->getParamSet(effectOf(handle), &params);
    OfxParamHandle param = nullptr;
    int value = 0;
    if (gParam->paramGetHandle(params, name, &param, nullptr) == kOfxStatOK)
        gParam->paramGetValueAtTime(param, 0.0, &value);
    return value;
}

OfxStatus
mainEntry(const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    if (std::strcmp(action, kOfxActionLoad) == 0)
        return load();
    if (std::strcmp(action, kOfxActionDescribe) == 0)
        return describe(handle);
    if (std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0)
        return describeInContext(handle);
    if (std::strcmp(action, kOfxImageEffectActionGetRegionsOfInterest) == 0)
        return intParam(handle, "failRegions") ? kOfxStatFailed : kOfxStatReplyDefault;
    if (std::strcmp(action, kOfxImageEffectActionBeginSequenceRender) == 0) {
        ++gSequencesBegun;
        gSequenceOpen = true;
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxImageEffectActionEndSequenceRender) == 0) {
        gSequenceOpen = false;
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxImageEffectActionRender) == 0) {
        if (intParam(handle, "oneSequence") && !(gSequenceOpen && gSequencesBegun == 1))
            return kOfxStatErrUnsupported;
        const int status = intParam(handle, "status");
        if (status != kOfxStatOK && intParam(handle, "sayWhy") && gMessage)
            gMessage->message(const_cast<void*>(handle), kOfxMessageError, nullptr,
                "the test filter fails on purpose");
        return status;
    }
    return kOfxStatReplyDefault;
}

void
setHost(OfxHost* host)
{
    gHost = host;
}

OfxPlugin gPlugin { kOfxImageEffectPluginApi, 1, "org.nerivo.test.clifailing", 1, 0, setHost,
    mainEntry };

} // namespace

extern "C" {

__attribute__((visibility("default"))) int
OfxGetNumberOfPlugins(void)
{
    return 1;
}

__attribute__((visibility("default"))) OfxPlugin*
OfxGetPlugin(int nth)
{
    return nth == 0 ? &gPlugin : nullptr;
}
}
