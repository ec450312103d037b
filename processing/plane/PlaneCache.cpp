// SPDX-License-Identifier: BSD-3-Clause
#include "plane/PlaneCache.h"

#include "plane/Plane.h"

#include <algorithm>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace nerivo::plane {

namespace {

// Idle buffers beyond this many are freed: a render leases at most four planes, and a few
// renders run at once.
constexpr std::size_t kMaxIdleBlocks = 64;

// Buffers of kHugeFrom bytes or more start on a 2 MiB boundary and are offered huge pages: the
// column passes step through a plane a whole row at a time, and with 4 KiB pages every row of a
// 4K plane lies on a page of its own, so that page walks cost more than the arithmetic there.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugeFrom = 4 * kHugePage;

std::align_val_t
alignmentFor(std::size_t count)
{
    return std::align_val_t(count >= kHugeFrom / sizeof(float) ? kHugePage : kBufferAlignment);
}

float*
allocateFloats(std::size_t count)
{
    void* data = ::operator new[](count * sizeof(float), alignmentFor(count));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (count >= kHugeFrom / sizeof(float)) {
        // Advice only: where the kernel has no huge pages to give the buffer works as it is.
        madvise(data, count * sizeof(float) / kHugePage * kHugePage, MADV_HUGEPAGE);
    }
#endif
    return static_cast<float*>(data);
}

void
freeFloats(float* data, std::size_t count) noexcept
{
    ::operator delete[](data, alignmentFor(count));
}

} // namespace

PlaneCache::Buffer&
PlaneCache::Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        reset();
        _owner = other._owner;
        _data = other._data;
        _capacity = other._capacity;
        _size = other._size;
        other._owner = nullptr;
        other._data = nullptr;
        other._capacity = other._size = 0;
    }
    return *this;
}

void
PlaneCache::Buffer::reset() noexcept
{
    if (_data) {
        if (_owner) {
            _owner->giveBack(_data, _capacity);
        } else {
            freeFloats(_data, _capacity);
        }
    }
    _owner = nullptr;
    _data = nullptr;
    _capacity = _size = 0;
}

PlaneCache::PlaneCache(std::size_t maxBytes)
    : _maxBytes(maxBytes)
{
    _idle.reserve(kMaxIdleBlocks + 1);
}

PlaneCache::~PlaneCache()
{
    clear();
}

PlaneCache::Buffer
PlaneCache::acquire(std::size_t count)
{
    Buffer buffer;
    if (count == 0) {
        return buffer;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto best = _idle.end();
        for (auto it = _idle.begin(); it != _idle.end(); ++it) {
            if (it->capacity >= count && (best == _idle.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best != _idle.end()) {
            buffer._data = best->data;
            buffer._capacity = best->capacity;
            _idleBytes -= best->capacity * sizeof(float);
            _idle.erase(best);
        }
    }
    if (!buffer._data) {
        buffer._data = allocateFloats(count);
        buffer._capacity = count;
    }
    buffer._owner = this;
    buffer._size = count;
    return buffer;
}

PlaneCache::Buffer
PlaneCache::acquire(PlaneCache* cache, std::size_t count)
{
    if (cache) {
        return cache->acquire(count);
    }
    Buffer buffer;
    if (count) {
        buffer._data = allocateFloats(count);
        buffer._capacity = buffer._size = count;
    }
    return buffer;
}

std::size_t
PlaneCache::idleBytes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _idleBytes;
}

void
PlaneCache::clear()
{
    std::vector<Block> idle;
    idle.reserve(kMaxIdleBlocks + 1);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        idle.swap(_idle);
        _idleBytes = 0;
    }
    for (const Block& block : idle) {
        freeFloats(block.data, block.capacity);
    }
}

void
PlaneCache::giveBack(float* data, std::size_t capacity) noexcept
{
    // The smallest idle buffers go first when the cache is over its bounds: a large one costs the
    // most to fault in again.
    Block evicted[kMaxIdleBlocks + 1];
    std::size_t evictedCount = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _idle.push_back({ data, capacity });
        _idleBytes += capacity * sizeof(float);
        while (!_idle.empty() && (_idleBytes > _maxBytes || _idle.size() > kMaxIdleBlocks)) {
            auto smallest = std::min_element(_idle.begin(), _idle.end(),
                [](const Block& a, const Block& b) { return a.capacity < b.capacity; });
            evicted[evictedCount++] = *smallest;
            _idleBytes -= smallest->capacity * sizeof(float);
            _idle.erase(smallest);
        }
    }
    // Freed outside the lock: unmapping a large block takes a while.
    for (std::size_t i = 0; i < evictedCount; ++i) {
        freeFloats(evicted[i].data, evicted[i].capacity);
    }
}

} // namespace nerivo::plane
