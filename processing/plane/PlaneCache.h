// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace nerivo::plane {

/// Float buffers kept from one render to the next. A whole-frame plane is tens of megabytes: got
/// fresh from the system every render, each of its pages is mapped, faulted and zeroed by the
/// kernel on first touch and unmapped again by a single thread when it is freed, which together
/// cost more than the passes that use it. A cache lends out buffers it already holds instead and
/// takes them back when the lease ends, keeping at most maxBytes of idle buffers; what it keeps is
/// released when the cache goes (with the effect instance that owns it).
///
/// Thread-safe: renders on several host threads lease from the same cache at once. Leases must end
/// before the cache goes.
class PlaneCache {
public:
    static constexpr std::size_t kDefaultMaxBytes = std::size_t(256) << 20;

    /// A leased buffer of size() floats, uninitialised, aligned to a cache line. Moves only; its
    /// destructor gives the storage back to the cache (or frees it when it has none).
    class Buffer {
    public:
        Buffer() = default;
        Buffer(Buffer&& other) noexcept { *this = static_cast<Buffer&&>(other); }
        Buffer& operator=(Buffer&& other) noexcept;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;
        ~Buffer() { reset(); }

        float* data() const { return _data; }
        std::size_t size() const { return _size; }
        bool empty() const { return _size == 0; }
        /// Ends the lease; the buffer is empty afterwards.
        void reset() noexcept;

    private:
        friend class PlaneCache;
        PlaneCache* _owner = nullptr;
        float* _data = nullptr;
        std::size_t _capacity = 0;
        std::size_t _size = 0;
    };

    explicit PlaneCache(std::size_t maxBytes = kDefaultMaxBytes);
    ~PlaneCache();
    PlaneCache(const PlaneCache&) = delete;
    PlaneCache& operator=(const PlaneCache&) = delete;

    /// A buffer of count floats: the smallest idle one that is large enough, else a new one.
    /// Throws std::bad_alloc when none can be had. A count of 0 gives an empty buffer.
    Buffer acquire(std::size_t count);
    /// The same from `cache`, or a buffer of its own (freed when its lease ends) when it is null.
    static Buffer acquire(PlaneCache* cache, std::size_t count);

    /// Bytes of the buffers held idle right now.
    std::size_t idleBytes() const;
    /// Frees every idle buffer.
    void clear();

private:
    struct Block {
        float* data;
        std::size_t capacity;
    };
    void giveBack(float* data, std::size_t capacity) noexcept;

    const std::size_t _maxBytes;
    mutable std::mutex _mutex;
    std::vector<Block> _idle; // reserved up front so that giving back never allocates
    std::size_t _idleBytes = 0;
};

} // namespace nerivo::plane
