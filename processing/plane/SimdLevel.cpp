// SPDX-License-Identifier: BSD-3-Clause
#include "plane/SimdLevel.h"

#include "SimdSupport.h"

namespace nerivo::plane {

namespace {

SimdLevel
detect()
{
#if NERIVO_X86
    // The builtin also checks that the operating system saves the wide registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return SimdLevel::Avx2;
    }
    return SimdLevel::Sse2;
#else
    return SimdLevel::Scalar;
#endif
}

// Written only by limitSimdLevel(), which tests and benchmarks call between passes; a plain
// variable is enough and keeps the passes free of atomics.
SimdLevel g_limit = SimdLevel::Avx2;

} // namespace

SimdLevel
detectedSimdLevel()
{
    static const SimdLevel detected = detect();
    return detected;
}

SimdLevel
activeSimdLevel()
{
    const SimdLevel detected = detectedSimdLevel();
    return static_cast<int>(g_limit) < static_cast<int>(detected) ? g_limit : detected;
}

void
limitSimdLevel(SimdLevel level)
{
    g_limit = level;
}

const char*
simdLevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar:
        return "scalar";
    case SimdLevel::Sse2:
        return "sse2";
    case SimdLevel::Avx2:
        return "avx2";
    }
    return "unknown";
}

} // namespace nerivo::plane
