// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace nerivo::plane {

/// Whether a and b are the same float, bit for bit.
inline bool
sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

/// Whether v is +0, bit for bit: the value that the passes may skip, since a box over +0 values
/// with a sum of +0 gives +0 (−0 and NaN are not).
inline bool
isPlusZero(float v)
{
    return sameBits(v, 0.0f);
}

// Alignment of every buffer made here: one cache line, which is also enough for any vector load.
constexpr std::size_t kBufferAlignment = 64;

/// An uninitialised array of `count` trivially copyable values aligned to kBufferAlignment,
/// released when the array goes away. Allocation failure throws std::bad_alloc; a count of 0
/// holds no storage and data() is null.
template <class T> class AlignedArray {
public:
    AlignedArray() = default;
    explicit AlignedArray(std::size_t count)
        : _data(count ? static_cast<T*>(
                    ::operator new[](count * sizeof(T), std::align_val_t(kBufferAlignment)))
                      : nullptr)
        , _count(count)
    {
    }

    T* data() { return _data.get(); }
    const T* data() const { return _data.get(); }
    std::size_t size() const { return _count; }
    T& operator[](std::size_t i) { return _data[i]; }
    const T& operator[](std::size_t i) const { return _data[i]; }

private:
    struct Release {
        void operator()(T* p) const { ::operator delete[](p, std::align_val_t(kBufferAlignment)); }
    };
    std::unique_ptr<T[], Release> _data;
    std::size_t _count = 0;
};

/// A width × height row-major plane of 32-bit floats (column x of row y at y·width + x), with
/// uninitialised content. Sizes of 0 or less give an empty plane.
class Plane {
public:
    Plane() = default;
    Plane(int width, int height)
        : _width(width > 0 && height > 0 ? width : 0)
        , _height(width > 0 && height > 0 ? height : 0)
        , _values(static_cast<std::size_t>(_width) * static_cast<std::size_t>(_height))
    {
    }

    int width() const { return _width; }
    int height() const { return _height; }
    std::size_t size() const { return _values.size(); }
    float* data() { return _values.data(); }
    const float* data() const { return _values.data(); }
    float* row(int y) { return data() + static_cast<std::size_t>(y) * _width; }
    const float* row(int y) const { return data() + static_cast<std::size_t>(y) * _width; }
    float& at(int x, int y) { return row(y)[x]; }
    float at(int x, int y) const { return row(y)[x]; }

private:
    int _width = 0;
    int _height = 0;
    AlignedArray<float> _values;
};

} // namespace nerivo::plane
