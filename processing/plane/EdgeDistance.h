// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "plane/Plane.h"
#include "plane/SimdSupport.h"

#include <cstdint>
#include <vector>

namespace nerivo::plane {

/// How a value of the alpha is classified for EdgeDistances, written once for every width the
/// loads classify at: matte when at or above `level`, asked about when above `floor`, by ordered
/// comparisons, so that NaN is neither. The vector forms give bit i for lane i.
struct MatteBits {
    float level;
    float floor;

    bool matte(float v) const { return v >= level; }
    bool asked(float v) const { return v > floor; }

#if NERIVO_X86
    struct Four {
        __m128 levels;
        __m128 floors;
        unsigned matte(__m128 v) const
        {
            return unsigned(_mm_movemask_ps(_mm_cmpge_ps(v, levels)));
        }
        unsigned asked(__m128 v) const
        {
            return unsigned(_mm_movemask_ps(_mm_cmpgt_ps(v, floors)));
        }
    };
    Four four() const
    {
        return { _mm_set1_ps(level), _mm_set1_ps(floor) };
    }

    struct Eight {
        __m256 levels;
        __m256 floors;
        NERIVO_AVX2_INLINE unsigned matte(__m256 v) const
        {
            return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, levels, _CMP_GE_OQ)));
        }
        NERIVO_AVX2_INLINE unsigned asked(__m256 v) const
        {
            return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(v, floors, _CMP_GT_OQ)));
        }
    };
    NERIVO_AVX2_INLINE Eight eight() const
    {
        return { _mm256_set1_ps(level), _mm256_set1_ps(floor) };
    }
#endif
};

/// Distances to the edge of a thresholded matte, worked out pixel by pixel and only within a
/// reach, for a caller that asks about the pixels of a narrow band around the edge (the
/// cleanup's weights): it keeps a few bits per pixel instead of two distance planes, and a pixel
/// costs work only when the other kind of pixel lies within its reach.
///
/// A pixel is matte when its alpha is at or above a level (NaN is not). The depth of a matte
/// pixel is the distance from its centre to the nearest centre of a pixel that is not matte; the
/// distance of any other pixel is the distance to the nearest matte pixel. Below the reach (the
/// inside reach for depths, the outside reach for distances) both are bit for bit
/// distanceTransformSeeded's values: std::sqrt of the integer squared distance.
///
/// How: the squared distance of a pixel is the minimum over k of k² plus the square of the
/// distance along the rows k above and below it (one OR of their bits) to the nearest pixel of
/// the other kind; k runs up from 0 only while k² is below the best found. A pixel with no pixel
/// of the other kind in the square of side 2·reach − 1 around it is at least the reach away:
/// survey() finds those once (an OR of the rows of each one's window, then a look along it), so
/// that a search runs only where a distance below the reach can come out.
///
/// Use: recordRows for every row (from any threads, each row once), survey() once, then
/// nearPixels from any threads. Nothing is locked: after survey() the object is only read.
class EdgeDistances {
public:
    /// Reaches above this are not taken: the work per pixel grows with the reach.
    static constexpr int kMaxReach = 256;

    /// For a width × height plane (both above 0) and reaches of 1 … kMaxReach whole pixels.
    /// Throws std::bad_alloc when its bits cannot be obtained.
    EdgeDistances(int width, int height, int insideReach, int outsideReach);

    /// Records rows [y0, y0 + count) of `alpha` (width floats per row): which pixels are matte
    /// (alpha ≥ level) and which will be asked about (alpha > floor, with the floor below the
    /// level). Calls for different rows may run at the same time.
    void recordRows(const float* alpha, float level, float floor, int y0, int count);

    /// For a caller that classifies the pixels of row y itself, as recordRows does: the row's
    /// words() words of matte bits and of asked bits, which it must write whole (bits past the
    /// width clear). Calls for different rows may run at the same time.
    std::uint64_t* matteWords(int y) { return &_matte[at(y, 0)]; }
    std::uint64_t* askedWords(int y) { return &_asked[at(y, 0)]; }

