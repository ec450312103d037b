// SPDX-License-Identifier: BSD-3-Clause
// The banded chain: the box passes of several blurs as one wavefront over bands of rows.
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

/// Boxes a chain can hold: three blurs of three boxes.
constexpr int kMaxBoxes = 9;

/// Rows of one band of the banded blur, the unit that one worker takes through every pass, for
/// a plane of `height` rows shared by `workers` workers: tall enough that handing a band's
/// column sums and the rows above it on to the next band costs little beside the band's work,
/// at least two bands per worker so that the wavefront fills, and no more than 1024 rows of band
/// buffers in all (two per worker). A multiple of 16 rows, 16 … 128. (Measured on the render's
/// 3998×2318 plane: bands of 32 to 128 rows took the same time within the noise, on 15 cores and
/// on 2.)
int
bandRows(int height, int workers)
{
    const int rows = std::min(height / (2 * workers), 512 / workers) / 16 * 16;
    return std::clamp(rows, 16, 128);
}

/// Raised in a worker that waits for a band whose worker failed.
struct Cancelled { };

/// How far one band has got through one step (strips of a vertical pass; whether a tail is out
/// or taken), alone on its cache line: the workers of the bands after it wait for it while its
/// own worker advances it.
class alignas(64) Progress {
public:
    /// Makes everything written before visible to whoever sees `value`.
    void publish(int value) { _value.store(value, std::memory_order_release); }

