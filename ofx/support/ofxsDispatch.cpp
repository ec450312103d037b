// SPDX-License-Identifier: BSD-3-Clause
// The two exported entry points and the action dispatch behind every factory's main entry.

#include "ofxsImageEffect.h"
#include "ofxsSupportPrivate.h"

#include <cstring>
#include <memory>
#include <new>

namespace OFX {
namespace Private {

namespace {

PluginFactoryArray&
factories()
{
    static PluginFactoryArray array;
    return array;
}

void
ensureFactories()
{
    // Thread-safe one-time initialisation: the plug-in's list is asked for exactly once.
    static const bool built = [] {
        Plugin::getPluginIDs(factories());
        return true;
    }();
    (void)built;
}

// Keyed by factory UID. Records are node-based, so a pointer handed to the host stays valid
// for the life of the library.
std::map<std::string, OfxPlugin>&
records()
{
    static std::map<std::string, OfxPlugin> map;
    return map;
}

// Descriptors from describe (eContextNone) and describe-in-context, by UID then context; the
// instance actions that name clips by descriptor look them up here.
std::map<std::string, std::map<ContextEnum, std::unique_ptr<ImageEffectDescriptor>>> gDescriptors;

int gLoadCount = 0;

void
setHost(OfxHost* host)
{
    gHost = host;
}

PluginFactory*
findFactory(const char* uid)
{
    for (PluginFactory* f : factories()) {
        if (f->getUID() == uid) {
            return f;
        }
    }
    return nullptr;
}

ImageEffect*
retrieveImageEffectPointer(OfxImageEffectHandle handle)
{
    requireSuite(gEffectSuite, kOfxImageEffectSuite);
    OfxPropertySetHandle props = 0;
    throwSuiteStatusException(gEffectSuite->getPropertySet(handle, &props));
    ImageEffect* effect
        = static_cast<ImageEffect*>(PropertySet(props).propGetPointer(kOfxPropInstanceData));
    if (!effect) {
        throw Exception::Suite(kOfxStatErrBadHandle);
    }
    return effect;
}

const ImageEffectDescriptor&
descriptorFor(const std::string& uid, ContextEnum context)
{
    auto plugin = gDescriptors.find(uid);
    if (plugin != gDescriptors.end()) {
        auto desc = plugin->second.find(context);
        if (desc != plugin->second.end()) {
            return *desc->second;
        }
    }
    // Clip-level answers need the clips of a describe-in-context that never happened.
    throw Exception::Suite(kOfxStatFailed);
}

OfxPointD
readRenderScale(const PropertySet& in)
{
    OfxPointD s;
    s.x = in.propGetDouble(kOfxImageEffectPropRenderScale, 0);
    s.y = in.propGetDouble(kOfxImageEffectPropRenderScale, 1);
    return s;
}

OfxRectI
readRenderWindow(const PropertySet& in)
{
    OfxRectI w;
    w.x1 = in.propGetInt(kOfxImageEffectPropRenderWindow, 0);
    w.y1 = in.propGetInt(kOfxImageEffectPropRenderWindow, 1);
    w.x2 = in.propGetInt(kOfxImageEffectPropRenderWindow, 2);
    w.y2 = in.propGetInt(kOfxImageEffectPropRenderWindow, 3);
    return w;
}

class RegionOfInterestWriter : public RegionOfInterestSetter {
public:
    RegionOfInterestWriter(OfxPropertySetHandle outArgs, const ImageEffectDescriptor& desc)
        : _outArgs(outArgs)
        , _names(desc.getClipROIPropNames())
    {
    }

    void setRegionOfInterest(const Clip& clip, const OfxRectD& roi) override
    {
        auto it = _names.find(clip.name());
        if (it == _names.end()) {
            throw Exception::PropertyUnknownToHost(clip.name().c_str());
        }
        const double v[4] = { roi.x1, roi.y1, roi.x2, roi.y2 };
        _outArgs.propSetDoubleN(it->second.c_str(), v, 4);
        _doneSomething = true;
    }

    bool didSomething() const { return _doneSomething; }

private:
    PropertySet _outArgs;
    const std::map<std::string, std::string>& _names;
    bool _doneSomething = false;
};

class FramesNeededCollector : public FramesNeededSetter {
public:
    explicit FramesNeededCollector(const ImageEffectDescriptor& desc)
        : _names(desc.getClipFrameRangePropNames())
    {
    }

