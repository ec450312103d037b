// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Helpers shared by the host library's tests: where the test bundles are, frames with known
// contents, and scratch folders.

#include "Image.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace hosttest {

inline const char* const kGainBundle = NERIVO_TEST_GAIN_BUNDLE;
inline const char* const kProbeBundle = NERIVO_TEST_PROBE_BUNDLE;
inline const char* const kSetHostBundle = NERIVO_TEST_SETHOST_BUNDLE;
inline const char* const kGainId = "org.nerivo.test.gain";

using nerivo::host::BitDepth;
using nerivo::host::Image;

inline double
maxValue(BitDepth depth)
{
    return depth == BitDepth::Byte ? 255.0 : depth == BitDepth::Short ? 65535.0 : 1.0;
}

/// Component c of pixel (x, y) as stored (0…255, 0…65535 or the float).
inline double
component(const Image& image, int x, int y, int c)
{
    const void* p = image.pixelAddress(x, y);
    switch (image.depth()) {
    case BitDepth::Byte:
        return static_cast<const unsigned char*>(p)[c];
    case BitDepth::Short:
        return static_cast<const unsigned short*>(p)[c];
    case BitDepth::Float:
        return static_cast<const float*>(p)[c];
    }
    return 0;
}

inline void
setComponent(Image& image, int x, int y, int c, double v)
{
    void* p = image.pixelAddress(x, y);
    switch (image.depth()) {
    case BitDepth::Byte:
        static_cast<unsigned char*>(p)[c] = static_cast<unsigned char>(v);
        break;
    case BitDepth::Short:
        static_cast<unsigned short*>(p)[c] = static_cast<unsigned short>(v);
        break;
    case BitDepth::Float:
        static_cast<float*>(p)[c] = static_cast<float>(v);
        break;
    }
}

/// A frame whose every component differs from its neighbours': a fault in addressing (a row
/// off, a pixel off, a flipped image) shows up as a wrong value.
inline std::shared_ptr<Image>
patternFrame(const OfxRectI& bounds, BitDepth depth, bool topDown = false, int rowPadding = 0)
{
    auto frame = std::make_shared<Image>(bounds, depth, 4, topDown, rowPadding);
    const double top = maxValue(depth);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x)
            for (int c = 0; c < 4; ++c) {
                const int code = ((x - bounds.x1) * 7 + (y - bounds.y1) * 13 + c * 29) % 97;
                const double v = depth == BitDepth::Float ? code / 64.0 : code * top / 96.0;
                setComponent(*frame, x, y, c, depth == BitDepth::Float ? v : std::floor(v));
            }
    return frame;
}

inline void
fill(Image& image, double v)
{
    const OfxRectI& b = image.bounds();
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < image.components(); ++c)
                setComponent(image, x, y, c, v);
}

/// A fresh folder under the system's temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder()
    {
#if defined(_WIN32)
        // Windows has no mkdtemp: random names until create_directory makes one that was not there.
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            _path = std::filesystem::temp_directory_path()
                / ("nerivo-host-" + std::to_string(random()));
            if (std::filesystem::create_directory(_path))
                break;
            if (attempt == 100)
                throw std::runtime_error("cannot make a scratch folder");
        }
#else
        std::string pattern
            = (std::filesystem::temp_directory_path() / "nerivo-host-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        _path = pattern;
#endif
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    const std::filesystem::path& path() const
    {
        return _path;
    }

private:
    std::filesystem::path _path;
};

} // namespace hosttest
