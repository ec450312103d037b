// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The plug-in side of the unit tests: the test executable is itself a plug-in library with two
// factories, whose behaviour each test sets through hooks.

#include "ofxsImageEffect.h"

#include <functional>

namespace probe {

constexpr const char* kProbeId = "test.nerivo.support.probe";
constexpr const char* kSecondId = "test.nerivo.support.second";

struct Hooks {
    std::function<void(OFX::ImageEffectDescriptor&)> describe;
    std::function<void(OFX::ImageEffectDescriptor&, OFX::ContextEnum)> describeInContext;
    std::function<void(OFX::ImageEffect&, const OFX::RenderArguments&)> render;
    std::function<void(OFX::ImageEffect&, OFX::RegionOfInterestSetter&)> regionsOfInterest;
    std::function<void(OFX::ImageEffect&, OFX::FramesNeededSetter&)> framesNeeded;
    std::function<void(OFX::ImageEffect&, OFX::ClipPreferencesSetter&)> clipPreferences;
    std::function<bool(OFX::ImageEffect&, OFX::Clip*&, double&)> isIdentity;
    int notifications = 0; ///< calls of the notification virtuals
};

/// Reset to empty hooks by every test fixture.
Hooks& hooks();

OFX::PluginFactory& probeFactory();
OFX::PluginFactory& secondFactory();

} // namespace probe
