// SPDX-License-Identifier: BSD-3-Clause
#include "BandedChain.h"

#include "BoxPasses.h"
#include "plane/Parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace nerivo::plane::detail {

namespace {

/// Raised in a worker that waits for a band whose worker failed.
struct Cancelled { };

} // namespace

/// How far one band has got through one step (strips of a vertical pass; whether a tail is out
/// or taken), alone on its cache line: the workers of the bands after it wait for it while its
/// own worker advances it.
class alignas(64) Progress {
public:
    /// Makes everything written before visible to whoever sees `value`.
    void publish(int value) { _value.store(value, std::memory_order_release); }

    /// Returns once the value has reached `target`. The band waited for is worked on by a
    /// running worker and is at most a band ahead, so the wait is short: it spins for some
    /// microseconds, then gives the core to whatever else is ready between looks (sleeping on a
    /// futex makes the waits longer, and spinning alone stalls the whole wavefront whenever a
    /// worker loses its core). Throws Cancelled when `failed` is set.
    void waitFor(int target, const std::atomic<bool>& failed) const
    {
        constexpr int kSpins = 1024;
        for (int spins = 0; _value.load(std::memory_order_acquire) < target; ++spins) {
            if (failed.load(std::memory_order_relaxed)) {
                throw Cancelled {};
            }
            if (spins < kSpins) {
#if NERIVO_X86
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

/// A worker's own buffers, which its bands take in turn.
struct BandedChain::Worker {
    float* rows[2]; // [0]: Hk's rows with the tail in front, [1]: Vk's rows
    RowExtent* rowSpans[2]; // their extents, per row of storage
    float* tail[kMaxBoxes]; // the tail of its latest band of box k
    RowExtent* tailSpan[kMaxBoxes]; // its extents
    int tailBand[kMaxBoxes]; // that band, −1 before the first
    unsigned char* repeated; // per row of its latest vertical pass: whether it repeats
    int* hIndex; // per row of rows[0]: the row whose storage holds it
};

/// One band's way through one box: where its rows lie in the passes and buffers.
struct BandedChain::BoxBand {
    int j; // the band
    int k; // the box
    std::size_t step; // k·bands + j
    float* const* rows; // the band's two row buffers
    RowExtent* const* rowSpans; // their extents
    // Hk: output rows [first, hT) in rows[0], the band's own [h0, hT) from `front` on.
    int h0, hT, hRows, front, first;
    int* hIndex; // per row of rows[0], the row whose storage holds it
    int rowsOut; // the tail's rows
    // Vk: rows [v0, vT), into the plane (toPlane) or rows[1], their extents at vSpans.
    int v0, vT;
    bool toPlane;
    RowExtent* vSpans;
    // The columns where any row the vertical pass reads can be other than +0, and the largest
    // end of their extents.
    ColumnSpan read;
    int readEnd;
    // The columns whose sums coming from the band before were other than +0.
    ColumnSpan carried;

    std::size_t stride;
    float* plane;
    int width;

    float* hRow(int y) const
    {
        return rows[0] + static_cast<std::size_t>(hIndex[y - first]) * stride;
    }
    RowExtent& hSpan(int y) const { return rowSpans[0][hIndex[y - first]]; }
    float* vRow(int y) const
    {
        return toPlane ? plane + static_cast<std::size_t>(y) * width
                       : rows[1] + static_cast<std::size_t>(y - v0) * stride;
    }
};

BandedChain::BandedChain(float* plane, int width, int height, const BoxChain& chain, int band,
    int threads, PlaneCache* cache, const RowPipeline& rows)
    : _plane(plane)
    , _width(width)
    , _height(height)
    , _chain(chain)
    , _band(band)
    , _rows(rows)
    , _level(activeSimdLevel())
{
    const int boxes = _chain.boxes;
    _bands = (height + band - 1) / band;

    // Buffers. Every band after the first has at most B rows in every pass, Hk's with its tail
    // of up to 2r_k + 1 rows in front; the first band has no rows above it but holds the boxes'
    // look-ahead, in buffers of its own. Each worker keeps the tail of its latest band of every
    // box until the band after that one has copied it.
    int firstV[kMaxBoxes] = {};
    int firstH[kMaxBoxes] = {};
    targets(0, firstV, firstH);
    _firstRows = static_cast<std::size_t>(firstH[0]);
    std::size_t tailRowsSum = 0;
    int widestTail = 0;
    for (int k = 0; k < boxes; ++k) {
        _tailRows[k] = static_cast<int>(
            std::min<std::int64_t>(2 * static_cast<std::int64_t>(_chain.radius[k]) + 1, height));
        tailRowsSum += static_cast<std::size_t>(_tailRows[k]);
        widestTail = std::max(widestTail, _tailRows[k]);
    }
    _stride = (static_cast<std::size_t>(width) + 15) / 16 * 16;
    _hRowsMax = static_cast<std::size_t>(widestTail) + band;
    // As many workers as threads and bands allow, as long as their buffers come to no more rows
    // than the plane has (at least two workers).
    const std::size_t workerRows = static_cast<std::size_t>(
        rowsPerWorker(widestTail, band, static_cast<std::int64_t>(tailRowsSum)));
    _workers = static_cast<int>(std::min<std::size_t>(std::min(threads, _bands),
        std::max<std::size_t>(2, static_cast<std::size_t>(height) / workerRows)));
    _perWorker = workerRows * _stride;
    const std::size_t firstAt = _perWorker * static_cast<std::size_t>(_workers);
    const std::size_t sumsAt = firstAt + 2 * _firstRows * _stride;
    const std::size_t total = sumsAt + static_cast<std::size_t>(boxes) * _stride;
    _columns = std::min(kStripColumns, (width + 7) / 8 * 8);
    _strips = (width + _columns - 1) / _columns;
    // Obtained before the plane changes: running out of memory leaves it as it was.
    _work = PlaneCache::acquire(cache, total);
    const std::size_t steps = static_cast<std::size_t>(boxes) * _bands;
    _progress.reset(new Progress[steps]);
    _tailOut.reset(new Progress[steps]);
    _tailTaken.reset(new Progress[steps]);
    _tails.reset(new const float*[steps]);
    // Rows of a vertical pass of one band: at most a band, the first band's look-ahead more.
    _passRows = std::max(_firstRows, static_cast<std::size_t>(band));
    _repeatedFlags.reset(new unsigned char[_passRows * static_cast<std::size_t>(_workers)]);
    _rowIndices.reset(new int[_hRowsMax * static_cast<std::size_t>(_workers)]);
    _firstIndex.reset(new int[_firstRows]);
    for (int k = 0; k < boxes; ++k) {
        _sums[k] = _work.data() + sumsAt + static_cast<std::size_t>(k) * _stride;
        _weight[k] = boxWeight(_chain.radius[k]);
    }
    _firstBuffers[0] = _work.data() + firstAt;
    _firstBuffers[1] = _work.data() + firstAt + _firstRows * _stride;

    // Row extents (see RowExtent): one per row of every buffer above, in the same order, and per
    // plane row. A buffer's rows start knowing nothing, as they hold whatever the cache left in
    // them; a plane row's extent is found when the band that reads it first has it. A vertical
    // pass skips the strips where its sums and every row it reads are +0, which gives +0 only if
    // its remaps leave +0 as it is.
    _spansPerWorker = _hRowsMax + static_cast<std::size_t>(band) + tailRowsSum;
    const std::size_t spanCount = _spansPerWorker * static_cast<std::size_t>(_workers)
        + 2 * _firstRows + static_cast<std::size_t>(height);
    _spanStore.reset(new RowExtent[spanCount]);
    std::fill_n(_spanStore.get(), spanCount, RowExtent { 0, width, 0.0f });
    _planeSpans = _spanStore.get() + spanCount - height;
    _firstSpans[0] = _spanStore.get() + _spansPerWorker * _workers;
    _firstSpans[1] = _firstSpans[0] + _firstRows;
    _tailSpans.reset(new const RowExtent*[steps]);
    for (int k = 0; k < boxes; ++k) {
        _skipsClear[k] = true;
        for (int m = 0; m < _chain.remapCount[k + 1]; ++m) {
            _skipsClear[k]
                = _skipsClear[k] && isPlusZero(remapValue(0.0f, _chain.remaps[k + 1][m]));
        }
    }
}

BandedChain::~BandedChain() = default;

void
BandedChain::targets(int j, int* vT, int* hT) const
{
    const int boxes = _chain.boxes;
    if (j < 0) {
        for (int k = 0; k < boxes; ++k) {
            vT[k] = hT[k] = 0;
        }
        return;
    }
    vT[boxes - 1] = static_cast<int>(
        std::min<std::int64_t>(static_cast<std::int64_t>(j + 1) * _band, _height));
    for (int k = boxes - 1; k >= 0; --k) {
        hT[k] = static_cast<int>(std::min<std::int64_t>(
            static_cast<std::int64_t>(vT[k]) + _chain.radius[k] + 1, _height));
        if (k > 0) {
            vT[k - 1] = hT[k];
        }
    }
}

BandedChain::Worker
BandedChain::makeWorker(int w)
{
    Worker worker {};
    float* p = _work.data() + _perWorker * static_cast<std::size_t>(w);
    RowExtent* span = _spanStore.get() + _spansPerWorker * static_cast<std::size_t>(w);
    worker.rows[0] = p;
    worker.rows[1] = p + _hRowsMax * _stride;
    worker.rowSpans[0] = span;
    worker.rowSpans[1] = span + _hRowsMax;
    p += (_hRowsMax + static_cast<std::size_t>(_band)) * _stride;
    span += _hRowsMax + static_cast<std::size_t>(_band);
    for (int k = 0; k < _chain.boxes; ++k) {
        worker.tail[k] = p;
        worker.tailSpan[k] = span;
        worker.tailBand[k] = -1;
        p += static_cast<std::size_t>(_tailRows[k]) * _stride;
        span += _tailRows[k];
    }
    worker.repeated = _repeatedFlags.get() + _passRows * static_cast<std::size_t>(w);
    worker.hIndex = _rowIndices.get() + _hRowsMax * static_cast<std::size_t>(w);
    return worker;
}

// Only the columns that can be other than +0 are copied, and what `to` held elsewhere is set to
// +0, so that its rows hold all their values; toSpans become fromSpans.
void
BandedChain::copyRows(
    float* to, RowExtent* toSpans, const float* from, const RowExtent* fromSpans, int count) const
{
    for (int i = 0; i < count; ++i) {
        float* row = to + static_cast<std::size_t>(i) * _stride;
        const ColumnSpan values = nonZero(fromSpans[i], _width);
        clearSpan(row, nonZero(toSpans[i], _width), 0, _width, values);
        if (!values.empty()) {
            std::memcpy(row + values.begin,
                from + static_cast<std::size_t>(i) * _stride + values.begin,
                sizeof(float) * static_cast<std::size_t>(values.end - values.begin));
        }
        toSpans[i] = fromSpans[i];
    }
}

void
BandedChain::run()
{
    std::atomic<int> nextBand { 0 };
    FirstFailure failure;
    parallelFor(_workers, 1, [&](std::int64_t w, std::int64_t) {
        try {
            Worker worker = makeWorker(static_cast<int>(w));
            for (int j = nextBand++; j < _bands && !failure.failed(); j = nextBand++) {
                runBand(j, worker, failure.flag());
            }
        } catch (const Cancelled&) {
        } catch (...) {
            failure.keep();
        }
    });
    failure.rethrow();
}

void
BandedChain::runBand(int j, Worker& worker, const std::atomic<bool>& failed)
{
    int vBefore[kMaxBoxes], hBefore[kMaxBoxes], vT[kMaxBoxes], hT[kMaxBoxes];
    targets(j - 1, vBefore, hBefore);
    targets(j, vT, hT);
    for (int k = 0; k < _chain.boxes; ++k) {
        BoxBand b {};
        b.j = j;
        b.k = k;
        b.step = static_cast<std::size_t>(k) * _bands + j;
        b.rows = j == 0 ? _firstBuffers : worker.rows;
        b.rowSpans = j == 0 ? _firstSpans : worker.rowSpans;
        b.h0 = hBefore[k];
        b.hT = hT[k];
        b.hRows = hT[k] - b.h0;
        // rows[0] holds Hk's output rows [h0 − front, hT): the band's own from `front` on.
        b.front = j > 0 ? std::min(_tailRows[k], b.h0) : 0;
        b.first = b.h0 - b.front;
        // Where row y of Hk's output is: a row that repeats the row above is, outside the tail,
        // that row's storage (see horizontalPass); every other row has its own.
        b.hIndex = j == 0 ? _firstIndex.get() : worker.hIndex;
        for (int i = 0; i < b.front + b.hRows; ++i) {
            b.hIndex[i] = i;
        }
        b.rowsOut = std::min(_tailRows[k], hT[k]);
        b.v0 = vBefore[k];
        b.vT = vT[k];
        b.stride = _stride;
        b.plane = _plane;
        b.width = _width;
        horizontalPass(b, worker);
        exchangeTails(b, worker, failed);
        verticalPass(b, worker, failed);
        // The last box's rows of this band are final: every strip of them is written.
        if (k == _chain.boxes - 1 && _rows.consume && b.vT > b.v0) {
            _rows.consume(b.v0, b.vT - b.v0, b.rows[1], _stride);
        }
    }
}

void
BandedChain::horizontalPass(BoxBand& b, const Worker& worker)
{
    if (b.hRows <= 0) {
        return;
    }
    const int k = b.k;
    const int width = _width;
    const std::size_t stride = _stride;
    float* const hOut = b.rows[0];
    int* const hIndex = b.hIndex;
    const int first = b.first;
    RowExtent* const hSpans = b.rowSpans[0];
    auto hRow = [=](int y) { return hOut + static_cast<std::size_t>(hIndex[y - first]) * stride; };
    auto hSpan = [=](int y) -> RowExtent& { return hSpans[hIndex[y - first]]; };
    const int h0 = b.h0;
    const int hRows = b.hRows;
    if (k == 0) {
        // Box 0's horizontal pass is the first to read a plane row, and the bands cover every
        // row once: the producer fills them here, just before.
        if (_rows.produce) {
            _rows.produce(h0, hRows);
        }
        remapRows(_plane, width, h0, hRows, _chain.remaps[0], _chain.remapCount[0]);
        RowExtent* const planeSpans = _planeSpans;
        const RowContent* produced = _rows.produced;
        for (int y = h0; y < h0 + hRows; ++y) {
            ColumnSpan values;
            if (produced && _chain.remapCount[0] == 0) {
                values = { std::max(0, produced[y].begin), std::min(width, produced[y].end) };
            } else {
                values = contentSpan(_plane + static_cast<std::size_t>(y) * width, width);
            }
            planeSpans[y] = values.empty() ? RowExtent { 0, 0, 0.0f }
                                           : RowExtent { values.begin, values.end, 0.0f };
        }
        float* const plane = _plane;
        horizontalRowsAt([=](int y) { return plane + static_cast<std::size_t>(y) * width; }, hRow,
            width, h0, hRows, _chain.radius[k], _weight[k], _level, [](int) { return false; },
            [](int) { return false; }, RowSpans { [=](int y) { return planeSpans[y]; }, hSpan });
        return;
    }
    // Its rows are those of Vk−1, which marked the rows that repeat the one above. Such a row,
    // outside the tail that is copied out as a block, takes the storage of the row above instead
    // of a copy of it.
    const float* vIn = b.rows[1];
    const RowExtent* vInSpans = b.rowSpans[1];
    const unsigned char* repeated = worker.repeated;
    const int tailStart = b.hT - b.rowsOut;
    horizontalRowsAt([=](int y) { return vIn + static_cast<std::size_t>(y - h0) * stride; }, hRow,
        width, h0, hRows, _chain.radius[k], _weight[k], _level,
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

void
BandedChain::exchangeTails(BoxBand& b, Worker& worker, const std::atomic<bool>& failed)
{
    const int k = b.k;
    const std::size_t step = b.step;
    if (b.j > 0) {
        _tailOut[step - 1].waitFor(1, failed);
        copyRows(b.rows[0], b.rowSpans[0], _tails[step - 1], _tailSpans[step - 1], b.front);
        _tailTaken[step - 1].publish(1);
    }
    // This band's tail: the last rows of Hk's output up to hT. The buffer is free once the band
    // after the worker's previous band has copied what it held (this band itself, when the two
    // follow each other).
    const int previous = worker.tailBand[k];
    if (previous >= 0 && previous + 1 != b.j) {
        _tailTaken[static_cast<std::size_t>(k) * _bands + previous].waitFor(1, failed);
    }
    copyRows(worker.tail[k], worker.tailSpan[k], b.hRow(b.hT - b.rowsOut),
        &b.hSpan(b.hT - b.rowsOut), b.rowsOut);
    worker.tailBand[k] = b.j;
    _tails[step] = worker.tail[k];
    _tailSpans[step] = worker.tailSpan[k];
    _tailOut[step].publish(1);
}

void
BandedChain::verticalPass(BoxBand& b, Worker& worker, const std::atomic<bool>& failed)
{
    const int k = b.k;
    const int j = b.j;
    const int width = _width;
    const int v0 = b.v0;
    const int vT = b.vT;
    const std::size_t step = b.step;
    // Rows [v0, vT) into rows[1], or into the plane for the last box without a consumer. Every
    // strip clears the flags of the rows that it does not give the output of the row above; those
    // left set repeat it whole.
    if (k < _chain.boxes - 1 && vT > v0) {
        worker.repeated[0] = 0;
        std::memset(worker.repeated + 1, 1, static_cast<std::size_t>(vT - v0 - 1));
    }
    b.toPlane = k == _chain.boxes - 1 && !_rows.consume;
    b.vSpans = b.toPlane ? _planeSpans + v0 : b.rowSpans[1];
    // The rows that the pass reads, from the first trail to the last lead: a strip where they and
    // the sums are all +0 gives rows of +0 and leaves its sums +0. Past the columns where any of
    // them can be other than its one value, every column whose sum is the same goes through the
    // same additions: those strips are summed as one column.
    b.read = { 0, 0 };
    b.readEnd = 0;
    if (vT > v0) {
        const int last = static_cast<int>(
            std::min<std::int64_t>(static_cast<std::int64_t>(vT) + _chain.radius[k], _height - 1));
        for (int y = std::max(0, v0 - _chain.radius[k]); y <= last; ++y) {
            const RowExtent& e = b.hSpan(y);
            b.read = spanUnion(b.read, nonZero(e, width));
            b.readEnd = std::max(b.readEnd, e.end);
        }
    }
    b.carried = { 0, 0 };
    // From column `constantFrom` on every row read is one value; from `rowEnd` on (found at the
    // strip that reaches past constantFrom, once the band before has left every sum) so is every
    // column's sum as well.
    const int constantFrom = vT > v0 ? (b.readEnd + 7) / 8 * 8 : width;
    int rowEnd = width;
    bool found = constantFrom >= width;
    for (int s = 0; s < _strips; ++s) {
        const int x0 = s * _columns;
        if (!found && x0 + _columns > constantFrom) {
            found = true;
            if (j > 0) {
                _progress[step - 1].waitFor(_strips, failed);
                int same = width - 1;
                while (same > constantFrom && sameBits(_sums[k][same - 1], _sums[k][width - 1])) {
                    --same;
                }
                rowEnd = std::min(width, (std::max(constantFrom, same) + 7) / 8 * 8);
            } else {
                rowEnd = constantFrom;
            }
        } else if (j > 0) {
            _progress[step - 1].waitFor(s + 1, failed);
        }
        if (vT <= v0) {
            _progress[step].publish(s + 1);
            continue;
        }
        const int n = std::min(_columns, rowEnd - x0);
        if (n > 0) {
            sumColumns(b, worker, x0, n);
        }
        if (rowEnd < width && x0 + std::max(n, 0) >= rowEnd) {
            constantColumns(b, worker, rowEnd);
            _progress[step].publish(_strips);
            break;
        }
        _progress[step].publish(s + 1);
    }
    // A column whose sum was +0 and whose rows read were all +0 gave +0 throughout; when the
    // remaps lift +0, nothing is +0.
    ColumnSpan values = spanUnion(b.carried, b.read);
    if (!_skipsClear[k]) {
        values = { 0, width };
    }
    for (int y = v0; y < vT; ++y) {
        RowExtent& e = b.vSpans[y - v0];
        if (rowEnd < width) {
            e.begin = values.empty() ? rowEnd : std::min(values.begin, rowEnd);
            e.end = rowEnd; // e.tail was set with the constant columns
        } else {
            e = values.empty() ? RowExtent { 0, 0, 0.0f }
                               : RowExtent { values.begin, values.end, 0.0f };
        }
    }
}

void
BandedChain::sumColumns(BoxBand& b, Worker& worker, int x0, int n)
{
    const int k = b.k;
    const int width = _width;
    const ColumnSpan& read = b.read;
    if (_skipsClear[k] && (read.end <= x0 || read.begin >= x0 + n || read.empty())) {
        if (b.j == 0) {
            std::fill_n(_sums[k] + x0, n, 0.0f);
        }
        if (b.j == 0 || allPlusZero(_sums[k] + x0, n)) {
            for (int y = b.v0; y < b.vT; ++y) {
                clearSpan(b.vRow(y), nonZero(b.vSpans[y - b.v0], width), x0, x0 + n, { 0, 0 });
            }
            return;
        }
    }
    if (b.j > 0) {
        const ColumnSpan held = contentSpan(_sums[k] + x0, n);
        if (!held.empty()) {
            b.carried = spanUnion(b.carried, { x0 + held.begin, x0 + held.end });
        }
    }
    float* const hOut = b.rows[0];
    int* const hIndex = b.hIndex;
    const int first = b.first;
    const std::size_t stride = _stride;
    auto hRow = [=](int y) { return hOut + static_cast<std::size_t>(hIndex[y - first]) * stride; };
    const bool toPlane = b.toPlane;
    float* const plane = _plane;
    float* const vOut = b.rows[1];
    const int v0 = b.v0;
    auto vRow = [=](int y) {
        return toPlane ? plane + static_cast<std::size_t>(y) * width
                       : vOut + static_cast<std::size_t>(y - v0) * stride;
    };
    verticalStripRows(hRow, vRow, _height, _chain.radius[k], _weight[k], x0, n, v0, b.vT,
        _sums[k] + x0, _chain.remaps[k + 1], _chain.remapCount[k + 1], _level,
        k < _chain.boxes - 1 ? worker.repeated : nullptr);
}

// The additions of one column in the kernels' order (out = sum × weight, then the remaps in turn;
// sum = (lead − trail) + sum), each output written across the columns and kept as its row's tail,
// the last sum into every column's.
void
BandedChain::constantColumns(BoxBand& b, Worker& worker, int x0)
{
    const int k = b.k;
    const int radius = _chain.radius[k];
    const int width = _width;
    auto tailOf
        = [&](std::int64_t y) { return b.hSpan(static_cast<int>(clampIndex(y, _height))).tail; };
    float sum = b.j > 0 ? _sums[k][x0] : 0.0f;
    if (b.j == 0) {
        for (std::int64_t d = -radius; d <= radius; ++d) {
            sum += tailOf(d);
        }
    }
    unsigned char* repeated = k < _chain.boxes - 1 ? worker.repeated : nullptr;
    for (int y = b.v0; y < b.vT; ++y) {
        float out = sum * _weight[k];
        for (int m = 0; m < _chain.remapCount[k + 1]; ++m) {
            out = remapValue(out, _chain.remaps[k + 1][m]);
        }
        RowExtent& e = b.vSpans[y - b.v0];
        float* row = b.vRow(y);
        if (isPlusZero(out)) {
            clearSpan(row, nonZero(e, width), x0, width, { 0, 0 });
        } else {
            std::fill(row + x0, row + width, out);
        }
        e.tail = out;
        const float next = (tailOf(static_cast<std::int64_t>(y) + radius + 1)
                               - tailOf(static_cast<std::int64_t>(y) - radius))
            + sum;
        if (repeated && y + 1 < b.vT && !sameBits(next, sum)) {
            repeated[y + 1 - b.v0] = 0;
        }
        sum = next;
    }
    std::fill(_sums[k] + x0, _sums[k] + width, sum);
}

} // namespace nerivo::plane::detail
