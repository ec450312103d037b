// SPDX-License-Identifier: BSD-3-Clause
// The output's transfer arithmetic written out plainly, one operation at a time, as the reference
// that the render and the output kernels are checked against bit for bit, and the stored
// component values that break vectorised forms of it. A file that includes this is compiled with
// -ffp-contract=off, so that every operation rounds as the processor's do.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace nerivo::test::transfer {

template <class T>
constexpr float
toUnit()
{
    if constexpr (std::is_same_v<T, float>) {
        return 1.0f;
    } else {
        return static_cast<float>(1.0 / std::numeric_limits<T>::max());
    }
}

template <class T>
inline float
toFloat(T v)
{
    return static_cast<float>(v) * toUnit<T>();
}

inline float
clamp01(float v)
{
    return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v);
}

template <class T>
inline T
fromFloat(float v)
{
    if constexpr (std::is_same_v<T, float>) {
        return clamp01(v);
    } else {
        return static_cast<T>(
            clamp01(v) * static_cast<float>(std::numeric_limits<T>::max()) + 0.5f);
    }
}

// The output pixel of source pixel s (null where there is none: colour 0) under the new alpha h.
template <class T>
inline void
outputPixel(const T* s, float h, bool premultiplied, bool unpremultiplied, T out[4])
{
    float rgb[3] = { 0.0f, 0.0f, 0.0f };
    if (s) {
        for (int k = 0; k < 3; ++k) {
            rgb[k] = toFloat(s[k]);
        }
        if (premultiplied) {
            const float a = toFloat(s[3]);
            for (float& v : rgb) {
                v = a > 0.0001f ? clamp01((1.0f / a) * v) : 0.0f;
            }
        }
        if (!unpremultiplied) {
            for (float& v : rgb) {
                v = v * h;
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = fromFloat<T>(rgb[k]);
    }
    out[3] = fromFloat<T>(h);
}

// Stored pixel values that stress the arithmetic, first in a fixed list, then at random.
template <class T>
inline std::vector<T>
adversarialComponents(std::mt19937& rng, size_t count)
{
    std::vector<T> values;
    if constexpr (std::is_same_v<T, float>) {
        const float inf = std::numeric_limits<float>::infinity();
        const float t = 0.0001f;
        values = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, 0.0f, 1.0f, -1.0f,
            1.5f, -0.2f, t, std::nextafter(t, 0.0f), std::nextafter(t, 1.0f), 1e-30f, 1e30f,
            std::numeric_limits<float>::denorm_min(), std::nextafter(1.0f, 2.0f),
            std::nextafter(1.0f, 0.0f), 0.5f };
        std::uniform_real_distribution<float> any(-0.5f, 1.5f);
        std::uniform_real_distribution<float> small(0.0f, 0.001f);
        while (values.size() < count) {
            values.push_back(values.size() % 3 ? any(rng) : small(rng));
        }
    } else {
        const int max = std::numeric_limits<T>::max();
        values = { 0, 1, 2, 5, 6, 7, 8, T(max), T(max - 1), T(max / 2), T(max / 2 + 1) };
        std::uniform_int_distribution<int> any(0, max);
        std::uniform_int_distribution<int> small(0, 16);
        while (values.size() < count) {
            values.push_back(T(values.size() % 3 ? any(rng) : small(rng)));
        }
    }
    return values;
}

// Bit pattern or code of a stored component, so that floats compare exactly (-0 against 0 too).
template <class T>
inline uint32_t
bits(T v)
{
    if constexpr (std::is_same_v<T, float>) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    } else {
        return v;
    }
}

} // namespace nerivo::test::transfer
