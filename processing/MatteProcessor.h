// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "MattePlan.h"
#include "ofxsProcessing.H"
#include "plane/EdgeDistance.h"
#include "plane/GaussianBlur.h"
#include "plane/PlaneCache.h"
#include "plane/SimdLevel.h"

#include <cstdint>
#include <vector>

namespace nerivo::plane {
struct HostThreads;
}

template <class PIX, int maxValue> class ColorCleanup;

// The pixel work of one render. The effect fills the members, then calls process(), whose
// preProcess() runs the render's four steps in order:
//   1. load: the source alpha into a float plane over the render window grown by margin(),
//   2. clean: colour noise near the matte's edge (ColorCleanup),
//   3. refine: smoothing, choke and feather on that plane (refineEdges),
//   4. write: the render window, the source colour re-weighted for the new alpha, and that alpha.
// Where the source has pixels the steps are fused into one pass over the rows, a
// nerivo::plane::RowPipeline: the load or the cleanup produces each row just before the
// refinement's first pass reads it, and the write consumes each row as the last pass finishes it.
// The parameter members are public so that the effect can fill them directly; the processor never
// changes them.
class MatteProcessorBase : public OFX::ImageProcessor {
public:
    explicit MatteProcessorBase(OFX::ImageEffect& effect);
    ~MatteProcessorBase() override;

    // Pixels of context that the stages need around the render window (MattePlan::margin).
    int margin() const { return _plan.margin; }

    // Smoothing, choke and feather, in that order, on the alpha plane, the stages fused with it in
    // `rows` (see nerivo::plane::gaussianBlurChainBanded): the producer fills or rewrites plane
    // rows just before the first blur reads them; the consumer, when given, gets every row once it
    // holds its final value, and the result then reaches it alone (the plane's rows are left
    // unspecified). Returns whether anything was refined: when not, neither was called and the
    // plane is unchanged.
    bool refineEdges(const nerivo::plane::RowPipeline& rows = {});

    // Whether refineEdges has anything to do: smoothing, choke or feather.
    bool refines() const { return _plan.refines(); }

    // The render as ImageProcessor runs it, inside a render scope of the parallel runtime.
    void process() override;
    // The Support library's pass over the host's threads, which writes the rows preProcess() left
    // unwritten: none once the row pipeline wrote the output, and then the host is not asked for
    // threads that would only wake up to find nothing to do (a tiling host renders many small
    // windows at once, each of which would wake all of its threads).
    void multiThread(unsigned int nCPUs = 0) override;

    // The host's threads as the parallel loops reach them (the Host runtime only), handed to
    // every render through its render scope.
    static const nerivo::plane::HostThreads& hostThreads();

    OFX::Image* _srcImg = nullptr;
    int _srcPremult = 1; // OFX::PreMultiplicationEnum of the Source clip
    // The parameter values, distances in pixels of the rendered image.
    MatteSettings _settings;

    // The working window: the part of the render window inside the output image, grown by
    // margin(); x1, y1 inclusive, x2, y2 exclusive.
    int _workX1 = 0;
    int _workY1 = 0;
    int _workX2 = 0;
    int _workY2 = 0;
    int _workWidth = 0;
    int _workHeight = 0;
    // Alpha over the working window, row-major, row 0 lowest; empty when the window has no area.
    nerivo::plane::PlaneCache::Buffer _alpha;
    // Where the planes of the render are leased from (kept by the effect instance across renders);
    // null gives every render planes of its own.
    nerivo::plane::PlaneCache* _planeCache = nullptr;
    // Per plane row, when the rows are loaded from the source: where the loaded alpha can be
    // other than +0, for the blurs. Empty otherwise.
    std::vector<nerivo::plane::RowContent> _rowContent;

protected:
    // Works out the plan from _settings; the first thing a render does.
    void plan() { _plan = planMatte(_settings); }
    // Sets the working window from the render window and the output image's bounds; returns false
    // when nothing of the render window lies inside the output image.
    bool setWorkWindow();
    // Sets every element of the plane to value.
    void fillPlane(float value);

    // Set by preProcess() when the plane's last pass wrote the output rows as it finished them;
    // the output stage then has nothing left to do.
    bool _outputWritten = false;
    // What _settings ask of this render, worked out once by plan().
    MattePlan _plan;
};

// The pixel-type dependent half of the processor: loading the plane, cleaning colour noise and
// writing the output.
template <class PIX, int maxValue> class MatteProcessor final : public MatteProcessorBase {
public:
    explicit MatteProcessor(OFX::ImageEffect& effect)
        : MatteProcessorBase(effect)
    {
    }

    // The whole render, when the working window has pixels: the four steps above.
    void preProcess() override;
    // Only the fallback for the rows preProcess() left unwritten: the planes it fills whole (no
    // source, an opaque or an empty one). Where the source has pixels each output row is written
    // as soon as its alpha is final, while the row is in the cache of the worker that finished it,
    // which spares the plane two passes through memory; this pass then finds nothing left.
    void multiThreadProcessImages(OfxRectI window) override;

private:
    friend class ColorCleanup<PIX, maxValue>;

    // Steps 1 to 4 where the source has pixels (srcBounds not empty), fused into one row pipeline.
    void renderRows(const OfxRectI& srcBounds);

    // What a load records of its rows for the edge distances besides: their bits by `rule`, as
    // EdgeDistances::recordRows would. Both of its thresholds lie above 0, so that the load finds
    // no bit to set where its values are +0.
    struct RowBits {
        nerivo::plane::EdgeDistances* distances;
        nerivo::plane::MatteBits rule;
    };
    // Plane rows [begin, end) from the source's alpha, two at a time; srcBounds are not empty.
    // With `bits` the rows' bits are recorded as they are loaded.
    void loadSourceRows(
        const OfxRectI& srcBounds, int begin, int end, const RowBits* bits = nullptr);
    // Plane rows r … r + kRows − 1 from the source's alpha into the _workWidth floats at
    // out[0 … kRows − 1]; with kContent where each can be other than +0 into
    // content[0 … kRows − 1], with kBits their bits into `bits`.
    template <int kRows, bool kContent, bool kBits>
    void loadSourceRowsTogether(const OfxRectI& srcBounds, int r, float* const* out,
        nerivo::plane::RowContent* content, const RowBits* bits) const;
    // The part of `band` that is written: inside the render window and the output image.
    OfxRectI outputBand(OfxRectI band) const;
    // Output row y over band.x1 … band.x2 − 1 (a band from outputBand), its alpha from
    // alphaRow, the working window's row under it (null: no alpha).
    void writeOutputRow(const OfxRectI& band, int y, const float* alphaRow);
    // The output rows of working rows [begin, begin + count) that outputBand(_renderWindow) holds,
    // their alpha from rows: working row begin + i at rows + i·stride.
    void writePlaneRows(int begin, int count, const float* rows, std::size_t stride);
    void writeWithoutSource(PIX* dst, const float* alpha, int from, int to);

    // Whether this render's output is large enough to be written past the caches.
    bool _streamOutput = false;
    // The vector level the output is written with (the plane passes' level, taken once per
    // render).
    nerivo::plane::SimdLevel _simd = nerivo::plane::SimdLevel::Scalar;
};

extern template class MatteProcessor<unsigned char, 255>;
extern template class MatteProcessor<unsigned short, 65535>;
extern template class MatteProcessor<float, 1>;
