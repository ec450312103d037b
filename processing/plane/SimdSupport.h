// SPDX-License-Identifier: BSD-3-Clause
// The one guard of the vector kernels (NERIVO_X86) and the helpers they share, for the plane passes
// and the processor's load and output alike. Every file with vector code includes this header
// first, so that the guard is never read undefined.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#define NERIVO_X86 1
#include <immintrin.h>
#else
#define NERIVO_X86 0
#endif

namespace nerivo::plane::detail {

/// Index k clamped into 0 … n − 1 (n > 0). Taken in 64 bits so that k ± radius never overflows.
inline std::int64_t
clampIndex(std::int64_t k, std::int64_t n)
{
    return k < 0 ? 0 : (k > n - 1 ? n - 1 : k);
}

#if NERIVO_X86

// Wider kernels are compiled for their instruction set function by function, never file by
// file: an inline helper instantiated in a wider file could otherwise be picked by the linker
// for the baseline code and fault on an older CPU.
#define NERIVO_AVX2 __attribute__((target("avx2")))
#define NERIVO_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

/// Transposes the 4 × 4 block held in r[0..3] (r[i] lane j becomes r[j] lane i).
inline void
transpose4(__m128 r[4])
{
    _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
}

/// Transposes the 4 × 4 block in each 128-bit lane of r[0..3] on its own: element j of lane h
/// of r[i] becomes element i of lane h of r[j].
NERIVO_AVX2_INLINE void
transposeLanes4(__m256 r[4])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    r[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    r[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    r[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

/// Transposes the 8 × 8 block held in r[0..7] (r[i] lane j becomes r[j] lane i).
NERIVO_AVX2_INLINE void
transpose8(__m256 r[8])
{
    __m256 upper[4] = { r[0], r[1], r[2], r[3] };
    __m256 lower[4] = { r[4], r[5], r[6], r[7] };
    transposeLanes4(upper);
    transposeLanes4(lower);
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm256_permute2f128_ps(upper[j], lower[j], 0x20);
        r[j + 4] = _mm256_permute2f128_ps(upper[j], lower[j], 0x31);
    }
}

#endif

} // namespace nerivo::plane::detail
