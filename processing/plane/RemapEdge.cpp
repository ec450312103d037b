// SPDX-License-Identifier: BSD-3-Clause
#include "plane/RemapEdge.h"

#include "plane/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nerivo::plane {

RemapCoefficients
remapCoefficients(double sigma, double shift)
{
    const double t = shift / sigma;
    const double level = (std::erf(t / 1.4142135623730951) + 1.0) * 0.5;
    const double margin = std::min(level, 1.0 - level);
    // 1.5·φ(t)/σ: for an ideal Gaussian profile the remapped ramp is then about 1.5 pixels wide.
    const double slope = std::exp(-0.5 * t * t) / 2.5066282746310002 * 1.5 / sigma;
    // 2·margin is the least gain that still sends 0 to 0 and 1 to 1.
    const double gain = 1.0 / std::max(0.0001, std::min(2.0 * margin, slope));
    return { static_cast<float>(level), static_cast<float>(gain) };
}

void
remapEdge(float* plane, int width, int height, double sigma, double shift)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const RemapCoefficients c = remapCoefficients(sigma, shift);
    const float level = c.level;
    const float gain = c.gain;
    const std::int64_t count = static_cast<std::int64_t>(width) * height;
    // Blocks of elements: every element costs the same and is written by its own task only.
    parallelFor(count, kElementGrain, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i) {
            const float x = (plane[i] - level) * gain + 0.5f;
            // Written so that NaN, which fails both tests, ends at 1 like every other overflow.
            plane[i] = x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
        }
    });
}

} // namespace nerivo::plane