    /// The searches' work as survey() finds it, in row look-ups of one pixel.
    struct SearchWork {
        /// An upper bound: a search looks along at most g + 1 rows, where g is the distance
        /// along its own row to the nearest pixel of the other kind, and at most the reach.
        std::int64_t lookups = 0;
        /// What the searches are expected to cost: a word whose row has few runs of the other
        /// kind is searched for all its pixels together, row pair by row pair, at a fixed cost
        /// per pair, up to the most rows that any of its pixels looks along; a word whose row has
        /// many runs, pixel by pixel, as counted in `lookups`.
        std::int64_t estimate = 0;
        /// Whether every row was surveyed; when not, `lookups` counts the sample's only and
        /// `estimate` is the sample's scaled to the plane.
        bool complete = true;
    };

    static constexpr std::int64_t kNoBudget = INT64_MAX;

    /// After every row is recorded: finds the pixels asked about that may lie nearer than their
    /// reach and tells what searching them will cost. With a budget, for a caller that would
    /// not search beyond it, looks at an even sample of the rows first and stops there, not
    /// complete, when the sample's estimate scaled to the plane exceeds the budget; the object
    /// is then of no further use. Runs parallel loops of its own.
    SearchWork survey(std::int64_t budget = kNoBudget);

    /// 64-bit words of columns per row: column x is bit x % 64 of word x / 64.
    int words() const { return _words; }

    /// After survey(): the pixels asked about in row y, columns 64·word … 64·word + 63, that lie
    /// nearer than their reach. Bit i of insideBits marks a matte pixel of column 64·word + i,
    /// whose depth goes to depth[i]; bit i of outsideBits one that is not matte, whose distance
    /// goes to distance[i]. Nothing else of the arrays is written. Every other pixel asked about
    /// is its reach or more away.
    void nearPixels(int y, int word, std::uint64_t& insideBits, float* depth,
        std::uint64_t& outsideBits, float* distance) const;

private:
    std::size_t at(int y, int word) const
    {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(_words)
            + static_cast<std::size_t>(word);
    }
    // Word `word` of row y's pixels of the kind that a search for the given kind looks for:
    // matte pixels for distances (toMatte), the others for depths.
    std::uint64_t target(bool toMatte, int y, int word) const
    {
        const std::uint64_t m = _matte[at(y, word)];
        return toMatte ? m : ~m & (word == _words - 1 ? _lastWordMask : ~std::uint64_t(0));
    }
    std::uint64_t search(
        bool toMatte, int y, int word, std::uint64_t pixels, int reach, float* out) const;
    // What survey() keeps between the blocks one task surveys.
    struct SurveyScratch {
        std::vector<std::uint64_t> vertical;
        std::vector<std::uint64_t> prefix;
        std::vector<std::uint64_t> suffix;
        std::vector<std::uint64_t> wanted;
        std::vector<std::uint64_t> reached;
        std::vector<unsigned char> needed;
    };
    // survey() of one block of kBlockRows rows for one kind (0 depths, 1 distances): sets the
    // block's search bits and adds its work.
    void surveyBlock(int by, int kind, bool byEnds, SurveyScratch& scratch, SearchWork& work);

    int _width;
    int _height;
    int _words;
    int _reach[2]; // [0]: inside (depths), [1]: outside (distances)
    std::uint64_t _lastWordMask; // the columns of a row's last word that lie in the plane
    AlignedArray<std::uint64_t> _matte; // per row, `_words` words: which pixels are matte
    AlignedArray<std::uint64_t> _asked; // likewise: which pixels will be asked about
    // Likewise, from survey(): [0] matte pixels, [1] other pixels, that need a search.
    AlignedArray<std::uint64_t> _search[2];
};

} // namespace nerivo::plane
