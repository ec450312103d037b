// SPDX-License-Identifier: BSD-3-Clause
// The output kernels of every vector level the CPU runs, called directly on rows of every length
// up to past two groups of eight and on a few rows longer than the source's look-ahead, against the
// transfer arithmetic written out plainly: the new alphas are the values that break vectorised
// conversions (NaN, infinities, -0, denormals, values just either side of each rounding boundary of
// the integer codes and of 0 and 1), with groups of eight and of four that are all not above 0
// (premultiplied, those are written without reading the source) and groups where only some are. The
// source rows start off alignment; the destination is 16-byte aligned at every offset into a cache
// line for the writes past the caches and off alignment for the others.

#include "OutputKernels.h"

#include "TransferReference.h"
#include "plane/SimdLevel.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace nerivo::test::transfer;
using nerivo::plane::SimdLevel;

namespace {

// New alphas for n pixels: special values, then values around the rounding boundaries of T's
// codes, at random positions among plain values, after a first group of eight not above 0.
template <class T>
std::vector<float>
adversarialAlphas(std::mt19937& rng, size_t n)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> special = { nan, inf, -inf, -0.0f, 0.0f, 1.0f, -1.0f, 1.5f, 1e-30f,
        std::numeric_limits<float>::denorm_min(), std::nextafter(1.0f, 2.0f),
        std::nextafter(1.0f, 0.0f), std::nextafter(0.0f, 1.0f), 0.5f };
    if constexpr (!std::is_same_v<T, float>) {
        // Where v · max + 0.5 crosses a whole number, and where it is one.
        const float max = float(std::numeric_limits<T>::max());
        for (float code : { 0.0f, 1.0f, 6.0f, 127.0f, max / 2, max - 1 }) {
            for (float at : { (code + 0.5f) / max, code / max }) {
                special.push_back(std::nextafter(at, 0.0f));
                special.push_back(at);
                special.push_back(std::nextafter(at, 2.0f));
            }
        }
    }
    std::vector<float> alphas = { 0.0f, -0.0f, nan, -inf, -1.0f, -1e-30f, 0.0f, 0.0f };
    std::uniform_real_distribution<float> any(-0.25f, 1.25f);
    std::uniform_int_distribution<size_t> pick(0, special.size() - 1);
    while (alphas.size() < n) {
        // Now and then four in a row not above 0, which premultiplied leave the source unread.
        if (alphas.size() % 23 == 4) {
            alphas.insert(alphas.end(), { 0.0f, -0.0f, nan, -2.0f });
        } else {
            alphas.push_back(alphas.size() % 2 ? special[pick(rng)] : any(rng));
        }
    }
    alphas.resize(n);
    return alphas;
}

struct Row {
    int premult;
    bool withAlpha;
    bool stream;
};

template <class T, int maxValue, int kPremult>
void
writeAt(SimdLevel level, const T* src, T* dst, const float* alpha, int count, bool stream)
{
    output_kernels::writeSourcePixels<T, maxValue, kPremult>(level, src, dst, alpha, count, stream);
}

template <class T, int maxValue>
void
checkEveryLevel()
{
    // Every length up to past two groups of eight, then rows that reach past the vector level's
    // look-ahead of the source (128 pixels), just and by more than one group.
    std::vector<int> counts;
    for (int count = 1; count <= 41; ++count) {
        counts.push_back(count);
    }
    counts.insert(counts.end(), { 135, 136, 137, 144, 203 });
    std::mt19937 rng(97u + unsigned(sizeof(T)));
    for (SimdLevel level : { SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2 }) {
        if (int(level) > int(nerivo::plane::detectedSimdLevel())) {
            continue;
        }
        for (const Row row : { Row { OFX::eImagePreMultiplied, true, false },
                 Row { OFX::eImagePreMultiplied, true, true },
                 Row { OFX::eImagePreMultiplied, false, false },
                 Row { OFX::eImageUnPreMultiplied, true, false },
                 Row { OFX::eImageUnPreMultiplied, true, true },
                 Row { OFX::eImageOpaque, true, false }, Row { OFX::eImageOpaque, true, true },
                 Row { OFX::eImageOpaque, false, true } }) {
            for (const int count : counts) {
                SCOPED_TRACE(std::string(nerivo::plane::simdLevelName(level)) + ", premult "
                    + std::to_string(row.premult) + (row.withAlpha ? "" : ", no alpha")
                    + (row.stream ? ", streamed" : "") + ", " + std::to_string(count) + " pixels");
                // One component in front of the source row and, off the streams, of the
                // destination row, so that neither starts 16-byte aligned.
                std::vector<T> srcStore = adversarialComponents<T>(rng, size_t(count) * 4 + 1);
                std::shuffle(srcStore.begin(), srcStore.end(), rng);
                const T* src = srcStore.data() + 1;
                const std::vector<float> alpha = adversarialAlphas<T>(rng, size_t(count));
                std::vector<T> dstStore(size_t(count) * 4 + 128 / sizeof(T), T(1));
                T* dst = dstStore.data();
                while (reinterpret_cast<std::uintptr_t>(dst) % 64 != 0) {
                    ++dst;
                }
                // Streamed rows start 16-byte aligned, by turns at each 16 bytes of a cache line
                // (the vector level lines its groups up with the lines).
                if (!row.stream) {
                    ++dst;
                } else {
                    dst += size_t(count % 4) * 16 / sizeof(T);
                }
                const float* a = row.withAlpha ? alpha.data() : nullptr;
                switch (row.premult) {
                case OFX::eImagePreMultiplied:
                    writeAt<T, maxValue, OFX::eImagePreMultiplied>(
                        level, src, dst, a, count, row.stream);
                    break;
                case OFX::eImageUnPreMultiplied:
                    writeAt<T, maxValue, OFX::eImageUnPreMultiplied>(
                        level, src, dst, a, count, row.stream);
                    break;
                default:
                    writeAt<T, maxValue, OFX::eImageOpaque>(level, src, dst, a, count, row.stream);
                    break;
                }
#if NERIVO_X86
                _mm_sfence();
#endif
                for (int i = 0; i < count; ++i) {
                    T expected[4];
                    outputPixel(src + 4 * i, a ? a[i] : 0.0f,
                        row.premult == OFX::eImagePreMultiplied,
                        row.premult == OFX::eImageUnPreMultiplied, expected);
                    for (int k = 0; k < 4; ++k) {
                        ASSERT_EQ(bits(dst[4 * i + k]), bits(expected[k]))
                            << "pixel " << i << " component " << k << " (source "
                            << double(src[4 * i + k]) << ", alpha " << double(a ? a[i] : 0.0f)
                            << ")";
                    }
                }
                // Nothing past the row.
                ASSERT_EQ(bits(dst[4 * count]), bits(T(1)));
            }
        }
    }
}

} // namespace

TEST(OutputKernels, EveryLevelWritesTheScalarArithmeticsBits)
{
    checkEveryLevel<unsigned char, 255>();
    checkEveryLevel<unsigned short, 65535>();
    checkEveryLevel<float, 1>();
}
