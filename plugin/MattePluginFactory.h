// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "ofxsImageEffect.h"

// The one factory of the library: describes the effect and makes its instances.
class MattePluginFactory : public OFX::PluginFactoryHelper<MattePluginFactory> {
public:
    MattePluginFactory(const std::string& id, unsigned int verMaj, unsigned int verMin)
        : OFX::PluginFactoryHelper<MattePluginFactory>(id, verMaj, verMin)
    {
    }

    void load() override { }
    void unload() override { }
    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(
        OfxImageEffectHandle handle, OFX::ContextEnum context) override;
};