    /// Returns once the value has reached `target`. The band waited for is worked on by a
    /// running worker and is at most a band ahead, so the wait is short: it spins for some
    /// microseconds, then gives the core to whatever else is ready between looks (measured:
    /// sleeping on a futex instead made the waits longer, spinning alone stalled the whole
    /// wavefront whenever a worker lost its core). Throws Cancelled when `failed` is set.
    void waitFor(int target, const std::atomic<bool>& failed) const
    {
        constexpr int kSpins = 1024;
        for (int spins = 0; _value.load(std::memory_order_acquire) < target; ++spins) {
            if (failed.load(std::memory_order_relaxed)) {
                throw Cancelled {};
            }
            if (spins < kSpins) {
#if NERIVO_PLANE_X86
                _mm_pause();
#endif
            } else {
                std::this_thread::yield();
            }
        }
    }

private:
    std::atomic<int> _value { 0 };
};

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
    const RowContent* produced = rows.produced;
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
    const int threads = std::max(1, maxConcurrency() / rendersUnderWay());
    int band = bandRows(height, threads);
    // A worker's buffers: the horizontal pass's rows with the widest tail in front, the vertical
    // pass's rows, and the tails of every box.
    auto rowsPerWorker = [&](std::int64_t widestTail, std::int64_t tails) {
        return widestTail + 2 * static_cast<std::int64_t>(band) + tails;
    };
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
        const std::int64_t room = height / rowsPerWorker(widest, tailSum);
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
    int radius[kMaxBoxes];
    int boxes = 0;
    RemapCoefficients remaps[kMaxBoxes + 1][3];
    int remapCount[kMaxBoxes + 1] = {};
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
                radius[boxes++] = radii.r[b];
            }
        }
        if (steps[i].remap) {
            remaps[boxes][remapCount[boxes]++] = *steps[i].remap;
        }
    }
    auto remapRows = [&](int position, int y0, int count) {
        for (int m = 0; m < remapCount[position]; ++m) {
            const RemapCoefficients c = remaps[position][m];
            float* p = plane + static_cast<std::size_t>(y0) * width;
            float* end = p + static_cast<std::size_t>(count) * width;
            for (; p < end; ++p) {
                *p = remapValue(*p, c);
            }
        }
    };
    if (boxes == 0) {
        if (produce || consume || remapCount[0] > 0) {
            parallelFor(height, 8, [&](std::int64_t begin, std::int64_t end) {
                if (produce) {
                    produce(int(begin), int(end - begin));
                }
                remapRows(0, int(begin), int(end - begin));
                if (consume) {
                    consume(int(begin), int(end - begin),
                        plane + static_cast<std::size_t>(begin) * width,
                        static_cast<std::size_t>(width));
                }
            });
        }
        return;
    }

    // The wavefront. Band j of the last box's output is rows [j·B, min((j + 1)·B, height)); for
    // it box k's vertical pass must reach vT[k](j) and its horizontal pass hT[k](j) =
    // min(vT[k](j) + r_k + 1, height), which is what box k − 1's vertical pass must reach. Band
    // j covers, for every pass, the rows from band j − 1's target to its own.
    //
    // Ownership: one worker takes band j through all passes in order, H0, V0, H1, ..., each pass
    // reading what the one before it left in the worker's own two row buffers: H0 reads the
    // band's input rows from the plane (filled by the producer just before), Hk (k > 0) reads
    // Vk−1's rows, Vk reads Hk's rows, and the last vertical pass writes the band's output rows
    // into the plane or, when a consumer takes them, into rows[1], where the consumer reads them
    // (the plane's lines would otherwise come in from memory only to be overwritten). A vertical
    // pass also reads the 2r + 1 rows of its box's horizontal pass just above the band: every band
    // publishes those rows of its own (its tail) in a buffer of its worker's, and the band after it
    // copies them in front of its own rows. The column sums of box k are one array: strip s of band
    // j takes over where strip s of band j − 1 left them, and waits for that. So each column's sum
    // goes through exactly the additions of the whole-plane pass, in the same order, cut between
    // two of its steps at every band; each row is carried along its whole length by one worker, as
    // in the whole-plane pass.
    //
    // What crosses between workers is the column sums, the tails and the band's input and
    // output rows; the rest stays in the worker's caches. (A core that reads or overwrites what
    // another core just wrote first pulls the line over from it, which on machines with several
    // core complexes costs more than the arithmetic: the same bands with the rows between the
    // passes in rings shared by all workers took twice the time on 4 cores.)
    //
    // Plane rows: a band reads its input rows before any band writes them (output rows lag the
    // input rows by the boxes' look-ahead), and writes only its own output rows, unless its
    // worker hands them to the consumer instead.
    auto targets = [&](int j, int* vT, int* hT) {
        if (j < 0) {
            for (int k = 0; k < boxes; ++k) {
                vT[k] = hT[k] = 0;
            }
            return;
        }
        vT[boxes - 1] = static_cast<int>(
            std::min<std::int64_t>(static_cast<std::int64_t>(j + 1) * band, height));
        for (int k = boxes - 1; k >= 0; --k) {
            hT[k] = static_cast<int>(
                std::min<std::int64_t>(static_cast<std::int64_t>(vT[k]) + radius[k] + 1, height));
            if (k > 0) {
                vT[k - 1] = hT[k];
            }
        }
    };
    const int bands = (height + band - 1) / band;

    // Buffers. Every band after the first has at most B rows in every pass, Hk's with its tail
    // of up to 2r_k + 1 rows in front; the first band has no rows above it but holds the boxes'
    // look-ahead, in buffers of its own. Each worker keeps the tail of its latest band of every
    // box until the band after that one has copied it.
    int firstV[kMaxBoxes], firstH[kMaxBoxes];
    targets(0, firstV, firstH);
    const std::size_t firstRows = static_cast<std::size_t>(firstH[0]);
    int tailRows[kMaxBoxes];
    std::size_t tailRowsSum = 0;
    int widestTail = 0;
    for (int k = 0; k < boxes; ++k) {
        tailRows[k] = static_cast<int>(
            std::min<std::int64_t>(2 * static_cast<std::int64_t>(radius[k]) + 1, height));
        tailRowsSum += static_cast<std::size_t>(tailRows[k]);
        widestTail = std::max(widestTail, tailRows[k]);
    }
    const std::size_t stride = (static_cast<std::size_t>(width) + 15) / 16 * 16;
    const std::size_t hRowsMax = static_cast<std::size_t>(widestTail) + band;
    // As many workers as threads and bands allow, as long as their buffers come to no more rows
    // than the plane has (at least two workers).
    const std::size_t workerRows = static_cast<std::size_t>(
        rowsPerWorker(widestTail, static_cast<std::int64_t>(tailRowsSum)));
    const int workers = static_cast<int>(std::min<std::size_t>(std::min(threads, bands),
        std::max<std::size_t>(2, static_cast<std::size_t>(height) / workerRows)));
    const std::size_t perWorker = workerRows * stride;
    const std::size_t firstAt = perWorker * static_cast<std::size_t>(workers);
    const std::size_t sumsAt = firstAt + 2 * firstRows * stride;
    const std::size_t total = sumsAt + static_cast<std::size_t>(boxes) * stride;
    const SimdLevel level = activeSimdLevel();
    const int columns = std::min(kStripColumns, (width + 7) / 8 * 8);
    const int strips = (width + columns - 1) / columns;
    // Obtained before the plane changes: running out of memory leaves it as it was.
    PlaneCache::Buffer work = PlaneCache::acquire(cache, total);
    const std::size_t steps_ = static_cast<std::size_t>(boxes) * bands;
    // At k·bands + j: strips of box k's vertical pass that band j has finished; whether band j
    // has published its tail of box k (and where), and whether band j + 1 has copied it.
    std::unique_ptr<Progress[]> progress(new Progress[steps_]);
    std::unique_ptr<Progress[]> tailOut(new Progress[steps_]);
    std::unique_ptr<Progress[]> tailTaken(new Progress[steps_]);
    std::unique_ptr<const float*[]> tails(new const float*[steps_]);
    // Rows of a vertical pass of one band: at most a band, the first band's look-ahead more.
    const std::size_t passRows = std::max(firstRows, static_cast<std::size_t>(band));
    std::unique_ptr<unsigned char[]> repeatedFlags(
        new unsigned char[passRows * static_cast<std::size_t>(workers)]);
    std::unique_ptr<int[]> rowIndices(new int[hRowsMax * static_cast<std::size_t>(workers)]);
    std::unique_ptr<int[]> firstIndex(new int[firstRows]);
    float* sums[kMaxBoxes];
    float weight[kMaxBoxes];
    for (int k = 0; k < boxes; ++k) {
        sums[k] = work.data() + sumsAt + static_cast<std::size_t>(k) * stride;
        weight[k] = boxWeight(radius[k]);
    }
    auto planeRow = [=](int y) { return plane + static_cast<std::size_t>(y) * width; };

    // Row extents (see RowExtent): one per row of every buffer above, in the same order, and per
    // plane row. A buffer's rows start knowing nothing, as they hold whatever the cache left in
    // them; a plane row's extent is found when the band that reads it first has it. A vertical
    // pass skips the strips where its sums and every row it reads are +0, which gives +0 only if
    // its remaps leave +0 as it is.
    const std::size_t spansPerWorker = hRowsMax + static_cast<std::size_t>(band) + tailRowsSum;
    const std::size_t spanCount = spansPerWorker * static_cast<std::size_t>(workers) + 2 * firstRows
        + static_cast<std::size_t>(height);
    std::unique_ptr<RowExtent[]> spanStore(new RowExtent[spanCount]);
    std::fill_n(spanStore.get(), spanCount, RowExtent { 0, width, 0.0f });
    RowExtent* const planeSpans = spanStore.get() + spanCount - height;
    RowExtent* const firstSpans[2] = { spanStore.get() + spansPerWorker * workers,
        spanStore.get() + spansPerWorker * workers + firstRows };
    std::unique_ptr<const RowExtent*[]> tailSpans(new const RowExtent*[steps_]);
    bool skipsClear[kMaxBoxes];
    for (int k = 0; k < boxes; ++k) {
        skipsClear[k] = true;
        for (int m = 0; m < remapCount[k + 1]; ++m) {
            skipsClear[k] = skipsClear[k] && isPlusZero(remapValue(0.0f, remaps[k + 1][m]));
        }
    }

    struct Worker {
        float* rows[2]; // [0]: Hk's rows with the tail in front, [1]: Vk's rows
        RowExtent* rowSpans[2]; // their extents, per row of storage
        float* tail[kMaxBoxes]; // the tail of its latest band of box k
        RowExtent* tailSpan[kMaxBoxes]; // its extents
        int tailBand[kMaxBoxes]; // that band, −1 before the first
        unsigned char* repeated; // per row of its latest vertical pass: whether it repeats
        int* hIndex; // per row of rows[0]: the row whose storage holds it
    };
    auto makeWorker = [&](int w) {
        Worker worker {};
        float* p = work.data() + perWorker * static_cast<std::size_t>(w);
        RowExtent* span = spanStore.get() + spansPerWorker * static_cast<std::size_t>(w);
        worker.rows[0] = p;
        worker.rows[1] = p + hRowsMax * stride;
        worker.rowSpans[0] = span;
        worker.rowSpans[1] = span + hRowsMax;
        p += (hRowsMax + static_cast<std::size_t>(band)) * stride;
        span += hRowsMax + static_cast<std::size_t>(band);
        for (int k = 0; k < boxes; ++k) {
            worker.tail[k] = p;
            worker.tailSpan[k] = span;
            worker.tailBand[k] = -1;
            p += static_cast<std::size_t>(tailRows[k]) * stride;
            span += tailRows[k];
        }
        worker.repeated = repeatedFlags.get() + passRows * static_cast<std::size_t>(w);
        worker.hIndex = rowIndices.get() + hRowsMax * static_cast<std::size_t>(w);
        return worker;
    };
    float* const firstBuffers[2]
        = { work.data() + firstAt, work.data() + firstAt + firstRows * stride };

    // Rows [0, count) of `from`, whose extents are fromSpans, into those of `to`, whose extents
    // were toSpans and become fromSpans': only the columns that can be other than +0 are copied,
    // and what `to` held elsewhere is set to +0, so that its rows hold all their values.
    auto copyRows = [&](float* to, RowExtent* toSpans, const float* from,
                        const RowExtent* fromSpans, int count) {
        for (int i = 0; i < count; ++i) {
            float* row = to + static_cast<std::size_t>(i) * stride;
            const ColumnSpan values = nonZero(fromSpans[i], width);
            clearSpan(row, nonZero(toSpans[i], width), 0, width, values);
            if (!values.empty()) {
                std::memcpy(row + values.begin,
                    from + static_cast<std::size_t>(i) * stride + values.begin,
                    sizeof(float) * static_cast<std::size_t>(values.end - values.begin));
            }
            toSpans[i] = fromSpans[i];
        }
    };

    auto runBand = [&](int j, Worker& worker, const std::atomic<bool>& failed) {
        int vBefore[kMaxBoxes], hBefore[kMaxBoxes], vT[kMaxBoxes], hT[kMaxBoxes];
        targets(j - 1, vBefore, hBefore);
        targets(j, vT, hT);
        float* const* rows = j == 0 ? firstBuffers : worker.rows;
        RowExtent* const* rowSpans = j == 0 ? firstSpans : worker.rowSpans;
        for (int k = 0; k < boxes; ++k) {
            const std::size_t step = static_cast<std::size_t>(k) * bands + j;
            const int h0 = hBefore[k];
            const int hRows = hT[k] - h0;
            // rows[0] holds Hk's output rows [h0 − front, hT): the band's own from `front` on.
            const int front = j > 0 ? std::min(tailRows[k], h0) : 0;
            const int first = h0 - front;
            float* hOut = rows[0];
            // Where row y of Hk's output is: a row that repeats the row above is, outside the
            // tail, that row's storage (see below); every other row has its own.
            int* hIndex = j == 0 ? firstIndex.get() : worker.hIndex;
            for (int i = 0; i < front + hRows; ++i) {
                hIndex[i] = i;
            }
            auto hRow = [=](int y) {
                return hOut + static_cast<std::size_t>(hIndex[y - first]) * stride;
            };
            RowExtent* const hSpans = rowSpans[0];
            auto hSpan = [=](int y) -> RowExtent& { return hSpans[hIndex[y - first]]; };
            const int rowsOut = std::min(tailRows[k], hT[k]);
            if (hRows > 0) {
                if (k == 0) {
                    // Box 0's horizontal pass is the first to read a plane row, and the bands
                    // cover every row once: the producer fills them here, just before.
                    if (produce) {
                        produce(h0, hRows);
                    }
                    remapRows(0, h0, hRows);
                    for (int y = h0; y < h0 + hRows; ++y) {
                        ColumnSpan values;
                        if (produced && remapCount[0] == 0) {
                            values = { std::max(0, produced[y].begin),
                                std::min(width, produced[y].end) };
                        } else {
                            values = contentSpan(planeRow(y), width);
                        }
                        planeSpans[y] = values.empty()
                            ? RowExtent { 0, 0, 0.0f }
                            : RowExtent { values.begin, values.end, 0.0f };
                    }
                    horizontalRowsAt(
                        planeRow, hRow, width, h0, hRows, radius[k], weight[k], level,
                        [](int) { return false; }, [](int) { return false; },
                        RowSpans { [=](int y) { return planeSpans[y]; }, hSpan });
                } else {
                    // Its rows are those of Vk−1, which marked the rows that repeat the one above.
                    // Such a row, outside the tail that is copied out below as a block, takes the
                    // storage of the row above instead of a copy of it.
                    const float* vIn = rows[1];
                    const RowExtent* vInSpans = rowSpans[1];
                    const unsigned char* repeated = worker.repeated;
                    const int tailStart = hT[k] - rowsOut;
                    horizontalRowsAt(
                        [=](int y) { return vIn + static_cast<std::size_t>(y - h0) * stride; },
                        hRow, width, h0, hRows, radius[k], weight[k], level,
                        [=](int y) { return repeated[y - h0] != 0; },
                        [=](int y) {
                            if (y >= tailStart) {
                                return false;
                            }
                            hIndex[y - first] = hIndex[y - 1 - first];
                            return true;
                        },
                        RowSpans { [=](int y) { return vInSpans[y - h0]; }, hSpan });
                }
            }
            if (j > 0) {
                tailOut[step - 1].waitFor(1, failed);
                copyRows(hOut, hSpans, tails[step - 1], tailSpans[step - 1], front);
                tailTaken[step - 1].publish(1);
            }
            // This band's tail: the last rows of Hk's output up to hT. The buffer is free once
            // the band after the worker's previous band has copied what it held (this band
            // itself, when the two follow each other).
            const int previous = worker.tailBand[k];
            if (previous >= 0 && previous + 1 != j) {
                tailTaken[static_cast<std::size_t>(k) * bands + previous].waitFor(1, failed);
            }
            copyRows(worker.tail[k], worker.tailSpan[k], hRow(hT[k] - rowsOut),
                &hSpan(hT[k] - rowsOut), rowsOut);
            worker.tailBand[k] = j;
            tails[step] = worker.tail[k];
            tailSpans[step] = worker.tailSpan[k];
            tailOut[step].publish(1);

            // Vk: rows [vBefore, vT) into rows[1], or into the plane for the last box without a
            // consumer. Every strip clears the flags of the rows that it does not give the output
            // of the row above; those left set repeat it whole.
            const int v0 = vBefore[k];
            float* vOut = rows[1];
            if (k < boxes - 1 && vT[k] > v0) {
                worker.repeated[0] = 0;
                std::memset(worker.repeated + 1, 1, static_cast<std::size_t>(vT[k] - v0 - 1));
            }
            // The rows that the pass reads, from the first trail to the last lead: a strip where
            // they and the sums are all +0 gives rows of +0 and leaves its sums +0. Past the
            // columns where any of them can be other than its one value, every column whose sum
            // is the same goes through the same additions: those strips are summed as one column.
            const bool toPlane = k == boxes - 1 && !consume;
            RowExtent* const vSpans = toPlane ? planeSpans + v0 : rowSpans[1];
            auto vRow = [=](int y) {
                return toPlane ? planeRow(y) : vOut + static_cast<std::size_t>(y - v0) * stride;
            };
            ColumnSpan read { 0, 0 };
            int readEnd = 0;
            if (vT[k] > v0) {
                const int last = static_cast<int>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(vT[k]) + radius[k], height - 1));
                for (int y = std::max(0, v0 - radius[k]); y <= last; ++y) {
                    const RowExtent& e = hSpan(y);
                    read = spanUnion(read, nonZero(e, width));
                    readEnd = std::max(readEnd, e.end);
                }
            }
            // Columns x0 … width − 1, whose sums are all one value and whose rows read are one
            // value each there: the additions of one column in the kernels' order (out = sum ×
            // weight, then the remaps in turn; sum = (lead − trail) + sum), each output written
            // across the columns and kept as its row's tail, the last sum into every column's.
            auto constantColumns = [&](int x0) {
                auto tailOf = [&](std::int64_t y) {
                    return hSpan(static_cast<int>(clampIndex(y, height))).tail;
                };
                float sum = j > 0 ? sums[k][x0] : 0.0f;
                if (j == 0) {
                    for (std::int64_t d = -radius[k]; d <= radius[k]; ++d) {
                        sum += tailOf(d);
                    }
                }
                unsigned char* repeated = k < boxes - 1 ? worker.repeated : nullptr;
                for (int y = v0; y < vT[k]; ++y) {
                    float out = sum * weight[k];
                    for (int m = 0; m < remapCount[k + 1]; ++m) {
                        out = remapValue(out, remaps[k + 1][m]);
                    }
                    RowExtent& e = vSpans[y - v0];
                    float* row = vRow(y);
                    if (isPlusZero(out)) {
                        clearSpan(row, nonZero(e, width), x0, width, { 0, 0 });
                    } else {
                        std::fill(row + x0, row + width, out);
                    }
                    e.tail = out;
                    const float next = (tailOf(static_cast<std::int64_t>(y) + radius[k] + 1)
                                           - tailOf(static_cast<std::int64_t>(y) - radius[k]))
                        + sum;
                    if (repeated && y + 1 < vT[k] && !sameBits(next, sum)) {
                        repeated[y + 1 - v0] = 0;
                    }
                    sum = next;
                }
                std::fill(sums[k] + x0, sums[k] + width, sum);
            };
            ColumnSpan carried { 0, 0 };
            // Columns x0 … x0 + n − 1 of every row: skipped where they are +0, else summed.
            auto sumColumns = [&](int x0, int n) {
                if (skipsClear[k] && (read.end <= x0 || read.begin >= x0 + n || read.empty())) {
                    if (j == 0) {
                        std::fill_n(sums[k] + x0, n, 0.0f);
                    }
                    if (j == 0 || allPlusZero(sums[k] + x0, n)) {
                        for (int y = v0; y < vT[k]; ++y) {
                            clearSpan(
                                vRow(y), nonZero(vSpans[y - v0], width), x0, x0 + n, { 0, 0 });
                        }
                        return;
                    }
                }
                if (j > 0) {
                    const ColumnSpan held = contentSpan(sums[k] + x0, n);
                    if (!held.empty()) {
                        carried = spanUnion(carried, { x0 + held.begin, x0 + held.end });
                    }
                }
                verticalStripRows(hRow, vRow, height, radius[k], weight[k], x0, n, v0, vT[k],
                    sums[k] + x0, remaps[k + 1], remapCount[k + 1], level,
                    k < boxes - 1 ? worker.repeated : nullptr);
            };
            // From column `constantFrom` on every row read is one value; from `rowEnd` on (found
            // at the strip that reaches past constantFrom, once the band before has left every
            // sum) so is every column's sum as well.
            const int constantFrom = vT[k] > v0 ? (readEnd + 7) / 8 * 8 : width;
            int rowEnd = width;
            bool found = constantFrom >= width;
            for (int s = 0; s < strips; ++s) {
                const int x0 = s * columns;
                if (!found && x0 + columns > constantFrom) {
                    found = true;
                    if (j > 0) {
                        progress[step - 1].waitFor(strips, failed);
                        int same = width - 1;
                        while (same > constantFrom
                            && sameBits(sums[k][same - 1], sums[k][width - 1])) {
                            --same;
                        }
                        rowEnd = std::min(width, (std::max(constantFrom, same) + 7) / 8 * 8);
                    } else {
                        rowEnd = constantFrom;
                    }
                } else if (j > 0) {
                    progress[step - 1].waitFor(s + 1, failed);
                }
                if (vT[k] <= v0) {
                    progress[step].publish(s + 1);
                    continue;
                }
                const int n = std::min(columns, rowEnd - x0);
                if (n > 0) {
                    sumColumns(x0, n);
                }
                if (rowEnd < width && x0 + std::max(n, 0) >= rowEnd) {
                    constantColumns(rowEnd);
                    progress[step].publish(strips);
                    break;
                }
                progress[step].publish(s + 1);
            }
            // A column whose sum was +0 and whose rows read were all +0 gave +0 throughout; when
            // the remaps lift +0, nothing is +0.
            ColumnSpan values = spanUnion(carried, read);
            if (!skipsClear[k]) {
                values = { 0, width };
            }
            for (int y = v0; y < vT[k]; ++y) {
                RowExtent& e = vSpans[y - v0];
                if (rowEnd < width) {
                    e.begin = values.empty() ? rowEnd : std::min(values.begin, rowEnd);
                    e.end = rowEnd; // e.tail was set with the constant columns
                } else {
                    e = values.empty() ? RowExtent { 0, 0, 0.0f }
                                       : RowExtent { values.begin, values.end, 0.0f };
                }
            }
            // The last box's rows of this band are final: every strip of them is written.
            if (k == boxes - 1 && consume && vT[k] > v0) {
                consume(v0, vT[k] - v0, vOut, stride);
            }
        }
    };

    // Each worker takes the next band when it has finished one; a band only ever waits for bands
    // taken before it, whose workers are running, so the waits end. A failure stops every worker
    // and the first one is rethrown here.
    std::atomic<int> nextBand { 0 };
    FirstFailure failure;
    parallelFor(workers, 1, [&](std::int64_t w, std::int64_t) {
        try {
            Worker worker = makeWorker(static_cast<int>(w));
            for (int j = nextBand++; j < bands && !failure.failed(); j = nextBand++) {
                runBand(j, worker, failure.flag());
            }
        } catch (const Cancelled&) {
        } catch (...) {
            failure.keep();
        }
    });
    failure.rethrow();
}

} // namespace nerivo::plane
