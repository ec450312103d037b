// SPDX-License-Identifier: BSD-3-Clause
#include "ReplacedAllocation.h"

#include <cstdlib>
#include <new>

namespace {

// Sends every operator new below through one path: the beforeAllocation hook first, then malloc or
// posix_memalign, with failure reported as std::bad_alloc. The nothrow forms go through
// allocateOrNull, which turns an exception into null. Each operator delete can call plain free,
// because free takes memory from both sources, so size and alignment are ignored there.
void*
allocate(std::size_t size, std::size_t alignment)
{
    nerivo::test::beforeAllocation(size);
    // malloc(0) may return null, which would look like a failure below, while new must give a
    // non-null pointer for size 0.
    if (size == 0) {
        size = 1;
    }
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = std::malloc(size);
    } else if (posix_memalign(&p, alignment, size) != 0) {
        // After a failure the value of p is not to be relied on, so it is reset for the check
        // below.
        p = nullptr;
    }
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

void*
allocateOrNull(std::size_t size) noexcept
{
    // The hook may throw, and an exception leaving a noexcept function would end the process.
    try {
        return allocate(size, alignof(std::max_align_t));
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void*
operator new(std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}
void*
operator new[](std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}
void*
operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void*
operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}
void*
operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}
void*
operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size);
}
void
operator delete(void* p) noexcept
{
    std::free(p);
}
void
operator delete[](void* p) noexcept
{
    std::free(p);
}
void
operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void
operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void
operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void
operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void
operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void
operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
