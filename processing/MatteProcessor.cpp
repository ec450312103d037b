// SPDX-License-Identifier: BSD-3-Clause
#include "MatteProcessor.h"

#include "ColorCleanup.h"
#include "LoadKernels.h"
#include "OutputKernels.h"
#include "PixelTraits.h"
#include "PixelTransfer.h"
#include "plane/EdgeDistance.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"
#include "plane/SimdLevel.h"
#include "plane/SimdSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// Bands up to this many rows are written by their host thread alone.
constexpr int kBandRowsForWorkers = 32;
// Plane rows per task of the alpha load, and of the cleanup's weights.
constexpr int kLoadRowGrain = 4;
constexpr int kCleanRowGrain = 8;
// Outputs from this size on are written past the caches (preProcess).
constexpr double kStreamOutputBytes = 4 << 20;

} // namespace

MatteProcessorBase::MatteProcessorBase(OFX::ImageEffect& effect)
    : OFX::ImageProcessor(effect)
{
}

MatteProcessorBase::~MatteProcessorBase() = default;

void
MatteProcessorBase::process()
{
#if defined(NERIVO_PARALLEL_HOST)
    const nerivo::plane::RenderScope render(hostThreads());
#else
    const nerivo::plane::RenderScope render;
#endif
    OFX::ImageProcessor::process();
}

void
MatteProcessorBase::multiThread(unsigned int nCPUs)
{
    if (_outputWritten) {
        return;
    }
    OFX::ImageProcessor::multiThread(nCPUs);
}

void
MatteProcessorBase::fillPlane(float value)
{
    float* plane = _alpha.data();
    const ptrdiff_t count = ptrdiff_t(_alpha.size());
    // Blocks of elements; this is also where the plane's pages are first touched.
    nerivo::plane::parallelFor(
        count, nerivo::plane::kElementGrain, [&](std::int64_t begin, std::int64_t end) {
            std::fill(plane + begin, plane + end, value);
        });
}

