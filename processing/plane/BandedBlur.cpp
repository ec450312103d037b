// SPDX-License-Identifier: BSD-3-Clause
// The banded chain: the box passes of several blurs as one wavefront over bands of rows.
#include "BandedChain.h"
#include "BoxPasses.h"
#include "plane/GaussianBlur.h"
#include "plane/Parallel.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace nerivo::plane {

using namespace detail;

namespace {

/// Rows of one band of the banded blur, the unit that one worker takes through every pass, for
/// a plane of `height` rows shared by `workers` workers: tall enough that handing a band's
/// column sums and the rows above it on to the next band costs little beside the band's work,
/// at least two bands per worker so that the wavefront fills, and no more than 1024 rows of band
/// buffers in all (two per worker). A multiple of 16 rows, 16 … 128; within that range the band's
/// height barely matters, so it follows the plane and the workers.
int
bandRows(int height, int workers)
{
    const int rows = std::min(height / (2 * workers), 512 / workers) / 16 * 16;
    return std::clamp(rows, 16, 128);
}

} // namespace

void
gaussianBlurBanded(float* plane, int width, int height, double sigma,
    const RemapCoefficients* remap, PlaneCache* cache, const RowProducer& produce)
{
    const BlurStep step { sigma, remap };
    gaussianBlurChainBanded(plane, width, height, &step, 1, cache, RowPipeline { produce, {} });
}

void
gaussianBlurChainBanded(float* plane, int width, int height, const BlurStep* steps, int stepCount,
    PlaneCache* cache, const RowPipeline& rows)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    // The first part of a chain that runs as several takes the producer, the last the consumer.
    const RowPipeline intoPlane { rows.produce, {}, rows.produced };
    const RowPipeline fromPlane { {}, rows.consume, nullptr };
    const RowProducer& produce = rows.produce;
    const RowConsumer& consume = rows.consume;
    if (stepCount > 3) {
        gaussianBlurChainBanded(plane, width, height, steps, 3, cache, intoPlane);
        gaussianBlurChainBanded(plane, width, height, steps + 3, stepCount - 3, cache, fromPlane);
        return;
    }
    // Every band copies the 2r + 1 rows above it of each box; a band shorter than that would copy
    // more than it computes, so bands grow with the widest box, up to 128 rows. A step with a
    // box wider still (the largest feathers at 4K), or one whose rows would leave room for fewer
    // than half the workers (their buffers may come to no more rows than the plane has), runs as
    // the whole-plane passes instead, the steps before and after it as chains of their own.
    constexpr int kTallestBand = 128;
    // Each step's boxes; none for a step whose σ is no blur at all.
    BoxRadii stepRadii[3];
    for (int i = 0; i < stepCount; ++i) {
        const double sigma = steps[i].sigma;
        stepRadii[i] = sigma > 0.0 && std::isfinite(sigma) ? gaussianBoxRadii(sigma)
                                                           : BoxRadii { { 0, 0, 0 } };
    }
    // The wavefront's workers wait for one another, which pays only on cores that are free:
    // renders under way at once (a host rendering tiles on every core) share the cores out, down
    // to one worker each, whose bands then never wait.
    const int threads = renderShare();
    int band = bandRows(height, threads);
    // A worker's buffers: the horizontal pass's rows with the widest tail in front, the vertical
    // pass's rows, and the tails of every box.
    int wide = -1;
    std::int64_t widest = 0;
    std::int64_t tailSum = 0;
    int widestStep = -1;
    for (int i = 0; i < stepCount && wide < 0; ++i) {
        const BoxRadii& radii = stepRadii[i];
        if (radii.r[2] <= 0) {
            continue;
        }
        const std::int64_t tail = 2 * static_cast<std::int64_t>(radii.r[2]) + 1;
        if (tail > kTallestBand) {
            wide = i;
            break;
        }
        for (int r : radii.r) {
            tailSum += r > 0 ? 2 * r + 1 : 0;
        }
        if (tail > widest) {
            widest = tail;
            widestStep = i;
        }
        band = std::max(band, static_cast<int>((tail + 15) / 16 * 16));
    }
    if (wide < 0 && widestStep >= 0) {
        const std::int64_t room = height / BandedChain::rowsPerWorker(widest, band, tailSum);
        const std::int64_t wanted = std::min<std::int64_t>(threads, (height + band - 1) / band);
        if (room < wanted / 2) {
            wide = widestStep;
        }
    }
    if (wide >= 0) {
        // Obtained before the plane changes: running out of memory leaves it as it was.
        PlaneCache::Buffer scratch = PlaneCache::acquire(cache, planeSize(width, height));
        if (wide > 0) {
            gaussianBlurChainBanded(plane, width, height, steps, wide, cache, intoPlane);
        } else if (produce) {
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                produce(int(begin), int(end - begin));
            });
        }
        gaussianBlur(plane, scratch.data(), width, height, steps[wide].sigma);
        scratch.reset();
        const bool last = wide + 1 == stepCount;
        // The remap, and for the last step the consumer, row by row in one pass.
        if (steps[wide].remap || (last && consume)) {
            const RemapCoefficients* remap = steps[wide].remap;
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                if (remap) {
                    const RemapCoefficients c = *remap;
                    float* p = plane + static_cast<std::size_t>(begin) * width;
                    float* rowsEnd = plane + static_cast<std::size_t>(end) * width;
                    for (; p < rowsEnd; ++p) {
                        *p = remapValue(*p, c);
                    }
                }
                if (last && consume) {
                    consume(int(begin), int(end - begin),
                        plane + static_cast<std::size_t>(begin) * width,
                        static_cast<std::size_t>(width));
                }
            });
        }
        if (!last) {
            gaussianBlurChainBanded(
                plane, width, height, steps + wide + 1, stepCount - wide - 1, cache, fromPlane);
        }
        return;
    }
    // The chain as boxes in order, each with the remaps that follow its vertical pass; remaps of
    // steps before any box apply to the rows as they come in (position 0), those after box k at
    // position k + 1. A step whose σ is no blur at all is skipped with its remap, as
    // gaussianBlurBanded alone leaves such a plane untouched.
    BoxChain chain;
    for (int i = 0; i < stepCount; ++i) {
        const double sigma = steps[i].sigma;
        if (!(sigma > 0.0) || !std::isfinite(sigma)) {
            continue;
        }
        const BoxRadii& radii = stepRadii[i];
        for (int b = 0; b < 3; ++b) {
            // Radii grow from box to box, so dropping the zero-radius ones changes nothing (see
            // gaussianBlur).
            if (radii.r[b] > 0) {
                chain.radius[chain.boxes++] = radii.r[b];
            }
        }
        if (steps[i].remap) {
            chain.remaps[chain.boxes][chain.remapCount[chain.boxes]++] = *steps[i].remap;
        }
    }
    if (chain.boxes == 0) {
        if (produce || consume || chain.remapCount[0] > 0) {
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                if (produce) {
                    produce(int(begin), int(end - begin));
                }
                remapRows(plane, width, int(begin), int(end - begin), chain.remaps[0],
                    chain.remapCount[0]);
                if (consume) {
                    consume(int(begin), int(end - begin),
                        plane + static_cast<std::size_t>(begin) * width,
                        static_cast<std::size_t>(width));
                }
            });
        }
        return;
    }
    BandedChain wavefront(plane, width, height, chain, band, threads, cache, rows);
    wavefront.run();
}

} // namespace nerivo::plane
