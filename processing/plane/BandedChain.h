// SPDX-License-Identifier: BSD-3-Clause
// Private to the plane passes: the wavefront of gaussianBlurChainBanded.
#pragma once

#include "RowExtent.h"
#include "plane/GaussianBlur.h"
#include "plane/PlaneCache.h"
#include "plane/RemapEdge.h"
#include "plane/SimdLevel.h"

#include <atomic>
#include <cstddef>
#include <memory>

namespace nerivo::plane::detail {

/// Boxes a chain can hold: three blurs of three boxes.
constexpr int kMaxBoxes = 9;

/// A chain as boxes in order, each with the remaps that follow its vertical pass: remaps[0] apply
/// to the rows as they come in, remaps[k + 1] after box k.
struct BoxChain {
    int radius[kMaxBoxes];
    int boxes = 0;
    RemapCoefficients remaps[kMaxBoxes + 1][3];
    int remapCount[kMaxBoxes + 1] = {};
};

/// Rows [y0, y0 + count) of the width-wide plane through the n remaps in turn.
inline void
remapRows(float* plane, int width, int y0, int count, const RemapCoefficients* remaps, int n)
{
    for (int m = 0; m < n; ++m) {
        const RemapCoefficients c = remaps[m];
        float* p = plane + static_cast<std::size_t>(y0) * width;
        float* end = p + static_cast<std::size_t>(count) * width;
        for (; p < end; ++p) {
            *p = remapValue(*p, c);
        }
    }
}

class Progress;

/// The box passes of a chain (at least one box, each box's 2r + 1 rows no taller than a band) as
/// one wavefront over bands of rows, bit for bit the whole-plane passes.
///
/// Band j of the last box's output is rows [j·B, min((j + 1)·B, height)); for it box k's vertical
/// pass must reach vT[k](j) and its horizontal pass hT[k](j) = min(vT[k](j) + r_k + 1, height),
/// which is what box k − 1's vertical pass must reach. Band j covers, for every pass, the rows
/// from band j − 1's target to its own.
///
/// Ownership: one worker takes band j through all passes in order, H0, V0, H1, ..., each pass
/// reading what the one before it left in the worker's own two row buffers: H0 reads the band's
/// input rows from the plane (filled by the producer just before), Hk (k > 0) reads Vk−1's rows,
/// Vk reads Hk's rows, and the last vertical pass writes the band's output rows into the plane or,
/// when a consumer takes them, into rows[1], where the consumer reads them (the plane's lines
/// would otherwise come in from memory only to be overwritten). A vertical pass also reads the
/// 2r + 1 rows of its box's horizontal pass just above the band: every band publishes those rows
/// of its own (its tail) in a buffer of its worker's, and the band after it copies them in front
/// of its own rows. The column sums of box k are one array: strip s of band j takes over where
/// strip s of band j − 1 left them, and waits for that. So each column's sum goes through exactly
/// the additions of the whole-plane pass, in the same order, cut between two of its steps at every
/// band; each row is carried along its whole length by one worker, as in the whole-plane pass.
///
/// What crosses between workers is the column sums, the tails and the band's input and output
/// rows; the rest stays in the worker's caches. (A core that reads or overwrites what another
/// core just wrote first pulls the line over from it, which on machines with several core
/// complexes costs more than the arithmetic.)
///
/// Plane rows: a band reads its input rows before any band writes them (output rows lag the input
/// rows by the boxes' look-ahead), and writes only its own output rows, unless its worker hands
/// them to the consumer instead.
class BandedChain {
public:
    /// The plan for bands of `band` rows and up to `threads` workers; the scratch is leased from
    /// `cache` (or allocated) here, before the plane changes, so that std::bad_alloc leaves it as
    /// it was.
    BandedChain(float* plane, int width, int height, const BoxChain& chain, int band, int threads,
        PlaneCache* cache, const RowPipeline& rows);
    ~BandedChain();
    BandedChain(const BandedChain&) = delete;
    BandedChain& operator=(const BandedChain&) = delete;

    /// Rows of a worker's buffers for bands of `band` rows: the horizontal pass's rows with the
    /// widest tail in front, the vertical pass's rows, and the tails of every box.
    static std::int64_t rowsPerWorker(std::int64_t widestTail, int band, std::int64_t tails)
    {
        return widestTail + 2 * static_cast<std::int64_t>(band) + tails;
    }

    /// Runs the wavefront. Each worker takes the next band when it has finished one; a band only
    /// ever waits for bands taken before it, whose workers are running, so the waits end. A
    /// failure stops every worker and the first one is rethrown here.
    void run();

private:
    struct Worker;
    struct BoxBand;

    // The band plan.
    /// The targets of band j (j < 0: all 0).
    void targets(int j, int* vT, int* hT) const;
    Worker makeWorker(int w);

    // The steps of one band through one box, in the order runBand takes them.
    void runBand(int j, Worker& worker, const std::atomic<bool>& failed);
    /// Hk: the band's rows of box k's horizontal pass.
    void horizontalPass(BoxBand& b, const Worker& worker);
    /// The 2r + 1 rows above the band, from the band before; then this band's own, published.
    void exchangeTails(BoxBand& b, Worker& worker, const std::atomic<bool>& failed);
    /// Vk: the band's rows of box k's vertical pass, strip by strip.
    void verticalPass(BoxBand& b, Worker& worker, const std::atomic<bool>& failed);
    /// Columns x0 … x0 + n − 1 of every row of the vertical pass: skipped where they are +0,
    /// else summed.
    void sumColumns(BoxBand& b, Worker& worker, int x0, int n);
    /// Columns x0 … width − 1, whose sums are all one value and whose rows read are one value
    /// each there, summed as one column.
    void constantColumns(BoxBand& b, Worker& worker, int x0);
    /// Rows [0, count) of `from` into `to`, with their extents.
    void copyRows(float* to, RowExtent* toSpans, const float* from, const RowExtent* fromSpans,
        int count) const;

    float* const _plane;
    const int _width;
    const int _height;
    const BoxChain _chain;
    const int _band;
    const RowPipeline& _rows;
    const SimdLevel _level;

    // The buffer layout: per worker, then the first band's own, then the column sums.
    int _bands = 0;
    int _workers = 0;
    std::size_t _stride = 0;
    std::size_t _hRowsMax = 0;
    std::size_t _firstRows = 0;
    std::size_t _perWorker = 0;
    std::size_t _passRows = 0;
    std::size_t _spansPerWorker = 0;
    int _tailRows[kMaxBoxes] = {};
    int _columns = 0;
    int _strips = 0;
    float* _sums[kMaxBoxes] = {};
    float _weight[kMaxBoxes] = {};
    bool _skipsClear[kMaxBoxes] = {};
    float* _firstBuffers[2] = {};
    RowExtent* _planeSpans = nullptr;
    RowExtent* _firstSpans[2] = {};
    PlaneCache::Buffer _work;
    std::unique_ptr<RowExtent[]> _spanStore;
    // At k·bands + j: strips of box k's vertical pass that band j has finished; whether band j
    // has published its tail of box k (and where), and whether band j + 1 has copied it.
    std::unique_ptr<Progress[]> _progress;
    std::unique_ptr<Progress[]> _tailOut;
    std::unique_ptr<Progress[]> _tailTaken;
    std::unique_ptr<const float*[]> _tails;
    std::unique_ptr<const RowExtent*[]> _tailSpans;
    std::unique_ptr<unsigned char[]> _repeatedFlags;
    std::unique_ptr<int[]> _rowIndices;
    std::unique_ptr<int[]> _firstIndex;
};

} // namespace nerivo::plane::detail
