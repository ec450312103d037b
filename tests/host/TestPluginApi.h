// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What the test plug-ins share: the host's suites, fetched on load, and a few property helpers.
// Written against the C API only, as a plug-in without any support library would be.

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace testplugin {

// Set `host` first, then call `load()`; the helpers below go through `prop` and `effect` without
// checking them, so they may be used only after `load()` has returned kOfxStatOK.
struct Suites {
    OfxHost* host = nullptr;
    const OfxPropertySuiteV1* prop = nullptr;
    const OfxImageEffectSuiteV1* effect = nullptr;
    const OfxParameterSuiteV1* param = nullptr;
    const OfxMemorySuiteV1* memory = nullptr;
    const OfxMultiThreadSuiteV1* thread = nullptr;
    const OfxMessageSuiteV1* message = nullptr;

    OfxStatus load()
    {
        if (!host)
            return kOfxStatErrBadHandle;
        // `fetchSuite` returns an untyped pointer, null when the host lacks that suite and
        // version, hence the cast and the check after the last fetch.
        prop = static_cast<const OfxPropertySuiteV1*>(
            host->fetchSuite(host->host, kOfxPropertySuite, 1));
        effect = static_cast<const OfxImageEffectSuiteV1*>(
            host->fetchSuite(host->host, kOfxImageEffectSuite, 1));
        param = static_cast<const OfxParameterSuiteV1*>(
            host->fetchSuite(host->host, kOfxParameterSuite, 1));
        memory = static_cast<const OfxMemorySuiteV1*>(
            host->fetchSuite(host->host, kOfxMemorySuite, 1));
        thread = static_cast<const OfxMultiThreadSuiteV1*>(
            host->fetchSuite(host->host, kOfxMultiThreadSuite, 1));
        message = static_cast<const OfxMessageSuiteV1*>(
            host->fetchSuite(host->host, kOfxMessageSuite, 1));
        // All six suites are required. If one is missing the others stay set, so callers must go
        // by the status and not by a single pointer.
        return prop && effect && param && memory && thread && message
            ? kOfxStatOK
            : kOfxStatErrMissingHostFeature;
    }

    // Appends at index == dimension, the way descriptors grow their lists.
    OfxStatus append(OfxPropertySetHandle props, const char* name, const char* value) const
    {
        int n = 0;
        // Works as a test for failure because kOfxStatOK is 0; an unknown property ends here with
        // the host's own status.
        if (OfxStatus s = prop->propGetDimension(props, name, &n))
            return s;
        // With two values present `n` is 2, one past the last index, which a variable property
        // accepts as growth and a fixed one refuses.
        return prop->propSetString(props, name, n, value);
    }

    // Takes the const void* that a main entry receives; the cast only restores the handle type the
    // suite expects. The status is dropped, so the starting null is what marks a call that filled
    // in nothing.
    OfxPropertySetHandle effectProps(const void* handle) const
    {
        OfxPropertySetHandle props = nullptr;
        effect->getPropertySet(
            static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), &props);
        return props;
    }

    OfxParamSetHandle paramSet(const void* handle) const
    {
        OfxParamSetHandle params = nullptr;
        effect->getParamSet(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)), &params);
        return params;
    }
};

// The fields of an image property set that a render needs.
struct ImageView {
    // To be set by the caller before `read()`, which takes every other field from this property
    // set.
    OfxPropertySetHandle handle = nullptr;
    unsigned char* data = nullptr;
    OfxRectI bounds { 0, 0, 0, 0 };
    int rowBytes = 0;
    // Points to a string owned by the host, as `components` does; the plug-in must not free it.
    char* depth = nullptr;
    char* components = nullptr;

    // The chain stops at the first property that cannot be read and returns false; the fields
    // after it keep their defaults, so the view is complete only on true.
    bool read(const OfxPropertySuiteV1& prop)
    {
        void* p = nullptr;
        // The comma expression stores the pointer and yields true, so a null data pointer does not
        // count as a failure. The bounds are read as four ints starting at `x1`, relying on x1,
        // y1, x2, y2 lying next to each other.
        return prop.propGetPointer(handle, kOfxImagePropData, 0, &p) == kOfxStatOK
            && (data = static_cast<unsigned char*>(p), true)
            && prop.propGetIntN(handle, kOfxImagePropBounds, 4, &bounds.x1) == kOfxStatOK
            && prop.propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes) == kOfxStatOK
            && prop.propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &depth) == kOfxStatOK
            && prop.propGetString(handle, kOfxImageEffectPropComponents, 0, &components)
            == kOfxStatOK;
    }
};

} // namespace testplugin
