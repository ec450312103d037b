// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsMemory.h"

#include "ofxsImageEffect.h"
#include "ofxsSupportPrivate.h"

#include <new>

namespace OFX {
namespace Memory {

// Obtains and returns memory through the host's memory suite. A missing suite, a failed status or
// a null result for a non-zero size becomes std::bad_alloc, while releasing null or releasing
// without a suite does nothing.
void*
allocate(size_t nBytes, ImageEffect* effect)
{
    void* data = nullptr;
    const OfxStatus stat = Private::gMemorySuite
        ? Private::gMemorySuite->memoryAlloc(effect ? effect->getHandle() : nullptr, nBytes, &data)
        : kOfxStatErrMissingHostFeature;
    if (stat != kOfxStatOK || (!data && nBytes)) {
        throw std::bad_alloc();
    }
    return data;
}

void
free(void* ptr) noexcept
{
    if (ptr && Private::gMemorySuite) {
        Private::gMemorySuite->memoryFree(ptr);
    }
}

} // namespace Memory
} // namespace OFX
