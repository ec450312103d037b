// SPDX-License-Identifier: BSD-3-Clause
// The entry points and the action dispatch, driven through the plug-in records exactly as a
// host drives them.
#include "SupportFixture.h"

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

// ---------------------------------------------------------------------------------------------
// Records

TEST(PluginRecords, OnePerFactoryWithItsIdentity)
{
    // Fatal, as are the null checks below, because the rest of the test reads through both
    // pointers. The records come in a fixed order: the probe at index 0, the second plug-in at
    // index 1.
    ASSERT_EQ(OfxGetNumberOfPlugins(), 2);
    const OfxPlugin* first = OfxGetPlugin(0);
    const OfxPlugin* second = OfxGetPlugin(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Spelled out instead of using the macro, so a changed macro cannot change the expectation
    // along with the record.
    EXPECT_STREQ(first->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(first->apiVersion, 1);
    EXPECT_STREQ(first->pluginIdentifier, probe::kProbeId);
    EXPECT_EQ(first->pluginVersionMajor, 1u);
    EXPECT_EQ(first->pluginVersionMinor, 0u);
    EXPECT_STREQ(second->pluginIdentifier, probe::kSecondId);
    EXPECT_EQ(second->pluginVersionMajor, 2u);
    EXPECT_EQ(second->pluginVersionMinor, 13u);
    // The entry point receives an action, a handle and two property sets, none of which names the
    // plug-in; during load the handle is even null. Each record therefore needs its own function
    // to find its factory.
    EXPECT_NE(first->mainEntry, second->mainEntry);
    EXPECT_NE(first->setHost, nullptr);

    EXPECT_EQ(OfxGetPlugin(0), first) << "a host may keep the record pointer";
    // One past the last valid index, then a negative one: both give null instead of reading
    // outside the table.
    EXPECT_EQ(OfxGetPlugin(2), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
}

// The versions are appended without separators: 1 and 0 give "10", 2 and 13 give "213".
TEST(PluginRecords, UidIsIdentifierThenDecimalVersions)
{
    EXPECT_EQ(probe::probeFactory().getUID(), std::string(probe::kProbeId) + "10");
    EXPECT_EQ(probe::secondFactory().getUID(), std::string(probe::kSecondId) + "213");
    EXPECT_EQ(probe::secondFactory().getID(), probe::kSecondId);
}

// mainEntryStr finds the plug-in by its UID, the fifth argument. A UID that matches none has to
// come back as a status even for the load action, whose handle is null anyway.
TEST(PluginRecords, UnknownUidIsABadHandle)
{
    EXPECT_EQ(OFX::Private::mainEntryStr(kOfxActionLoad, nullptr, nullptr, nullptr, "no.such.uid"),
        kOfxStatErrBadHandle);
}

// ---------------------------------------------------------------------------------------------
// Load

TEST(Load, WithoutHostIsABadHandle)
{
    // The record lives as long as the process and may still hold the host of an earlier test, so
    // the null host is set explicitly.
    OfxPlugin* plugin = OfxGetPlugin(0);
    plugin->setHost(nullptr);
    EXPECT_EQ(plugin->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr), kOfxStatErrBadHandle);
}

// The parameter is the name of the one suite the fake host withholds; the others stay available.
class LoadMissingSuite : public testing::TestWithParam<const char*> { };

TEST_P(LoadMissingSuite, IsAMissingHostFeature)
{
    fake::Host host;
    // The suite has to be withheld before the load action, which is where the plug-in fetches its
    // suites and notices the gap.
    host.missingSuites.insert(GetParam());
    OfxPlugin* plugin = OfxGetPlugin(0);
    plugin->setHost(host.ofxHost());
    EXPECT_EQ(plugin->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr),
        kOfxStatErrMissingHostFeature);
}

// The interact suite is not listed because it is required conditionally: the
// OverlaysWithoutInteractSuite case below shows load failing without it once the host says it
// supports overlays.
INSTANTIATE_TEST_SUITE_P(RequiredSuites, LoadMissingSuite,
    testing::Values(kOfxImageEffectSuite, kOfxPropertySuite, kOfxParameterSuite, kOfxMemorySuite,
        kOfxMultiThreadSuite, kOfxMessageSuite));

struct HostDescriptionCase {
    const char* name;
    // Edits the fake host's otherwise complete description, so each case differs from a working
    // host in the one property it names.
    std::function<void(fake::PropSet&)> change;
    OfxStatus expected;
};

class LoadHostDescription : public testing::TestWithParam<HostDescriptionCase> { };

TEST_P(LoadHostDescription, AnswersStatus)
{
    fake::Host host;
    // The edit has to precede the load action, which reads the description.
    GetParam().change(host.description());
    OfxPlugin* plugin = OfxGetPlugin(0);
    plugin->setHost(host.ofxHost());
    const OfxStatus status = plugin->mainEntry(kOfxActionLoad, nullptr, nullptr, nullptr);
    EXPECT_EQ(status, GetParam().expected);
    // A load that succeeded is paired with an unload, so the next case starts from an unloaded
    // plug-in. A failed load is not followed by one.
    if (status == kOfxStatOK) {
        EXPECT_EQ(plugin->mainEntry(kOfxActionUnload, nullptr, nullptr, nullptr), kOfxStatOK);
    }
}

// Separates required from optional properties: a missing tiles flag or host name fails the load, a
// missing API version or sequential render flag does not. Unknown values are treated unevenly too:
// an unknown context fails with kOfxStatFailed, while an unknown pixel depth is accepted.
const HostDescriptionCase kHostDescriptionCases[] = {
    { "Complete", [](fake::PropSet&) {}, kOfxStatOK },
    { "NoTilesFlag", [](fake::PropSet& d) { d.erase(kOfxImageEffectPropSupportsTiles); },
        kOfxStatErrMissingHostFeature },
    { "NoHostName", [](fake::PropSet& d) { d.erase(kOfxPropName); },
        kOfxStatErrMissingHostFeature },
    { "OnlyOnePageCount",
        [](fake::PropSet& d) { d.setInt(kOfxParamHostPropPageRowColumnCount, { 1 }); },
        kOfxStatErrBadIndex }, // a short property is a bad index, not an unknown name
    { "NoApiVersion", [](fake::PropSet& d) { d.erase(kOfxPropAPIVersion); }, kOfxStatOK },
    { "NoSequentialRender",
        [](fake::PropSet& d) { d.erase(kOfxImageEffectInstancePropSequentialRender); },
        kOfxStatOK },
    { "UnknownContext",
        [](fake::PropSet& d) {
            d.setString(kOfxImageEffectPropSupportedContexts, { "OfxImageEffectContextSomewhere" });
        },
        kOfxStatFailed },
    { "UnknownDepthIsFine",
        [](fake::PropSet& d) { d.setString(kOfxImageEffectPropSupportedPixelDepths, { "Deep" }); },
        kOfxStatOK },
    { "OverlaysWithoutInteractSuite",
        [](fake::PropSet& d) { d.setInt(kOfxImageEffectPropSupportsOverlays, { 1 }); },
        kOfxStatErrMissingHostFeature },
};

INSTANTIATE_TEST_SUITE_P(Cases, LoadHostDescription, testing::ValuesIn(kHostDescriptionCases),
    [](const testing::TestParamInfo<HostDescriptionCase>& info) {
        // The name becomes part of the test's name, so it has to be unique in the table and made
        // of letters, digits or underscores.
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------------------------
// Exceptions leaving the plug-in become statuses

struct ThrowCase {
    const char* name;
    // Runs inside the plug-in's describe hook and throws, or returns normally in the last case.
    std::function<void()> fail;
    OfxStatus expected;
};

// WithParamInterface adds just the parameter. TestWithParam would bring a second testing::Test
// base beside the one LoadedProbe already has.
class ExceptionToStatus : public LoadedProbe, public testing::WithParamInterface<ThrowCase> { };

// The host calls through a C function pointer, so an exception must be caught and turned into a
// status before mainEntry returns. The lambda needs no capture because GetParam is static.
TEST_P(ExceptionToStatus, FromDescribe)
{
    probe::hooks().describe = [](OFX::ImageEffectDescriptor&) { GetParam().fail(); };
    EXPECT_EQ(action(kOfxActionDescribe, _descriptor.handle()), GetParam().expected);
}

// Suite errors keep the status they carry. A host lacking something maps to
// kOfxStatErrMissingHostFeature, and running out of memory to kOfxStatErrMemory whether it arrives
// as bad_alloc or as a suite status. Everything else becomes kOfxStatFailed, including a thrown
// int, which a handler for std::exception would miss.
const ThrowCase kThrowCases[] = {
    { "SuiteCarriesItsStatus", [] { throw OFX::Exception::Suite(kOfxStatErrFormat); },
        kOfxStatErrFormat },
    { "SuiteThroughHelper", [] { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); },
        kOfxStatErrUnsupported },
    { "MemoryThroughHelper", [] { OFX::throwSuiteStatusException(kOfxStatErrMemory); },
        kOfxStatErrMemory },
    { "HostInadequate", [] { throw OFX::Exception::HostInadequate("x"); },
        kOfxStatErrMissingHostFeature },
    { "PropertyUnknownToHost", [] { throw OFX::Exception::PropertyUnknownToHost("x"); },
        kOfxStatErrMissingHostFeature },
    { "BadAlloc", [] { throw std::bad_alloc(); }, kOfxStatErrMemory },
    { "TypeRequest", [] { throw OFX::Exception::TypeRequest("x"); }, kOfxStatFailed },
    { "PropertyValueIllegal", [] { throw OFX::Exception::PropertyValueIllegalToHost("x"); },
        kOfxStatFailed },
    { "InvalidArgument", [] { throw std::invalid_argument("x"); }, kOfxStatFailed },
    { "RuntimeError", [] { throw std::runtime_error("x"); }, kOfxStatFailed },
    { "NotAnException", [] { throw 42; }, kOfxStatFailed },
    { "Nothing", [] {}, kOfxStatOK },
};

INSTANTIATE_TEST_SUITE_P(Cases, ExceptionToStatus, testing::ValuesIn(kThrowCases),
    [](const testing::TestParamInfo<ThrowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Descriptors

using Describe = LoadedProbe;

// Three contexts are added but two arrive, because eContextNone is dropped; likewise
// eBitDepthCustom is dropped from the depths. The dropped entries leave no gap, and the remaining
// ones keep the order of the calls, not that of the enum.
TEST_F(Describe, AppendsContextsAndDepthsInCallOrderSkippingNone)
{
    probe::hooks().describe = [](OFX::ImageEffectDescriptor& desc) {
        desc.setLabels("Probe", "P", "Probe effect");
        desc.addSupportedContext(OFX::eContextNone);
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.addSupportedBitDepth(OFX::eBitDepthCustom);
        desc.addSupportedBitDepth(OFX::eBitDepthUByte);
        desc.setSupportsMultipleClipDepths(true);
        desc.setRenderThreadSafety(OFX::eRenderFullySafe);
    };
    // A host announces the appendable properties with no values.
    _descriptor.props.setString(kOfxImageEffectPropSupportedContexts, {});
    _descriptor.props.setString(kOfxImageEffectPropSupportedPixelDepths, {});
    ASSERT_EQ(action(kOfxActionDescribe, _descriptor.handle()), kOfxStatOK);

    const fake::PropSet& p = _descriptor.props;
    EXPECT_EQ(p.at(kOfxImageEffectPropSupportedContexts).strings,
        (std::vector<std::string> { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }));
    EXPECT_EQ(p.at(kOfxImageEffectPropSupportedPixelDepths).strings,
        (std::vector<std::string> { kOfxBitDepthFloat, kOfxBitDepthByte }));
    // Pins the argument order of setLabels: label, short label, long label.
    EXPECT_EQ(p.at(kOfxPropShortLabel).strings[0], "P");
    EXPECT_EQ(p.at(kOfxPropLongLabel).strings[0], "Probe effect");
    // Uses the literal because this property's string differs from its macro name. The bool is
    // stored as the int 1.
    EXPECT_EQ(p.at("OfxImageEffectPropMultipleClipDepths").ints[0], 1);
    EXPECT_EQ(
        p.at(kOfxImageEffectPluginRenderThreadSafety).strings[0], kOfxImageEffectRenderFullySafe);
}

TEST_F(Describe, OptionalLabelsAndDescriptionMayBeUnknownToTheHost)
{
    probe::hooks().describe = [](OFX::ImageEffectDescriptor& desc) {
        desc.setLabels("Probe", "P", "Probe effect");
        desc.setPluginDescription("text");
    };
    // force makes access to the property answer the given status. Describe goes on without the
    // short label and the description.
    _descriptor.props.force(kOfxPropShortLabel, kOfxStatErrUnknown);
    _descriptor.props.force(kOfxPropPluginDescription, kOfxStatErrUnknown);
    EXPECT_EQ(action(kOfxActionDescribe, _descriptor.handle()), kOfxStatOK);

    // The main label is required, so the same refusal now stops describe. The hook is still in
    // place and the same descriptor is described a second time.
    _descriptor.props.force(kOfxPropLabel, kOfxStatErrUnknown);
    EXPECT_EQ(action(kOfxActionDescribe, _descriptor.handle()), kOfxStatErrMissingHostFeature);
}

TEST_F(Describe, ParamsAreDefinedOncePerNameAndType)
{
    probe::hooks().describe = [](OFX::ImageEffectDescriptor& desc) {
        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam("gain");
        // A fatal assertion inside a lambda leaves the lambda, not the test; it protects the uses
        // of gain below, and the checks after the action still run.
        ASSERT_NE(gain, nullptr);
        // Asking again with the same name and type returns the existing descriptor. A name already
        // taken by another type gives null, so callers that may clash have to test the result.
        EXPECT_EQ(desc.defineDoubleParam("gain"), gain);
        EXPECT_EQ(desc.defineBooleanParam("gain"), nullptr);
        EXPECT_EQ(desc.getParamDescriptor("gain"), gain);
        EXPECT_EQ(desc.getParamDescriptor("none"), nullptr);

        OFX::BooleanParamDescriptor* on = desc.defineBooleanParam("on");
        on->setDefault(true);
        OFX::RGBAParamDescriptor* colour = desc.defineRGBAParam("colour");
        colour->setDefault(0, 1, 0, 1);
        OFX::PageParamDescriptor* page = desc.definePageParam("Controls");
        page->addChild(*colour);
        // A marker, not a parameter: it goes into the page's child list as the
        // kOfxParamPageSkipRow string, at the position where it was added.
        page->addChild(OFX::PageParamDescriptor::gSkipRow);
        page->addChild(*gain);
        page->addChild(*on);
        EXPECT_EQ(desc.defineClip("Source"), desc.defineClip("Source"));
    };
    ASSERT_EQ(action(kOfxActionDescribe, _descriptor.handle()), kOfxStatOK);

    // The four are gain, on, colour and Controls: a page counts as a parameter, and the refused
    // boolean "gain" adds nothing.
    EXPECT_EQ(_descriptor.params.size(), 4u) << "paramDefine once per name";
    EXPECT_EQ(_descriptor.clips.size(), 1u) << "clipDefine once per name";
    const fake::PropSet& on = *_descriptor.params.at("on");
    EXPECT_EQ(on.at(kOfxParamPropDefault).type, fake::Type::Int) << "boolean defaults are ints";
    EXPECT_EQ(on.at(kOfxParamPropDefault).ints, std::vector<int> { 1 });
    EXPECT_EQ(_descriptor.params.at("colour")->at(kOfxParamPropDefault).doubles,
        (std::vector<double> { 0, 1, 0, 1 }));
    EXPECT_EQ(_descriptor.params.at("Controls")->at(kOfxParamPropPageChild).strings,
        (std::vector<std::string> { "colour", kOfxParamPageSkipRow, "gain", "on" }));
}

TEST_F(Describe, InContextNeedsAKnownContext)
{
    // An unknown context string has no enum value to hand to the plug-in, so the action fails.
    fake::PropSet in;
    in.setString(kOfxImageEffectPropContext, { "OfxImageEffectContextSomewhere" });
    EXPECT_EQ(
        action(kOfxImageEffectActionDescribeInContext, _contextDescriptor.handle(), in.handle()),
        kOfxStatFailed);

    // Starts at a value the second call cannot produce, so the final check also proves that the
    // hook ran. The hook holds a reference to this local and must not be called once the test has
    // returned.
    OFX::ContextEnum seen = OFX::eContextNone;
    probe::hooks().describeInContext
        = [&](OFX::ImageEffectDescriptor&, OFX::ContextEnum c) { seen = c; };
    in.setString(kOfxImageEffectPropContext, { kOfxImageEffectContextGeneral });
    EXPECT_EQ(
        action(kOfxImageEffectActionDescribeInContext, _contextDescriptor.handle(), in.handle()),
        kOfxStatOK);
    EXPECT_EQ(seen, OFX::eContextGeneral);
}

// ---------------------------------------------------------------------------------------------
// Instances

class Instance : public LoadedProbe {
protected:
    // The order matters: the base class loads the plug-in first, and describing it for the filter
    // context builds on that. Instances can be created only after both.
    void SetUp() override
    {
        LoadedProbe::SetUp();
        describeFilter();
    }

    // Ends the tests that created an instance. Clearing the instance data pointer is part of the
    // contract: later actions use it to tell that no effect is left behind the handle.
    void destroy()
    {
        EXPECT_EQ(action(kOfxActionDestroyInstance, _instance.handle()), kOfxStatOK);
        EXPECT_EQ(_instance.props.at(kOfxPropInstanceData).pointers[0], nullptr);
    }
};

TEST_F(Instance, LivesInInstanceDataUntilDestroyed)
{
    fake::Effect& instance = createInstance();
    // The property holds a void pointer, so the cast back has to name the type that was stored,
    // the ImageEffect base, not a derived class.
    auto* effect
        = static_cast<OFX::ImageEffect*>(instance.props.at(kOfxPropInstanceData).pointers[0]);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getContext(), OFX::eContextFilter);
    EXPECT_EQ(effect->getHandle(), instance.handle());
    // Repeated fetches return the same Clip object, so callers may compare or keep the pointer
    // while the effect lives. A clip the instance does not have raises an exception instead of
    // giving null.
    EXPECT_EQ(effect->fetchClip("Source"), effect->fetchClip("Source"));
    EXPECT_THROW(effect->fetchClip("Matte"), OFX::Exception::Suite);
    destroy();

    // With no instance behind the handle any more, instance actions fail cleanly.
    EXPECT_EQ(action(kOfxActionPurgeCaches, instance.handle()), kOfxStatErrBadHandle);
}

TEST_F(Instance, ProjectFormatIsReadFromTheInstance)
{
    fake::Effect& instance = createInstance();
    auto* effect
        = static_cast<OFX::ImageEffect*>(instance.props.at(kOfxPropInstanceData).pointers[0]);
    ASSERT_NE(effect, nullptr);
    // Unknown to the host: a failed read, like any other property.
    EXPECT_THROW(effect->getProjectSize(), OFX::Exception::PropertyUnknownToHost);

    // Set after the effect was created and after a first failed read, so the values below can be
    // right only if the getters ask the host on each call and do not remember the earlier failure.
    instance.props.setDouble(kOfxImageEffectPropProjectSize, { 1920, 1080 });
    instance.props.setDouble(kOfxImageEffectPropProjectOffset, { 10, -20 });
    instance.props.setDouble(kOfxImageEffectPropProjectExtent, { 1930, 1060 });
    instance.props.setDouble(kOfxImageEffectPropProjectPixelAspectRatio, { 2 });
    EXPECT_EQ(effect->getProjectSize().x, 1920);
    EXPECT_EQ(effect->getProjectSize().y, 1080);
    EXPECT_EQ(effect->getProjectOffset().x, 10);
    EXPECT_EQ(effect->getProjectOffset().y, -20);
    EXPECT_EQ(effect->getProjectExtent().x, 1930);
    EXPECT_EQ(effect->getProjectExtent().y, 1060);
    EXPECT_EQ(effect->getProjectPixelAspectRatio(), 2);

    // The value is still there, but the forced status decides. kOfxStatErrUnknown gives
    // PropertyUnknownToHost, whereas a bad handle gives the general Suite exception.
    instance.props.force(kOfxImageEffectPropProjectSize, kOfxStatErrBadHandle);
    EXPECT_THROW(effect->getProjectSize(), OFX::Exception::Suite);
    destroy();
}

// No destroy follows, because the failed action leaves no effect to destroy.
TEST_F(Instance, UnknownContextFailsCreation)
{
    _instance.props.setString(kOfxImageEffectPropContext, { "OfxImageEffectContextSomewhere" });
    EXPECT_EQ(action(kOfxActionCreateInstance, _instance.handle()), kOfxStatFailed);
}

TEST_F(Instance, NotificationsAnswerReplyDefaultEvenWhenHandled)
{
    fake::Effect& instance = createInstance();
    // One argument set serves all the actions below; it holds what the most demanding one,
    // instance changed, reads.
    fake::PropSet changed;
    changed.setString(kOfxPropChangeReason, { kOfxChangeUserEdited });
    changed.setString(kOfxPropType, { kOfxTypeParameter });
    changed.setString(kOfxPropName, { "gain" });
    changed.setDouble(kOfxPropTime, { 3 });
    changed.setDouble(kOfxImageEffectPropRenderScale, { 1, 1 });

    const char* const actions[] = {
        kOfxActionPurgeCaches,
        kOfxActionSyncPrivateData,
        kOfxActionBeginInstanceEdit,
        kOfxActionEndInstanceEdit,
        kOfxActionBeginInstanceChanged,
        kOfxActionEndInstanceChanged,
        kOfxActionInstanceChanged,
    };
    for (const char* name : actions) {
        EXPECT_EQ(action(name, instance.handle(), changed.handle()), kOfxStatReplyDefault) << name;
    }
    // One notification for each of the seven actions: the hooks did run, and the default reply
    // does not mean that the action was skipped.
    EXPECT_EQ(probe::hooks().notifications, 7);

    // A reason that cannot be translated is an error, unlike an action name the dispatcher does
    // not know, which gets the default reply so that a newer host can send it.
    changed.setString(kOfxPropChangeReason, { "OfxChangeByMagic" });
    EXPECT_EQ(action(kOfxActionBeginInstanceChanged, instance.handle(), changed.handle()),
        kOfxStatFailed);
    EXPECT_EQ(action("OfxActionNobodyKnows", instance.handle()), kOfxStatReplyDefault);
    destroy();
}

TEST_F(Instance, RegionsOfInterestWriteThePerClipProperty)
{
    fake::Effect& instance = createInstance();
    fake::PropSet in;
    in.setDouble(kOfxPropTime, { 0 });
    in.setDouble(kOfxImageEffectPropRenderScale, { 1, 1 });
    in.setDouble(kOfxImageEffectPropRegionOfInterest, { 0, 0, 10, 10 });
    fake::PropSet out;

    // No hook is set yet, so the host is told to use its own default regions and out stays empty.
    EXPECT_EQ(action(kOfxImageEffectActionGetRegionsOfInterest, instance.handle(), in.handle(),
                  out.handle()),
        kOfxStatReplyDefault)
        << "nothing set";

    probe::hooks().regionsOfInterest = [](OFX::ImageEffect& e, OFX::RegionOfInterestSetter& r) {
        r.setRegionOfInterest(*e.fetchClip("Source"), OfxRectD { -4, -3, 14, 13 });
    };
    EXPECT_EQ(action(kOfxImageEffectActionGetRegionsOfInterest, instance.handle(), in.handle(),
                  out.handle()),
        kOfxStatOK);
    // The property name is a prefix plus the clip's name, with the rectangle stored as x1, y1, x2,
    // y2. The setter creates it in out, which started empty.
    ASSERT_TRUE(out.has("OfxImageClipPropRoI_Source"));
    EXPECT_EQ(
        out.at("OfxImageClipPropRoI_Source").doubles, (std::vector<double> { -4, -3, 14, 13 }));
    destroy();
}

TEST_F(Instance, RegionsOfInterestOfAClipTheContextNeverDefinedFail)
{
    // The instance has a clip the describe-in-context did not define.
    _contextDescriptor.clips["Matte"].reset(new fake::PropSet);
    // Matte was added after SetUp had described the context and before the instance exists. The
    // effect can therefore fetch the clip, but the property name that describing would have
    // prepared for it is missing, and the setter fails.
    fake::Effect& instance = createInstance();
    fake::PropSet in;
    in.setDouble(kOfxPropTime, { 0 });
    in.setDouble(kOfxImageEffectPropRenderScale, { 1, 1 });
    in.setDouble(kOfxImageEffectPropRegionOfInterest, { 0, 0, 10, 10 });
    fake::PropSet out;
    probe::hooks().regionsOfInterest = [](OFX::ImageEffect& e, OFX::RegionOfInterestSetter& r) {
        r.setRegionOfInterest(*e.fetchClip("Matte"), OfxRectD { 0, 0, 1, 1 });
    };
    EXPECT_EQ(action(kOfxImageEffectActionGetRegionsOfInterest, instance.handle(), in.handle(),
                  out.handle()),
        kOfxStatErrMissingHostFeature);
    destroy();
}

TEST_F(Instance, FramesNeededIgnoreTheOutputClip)
{
    fake::Effect& instance = createInstance();
    fake::PropSet in;
    in.setDouble(kOfxPropTime, { 5 });
    fake::PropSet out;
    // Frames are asked of inputs, so a range for Output is dropped. As nothing else was set, the
    // answer is the same as if the hook had done nothing.
    probe::hooks().framesNeeded = [](OFX::ImageEffect& e, OFX::FramesNeededSetter& f) {
        f.setFramesNeeded(*e.fetchClip("Output"), OfxRangeD { 0, 9 });
    };
    EXPECT_EQ(
        action(kOfxImageEffectActionGetFramesNeeded, instance.handle(), in.handle(), out.handle()),
        kOfxStatReplyDefault);

    // Two calls for one clip add up instead of replacing each other: the ranges are written as
    // consecutive pairs, 4, 6 and then 9, 9.
    probe::hooks().framesNeeded = [](OFX::ImageEffect& e, OFX::FramesNeededSetter& f) {
        f.setFramesNeeded(*e.fetchClip("Source"), OfxRangeD { 4, 6 });
        f.setFramesNeeded(*e.fetchClip("Source"), OfxRangeD { 9, 9 });
    };
    EXPECT_EQ(
        action(kOfxImageEffectActionGetFramesNeeded, instance.handle(), in.handle(), out.handle()),
        kOfxStatOK);
    EXPECT_EQ(
        out.at("OfxImageClipPropFrameRange_Source").doubles, (std::vector<double> { 4, 6, 9, 9 }));
    EXPECT_FALSE(out.has("OfxImageClipPropFrameRange_Output"));
    destroy();
}

TEST_F(Instance, IsIdentityNeedsAClipToAnswerOK)
{
    fake::Effect& instance = createInstance();
    fake::PropSet in;
    in.setDouble(kOfxPropTime, { 7 });
    in.setDouble(kOfxImageEffectPropRenderScale, { 1, 1 });
    in.setInt(kOfxImageEffectPropRenderWindow, { 0, 0, 4, 4 });
    in.setString(kOfxImageEffectPropFieldToRender, { kOfxImageFieldNone });
    fake::PropSet out;

    // Without a hook the effect does not claim to be an identity, and the host goes on to render.
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, instance.handle(), in.handle(), out.handle()),
        kOfxStatReplyDefault);

    // The clip pointer is left as it was passed in. Answering kOfxStatOK here would tell the host
    // to copy from a clip that was not named.
    probe::hooks().isIdentity = [](OFX::ImageEffect&, OFX::Clip*&, double&) { return true; };
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, instance.handle(), in.handle(), out.handle()),
        kOfxStatReplyDefault)
        << "true without a clip is no answer";

    // time is both input and output: it arrives as 7, the requested time, and the hook may point
    // to another frame, here 6. A hook that leaves it alone means the same frame.
    probe::hooks().isIdentity = [](OFX::ImageEffect& e, OFX::Clip*& clip, double& time) {
        EXPECT_EQ(time, 7) << "identity time starts at the asked time";
        clip = e.fetchClip("Source");
        time = 6;
        return true;
    };
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, instance.handle(), in.handle(), out.handle()),
        kOfxStatOK);
    EXPECT_EQ(out.at(kOfxPropName).strings[0], "Source");
    EXPECT_EQ(out.at(kOfxPropTime).doubles[0], 6);
    destroy();
}

