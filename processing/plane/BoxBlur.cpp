// SPDX-License-Identifier: BSD-3-Clause
// The whole-plane box passes.
#include "BoxPasses.h"
#include "plane/GaussianBlur.h"
#include "plane/Parallel.h"

#include <cstring>

namespace nerivo::plane {

using namespace detail;

namespace {

void
horizontalRows(const float* src, float* dst, int width, int y0, int count, int radius, float weight,
    SimdLevel level)
{
    horizontalRowsAt([=](int y) { return src + static_cast<std::size_t>(y) * width; },
        [=](int y) { return dst + static_cast<std::size_t>(y) * width; }, width, y0, count, radius,
        weight, level, [](int) { return false; }, [](int) { return false; });
}

/// Width of the vertical pass's strips: at most kStripColumns, and as many strips as a whole
/// multiple of the threads, so that each thread gets the same share (3998 columns make 16
/// strips of 256 for 15 threads, one of which would do two; 30 strips of 136 divide evenly).
/// A multiple of 8 columns, one AVX register, except where the plane ends. Columns are carried
/// independently of one another, so the split changes no result.
int
stripColumns(int width, int threads)
{
    const int widest = (width + kStripColumns - 1) / kStripColumns;
    const int strips = threads > 1 ? (widest + threads - 1) / threads * threads : widest;
    const int columns = ((width + strips - 1) / strips + 7) / 8 * 8;
    return columns < kStripColumns ? columns : kStripColumns;
}

/// One strip of n columns starting at column x0, over the whole height.
void
verticalStrip(const float* src, float* dst, int width, int height, int radius, float weight, int x0,
    int n, SimdLevel level)
{
    // The strip's own column sums; on the stack, so that nothing can fail inside the parallel
    // region.
    alignas(kBufferAlignment) float sum[kStripColumns];
    verticalStripRows([=](int y) { return src + static_cast<std::size_t>(y) * width; },
        [=](int y) { return dst + static_cast<std::size_t>(y) * width; }, height, radius, weight,
        x0, n, 0, height, sum, nullptr, 0, level);
}

} // namespace

void
boxBlurHorizontal(const float* src, float* dst, int width, int height, int radius)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    if (radius <= 0) {
        std::memcpy(dst, src, planeSize(width, height) * sizeof(float));
        return;
    }
    const float weight = boxWeight(radius);
    const SimdLevel level = activeSimdLevel();
    // Rows go out in groups as wide as the kernel, so that every thread runs full-width kernels
    // except on the very last group.
    const int group = level == SimdLevel::Avx2 ? 8 : (level == SimdLevel::Sse2 ? 4 : 1);
    const int groups = (height + group - 1) / group;
    // One row group per chunk: rows are independent, and each is written by its own task only.
    parallelFor(groups, 1, [&](std::int64_t begin, std::int64_t end) {
        for (int g = int(begin); g < int(end); ++g) {
            const int y0 = g * group;
            const int count = height - y0 < group ? height - y0 : group;
            horizontalRows(src, dst, width, y0, count, radius, weight, level);
        }
    });
}

void
boxBlurVertical(const float* src, float* dst, int width, int height, int radius)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    if (radius <= 0) {
        std::memcpy(dst, src, planeSize(width, height) * sizeof(float));
        return;
    }
    const float weight = boxWeight(radius);
    const SimdLevel level = activeSimdLevel();
    const int columns = stripColumns(width, maxConcurrency());
    const int strips = (width + columns - 1) / columns;
    // One strip per chunk: strips are independent, each carries its own running sums down the
    // plane, and each is written by its own task only.
    parallelFor(strips, 1, [&](std::int64_t begin, std::int64_t end) {
        for (int s = int(begin); s < int(end); ++s) {
            const int x0 = s * columns;
            const int n = width - x0 < columns ? width - x0 : columns;
            verticalStrip(src, dst, width, height, radius, weight, x0, n, level);
        }
    });
}

} // namespace nerivo::plane