bool
MatteProcessorBase::setWorkWindow()
{
    // Only what is written needs a plane: a host may hand over an output image that covers a
    // small part of a huge window.
    OfxRectI window = _renderWindow;
    if (_dstImg) {
        const OfxRectI& bounds = _dstImg->getBounds();
        window.x1 = std::max(window.x1, bounds.x1);
        window.y1 = std::max(window.y1, bounds.y1);
        window.x2 = std::min(window.x2, bounds.x2);
        window.y2 = std::min(window.y2, bounds.y2);
    }
    if (window.x1 >= window.x2 || window.y1 >= window.y2) {
        return false;
    }
    const int m = margin();
    const int64_t x1 = int64_t(window.x1) - m;
    const int64_t y1 = int64_t(window.y1) - m;
    const int64_t x2 = int64_t(window.x2) + m;
    const int64_t y2 = int64_t(window.y2) + m;
    if (x1 < INT_MIN || y1 < INT_MIN || x2 > INT_MAX || y2 > INT_MAX || x2 - x1 > INT_MAX
        || y2 - y1 > INT_MAX) {
        OFX::throwSuiteStatusException(kOfxStatErrValue);
    }
    _workX1 = static_cast<int>(x1);
    _workY1 = static_cast<int>(y1);
    _workX2 = static_cast<int>(x2);
    _workY2 = static_cast<int>(y2);
    _workWidth = _workX2 - _workX1;
    _workHeight = _workY2 - _workY1;
    return _workWidth > 0 && _workHeight > 0;
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::preProcess()
{
    plan();
    _outputWritten = false;
    _streamOutput = false;
    _rowContent.clear();
    _simd = nerivo::plane::activeSimdLevel();
    if (!setWorkWindow()) {
        return;
    }
    // An output this large is read (by the host) only after the whole render, when it has left
    // the caches anyway: written past them, its lines need not be read in before they are
    // overwritten, and they do not push out the rows that the passes still work on. Smaller
    // outputs may still be in the cache when the host reads them.
    if (_dstImg) {
        const OfxRectI band = outputBand(_renderWindow);
        if (band.x1 < band.x2 && band.y1 < band.y2) {
            const double bytes
                = double(band.x2 - band.x1) * double(band.y2 - band.y1) * 4.0 * double(sizeof(PIX));
            _streamOutput = bytes >= kStreamOutputBytes;
        }
    }
    _alpha
        = nerivo::plane::PlaneCache::acquire(_planeCache, size_t(_workWidth) * size_t(_workHeight));
    if (!_srcImg || _srcPremult == OFX::eImageOpaque) {
        // Without a source nothing is there (0); an opaque source is solid (1) whatever its
        // alpha says. Neither is cleaned nor refined.
        fillPlane(_srcImg ? 1.0f : 0.0f);
        return;
    }
    const OfxRectI srcBounds = _srcImg->getBounds();
    if (srcBounds.x1 >= srcBounds.x2 || srcBounds.y1 >= srcBounds.y2) {
        fillPlane(0.0f); // nothing to repeat: the plane is transparent
        refineEdges();
        return;
    }
    renderRows(srcBounds);
    _outputWritten = true;
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::renderRows(const OfxRectI& srcBounds)
{
    if (refines()) {
        _rowContent.resize(size_t(_workHeight));
    }
    nerivo::plane::RowPipeline rows;
    // 1. load: each row as it is first read, recording where it can be other than +0 for the
    //    blurs; the cleanup's first pass, when there is one, loads the plane as it goes instead.
    // 2. clean: each row weighed just before the refinement reads it.
    std::optional<ColorCleanup<PIX, maxValue>> cleanup;
    if (_plan.cleanup) {
        cleanup.emplace(*this, srcBounds, PixelTraits<PIX, maxValue>::kToFloat, true);
        rows.produce = [&](int y0, int count) { cleanup->weighRows(y0, count); };
    } else {
        rows.produce = [&](int y0, int count) { loadSourceRows(srcBounds, y0, y0 + count); };
    }
    // The cleanup changes only alphas above 0, so the load's record of the +0 columns holds
    // after it too.
    rows.produced = _rowContent.empty() ? nullptr : _rowContent.data();
    // 4. write: each output row as soon as its alpha is final.
    rows.consume = [&](int y0, int count, const float* alpha, size_t stride) {
        writePlaneRows(y0, count, alpha, stride);
    };
    // 3. refine, with the other steps fused into its passes.
    if (refineEdges(rows)) {
        return;
    }
    // Nothing to refine: the steps run row by row. Rows are independent and each is produced
    // and written by its own task; the cleanup's work in a row depends on how much of the band
    // around the edge crosses it, so its rows are handed out in larger chunks as workers free up.
    const int grain = cleanup ? kCleanRowGrain : kLoadRowGrain;
    nerivo::plane::parallelFor(_workHeight, grain, [&](std::int64_t begin, std::int64_t end) {
        rows.produce(int(begin), int(end - begin));
        rows.consume(int(begin), int(end - begin),
            _alpha.data() + size_t(begin) * size_t(_workWidth), size_t(_workWidth));
    });
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::loadSourceRows(
    const OfxRectI& srcBounds, int begin, int end, const RowBits* bits)
{
    float* plane = _alpha.data();
    const size_t width = size_t(_workWidth);
    // The rows' content only where the blurs will take it.
    nerivo::plane::RowContent* content = _rowContent.empty() ? nullptr : _rowContent.data();
    auto load = [&](auto rows, int r, float* const* out) {
        constexpr int kRows = decltype(rows)::value;
        nerivo::plane::RowContent* at = content ? content + r : nullptr;
        if (bits) {
            return content
                ? loadSourceRowsTogether<kRows, true, true>(srcBounds, r, out, at, bits)
                : loadSourceRowsTogether<kRows, false, true>(srcBounds, r, out, at, bits);
        }
        return content ? loadSourceRowsTogether<kRows, true, false>(srcBounds, r, out, at, bits)
                       : loadSourceRowsTogether<kRows, false, false>(srcBounds, r, out, at, bits);
    };
    int r = begin;
    for (; r + 2 <= end; r += 2) {
        float* const out[2] = { plane + size_t(r) * width, plane + size_t(r + 1) * width };
        load(std::integral_constant<int, 2>(), r, out);
    }
    if (r < end) {
        float* const out[1] = { plane + size_t(r) * width };
        load(std::integral_constant<int, 1>(), r, out);
    }
}

namespace {

// Bits [from, to) of a row's words set.
void
setBits(std::uint64_t* words, int from, int to)
{
    for (int x = from; x < to;) {
        const int bit = x & 63;
        const int n = std::min(64 - bit, to - x);
        const std::uint64_t run = n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1);
        words[x >> 6] |= run << bit;
        x += n;
    }
}

} // namespace

template <class PIX, int maxValue>
template <int kRows, bool kContent, bool kBits>
void
MatteProcessor<PIX, maxValue>::loadSourceRowsTogether(const OfxRectI& srcBounds, int r,
    float* const* out, nerivo::plane::RowContent* content, const RowBits* bits) const
{
    using Traits = PixelTraits<PIX, maxValue>;
    const int width = _workWidth;
    // The part of the working window beyond the source repeats the source's nearest edge pixel:
    // columns [0, left) take column x1, columns [right, width) take column x2 - 1.
    const int left = std::clamp(srcBounds.x1 - _workX1, 0, width);
    const int right = std::clamp(srcBounds.x2 - _workX1, left, width);
    // Where in a source row the columns [left, right) start; 0 when there are none, so that no
    // pointer is formed outside the row.
    const size_t firstColumn = left < right ? size_t(_workX1 + left - srcBounds.x1) * 4 : 0;
    const PIX* pix[kRows];
    for (int k = 0; k < kRows; ++k) {
        int y = _workY1 + r + k;
        y = y < srcBounds.y1 ? srcBounds.y1 : std::min(y, srcBounds.y2 - 1);
        const PIX* row = static_cast<const PIX*>(_srcImg->getPixelAddress(srcBounds.x1, y));
        if (!row) {
            if constexpr (kRows > 1) {
                // Rows the host left out are rare: each row on its own then.
                for (int j = 0; j < kRows; ++j) {
                    loadSourceRowsTogether<1, kContent, kBits>(
                        srcBounds, r + j, out + j, kContent ? content + j : nullptr, bits);
                }
                return;
            }
            std::fill(out[k], out[k] + width, 0.0f);
            if constexpr (kContent) {
                content[k] = { 0, 0 };
            }
            if constexpr (kBits) {
                // 0 is neither matte nor asked about.
                const int words = bits->distances->words();
                std::fill_n(bits->distances->matteWords(r), words, std::uint64_t(0));
                std::fill_n(bits->distances->askedWords(r), words, std::uint64_t(0));
            }
            return;
        }
        const float first = Traits::toFloat(row[3]);
        const float last = Traits::toFloat(row[size_t(srcBounds.x2 - 1 - srcBounds.x1) * 4 + 3]);
        std::fill(out[k], out[k] + left, first);
        std::fill(out[k] + right, out[k] + width, last);
        pix[k] = row + firstColumn;
    }
    // Per row, from the first to the last group of columns that holds a value other than +0;
    // [right, left) until one is found, so that the repeated columns below extend it.
    int begin[kRows];
    int end[kRows];
    std::fill_n(begin, kRows, right);
    std::fill_n(end, kRows, left);
    // The rows' words of bits, cleared, to be set by the rule.
    std::uint64_t* matte[kRows] = {};
    std::uint64_t* asked[kRows] = {};
    const nerivo::plane::MatteBits rule = kBits ? bits->rule : nerivo::plane::MatteBits { 0, 0 };
    if constexpr (kBits) {
        const int words = bits->distances->words();
        for (int k = 0; k < kRows; ++k) {
            matte[k] = bits->distances->matteWords(r + k);
            asked[k] = bits->distances->askedWords(r + k);
            std::fill_n(matte[k], words, std::uint64_t(0));
            std::fill_n(asked[k], words, std::uint64_t(0));
        }
    }
    int c = left;
#if NERIVO_X86
    if (_simd == nerivo::plane::SimdLevel::Avx2) {
        const load_kernels::RowRecords records { begin, end, matte, asked, rule };
        c = load_kernels::loadAlphasAvx2<PIX, kRows, kContent, kBits>(pix, out, c, right, records);
    }
    const nerivo::plane::MatteBits::Four four = rule.four();
    // The rows' source lines are read side by side, so that a core has kRows streams of them under
    // way, and asked for 512 bytes ahead, which the hardware's prefetching alone does not keep up
    // with on a core that has several streams to follow.
    for (; c + 4 <= right; c += 4) {
        for (int k = 0; k < kRows; ++k) {
            _mm_prefetch(reinterpret_cast<const char*>(pix[k]) + 512, _MM_HINT_T0);
            const __m128 a = PixelTransfer<PIX, maxValue>::alpha4(pix[k]);
            _mm_storeu_ps(out[k] + c, a);
            if constexpr (!kContent && !kBits) {
                pix[k] += 16;
                continue;
            }
            const __m128i zero = _mm_cmpeq_epi32(_mm_castps_si128(a), _mm_setzero_si128());
            if (_mm_movemask_epi8(zero) != 0xFFFF) {
                begin[k] = std::min(begin[k], c);
                end[k] = c + 4;
                if constexpr (kBits) {
                    // +0 is neither: only groups with a value that is not +0 have bits to set.
                    const unsigned m = four.matte(a);
                    const unsigned s = four.asked(a);
                    if (m | s) {
                        load_kernels::orBits<4>(matte[k], c, m);
                        load_kernels::orBits<4>(asked[k], c, s);
                    }
                }
            }
            pix[k] += 16;
        }
    }
#endif
    for (; c < right; ++c) {
        for (int k = 0; k < kRows; ++k) {
            const float a = Traits::toFloat(pix[k][3]);
            out[k][c] = a;
            if (!nerivo::plane::isPlusZero(a)) {
                begin[k] = std::min(begin[k], c);
                end[k] = c + 1;
            }
            if constexpr (kBits) {
                matte[k][c >> 6] |= std::uint64_t(rule.matte(a)) << (c & 63);
                asked[k][c >> 6] |= std::uint64_t(rule.asked(a)) << (c & 63);
            }
            pix[k] += 4;
        }
    }
    // The columns that repeat an edge pixel count whole unless that pixel is +0.
    for (int k = 0; k < kRows; ++k) {
        const float first = left > 0 ? out[k][0] : 0.0f;
        const float last = right < width ? out[k][width - 1] : 0.0f;
        if (!nerivo::plane::isPlusZero(first)) {
            begin[k] = 0;
        }
        if (!nerivo::plane::isPlusZero(last)) {
            end[k] = width;
        }
        if constexpr (kContent) {
            content[k] = begin[k] < end[k] ? nerivo::plane::RowContent { begin[k], end[k] }
                                           : nerivo::plane::RowContent { 0, 0 };
        }
        if constexpr (kBits) {
            if (rule.matte(first)) {
                setBits(matte[k], 0, left);
            }
            if (rule.asked(first)) {
                setBits(asked[k], 0, left);
            }
            if (rule.matte(last)) {
                setBits(matte[k], right, width);
            }
            if (rule.asked(last)) {
                setBits(asked[k], right, width);
            }
        }
    }
}

// Output pixels [from, to) of a row where there is no source pixel: colour 0 and the plane's alpha
// (0 without a plane).
template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::writeWithoutSource(PIX* dst, const float* alpha, int from, int to)
{
    using Traits = PixelTraits<PIX, maxValue>;
    const PIX zero = Traits::fromFloat(0.0f);
    for (int i = from; i < to; ++i) {
        PIX* d = dst + size_t(i) * 4;
        d[0] = d[1] = d[2] = zero;
        d[3] = Traits::fromFloat(alpha ? alpha[i] : 0.0f);
    }
}

template <class PIX, int maxValue>
OfxRectI
MatteProcessor<PIX, maxValue>::outputBand(OfxRectI band) const
{
    // Never write outside the image the host handed over, nor outside the window it asked for
    // (an inverted window would otherwise wrap the unsigned row split).
    const OfxRectI& dstBounds = _dstImg->getBounds();
    band.x1 = std::max({ band.x1, dstBounds.x1, _renderWindow.x1 });
    band.x2 = std::min({ band.x2, dstBounds.x2, _renderWindow.x2 });
    band.y1 = std::max({ band.y1, dstBounds.y1, _renderWindow.y1 });
    band.y2 = std::min({ band.y2, dstBounds.y2, _renderWindow.y2 });
    return band;
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::writeOutputRow(const OfxRectI& band, int y, const float* alphaRow)
{
    if (_effect.abort()) {
        return;
    }
    PIX* dst = static_cast<PIX*>(_dstImg->getPixelAddress(band.x1, y));
    if (!dst) {
        return;
    }
    // The band lies inside the render window and so inside the working window.
    const float* alpha = alphaRow ? alphaRow + (band.x1 - _workX1) : nullptr;
    const OFX::Image* src = _srcImg;
    OfxRectI srcBounds = { 0, 0, 0, 0 };
    if (src) {
        srcBounds = src->getBounds();
    }
    // Columns of the band that have a source pixel: [srcX1, srcX2).
    const int srcX1 = std::clamp(srcBounds.x1, band.x1, band.x2);
    const int srcX2 = std::clamp(srcBounds.x2, srcX1, band.x2);
    const PIX* srcRow = nullptr;
    if (src && y >= srcBounds.y1 && y < srcBounds.y2 && srcX1 < srcX2) {
        srcRow = static_cast<const PIX*>(src->getPixelAddress(srcX1, y));
    }
    const int count = band.x2 - band.x1;
    const int begin = srcRow ? srcX1 - band.x1 : count;
    const int end = srcRow ? srcX2 - band.x1 : count;
    writeWithoutSource(dst, alpha, 0, begin);
    if (begin < end) {
        PIX* d = dst + size_t(begin) * 4;
        const float* a = alpha ? alpha + begin : nullptr;
        const bool stream = _streamOutput && (reinterpret_cast<std::uintptr_t>(d) & 15) == 0;
        switch (_srcPremult) {
        case OFX::eImagePreMultiplied:
            output_kernels::writeSourcePixels<PIX, maxValue, OFX::eImagePreMultiplied>(
                _simd, srcRow, d, a, end - begin, stream);
            break;
        case OFX::eImageUnPreMultiplied:
            output_kernels::writeSourcePixels<PIX, maxValue, OFX::eImageUnPreMultiplied>(
                _simd, srcRow, d, a, end - begin, stream);
            break;
        default:
            output_kernels::writeSourcePixels<PIX, maxValue, OFX::eImageOpaque>(
                _simd, srcRow, d, a, end - begin, stream);
            break;
        }
#if NERIVO_X86
        if (stream) {
            // Streamed stores are weakly ordered: fenced here, the row is complete for any
            // thread that sees this one's later stores (the end of its task).
            _mm_sfence();
        }
#endif
    }
    writeWithoutSource(dst, alpha, end, count);
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::writePlaneRows(
    int begin, int count, const float* rows, size_t stride)
{
    if (!_dstImg) {
        return;
    }
    const OfxRectI band = outputBand(_renderWindow);
    if (band.x1 >= band.x2) {
        return;
    }
    const int y1 = std::max(band.y1, _workY1 + begin);
    const int y2 = std::min(band.y2, _workY1 + begin + count);
    for (int y = y1; y < y2; ++y) {
        writeOutputRow(band, y, rows + size_t(y - _workY1 - begin) * stride);
    }
}

template <class PIX, int maxValue>
void
MatteProcessor<PIX, maxValue>::multiThreadProcessImages(OfxRectI window)
{
    if (!_dstImg || _outputWritten) {
        return;
    }
    const OfxRectI band = outputBand(window);
    if (band.x1 >= band.x2 || band.y1 >= band.y2) {
        return;
    }
    const int rows = band.y2 - band.y1;
    // The plane's row under output row y, if the plane has one.
    auto planeRow = [&](int y) -> const float* {
        const int row = y - _workY1;
        return !_alpha.empty() && row >= 0 && row < _workHeight
            ? _alpha.data() + size_t(row) * size_t(_workWidth)
            : nullptr;
    };
    // A tall band is shared out again, 4 rows at a time: rows are independent, and a dynamic
    // schedule evens out rows that cross more or less of the source. Only on the thread that
    // called process(), though: on a host's worker the host already keeps every core busy.
    if (rows > kBandRowsForWorkers && !OFX::MultiThread::isSpawnedThread()) {
        nerivo::plane::parallelFor(rows, 4, [&](std::int64_t begin, std::int64_t end) {
            for (int y = band.y1 + int(begin); y < band.y1 + int(end); ++y) {
                writeOutputRow(band, y, planeRow(y));
            }
        });
    } else {
        for (int y = band.y1; y < band.y2; ++y) {
            writeOutputRow(band, y, planeRow(y));
        }
    }
}

template class MatteProcessor<unsigned char, 255>;
template class MatteProcessor<unsigned short, 65535>;
template class MatteProcessor<float, 1>;
