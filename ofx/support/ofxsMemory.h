// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_MEMORY_H
#define NERIVO_OFXS_MEMORY_H

#include <cstddef>

namespace OFX {

class ImageEffect;

namespace Memory {

/// Host memory, charged to the effect when one is given; throws std::bad_alloc on failure.
void* allocate(size_t nBytes, ImageEffect* handle = 0);

/// Gives memory from allocate back to the host; errors are ignored.
void free(void* ptr) noexcept;

} // namespace Memory
} // namespace OFX

#endif
