// SPDX-License-Identifier: BSD-3-Clause
#pragma once

namespace nerivo::plane {

/// The two numbers remapEdge applies, already narrowed to 32-bit floats.
struct RemapCoefficients {
    float level; ///< blurred value at the new edge, sent to 0.5: Φ(shift/σ)
    float gain; ///< slope of the remap, at most 10000
};

/// Level and gain of remapEdge for σ (pixels, positive) and shift (pixels, signed), computed in
/// double precision: level = Φ(t) with t = shift/σ; gain = 1/max(0.0001, min(2·min(level,
/// 1 − level), 1.5·φ(t)/σ)). At shift 0 the level is exactly 0.5, and the gain is exactly 1 while
/// σ ≤ 1.5·φ(0) (about 0.6).
RemapCoefficients remapCoefficients(double sigma, double shift);

/// One value of remapEdge: clamp((v − level) × gain + 0.5, 0, 1), written so that NaN, which
/// fails both tests, ends at 1 like every other overflow.
inline float
remapValue(float v, RemapCoefficients c)
{
    const float x = (v - c.level) * c.gain + 0.5f;
    return x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
}

/// Re-sharpens a blurred matte so that its new edge (the 0.5 contour) lies `shift` pixels inside
/// the edge a Gaussian blur of σ pixels left behind (a negative shift moves it outward): every
/// value v of the width × height plane becomes clamp((v − level) × gain + 0.5, 0, 1), in 32-bit
/// floats, with the coefficients of remapCoefficients(σ, shift). Every result lies in 0 … 1 (NaN
/// becomes 1); 0 stays 0 and 1 stays 1 up to one rounding. Width or height of 0 or less does
/// nothing. σ must be positive.
void remapEdge(float* plane, int width, int height, double sigma, double shift);

} // namespace nerivo::plane
