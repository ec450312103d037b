// SPDX-License-Identifier: BSD-3-Clause
#include "MattePlan.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxMargin = 4096;
// Pixels of context beyond the stages' reach.
constexpr int kMarginSlack = 4;
// The cleanup's weights fall from 1 to 0 over this many pixels behind protect and range; the
// border does not scale with the image.
constexpr double kCleanBorder = 2.0;
// Distances and the stages' thresholds: a stage runs above this. Strict, so that a NaN parameter
// fails it too and its stage is skipped.
constexpr double kStageThreshold = 0.001;

// σ of each blur; 0 for a stage that does not run.
double
smoothSigma(double smooth)
{
    // Blur away the unevenness below the radius, then cut the profile again at its midpoint.
    return smooth > kStageThreshold ? std::max(0.5, 0.5 * smooth) : 0.0;
}

double
chokeSigma(double choke)
{
    const double chokeAbs = std::fabs(choke);
    return chokeAbs > kStageThreshold ? std::max(0.75, chokeAbs / 1.5) : 0.0;
}

double
featherSigma(double feather)
{
    return feather > kStageThreshold ? 0.5 * feather : 0.0;
}

int
marginOf(double featherWidth, double chokeWidth, double smoothWidth, double cleanReach)
{
    const double m = std::ceil(3.0 * (featherWidth + chokeWidth + smoothWidth) + cleanReach);
    // Compared in double first: a huge, hugely negative or NaN sum must not reach the integer
    // conversion.
    if (!(m < kMaxMargin - kMarginSlack)) {
        return kMaxMargin;
    }
    // Out-of-range distances can make the sum negative; the plane must still cover the window.
    if (!(m > -kMarginSlack)) {
        return 0;
    }
    return static_cast<int>(m) + kMarginSlack;
}

CleanupPlan
cleanupPlan(const MatteSettings& s)
{
    CleanupPlan c {};
    c.protect = static_cast<float>(s.cleanProtect);
    c.range = static_cast<float>(s.cleanRange);
    c.tolerance = std::max(0.01f, s.cleanTolerance);
    c.falloff = static_cast<float>(1.0 / (double(c.tolerance) * 0.5));
    c.strength = s.cleanStrength;
    std::copy(s.cleanColor, s.cleanColor + 3, c.color);
    constexpr float border = float(kCleanBorder);
    c.insideReach = c.protect + (border + 1.0f);
    c.outsideReach = c.range + (border + 1.0f);
    c.protectEnd = c.protect + (border + 0.5f);
    c.rangeEnd = c.range + (border + 0.5f);
    return c;
}

} // namespace

MatteSettings
MatteSettings::scaledBy(double heightScale) const
{
    MatteSettings s = *this;
    s.choke = choke * heightScale;
    s.feather = feather * heightScale;
    s.smooth = smooth * heightScale;
    s.cleanProtect = cleanProtect * heightScale;
    s.cleanRange = cleanRange * heightScale;
    return s;
}

double
cleanupReach(const MatteSettings& s)
{
    return s.cleanEnable ? std::max(s.cleanRange, s.cleanProtect) + kCleanBorder : 0.0;
}

MattePlan
planMatte(const MatteSettings& s)
{
    MattePlan plan;
    const double smooth = smoothSigma(s.smooth);
    const double choke = chokeSigma(s.choke);
    const double feather = featherSigma(s.feather);
    if (smooth > 0) {
        // Cut again at the midpoint: the edge stays where it was, rounded off.
        plan.stages[plan.stageCount++]
            = { smooth, true, nerivo::plane::remapCoefficients(smooth, 0.0) };
    }
    if (choke > 0) {
        // Cut the blurred profile at the level found `choke` pixels inside the old edge.
        plan.stages[plan.stageCount++]
            = { choke, true, nerivo::plane::remapCoefficients(choke, s.choke) };
    }
    if (feather > 0) {
        plan.stages[plan.stageCount++] = { feather, false, {} };
    }
    plan.cleanup = s.cleanEnable;
    if (plan.cleanup) {
        plan.clean = cleanupPlan(s);
    }
    plan.margin = marginOf(feather, choke, smooth, cleanupReach(s));
    return plan;
}

double
regionOfInterestMargin(const MatteSettings& s)
{
    return (2 * std::fabs(s.choke) + 1.5 * s.feather + 1.5 * s.smooth + cleanupReach(s) + 12) * 4;
}
