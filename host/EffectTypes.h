// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The values an effect instance reports, kept apart from EffectInstance so that the instance's
// state (EffectObjects.h) can hold them without reaching up to the instance.

#include "ofxImageEffect.h"

#include <map>
#include <string>

namespace nerivo::host {

/// What get clip preferences settled for an instance, after depth negotiation.
struct ClipPreferences {
    struct Clip {
        std::string depth = kOfxBitDepthNone; ///< what the plug-in is handed (None: unconnected)
        std::string components = kOfxImageComponentNone;
        double pixelAspect = 1.0;
    };
    std::map<std::string, Clip> clips; ///< every clip, Output included
    double frameRate = 24.0;
    std::string fieldOrder = kOfxImageFieldNone;
    std::string premultiplication = kOfxImagePreMultiplied; ///< of the Output clip
    bool continuousSamples = false;
    bool frameVarying = false;
};

/// A call of the progress suite by the plug-in.
struct ProgressEvent {
    enum Kind { Start, Update, End } kind;
    std::string label; ///< Start: the label (V1) or message (V2)
    std::string id; ///< Start, V2: the message id
    double fraction = 0; ///< Update: 0…1 as the plug-in said
};

/// Images of one clip fetched and released by the plug-in (EffectInstance::counts).
struct ClipCounts {
    int fetched = 0, released = 0;
    int largestFetchPixels = 0; ///< pixel count of the largest image fetched
    OfxRectI lastFetchBounds {};
};

} // namespace nerivo::host
