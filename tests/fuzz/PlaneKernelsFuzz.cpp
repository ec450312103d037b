// SPDX-License-Identifier: BSD-3-Clause
// The fast plane passes against their literal reference forms, bit for bit, on sizes, radii,
// σ, shifts, values and instruction-set levels chosen by the fuzzer. Any difference aborts, so
// libFuzzer keeps the input as a reproducer.
#include "plane/DistanceTransform.h"
#include "plane/GaussianBlur.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"
#include "reference/PlaneReference.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

namespace plane = nerivo::plane;
namespace reference = nerivo::reference;
using Plane = reference::Plane;

constexpr float kFar = 1e10f;

// Bit for bit, except that any NaN matches any NaN: which payload survives an operation on two
// NaNs differs between the scalar and the vector instructions and means nothing.
void
requireSameBits(const Plane& expected, const Plane& actual, const char* pass)
{
    if (expected.size() != actual.size())
        std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) == 0
            || (std::isnan(expected[i]) && std::isnan(actual[i])))
            continue;
        std::fprintf(stderr, "%s: value %zu is %.9g, the reference gives %.9g\n", pass, i,
            actual[i], expected[i]);
        std::abort();
    }
}

// Matte-like values most of the time (what the effect feeds the passes); any float bit pattern,
// NaN and infinities included, otherwise.
Plane
values(FuzzedDataProvider& in, std::size_t count)
{
    const bool anyBits = in.ConsumeBool();
    Plane p(count);
    for (float& v : p) {
        if (anyBits) {
            const std::uint32_t bits = in.ConsumeIntegral<std::uint32_t>();
            std::memcpy(&v, &bits, sizeof v);
        } else {
            v = static_cast<float>(in.ConsumeIntegral<std::uint16_t>()) / 65535.0f;
        }
    }
    return p;
}

double
anyDouble(FuzzedDataProvider& in, double low, double high)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
        return 0.0;
    case 1:
        return in.ConsumeFloatingPoint<double>();
    default:
        return in.ConsumeFloatingPointInRange(low, high);
    }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto level = static_cast<plane::SimdLevel>(in.ConsumeIntegralInRange(0, 2));
    plane::limitSimdLevel(level);
    const int pass = in.ConsumeIntegralInRange(0, 4);
    const int width = in.ConsumeIntegralInRange(1, 80);
    const int height = in.ConsumeIntegralInRange(1, 80);
    const std::size_t count = static_cast<std::size_t>(width) * height;

    switch (pass) {
    case 0:
    case 1: { // one box pass along the rows or along the columns
        const bool rows = pass == 0;
        const int radius = in.ConsumeIntegralInRange(-2, 2 * (rows ? width : height) + 2);
        const Plane src = values(in, count);
        Plane dst(count, -1.0f);
        (rows ? plane::boxBlurHorizontal : plane::boxBlurVertical)(
            src.data(), dst.data(), width, height, radius);
        const Plane expected = rows ? reference::boxHorizontal(src, width, height, radius)
                                    : reference::boxVertical(src, width, height, radius);
        requireSameBits(expected, dst, rows ? "boxBlurHorizontal" : "boxBlurVertical");
        break;
    }
    case 2: { // three box pairs
        Plane fast = values(in, count);
        Plane fastScratch(count, 0.25f);
        Plane ref = fast;
        Plane refScratch = fastScratch;
        // σ that is no blur (≤ 0, NaN, infinite) must touch neither plane; the reference only
        // defines finite σ.
        const double noBlur[] = { 0.0, -1.5, std::nan(""), HUGE_VAL, -HUGE_VAL };
        const int kind = in.ConsumeIntegralInRange(0, 9);
        const double sigma = kind < 5 ? noBlur[kind] : in.ConsumeFloatingPointInRange(0.0, 40.0);
        plane::gaussianBlur(fast.data(), fastScratch.data(), width, height, sigma);
        if (kind >= 5)
            reference::gaussianBlur(ref, refScratch, width, height, sigma);
        requireSameBits(ref, fast, "gaussianBlur plane");
        requireSameBits(refScratch, fastScratch, "gaussianBlur scratch");
        break;
    }
    case 3: { // distance transform of seeds among far pixels
        Plane fast(count);
        for (float& v : fast)
            v = in.ConsumeIntegralInRange(0, 7) == 0 ? 0.0f : kFar;
        Plane ref = fast;
        plane::distanceTransform(fast.data(), width, height);
        reference::distanceTransform(ref, width, height);
        requireSameBits(ref, fast, "distanceTransform");
        break;
    }
    default: { // edge remap; σ must be positive
        double sigma = anyDouble(in, 1e-3, 60.0);
        if (!(sigma > 0.0))
            sigma = 1e-3;
        const double shift = anyDouble(in, -60.0, 60.0);
        Plane fast = values(in, count);
        Plane ref = fast;
        plane::remapEdge(fast.data(), width, height, sigma, shift);
        reference::remapEdge(ref, sigma, shift);
        requireSameBits(ref, fast, "remapEdge");
        break;
    }
    }
    return 0;
}
