// SPDX-License-Identifier: BSD-3-Clause
#include "ProbePlugin.h"

namespace probe {

// Gives the test executable two plug-in factories whose effects do nothing of their own. A test
// stores functions in the one shared Hooks object; the host's actions reach the factory or effect
// through the library, and those pass the call on to the matching hook if it is set. The object
// lives until the program ends, so hooks left by one test would act in the next unless they are
// reset.
Hooks&
hooks()
{
    static Hooks h;
    return h;
}

namespace {

// Each override drops the arguments its hook does not take and passes the effect itself, so that a
// test can reach clips and parameters from inside the action.
class ProbeEffect : public OFX::ImageEffect {
public:
    explicit ProbeEffect(OfxImageEffectHandle handle)
        : OFX::ImageEffect(handle)
    {
    }

    void render(const OFX::RenderArguments& args) override
    {
        // Calling an empty std::function throws bad_function_call, so an unset hook has to be
        // tested for and skipped.
        if (hooks().render) {
            hooks().render(*this, args);
        }
    }

    bool isIdentity(const OFX::IsIdentityArguments&, OFX::Clip*& clip, double& time) override
    {
        // With no hook the effect says it is not an identity and leaves clip and time as they
        // were.
        return hooks().isIdentity ? hooks().isIdentity(*this, clip, time) : false;
    }

    void getRegionsOfInterest(
        const OFX::RegionsOfInterestArguments&, OFX::RegionOfInterestSetter& rois) override
    {
        if (hooks().regionsOfInterest) {
            hooks().regionsOfInterest(*this, rois);
        }
    }

    void getFramesNeeded(
        const OFX::FramesNeededArguments&, OFX::FramesNeededSetter& frames) override
    {
        if (hooks().framesNeeded) {
            hooks().framesNeeded(*this, frames);
        }
    }

    void getClipPreferences(OFX::ClipPreferencesSetter& prefs) override
    {
        if (hooks().clipPreferences) {
            hooks().clipPreferences(*this, prefs);
        }
    }

    // The notifications share one counter, so a test sees how many arrived but not which ones or
    // in what order.
    void purgeCaches() override { ++hooks().notifications; }
    void syncPrivateData() override { ++hooks().notifications; }
    void beginEdit() override { ++hooks().notifications; }
    void endEdit() override { ++hooks().notifications; }
    void beginChanged(OFX::InstanceChangeReason) override { ++hooks().notifications; }
    void endChanged(OFX::InstanceChangeReason) override { ++hooks().notifications; }
    void changedParam(const OFX::InstanceChangedArgs&, const std::string&) override
    {
        ++hooks().notifications;
    }
};

// Forwards both describe steps to the hooks; without them the descriptor is left as the library
// passed it.
class ProbeFactory : public OFX::PluginFactoryHelper<ProbeFactory> {
public:
    ProbeFactory()
        : OFX::PluginFactoryHelper<ProbeFactory>(kProbeId, 1, 0)
    {
    }
    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        if (hooks().describe) {
            hooks().describe(desc);
        }
    }
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override
    {
        if (hooks().describeInContext) {
            hooks().describeInContext(desc, context);
        }
    }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        return new ProbeEffect(handle);
    }
};

// A second effect in the same library, with a multi-digit version, so that records and UIDs
// must be told apart.
class SecondFactory : public OFX::PluginFactoryHelper<SecondFactory> {
public:
    SecondFactory()
        : OFX::PluginFactoryHelper<SecondFactory>(kSecondId, 2, 13)
    {
    }
    void describe(OFX::ImageEffectDescriptor&) override { }
    void describeInContext(OFX::ImageEffectDescriptor&, OFX::ContextEnum) override { }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        // The same effect class serves both factories, so instances of the second one answer to
        // the same hooks.
        return new ProbeEffect(handle);
    }
};

} // namespace

OFX::PluginFactory&
probeFactory()
{
    // Constructed on the first call and kept to the end of the program, so the pointer given to
    // the library stays valid.
    static ProbeFactory f;
    return f;
}

OFX::PluginFactory&
secondFactory()
{
    static SecondFactory f;
    return f;
}

} // namespace probe

namespace OFX {
namespace Plugin {

// The library calls this to learn which factories exist. The order matters: the probe goes first
// because the test fixture loads the plug-in at index 0.
void
getPluginIDs(OFX::PluginFactoryArray& ids)
{
    ids.push_back(&probe::probeFactory());
    ids.push_back(&probe::secondFactory());
}

} // namespace Plugin
} // namespace OFX