    void setFramesNeeded(const Clip& clip, const OfxRangeD& range) override
    {
        // The output's frames are the host's business, not a need of the effect.
        if (clip.name() == kOfxImageEffectOutputClipName) {
            return;
        }
        auto it = _names.find(clip.name());
        if (it == _names.end()) {
            throw Exception::PropertyUnknownToHost(clip.name().c_str());
        }
        std::vector<double>& ranges = _frames[it->second];
        ranges.push_back(range.min);
        ranges.push_back(range.max);
    }

    bool write(PropertySet& outArgs) const
    {
        for (const auto& entry : _frames) {
            outArgs.propSetDoubleN(
                entry.first.c_str(), entry.second.data(), static_cast<int>(entry.second.size()));
        }
        return !_frames.empty();
    }

private:
    const std::map<std::string, std::string>& _names;
    std::map<std::string, std::vector<double>> _frames;
};

OfxStatus
loadAction(PluginFactory& factory)
{
    if (!gHost) {
        return kOfxStatErrBadHandle;
    }
    if (gLoadCount == 0) {
        try {
            fetchSuites();
        } catch (...) {
            dropSuites();
            throw;
        }
    }
    factory.load();
    ++gLoadCount;
    return kOfxStatOK;
}

OfxStatus
unloadAction(PluginFactory& factory)
{
    factory.unload();
    gDescriptors.erase(factory.getUID());
    if (gLoadCount > 0 && --gLoadCount == 0) {
        dropSuites();
    }
    return kOfxStatOK;
}

OfxStatus
instanceAction(const std::string& action, OfxImageEffectHandle handle, PropertySet& in,
    PropertySet& out, const std::string& uid)
{
    ImageEffect* effect = retrieveImageEffectPointer(handle);

    if (action == kOfxImageEffectActionRender) {
        RenderArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        args.renderWindow = readRenderWindow(in);
        args.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender));
        args.isEnabledOpenCLRender = false;
        args.isEnabledCudaRender = false;
        args.isEnabledMetalRender = false;
        args.pOpenCLCmdQ = nullptr;
        args.pCudaStream = nullptr;
        args.pMetalCmdQ = nullptr;
        args.sequentialRenderStatus
            = in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus
            = in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        args.renderQualityDraft = in.propGetInt(kOfxImageEffectPropRenderQualityDraft, false) != 0;
        effect->render(args);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionGetRegionsOfInterest) {
        RegionsOfInterestArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        args.regionOfInterest.x1 = in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 0);
        args.regionOfInterest.y1 = in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 1);
        args.regionOfInterest.x2 = in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 2);
        args.regionOfInterest.y2 = in.propGetDouble(kOfxImageEffectPropRegionOfInterest, 3);
        RegionOfInterestWriter writer(
            out.propSetHandle(), descriptorFor(uid, effect->getContext()));
        effect->getRegionsOfInterest(args, writer);
        return writer.didSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        args.renderWindow = readRenderWindow(in);
        args.fieldToRender = mapStrToFieldEnum(in.propGetString(kOfxImageEffectPropFieldToRender));
        Clip* identityClip = nullptr;
        double identityTime = args.time;
        if (effect->isIdentity(args, identityClip, identityTime) && identityClip) {
            out.propSetString(kOfxPropName, identityClip->name());
            out.propSetDouble(kOfxPropTime, identityTime);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        OfxRectD rod = { 0, 0, 0, 0 };
        if (effect->getRegionOfDefinition(args, rod)) {
            const double v[4] = { rod.x1, rod.y1, rod.x2, rod.y2 };
            out.propSetDoubleN(kOfxImageEffectPropRegionOfDefinition, v, 4);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetFramesNeeded) {
        FramesNeededArguments args;
        args.time = in.propGetDouble(kOfxPropTime);
        FramesNeededCollector collector(descriptorFor(uid, effect->getContext()));
        effect->getFramesNeeded(args, collector);
        return collector.write(out) ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetClipPreferences) {
        ClipPreferencesSetter setter(out.propSetHandle(), descriptorFor(uid, effect->getContext()));
        effect->getClipPreferences(setter);
        return setter.didSomething() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (action == kOfxImageEffectActionGetTimeDomain) {
        OfxRangeD range = { 0, 0 };
        if (effect->getTimeDomain(range)) {
            const double v[2] = { range.min, range.max };
            out.propSetDoubleN(kOfxImageEffectPropFrameRange, v, 2);
            return kOfxStatOK;
        }
        return kOfxStatReplyDefault;
    }

    // The remaining actions are notifications: handled or not, the answer is ReplyDefault.
    if (action == kOfxImageEffectActionBeginSequenceRender) {
        BeginSequenceRenderArguments args;
        args.frameRange.min = in.propGetDouble(kOfxImageEffectPropFrameRange, 0);
        args.frameRange.max = in.propGetDouble(kOfxImageEffectPropFrameRange, 1);
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep);
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive) != 0;
        args.renderScale = readRenderScale(in);
        args.isEnabledOpenCLRender = false;
        args.isEnabledCudaRender = false;
        args.isEnabledMetalRender = false;
        args.pOpenCLCmdQ = nullptr;
        args.pCudaStream = nullptr;
        args.pMetalCmdQ = nullptr;
        args.sequentialRenderStatus
            = in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus
            = in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        effect->beginSequenceRender(args);
    } else if (action == kOfxImageEffectActionEndSequenceRender) {
        EndSequenceRenderArguments args;
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive) != 0;
        args.renderScale = readRenderScale(in);
        args.isEnabledOpenCLRender = false;
        args.isEnabledCudaRender = false;
        args.isEnabledMetalRender = false;
        args.pOpenCLCmdQ = nullptr;
        args.pCudaStream = nullptr;
        args.pMetalCmdQ = nullptr;
        args.sequentialRenderStatus
            = in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
        args.interactiveRenderStatus
            = in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
        effect->endSequenceRender(args);
    } else if (action == kOfxActionPurgeCaches) {
        effect->purgeCaches();
    } else if (action == kOfxActionSyncPrivateData) {
        effect->syncPrivateData();
    } else if (action == kOfxActionBeginInstanceEdit) {
        effect->beginEdit();
    } else if (action == kOfxActionEndInstanceEdit) {
        effect->endEdit();
    } else if (action == kOfxActionBeginInstanceChanged) {
        effect->beginChanged(mapStrToInstanceChangeReason(in.propGetString(kOfxPropChangeReason)));
    } else if (action == kOfxActionEndInstanceChanged) {
        effect->endChanged(mapStrToInstanceChangeReason(in.propGetString(kOfxPropChangeReason)));
    } else if (action == kOfxActionInstanceChanged) {
        InstanceChangedArgs args;
        args.reason = mapStrToInstanceChangeReason(in.propGetString(kOfxPropChangeReason));
        args.time = in.propGetDouble(kOfxPropTime);
        args.renderScale = readRenderScale(in);
        const std::string type = in.propGetString(kOfxPropType);
        const std::string name = in.propGetString(kOfxPropName);
        if (type == kOfxTypeParameter) {
            effect->changedParam(args, name);
        } else if (type == kOfxTypeClip) {
            effect->changedClip(args, name);
        }
    }
    return kOfxStatReplyDefault;
}

