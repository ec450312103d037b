// SPDX-License-Identifier: BSD-3-Clause
#pragma once

namespace nerivo::plane {

/// Instruction sets the plane passes can use. Every level gives bit-identical results; the
/// scalar loops are the definition and the vector kernels reproduce them operation for operation.
enum class SimdLevel {
    Scalar, ///< plain C++ loops, one row or column at a time
    Sse2, ///< 4 rows or columns at a time (every x86-64 CPU has it)
    Avx2, ///< 8 rows or columns at a time, chosen only when the CPU reports AVX2
};

/// The best level the running CPU supports, detected once.
SimdLevel detectedSimdLevel();

/// The level the passes use from now on: the lower of the detected level and the last
/// limitSimdLevel() request (none at start-up). Read by each pass on its calling thread.
SimdLevel activeSimdLevel();

/// Caps the level for later passes, so that tests and benchmarks can run every kernel on one
/// machine; a level above the detected one is lowered to it. Not for use while passes run on
/// other threads.
void limitSimdLevel(SimdLevel level);

/// Human-readable name of a level ("scalar", "sse2", "avx2").
const char* simdLevelName(SimdLevel level);

} // namespace nerivo::plane
