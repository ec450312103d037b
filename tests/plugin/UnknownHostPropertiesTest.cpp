// SPDX-License-Identifier: BSD-3-Clause
// A host that defines none of the optional parameter capabilities the effect asks about on load
// (string choices, their animation, parametric animation), as a host on the SDK's HostSupport
// does: reading them answers kOfxStatErrUnknown. The effect loads and renders the same pixels.
// A program of its own: it loads the bundle twice, behind this host and behind a sound one.

#include "NerivoFixture.h"
#include "Suites.h"
#include "ofxParametricParam.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace nerivo;
using host::BitDepth;
using test::Rgba;

namespace {

const char* const kUnknown[] = { kOfxParamHostPropSupportsStrChoice,
    kOfxParamHostPropSupportsStrChoiceAnimation, kOfxParamHostPropSupportsParametricAnimation };

OfxPropertySetHandle g_hostProps = nullptr;
const OfxPropertySuiteV1* g_props = nullptr;
const void* (*g_fetchSuite)(OfxPropertySetHandle, const char*, int) = nullptr;
std::mutex g_mutex;
std::set<std::string> g_asked;

bool
unknownHere(OfxPropertySetHandle props, const char* property)
{
    if (props != g_hostProps || !property)
        return false;
    for (const char* name : kUnknown)
        if (std::strcmp(property, name) == 0) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_asked.insert(name);
            return true;
        }
    return false;
}

OfxStatus
propGetInt(OfxPropertySetHandle props, const char* property, int index, int* value)
{
    return unknownHere(props, property) ? kOfxStatErrUnknown
                                        : g_props->propGetInt(props, property, index, value);
}

OfxStatus
propGetIntN(OfxPropertySetHandle props, const char* property, int count, int* value)
{
    return unknownHere(props, property) ? kOfxStatErrUnknown
                                        : g_props->propGetIntN(props, property, count, value);
}

OfxStatus
propGetDimension(OfxPropertySetHandle props, const char* property, int* count)
{
    return unknownHere(props, property) ? kOfxStatErrUnknown
                                        : g_props->propGetDimension(props, property, count);
}

const void*
fetchSuite(OfxPropertySetHandle host, const char* name, int version)
{
    const void* suite = g_fetchSuite(host, name, version);
    if (!suite || version != 1 || std::strcmp(name, kOfxPropertySuite) != 0)
        return suite;
    static OfxPropertySuiteV1 wrapped = *static_cast<const OfxPropertySuiteV1*>(suite);
    g_props = static_cast<const OfxPropertySuiteV1*>(suite);
    wrapped.propGetInt = propGetInt;
    wrapped.propGetIntN = propGetIntN;
    wrapped.propGetDimension = propGetDimension;
    return &wrapped;
}

// A keyed edge with a green fringe, rendered with every stage on at a depth, whole and tiled.
std::vector<test::RenderResult>
renders(host::Plugin& plugin)
{
    std::vector<test::RenderResult> out;
    const OfxRectI frame { 0, 0, 72, 40 };
    for (BitDepth depth : { BitDepth::Byte, BitDepth::Short, BitDepth::Float }) {
        host::EffectInstance instance(plugin);
        instance.connectClip("Source", test::makeImage(frame, depth, [](int x, int y) -> Rgba {
            const float a = x < 36 + 5 * std::sin(0.3 * y) ? 1.0f : 0.0f;
            const bool fringe = std::fabs(x - 36 - 5 * std::sin(0.3 * y)) < 2;
            return fringe ? Rgba { 0.1f, 0.8f * a, 0.1f, a }
                          : Rgba { 0.6f * a, 0.5f * a, 0.4f * a, a };
        }));
        instance.setDouble("choke", 12);
        instance.setDouble("feather", 30);
        instance.setDouble("smooth2", 15);
        instance.setBool("cleanEnable", true);
        out.push_back(test::render(instance, frame, depth));
        out.push_back(test::renderTiled(instance, frame, depth, 32, 16));
        EXPECT_TRUE(instance.violations().empty()) << instance.violations().front();
    }
    return out;
}

} // namespace

// The host that does not know them loads the bundle first: a Support library may read the host
// description once per process. The sound host's load follows, with the wrapper left idle.
TEST(UnknownHostProperties, EffectLoadsAndRendersTheSame)
{
    std::vector<test::RenderResult> unknowing;
    {
        host::PluginLibrary library(NERIVO_BUNDLE_DIR);
        OfxHost& host = library.state().host;
        g_hostProps = host.host;
        g_fetchSuite = host.fetchSuite;
        host.fetchSuite = fetchSuite;
        unknowing = renders(library.plugin(0));
        EXPECT_EQ(g_asked, std::set<std::string>(std::begin(kUnknown), std::end(kUnknown)))
            << "the effect reads these on load";
        EXPECT_TRUE(library.violations().empty()) << library.violations().front();
        g_hostProps = nullptr;
    }
    host::PluginLibrary library(NERIVO_BUNDLE_DIR);
    const auto sound = renders(library.plugin(0));
    ASSERT_EQ(unknowing.size(), sound.size());
    for (size_t i = 0; i < sound.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(sound[i].status, kOfxStatOK);
        ASSERT_EQ(unknowing[i].status, kOfxStatOK);
        EXPECT_EQ(test::maxDifference(unknowing[i].image, sound[i].image), 0);
    }
}