TEST_F(Instance, ClipPreferencesWriteOnlyWhatIsSet)
{
    fake::Effect& instance = createInstance();
    fake::PropSet out;
    // This action is sent without input arguments, so the null handle must not be read.
    EXPECT_EQ(
        action(kOfxImageEffectActionGetClipPreferences, instance.handle(), nullptr, out.handle()),
        kOfxStatReplyDefault);

    probe::hooks().clipPreferences = [](OFX::ImageEffect& e, OFX::ClipPreferencesSetter& p) {
        p.setClipComponents(*e.fetchClip("Output"), OFX::ePixelComponentAlpha);
        p.setClipBitDepth(*e.fetchClip("Source"), OFX::eBitDepthFloat);
        p.setOutputPremultiplication(OFX::eImageUnPreMultiplied);
    };
    EXPECT_EQ(
        action(kOfxImageEffectActionGetClipPreferences, instance.handle(), nullptr, out.handle()),
        kOfxStatOK);
    // Per-clip preferences use a prefix plus the clip's name, like the regions of interest, while
    // premultiplication applies to the output and has one plain property.
    EXPECT_EQ(out.at("OfxImageClipPropComponents_Output").strings[0], kOfxImageComponentAlpha);
    EXPECT_EQ(out.at("OfxImageClipPropDepth_Source").strings[0], kOfxBitDepthFloat);
    EXPECT_EQ(
        out.at(kOfxImageEffectPropPreMultiplication).strings[0], "OfxImageAlphaUnPremultiplied");
    destroy();
}

