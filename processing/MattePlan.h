// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "plane/RemapEdge.h"

// What the effect's parameters ask of one render, and everything worked out from them once: the
// stages that run, their σ values and thresholds, the cleanup's reach and the working margin.
// The render, the regions-of-interest answer and the processor all read the same plan, so a
// formula that decides how far a stage reaches is written here and nowhere else.

// The parameter values of a render. Distances are in pixels of the picture they apply to: of a
// 1080-line picture as the user sets them, of the rendered image once scaledBy(heightScale).
struct MatteSettings {
    double choke = 0;
    double feather = 0;
    double smooth = 0;
    bool cleanEnable = false;
    float cleanColor[3] = { 0.0f, 1.0f, 0.0f };
    float cleanTolerance = 0.3f;
    float cleanStrength = 1.0f;
    double cleanProtect = 10.0;
    double cleanRange = 20.0;

    // These settings with every distance (choke, feather, smooth, protect, range) multiplied by
    // heightScale, in double precision; the colour, tolerance and strength stay as they are.
    MatteSettings scaledBy(double heightScale) const;
};

// One blur of the refinement: σ in pixels, then, with `remap`, that remap of every value.
struct RefineStage {
    double sigma;
    bool remap;
    nerivo::plane::RemapCoefficients coefficients;
};

// The cleanup's values for one render, in the single precision of its per-pixel arithmetic.
struct CleanupPlan {
    float protect;
    float range;
    float tolerance; // at least 0.01
    float falloff; // 1 / (tolerance / 2)
    float strength;
    float color[3];
    // The weights fall to 0 over a soft border behind protect and range. The distances are needed
    // below the border's end and a pixel more, so that float rounding does not matter ...
    float insideReach;
    float outsideReach;
    // ... and beyond half a pixel past the border's end a weight is 0 whatever the rounding, so
    // pixels there are passed over without reading the source.
    float protectEnd;
    float rangeEnd;
};

struct MattePlan {
    // Smoothing, choke and feather, those that run, in that order.
    RefineStage stages[3];
    int stageCount = 0;
    bool cleanup = false;
    CleanupPlan clean {};
    // Pixels of context the stages need around the render window: three standard deviations of
    // every blur, the cleanup's reach and 4 pixels, 0 to 4096 for any values, NaN and infinities
    // included.
    int margin = 0;

    bool refines() const { return stageCount > 0; }
};

// The plan for settings whose distances are in pixels of the rendered image.
MattePlan planMatte(const MatteSettings& settings);

// How far, in pixels, the cleanup looks around the matte: the larger of range and protect, and
// the soft border behind them; 0 when the cleanup is off.
double cleanupReach(const MatteSettings& settings);

// The margin, in canonical units, by which the region of interest grows for settings in pixels of
// a 1080-line picture: generous at ordinary frame heights, whatever the render scale.
double regionOfInterestMargin(const MatteSettings& at1080);
