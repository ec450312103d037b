// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "FakeHost.h"
#include "ProbePlugin.h"

#include <gtest/gtest.h>
#include <memory>

/// The probe plug-in loaded into a fresh fake host (the Support library's suites come from the
/// host through the real load action), unloaded again after the test.
class LoadedProbe : public testing::Test {
protected:
    void SetUp() override
    {
        probe::hooks() = probe::Hooks();
        _plugin = OfxGetPlugin(0);
        ASSERT_NE(_plugin, nullptr);
        _plugin->setHost(_host.ofxHost());
        ASSERT_EQ(action(kOfxActionLoad), kOfxStatOK);
        _loaded = true;
    }

    void TearDown() override
    {
        if (_loaded) {
            EXPECT_EQ(action(kOfxActionUnload), kOfxStatOK);
        }
    }

    OfxStatus action(const char* name, const void* handle = nullptr,
        OfxPropertySetHandle in = nullptr, OfxPropertySetHandle out = nullptr)
    {
        return _plugin->mainEntry(name, handle, in, out);
    }

    /// Describes the probe (describe + describe in context Filter) with clips Source and Output.
    void describeFilter()
    {
        probe::hooks().describeInContext = [](OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) {
            desc.defineClip(kOfxImageEffectSimpleSourceClipName);
            desc.defineClip(kOfxImageEffectOutputClipName);
        };
        ASSERT_EQ(action(kOfxActionDescribe, _descriptor.handle()), kOfxStatOK);
        fake::PropSet in;
        in.setString(kOfxImageEffectPropContext, { kOfxImageEffectContextFilter });
        ASSERT_EQ(action(kOfxImageEffectActionDescribeInContext, _contextDescriptor.handle(),
                      in.handle()),
            kOfxStatOK);
    }

    /// An instance in the Filter context with the described clips; destroyed by the caller.
    fake::Effect& createInstance()
    {
        _instance.props.setString(kOfxImageEffectPropContext, { kOfxImageEffectContextFilter });
        _instance.props.setPointer(kOfxPropInstanceData, { nullptr });
        for (const auto& clip : _contextDescriptor.clips) {
            _instance.clips[clip.first].reset(new fake::PropSet(*clip.second));
        }
        EXPECT_EQ(action(kOfxActionCreateInstance, _instance.handle()), kOfxStatOK);
        return _instance;
    }

    fake::Host _host;
    OfxPlugin* _plugin = nullptr;
    bool _loaded = false;
    fake::Effect _descriptor;
    fake::Effect _contextDescriptor;
    fake::Effect _instance;
};
