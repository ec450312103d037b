// SPDX-License-Identifier: BSD-3-Clause
#include "PluginLibrary.h"

#include "EffectInstance.h"
#include "HostError.h"
#include "HostTestSupport.h"
#include "ProbeFaults.h"
#include "ofxParametricParam.h"

#include <gtest/gtest.h>

namespace {

using namespace hosttest;
using nerivo::host::ActionError;
using nerivo::host::HostError;
using nerivo::host::PluginLibrary;
using Strings = std::vector<std::string>;

TEST(HostDescriptionTest, CarriesWhatPluginsReadOnLoad)
{
    PluginLibrary library(kGainBundle);
    const nerivo::host::PropertySet& host = library.hostProperties();
    // What a support library reads with throw-on-failure, and the options it reads if present.
    for (const char* name :
        { kOfxPropName, kOfxPropLabel, kOfxPropAPIVersion, kOfxPropVersion, kOfxPropVersionLabel,
            kOfxImageEffectHostPropIsBackground, kOfxImageEffectInstancePropSequentialRender,
            kOfxParamHostPropSupportsStringAnimation, kOfxParamHostPropSupportsChoiceAnimation,
            kOfxParamHostPropSupportsBooleanAnimation, kOfxParamHostPropSupportsCustomAnimation,
            kOfxParamHostPropSupportsStrChoice, kOfxParamHostPropSupportsStrChoiceAnimation,
            kOfxParamHostPropSupportsParametricAnimation, kOfxPropHostOSHandle,
            kOfxParamHostPropMaxParameters, kOfxParamHostPropMaxPages,
            kOfxImageEffectPropRenderQualityDraft, kOfxImageEffectHostPropNativeOrigin })
        EXPECT_TRUE(host.has(name)) << name;
    const std::pair<const char*, int> flags[] = {
        { kOfxImageEffectPropSupportsOverlays, 0 },
        { kOfxParamHostPropSupportsCustomInteract, 0 },
        { kOfxImageEffectPropSupportsTiles, 1 },
        { kOfxImageEffectPropSupportsMultiResolution, 1 },
        { kOfxImageEffectPropTemporalClipAccess, 0 },
        { kOfxImageEffectPropSupportsMultipleClipDepths, 0 },
        { kOfxImageEffectPropSupportsMultipleClipPARs, 0 },
        { kOfxImageEffectPropSetableFrameRate, 0 },
        { kOfxImageEffectPropSetableFielding, 0 },
    };
    for (auto [name, value] : flags)
        EXPECT_EQ(host.getInt(name), value) << name;
    EXPECT_EQ(host.getString(kOfxPropType), kOfxTypeImageEffectHost);
    EXPECT_EQ(host.dimension(kOfxParamHostPropPageRowColumnCount), 2);
    EXPECT_EQ(host.getStrings(kOfxImageEffectPropSupportedContexts),
        (Strings { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }));
    EXPECT_EQ(host.getStrings(kOfxImageEffectPropSupportedPixelDepths),
        (Strings { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat }));
    EXPECT_EQ(host.getStrings(kOfxImageEffectPropSupportedComponents),
        (Strings { kOfxImageComponentRGBA, kOfxImageComponentAlpha }));
}

TEST(DescribeTest, DescriptorHoldsDefaultsAndWhatThePluginAppended)
{
    PluginLibrary library(kGainBundle);
    ASSERT_EQ(library.pluginCount(), 1);
    nerivo::host::Plugin& plugin = library.plugin(kGainId);
    EXPECT_EQ(plugin.api(), kOfxImageEffectPluginApi);
    EXPECT_EQ(plugin.apiVersion(), 1);
    EXPECT_EQ(plugin.versionMajor(), 2u);
    EXPECT_EQ(plugin.versionMinor(), 3u);

    const nerivo::host::PropertySet& d = plugin.describe();
    EXPECT_EQ(&d, &plugin.describe()) << "describe runs once";
    EXPECT_EQ(d.getString(kOfxPropLabel), "Test gain");
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedContexts),
        (Strings { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }));
    EXPECT_EQ(d.getStrings(kOfxImageEffectPropSupportedPixelDepths),
        (Strings { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat }));
    EXPECT_EQ(d.getInt(kOfxImageEffectPluginPropHostFrameThreading), 0);
    // Untouched properties keep the API's defaults.
    EXPECT_EQ(
        d.getString(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
    EXPECT_EQ(d.getInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways), 1);
    EXPECT_EQ(d.dimension(kOfxImageEffectPropClipPreferencesSlaveParam), 0);
    EXPECT_EQ(d.getString(kOfxPluginPropFilePath), kGainBundle);

    for (const char* context : { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }) {
        const auto clips = plugin.clips(context);
        ASSERT_EQ(clips.size(), 2u) << context;
        EXPECT_EQ(clips[0].name, kOfxImageEffectSimpleSourceClipName);
        EXPECT_EQ(clips[1].name, kOfxImageEffectOutputClipName);
        EXPECT_EQ(clips[0].props.getStrings(kOfxImageEffectPropSupportedComponents),
            (Strings { kOfxImageComponentRGBA }));
        EXPECT_EQ(clips[0].props.getInt(kOfxImageClipPropOptional), 0);

        const auto params = plugin.params(context);
        ASSERT_EQ(params.size(), 3u);
        EXPECT_EQ(params[0].name, "gain");
        EXPECT_EQ(params[0].type, kOfxParamTypeDouble);
        EXPECT_EQ(params[0].props.getDouble(kOfxParamPropDefault), 1.0);
        EXPECT_EQ(params[0].props.getString(kOfxParamPropHint), "Colour multiplier");
        EXPECT_EQ(params[0].props.getInt(kOfxParamPropDigits), 2);
        EXPECT_EQ(params[2].type, kOfxParamTypePage);
        EXPECT_EQ(
            params[2].props.getStrings(kOfxParamPropPageChild), (Strings { "gain", "margin" }));
    }
    EXPECT_EQ(plugin.contextProperties().getString(kOfxPropLabel), "Test gain");
    EXPECT_TRUE(library.violations().empty()) << library.violations().front();
    EXPECT_TRUE(library.missingSuites().empty());
}