TEST_F(Instance, RenderReadsItsArgumentsAndNeedsTheField)
{
    fake::Effect& instance = createInstance();
    fake::PropSet in;
    in.setDouble(kOfxPropTime, { 12 });
    // The two scales differ so that an exchange of x and y would be noticed; the window's four
    // edges differ for the same reason.
    in.setDouble(kOfxImageEffectPropRenderScale, { 0.5, 0.25 });
    in.setInt(kOfxImageEffectPropRenderWindow, { -2, 3, 40, 30 });
    in.setString(kOfxImageEffectPropFieldToRender, { kOfxImageFieldLower });
    in.setInt(kOfxImageEffectPropRenderQualityDraft, { 1 });

    OFX::RenderArguments seen {};
    // Copies the arguments because the reference is valid just for the duration of the call.
    probe::hooks().render
        = [&](OFX::ImageEffect&, const OFX::RenderArguments& args) { seen = args; };
    EXPECT_EQ(action(kOfxImageEffectActionRender, instance.handle(), in.handle()), kOfxStatOK);
    EXPECT_EQ(seen.time, 12);
    EXPECT_EQ(seen.renderScale.x, 0.5);
    EXPECT_EQ(seen.renderScale.y, 0.25);
    EXPECT_EQ(seen.renderWindow.x1, -2);
    EXPECT_EQ(seen.renderWindow.y2, 30);
    // The field string is translated to the enum before the effect sees it.
    EXPECT_EQ(seen.fieldToRender, OFX::eFieldLower);
    EXPECT_TRUE(seen.renderQualityDraft);
    EXPECT_FALSE(seen.sequentialRenderStatus) << "optional, absent";

    // Unlike the sequential render flag, which reads as false when absent, the field has no
    // default: the failed read leaves as an exception and becomes kOfxStatErrMissingHostFeature.
    in.erase(kOfxImageEffectPropFieldToRender);
    EXPECT_EQ(action(kOfxImageEffectActionRender, instance.handle(), in.handle()),
        kOfxStatErrMissingHostFeature);
    destroy();
}

} // namespace