OfxStatus
dispatch(const std::string& action, const void* handleRaw, OfxPropertySetHandle inArgs,
    OfxPropertySetHandle outArgs, const std::string& uid)
{
    PluginFactory* factory = findFactory(uid.c_str());
    if (!factory) {
        return kOfxStatErrBadHandle;
    }
    OfxImageEffectHandle handle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handleRaw));
    PropertySet in(inArgs);
    PropertySet out(outArgs);

    if (action == kOfxActionLoad) {
        return loadAction(*factory);
    }
    if (action == kOfxActionUnload) {
        return unloadAction(*factory);
    }
    if (action == kOfxActionDescribe) {
        std::unique_ptr<ImageEffectDescriptor> desc(new ImageEffectDescriptor(handle));
        factory->describe(*desc);
        gDescriptors[uid][eContextNone] = std::move(desc);
        return kOfxStatOK;
    }
    if (action == kOfxImageEffectActionDescribeInContext) {
        const ContextEnum context
            = mapStrToContextEnum(in.propGetString(kOfxImageEffectPropContext));
        std::unique_ptr<ImageEffectDescriptor> desc(new ImageEffectDescriptor(handle));
        factory->describeInContext(*desc, context);
        gDescriptors[uid][context] = std::move(desc);
        return kOfxStatOK;
    }
    if (action == kOfxActionCreateInstance) {
        requireSuite(gEffectSuite, kOfxImageEffectSuite);
        OfxPropertySetHandle props = 0;
        throwSuiteStatusException(gEffectSuite->getPropertySet(handle, &props));
        const ContextEnum context
            = mapStrToContextEnum(PropertySet(props).propGetString(kOfxImageEffectPropContext));
        // The new instance registers itself with the handle; the destroy action deletes it.
        if (!factory->createInstance(handle, context)) {
            return kOfxStatFailed;
        }
        return kOfxStatOK;
    }
    if (action == kOfxActionDestroyInstance) {
        delete retrieveImageEffectPointer(handle);
        return kOfxStatOK;
    }
    static const char* const kInstanceActions[] = {
        kOfxImageEffectActionRender,
        kOfxImageEffectActionGetRegionsOfInterest,
        kOfxImageEffectActionIsIdentity,
        kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionGetFramesNeeded,
        kOfxImageEffectActionGetClipPreferences,
        kOfxImageEffectActionGetTimeDomain,
        kOfxImageEffectActionBeginSequenceRender,
        kOfxImageEffectActionEndSequenceRender,
        kOfxActionPurgeCaches,
        kOfxActionSyncPrivateData,
        kOfxActionBeginInstanceEdit,
        kOfxActionEndInstanceEdit,
        kOfxActionBeginInstanceChanged,
        kOfxActionEndInstanceChanged,
        kOfxActionInstanceChanged,
    };
    for (const char* known : kInstanceActions) {
        if (action == known) {
            return instanceAction(action, handle, in, out, uid);
        }
    }
    return kOfxStatReplyDefault; // an action this layer does not know
}

