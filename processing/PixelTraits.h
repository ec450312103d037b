// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Conversion of one stored component to and from the float values the processor works with.
// Integer components enter as value × (1/max) in single precision and leave rounded to nearest;
// float components pass unchanged on the way in and are only clamped on the way out.
template <class PIX, int maxValue> struct PixelTraits {
    static constexpr float kToFloat = static_cast<float>(1.0 / maxValue);

    static float toFloat(PIX v) { return static_cast<float>(v) * kToFloat; }

    // Below 0 (and NaN) gives 0, above 1 gives 1.
    static float clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }

    static PIX fromFloat(float v)
    {
        return static_cast<PIX>(clamp01(v) * static_cast<float>(maxValue) + 0.5f);
    }
};

template <> struct PixelTraits<float, 1> {
    static constexpr float kToFloat = 1.0f;

    static float toFloat(float v) { return v; }
    static float clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }
    static float fromFloat(float v) { return clamp01(v); }
};