TEST(DescribeTest, RefusesContextsOutsideBothSides)
{
    PluginLibrary library(kGainBundle);
    EXPECT_THROW(library.plugin(0).describeInContext(kOfxImageEffectContextGenerator), HostError);
    PluginLibrary probes(kProbeBundle);
    // The probe declares Filter only, although the host offers General too.
    EXPECT_THROW(
        probes.plugin(probe::kProbeId).describeInContext(kOfxImageEffectContextGeneral), HostError);
}

TEST(DescribeTest, FailedDescribeIsAnActionError)
{
    PluginLibrary library(kProbeBundle);
    try {
        library.plugin(probe::kFailDescribeId).describe();
        FAIL() << "no error";
    } catch (const ActionError& e) {
        EXPECT_EQ(e.action, kOfxActionDescribe);
        EXPECT_EQ(e.status, kOfxStatErrMissingHostFeature);
        // It says what is missing as far as the host can tell, not only the status.
        EXPECT_EQ(std::string(e.what()),
            "plug-in org.nerivo.test.faildescribe needs a host feature that this host does not "
            "offer; it offers no interacts, no temporal clip access and no parametric parameters "
            "(OfxActionDescribe answered kOfxStatErrMissingHostFeature)");
    }
    EXPECT_THROW(library.plugin(probe::kOtherApiId).describe(), HostError);
}

// Defaults in normalised coordinates are values in canonical ones, of the project as it is when
// they are read, until the parameter is set.
TEST(ParameterTest, NormalisedDefaultsAreCanonicalValues)
{
    PluginLibrary library(kProbeBundle);
    nerivo::host::EffectInstance instance(library.plugin(probe::kProbeId));
    instance.setProjectSize({ 400, 300 }, { 10, 20 }, 1.0);
    EXPECT_EQ(instance.getDouble(probe::kWidthParam), 100) << "a size: a quarter of the width";
    EXPECT_EQ(instance.getDouble(probe::kLeftParam), 110) << "a position: moved by the offset";
    instance.setProjectSize({ 800, 600 });
    EXPECT_EQ(instance.getDouble(probe::kWidthParam), 200);
    instance.setDouble(probe::kWidthParam, 3);
    EXPECT_EQ(instance.getDouble(probe::kWidthParam), 3) << "a value set is canonical already";
    EXPECT_TRUE(library.violations().empty()) << library.violations().front();
}

TEST(DescribeTest, UnknownPluginsAreHostErrors)
{
    PluginLibrary library(kProbeBundle);
    EXPECT_EQ(library.pluginCount(), 4);
    EXPECT_THROW(library.plugin(4), HostError);
    EXPECT_THROW(library.plugin(-1), HostError);
    EXPECT_THROW(library.plugin("org.nerivo.test.none"), HostError);
}

} // namespace