OfxPlugin* pluginRecord(int nth);
int pluginCount();

} // namespace

OfxStatus
mainEntryStr(const char* actionRaw, const void* handleRaw, OfxPropertySetHandle inArgsRaw,
    OfxPropertySetHandle outArgsRaw, const char* plugname)
{
    // No exception may cross into the host: each kind becomes the status that tells the host
    // what went wrong.
    try {
        if (!actionRaw || !plugname) {
            return kOfxStatFailed;
        }
        ensureFactories();
        return dispatch(actionRaw, handleRaw, inArgsRaw, outArgsRaw, plugname);
    } catch (const Exception::Suite& e) {
        return e.status();
    } catch (const Exception::HostInadequate&) {
        return kOfxStatErrMissingHostFeature;
    } catch (const Exception::PropertyUnknownToHost&) {
        return kOfxStatErrMissingHostFeature;
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    }
#ifdef OFX_CLIENT_EXCEPTION_TYPE
    catch (const OFX_CLIENT_EXCEPTION_TYPE& e) {
        return OFX_CLIENT_EXCEPTION_HANDLER(e, plugname);
    }
#endif
    catch (const std::exception&) {
        return kOfxStatFailed;
    } catch (...) {
        return kOfxStatFailed;
    }
}

namespace {

OfxPlugin*
pluginRecord(int nth)
{
    ensureFactories();
    if (nth < 0 || static_cast<std::size_t>(nth) >= factories().size()) {
        return nullptr;
    }
    PluginFactory* factory = factories()[static_cast<std::size_t>(nth)];
    auto it = records().find(factory->getUID());
    if (it == records().end()) {
        OfxPlugin record;
        record.pluginApi = kOfxImageEffectPluginApi;
        record.apiVersion = kOfxImageEffectPluginApiVersion;
        record.pluginIdentifier = factory->getID().c_str();
        record.pluginVersionMajor = factory->getMajorVersion();
        record.pluginVersionMinor = factory->getMinorVersion();
        record.setHost = setHost;
        record.mainEntry = factory->getMainEntry();
        it = records().emplace(factory->getUID(), record).first;
    }
    return &it->second;
}

int
pluginCount()
{
    ensureFactories();
    return static_cast<int>(factories().size());
}

} // namespace
} // namespace Private
} // namespace OFX

#if defined(_WIN32)
#define NERIVO_OFX_ENTRY OfxExport
#else
#define NERIVO_OFX_ENTRY __attribute__((visibility("default")))
#endif

extern "C" {

NERIVO_OFX_ENTRY int
OfxGetNumberOfPlugins(void)
{
    try {
        return OFX::Private::pluginCount();
    } catch (...) {
        return 0;
    }
}

NERIVO_OFX_ENTRY OfxPlugin*
OfxGetPlugin(int nth)
{
    try {
        return OFX::Private::pluginRecord(nth);
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
