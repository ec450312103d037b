// SPDX-License-Identifier: BSD-3-Clause
#include "plane/EdgeDistance.h"

#include "SimdSupport.h"
#include "plane/Parallel.h"
#include "plane/SimdLevel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace nerivo::plane {

namespace {

constexpr int kBlockRows = 64; // survey() looks at blocks of one word by this many rows
// With a budget, survey() first looks at every this-many-th block (more densely on a short plane).
constexpr int kSampleStride = 8;
// Words on either side that a search of the widest reach looks at.
constexpr int kMaxSide = (EdgeDistances::kMaxReach + 62) / 64;
constexpr int kMaxSpan = 2 * kMaxSide + 1;
// What survey() does with a word of a block: searches its pixels, works out its windows.
constexpr unsigned char kSearched = 1;
constexpr unsigned char kVertical = 2;

/// Distance from bit x of words[0 … n) (bit x % 64 of word x / 64) to the nearest set bit, or
/// `limit` when none is nearer; bits beyond the words count as clear.
inline __attribute__((always_inline)) int
nearestBit(const std::uint64_t* words, int n, int x, int limit)
{
    const int w0 = x >> 6;
    const int b = x & 63;
    int best = limit;
    // To the right, x itself included.
    std::uint64_t m = words[w0] >> b;
    if (m) {
        best = std::min(best, __builtin_ctzll(m));
    } else {
        for (int w = w0 + 1, d = 64 - b; w < n && d < best; ++w, d += 64) {
            if ((m = words[w]) != 0) {
                best = std::min(best, d + __builtin_ctzll(m));
                break;
            }
        }
    }
    if (best == 0) {
        return 0;
    }
    // To the left, shifted so that x is the top bit.
    m = words[w0] << (63 - b);
    if (m) {
        best = std::min(best, __builtin_clzll(m));
    } else {
        for (int w = w0 - 1, d = b + 1; w >= 0 && d < best; --w, d += 64) {
            if ((m = words[w]) != 0) {
                best = std::min(best, d + __builtin_clzll(m));
                break;
            }
        }
    }
    return best;
}

/// The columns of word `centre` of words[0 … n) (bits as in nearestBit) that lie less than
/// `reach` from a set bit: nearestBit(words, n, x, reach) < reach for each of them, for all 64 at
/// once. A window of 2·reach − 1 columns from each column rightwards, by doubling its length, then
/// moved reach − 1 columns right so that it is centred.
inline std::uint64_t
withinReach(const std::uint64_t* words, int n, int centre, int reach)
{
    // Clear words in front for the columns before column 0 that the centring reads.
    const int pad = (reach - 1 + 63) / 64;
    const int m = pad + n;
    std::uint64_t a[kMaxSide + kMaxSpan];
    std::fill_n(a, pad, std::uint64_t(0));
    std::copy_n(words, n, a + pad);
    // a[i] |= the columns `shift` further right, in place: a later word is read before it is
    // written.
    auto orFromRight = [&](int shift) {
        const int skip = shift >> 6;
        const int b = shift & 63;
        for (int i = 0; i < m; ++i) {
            const std::uint64_t lo = i + skip < m ? a[i + skip] : 0;
            const std::uint64_t hi = i + skip + 1 < m ? a[i + skip + 1] : 0;
            a[i] |= b ? (lo >> b) | (hi << (64 - b)) : lo;
        }
    };
    const int length = 2 * reach - 1;
    int covered = 1;
    while (2 * covered <= length) {
        orFromRight(covered);
        covered *= 2;
    }
    if (covered < length) {
        orFromRight(length - covered);
    }
    // Column x of the result is column x − (reach − 1) of a.
    const int from = 64 * (pad + centre) - (reach - 1);
    const int w = from >> 6;
    const int b = from & 63;
    const std::uint64_t hi = w + 1 < m ? a[w + 1] : 0;
    return b ? (a[w] >> b) | (hi << (64 - b)) : a[w];
}

/// The words of the span a search from word `word` looks at, for a reach: every column less
/// than the reach away from one of the word's.
struct Span {
    int first, count;
};

Span
spanFor(int word, int words, int reach)
{
    const int side = (reach - 1 + 63) / 64;
    const int first = std::max(0, word - side);
    const int end = std::min(words, word + side + 1);
    return { first, end - first };
}

// A search's columns of fresh targets that end a run of them: up to this many per row pair it
// goes by them; with more (a matte of specks or noise) it looks pixel by pixel instead, unless
// it still has more pixels to look for than ends, up to kMostEnds: an end costs the 64 pixels
// about what one pixel's look along the row costs.
constexpr int kMaxEnds = 8;
constexpr int kMostEnds = 32;

/// The set bits of v.
inline int
bitCount(std::uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// What one row pair of a search by the ends of runs costs, for all 64 pixels of its word
// together, in row look-ups of a search that looks pixel by pixel.
constexpr std::int64_t kWordStepLookups = 8;

/// The columns of word i of words[0 … n) (bits as in nearestBit) that end a run of set bits, at
/// either side; bits beyond the words count as clear.
inline std::uint64_t
runEndBits(const std::uint64_t* words, int n, int i)
{
    const std::uint64_t f = words[i];
    const std::uint64_t before = (f << 1) | (i > 0 ? words[i - 1] >> 63 : 0);
    const std::uint64_t after = (f >> 1) | (i + 1 < n ? words[i + 1] << 63 : 0);
    return f & ~(before & after);
}

/// The columns of words[0 … n) that end a run of set bits (a run of one counted once), less
/// `base`, into ends[0 … kMaxEnds), and their count; −1 when there are more, as a search by the
/// ends of runs then looks pixel by pixel instead.
int
fewRunEnds(const std::uint64_t* words, int n, int base, int* ends)
{
    int count = 0;
    for (int i = 0; i < n; ++i) {
        for (std::uint64_t e = runEndBits(words, n, i); e; e &= e - 1) {
            if (count == kMaxEnds) {
                return -1;
            }
            ends[count++] = 64 * i + __builtin_ctzll(e) - base;
        }
    }
    return count;
}

/// The rows a search reads, from the row bits of its span's words: word i of the span in row r
/// at matte[r · stride + i]; its targets are those bits, or the others of the plane's columns.
struct SearchRows {
    const std::uint64_t* matte;
    std::size_t stride;
    int height;
    int y; // the row searched from
    int count; // the span's words
    std::uint64_t flip; // all ones when the targets are the pixels that are not matte
    std::uint64_t valid[kMaxSpan]; // the columns of each word that lie in the plane

    /// fresh[i] = the targets of rows y − k and y + k in word i that `seen` does not hold yet;
    /// adds them to seen and tells whether there is one. A row beyond the plane has none.
    inline __attribute__((always_inline)) bool freshAt(
        int k, std::uint64_t* seen, std::uint64_t* fresh) const
    {
        const bool above = y - k >= 0;
        const bool below = k > 0 && y + k < height;
        const std::uint64_t* up = matte + std::size_t(above ? y - k : y) * stride;
        const std::uint64_t* down = matte + std::size_t(below ? y + k : y) * stride;
        const std::uint64_t upMask = above ? ~std::uint64_t(0) : 0;
        const std::uint64_t downMask = below ? ~std::uint64_t(0) : 0;
        std::uint64_t any = 0;
        for (int i = 0; i < count; ++i) {
            const std::uint64_t v
                = (((up[i] ^ flip) & upMask) | ((down[i] ^ flip) & downMask)) & valid[i];
            fresh[i] = v & ~seen[i];
            seen[i] |= v;
            any |= fresh[i];
        }
        return any != 0;
    }
};

/// best[p] = min(best[p], k2 + g²) for the pixels p of `active` whose best is above k2, g being
/// the distance along the row from column base + p of fresh[0 … count) to its nearest set bit
/// when that is below the reach.
inline __attribute__((always_inline)) void
nearerPixelByPixel(std::int32_t* best, const std::uint64_t* fresh, int count, int base,
    std::uint64_t active, int k2, int reach)
{
    for (std::uint64_t rest = active; rest; rest &= rest - 1) {
        const int bit = __builtin_ctzll(rest);
        if (k2 < best[bit]) {
            const int g = nearestBit(fresh, count, base + bit, reach);
            if (g < reach) {
                best[bit] = std::min(best[bit], k2 + g * g);
            }
        }
    }
}

/// The search of rows.y for `pixels` of the span's word `own`, pixel by pixel: a pixel's best
/// squared distance so far is compared with k² before its look along the rows k away.
std::uint64_t
searchPixelByPixel(const SearchRows& rows, int own, std::uint64_t pixels, int reach, float* out)
{
    const int base = 64 * own;
    const int cap = reach * reach;
    std::int32_t best[64];
    for (int bit = 0; bit < 64; ++bit) {
        best[bit] = cap & -static_cast<std::int32_t>((pixels >> bit) & 1);
    }
    // The rows k above and below, one OR over the span: only their targets can make k² plus
    // their distance along the row the new best, and of those only the columns that no row
    // nearer held (`fresh`): a column seen at k' < k gave k'² plus the same distance already.
    std::uint64_t fresh[kMaxSpan];
    std::uint64_t seen[kMaxSpan] = {};
    std::uint64_t active = pixels;
    int worst = cap; // the largest best of the active pixels: the search ends at k² ≥ worst
    for (int k = 0; k < reach && k * k < worst; ++k) {
        if (!rows.freshAt(k, seen, fresh)) {
            continue;
        }
        const int k2 = k * k;
        nearerPixelByPixel(best, fresh, rows.count, base, active, k2, reach);
        // A pixel whose best is k² or less is done: no later k can do better.
        worst = 0;
        for (std::uint64_t rest = active; rest; rest &= rest - 1) {
            const int bit = __builtin_ctzll(rest);
            if (k2 >= best[bit]) {
                active &= ~(std::uint64_t(1) << bit);
            } else {
                worst = std::max(worst, best[bit]);
            }
        }
    }
    std::uint64_t found = 0;
    for (std::uint64_t rest = pixels; rest; rest &= rest - 1) {
        const int bit = __builtin_ctzll(rest);
        if (best[bit] < cap) {
            out[bit] = std::sqrt(static_cast<float>(best[bit]));
            found |= std::uint64_t(1) << bit;
        }
    }
    return found;
}

#if NERIVO_X86

/// recordRows' bits of the full words of a row, 8 columns at a time: matte[w] and asked[w] for
/// w = 0 … words − 1.
NERIVO_AVX2 void
recordWordsAvx2(
    const float* row, int words, const MatteBits& rule, std::uint64_t* matte, std::uint64_t* asked)
{
    const MatteBits::Eight bits = rule.eight();
    for (int w = 0; w < words; ++w) {
        std::uint64_t m = 0;
        std::uint64_t a = 0;
        for (int i = 0; i < 64; i += 8) {
            const __m256 v = _mm256_loadu_ps(row + 64 * w + i);
            m |= std::uint64_t(bits.matte(v)) << i;
            a |= std::uint64_t(bits.asked(v)) << i;
        }
        matte[w] = m;
        asked[w] = a;
    }
}

/// The lanes of bits 8q … 8q + 7 of `bits`, all ones where the bit is set.
NERIVO_AVX2_INLINE __m256i
laneMask(std::uint64_t bits, int q)
{
    const __m256i lanes = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i b = _mm256_set1_epi32(static_cast<int>((bits >> (8 * q)) & 0xFF));
    return _mm256_cmpeq_epi32(_mm256_and_si256(b, lanes), lanes);
}

/// The largest of the eight lanes.
NERIVO_AVX2_INLINE int
largestLane(__m256i v)
{
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

/// For the pixels p of `found` (p = 0 … 63), with g the distance from p to the nearest of
/// ends[0 … count) (columns relative to the word's first), or the reach when none is nearer: the
/// sum of min(reach, g + 1) over them, and the largest of those into `most`.
NERIVO_AVX2 std::int64_t
lookupsFromEndsAvx2(std::uint64_t found, const int* ends, int count, int reach, int& most)
{
    const __m256i reaches = _mm256_set1_epi32(reach);
    const __m256i one = _mm256_set1_epi32(1);
    __m256i p = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i sum = _mm256_setzero_si256();
    __m256i top = _mm256_setzero_si256();
    for (int q = 0; q < 8; ++q) {
        __m256i g = reaches;
        for (int i = 0; i < count; ++i) {
            g = _mm256_min_epi32(
                g, _mm256_abs_epi32(_mm256_sub_epi32(p, _mm256_set1_epi32(ends[i]))));
        }
        const __m256i steps = _mm256_and_si256(
            laneMask(found, q), _mm256_min_epi32(reaches, _mm256_add_epi32(g, one)));
        sum = _mm256_add_epi32(sum, steps);
        top = _mm256_max_epi32(top, steps);
        p = _mm256_add_epi32(p, _mm256_set1_epi32(8));
    }
    most = largestLane(top);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

/// searchPixelByPixel's results, for all 64 pixels of the word at once where the rows k away
/// hold few runs of fresh targets: the nearest of them to a pixel is then one of a run's two
/// ends, or the pixel's own column. The bests stay in registers from row pair to row pair.
NERIVO_AVX2 std::uint64_t
searchByEndsAvx2(const SearchRows& rows, int own, std::uint64_t pixels, int reach, float* out)
{
    const int base = 64 * own;
    const int cap = reach * reach;
    const __m256i caps = _mm256_set1_epi32(cap);
    // The pixels not searched for start at 0, below every k², so that they never count among
    // the ones still looking (nor in the largest best of those).
    __m256i best[8];
    for (int q = 0; q < 8; ++q) {
        best[q] = _mm256_and_si256(laneMask(pixels, q), caps);
    }
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    std::uint64_t fresh[kMaxSpan];
    std::uint64_t seen[kMaxSpan] = {};
    std::uint64_t active = pixels;
    int worst = cap;
    for (int k = 0; k < reach && k * k < worst; ++k) {
        if (!rows.freshAt(k, seen, fresh)) {
            continue;
        }
        const int k2 = k * k;
        const __m256i k2s = _mm256_set1_epi32(k2);
        // The ends of the runs of fresh columns, relative to the word's first.
        int ends[kMostEnds];
        int endCount = 0;
        bool fewEnds = true;
        int mostEnds = kMaxEnds;
        for (int i = 0; i < rows.count && fewEnds; ++i) {
            for (std::uint64_t e = runEndBits(fresh, rows.count, i); e; e &= e - 1) {
                if (endCount == mostEnds && mostEnds == kMaxEnds) {
                    mostEnds = std::clamp(bitCount(active), kMaxEnds, kMostEnds);
                }
                if (endCount == mostEnds) {
                    fewEnds = false;
                    break;
                }
                ends[endCount++] = 64 * i + __builtin_ctzll(e) - base;
            }
        }
        if (fewEnds) {
            if (const std::uint64_t mine = fresh[own] & active) {
                for (int q = 0; q < 8; ++q) {
                    best[q] = _mm256_blendv_epi8(
                        best[q], _mm256_min_epi32(best[q], k2s), laneMask(mine, q));
                }
            }
            // best[p] = min(best[p], k² + (p − e)²): exact in 32-bit integers, as |p − e| stays
            // below 64 · kMaxSpan.
            for (int i = 0; i < endCount; ++i) {
                __m256i d = _mm256_sub_epi32(lanes, _mm256_set1_epi32(ends[i]));
                for (int q = 0; q < 8; ++q) {
                    best[q] = _mm256_min_epi32(
                        best[q], _mm256_add_epi32(_mm256_mullo_epi32(d, d), k2s));
                    d = _mm256_add_epi32(d, eight);
                }
            }
        } else {
            alignas(32) std::int32_t b[64];
            for (int q = 0; q < 8; ++q) {
                _mm256_store_si256(reinterpret_cast<__m256i*>(b + 8 * q), best[q]);
            }
            nearerPixelByPixel(b, fresh, rows.count, base, active, k2, reach);
            for (int q = 0; q < 8; ++q) {
                best[q] = _mm256_load_si256(reinterpret_cast<const __m256i*>(b + 8 * q));
            }
        }
        // A pixel whose best is k² or less is done: no later k can do better. Every pixel that
        // is not active has a best of at most k²: the largest best of all 64 is that of the
        // active ones, or at most k², which ends the search as 0 does.
        __m256i most = _mm256_setzero_si256();
        std::uint64_t above = 0;
        for (int q = 0; q < 8; ++q) {
            const __m256i greater = _mm256_cmpgt_epi32(best[q], k2s);
            above |= std::uint64_t(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(greater))))
                << (8 * q);
            most = _mm256_max_epi32(most, best[q]);
        }
        worst = largestLane(most);
        active &= above;
    }
    // The square roots of the pixels below the cap, written to their lanes only.
    std::uint64_t found = 0;
    for (int q = 0; q < 8; ++q) {
        const __m256i near
            = _mm256_and_si256(laneMask(pixels, q), _mm256_cmpgt_epi32(caps, best[q]));
        const unsigned bits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(near)));
        if (bits) {
            _mm256_maskstore_ps(out + 8 * q, near, _mm256_sqrt_ps(_mm256_cvtepi32_ps(best[q])));
            found |= std::uint64_t(bits) << (8 * q);
        }
    }
    return found;
}

#endif

} // namespace

EdgeDistances::EdgeDistances(int width, int height, int insideReach, int outsideReach)
    : _width(width)
    , _height(height)
    , _words((width + 63) / 64)
    , _reach { std::clamp(insideReach, 1, kMaxReach), std::clamp(outsideReach, 1, kMaxReach) }
    , _lastWordMask(width % 64 == 0 ? ~std::uint64_t(0) : (std::uint64_t(1) << (width % 64)) - 1)
    , _matte(at(height, 0))
    , _asked(at(height, 0))
    , _search { AlignedArray<std::uint64_t>(at(height, 0)),
        AlignedArray<std::uint64_t>(at(height, 0)) }
{
}

void
EdgeDistances::recordRows(const float* alpha, float level, float floor, int y0, int count)
{
    const MatteBits rule { level, floor };
#if NERIVO_X86
    const int fullWords = activeSimdLevel() == SimdLevel::Avx2 ? _width / 64 : 0;
#else
    const int fullWords = 0;
#endif
    for (int y = y0; y < y0 + count; ++y) {
        const float* row = alpha + static_cast<std::size_t>(y) * static_cast<std::size_t>(_width);
#if NERIVO_X86
        if (fullWords > 0) {
            recordWordsAvx2(row, fullWords, rule, &_matte[at(y, 0)], &_asked[at(y, 0)]);
        }
#endif
        for (int w = fullWords; w < _words; ++w) {
            const int x0 = w * 64;
            const int n = std::min(64, _width - x0);
            std::uint64_t m = 0;
            std::uint64_t a = 0;
            int i = 0;
#if NERIVO_X86
            const MatteBits::Four bits = rule.four();
            for (; i + 4 <= n; i += 4) {
                const __m128 v = _mm_loadu_ps(row + x0 + i);
                m |= std::uint64_t(bits.matte(v)) << i;
                a |= std::uint64_t(bits.asked(v)) << i;
            }
#endif
            for (; i < n; ++i) {
                const float v = row[x0 + i];
                m |= std::uint64_t(rule.matte(v)) << i;
                a |= std::uint64_t(rule.asked(v)) << i;
            }
            _matte[at(y, w)] = m;
            _asked[at(y, w)] = a;
        }
    }
}

void
EdgeDistances::surveyBlock(int by, int kind, bool byEnds, SurveyScratch& scratch, SearchWork& work)
{
    // Per word, per row of the block: the targets of the word's columns within reach − 1 rows
    // above or below (the window of the row). One OR per row and word for any reach, in segments
    // of the window's length: within a segment the ORs from its first row down (prefix) and from
    // its last row up (suffix); a window is the suffix at its top row OR the prefix at its bottom
    // row, or one of them alone when both lie in one segment (which only a window cut short by
    // the plane's edge does).
    std::vector<std::uint64_t>& vertical = scratch.vertical;
    std::vector<std::uint64_t>& prefix = scratch.prefix;
    std::vector<std::uint64_t>& suffix = scratch.suffix;
    std::vector<std::uint64_t>& wanted = scratch.wanted;
    std::vector<std::uint64_t>& reached = scratch.reached;
    std::vector<unsigned char>& needed = scratch.needed;
    const int last = _height - 1;
    const int y0 = by * kBlockRows;
    const int rows = std::min(_height, y0 + kBlockRows) - y0;
    const bool toMatte = kind == 1;
    const int reach = _reach[kind];
    const int length = 2 * reach - 1;
    const int first = std::max(0, y0 - (reach - 1)) / length * length;
    const int final = std::min(last, ((y0 + rows - 1 + reach - 1) / length + 1) * length - 1);
    const int n = final - first + 1;
    prefix.resize(std::size_t(n));
    suffix.resize(std::size_t(n));
    vertical.resize(std::size_t(_words) * std::size_t(rows));
    // Only words with pixels to look at and a target within reach of their span are searched,
    // and only the words of their spans are needed; a needed word without a target in any row
    // of the block's windows has windows of nothing.
    const int top = std::max(0, y0 - (reach - 1));
    const int bottom = std::min(last, y0 + rows - 1 + (reach - 1));
    // Rows outside, words inside: the bits lie row by row.
    wanted.assign(std::size_t(_words), 0);
    reached.assign(std::size_t(_words), 0);
    for (int y = top; y <= bottom; ++y) {
        for (int w = 0; w < _words; ++w) {
            reached[std::size_t(w)] |= target(toMatte, y, w);
        }
    }
    for (int r = 0; r < rows; ++r) {
        for (int w = 0; w < _words; ++w) {
            wanted[std::size_t(w)] |= _asked[at(y0 + r, w)] & ~target(toMatte, y0 + r, w);
        }
    }
    needed.assign(std::size_t(_words), 0);
    for (int w = 0; w < _words; ++w) {
        if (!wanted[std::size_t(w)]) {
            continue;
        }
        const Span span = spanFor(w, _words, reach);
        std::uint64_t any = 0;
        for (int v = span.first; v < span.first + span.count; ++v) {
            any |= reached[std::size_t(v)];
        }
        if (any) {
            needed[std::size_t(w)] |= kSearched;
            for (int v = span.first; v < span.first + span.count; ++v) {
                needed[std::size_t(v)] |= kVertical;
            }
        }
    }
    // Which of the ORs make each row's window: the same for every word.
    int fromSuffix[kBlockRows];
    int fromPrefix[kBlockRows];
    for (int r = 0; r < rows; ++r) {
        const int a = std::max(0, y0 + r - (reach - 1)) - first;
        const int b = std::min(last, y0 + r + (reach - 1)) - first;
        const bool split = a / length != b / length;
        fromSuffix[r] = split || a % length != 0 ? a : -1;
        fromPrefix[r] = split || a % length == 0 ? b : -1;
    }
    for (int w = 0; w < _words; ++w) {
        if (!(needed[std::size_t(w)] & kVertical)) {
            continue;
        }
        if (!reached[std::size_t(w)]) {
            std::fill_n(&vertical[std::size_t(w) * rows], rows, std::uint64_t(0));
            continue;
        }
        // `first` starts a segment; `phase` is a row's place in its segment.
        for (int i = 0, phase = 0; i < n; ++i, phase = phase + 1 == length ? 0 : phase + 1) {
            const std::uint64_t t = target(toMatte, first + i, w);
            prefix[i] = phase == 0 ? t : prefix[i - 1] | t;
        }
        for (int i = n - 1, phase = (n - 1) % length; i >= 0;
             --i, phase = phase == 0 ? length - 1 : phase - 1) {
            const int y = first + i;
            const std::uint64_t t = target(toMatte, y, w);
            suffix[i] = phase == length - 1 || y == last ? t : suffix[i + 1] | t;
        }
        for (int r = 0; r < rows; ++r) {
            const std::uint64_t up = fromSuffix[r] >= 0 ? suffix[fromSuffix[r]] : 0;
            const std::uint64_t down = fromPrefix[r] >= 0 ? prefix[fromPrefix[r]] : 0;
            vertical[std::size_t(w) * rows + r] = up | down;
        }
    }
    // A pixel asked about looks for pixels of the other kind; only one with such a
    // pixel less than the reach away both across and along the rows can be nearer
    // than the reach. The block's rows lie one after the other: cleared as one run,
    // they are then written only at the words needed.
    std::fill_n(
        &_search[kind][at(y0, 0)], std::size_t(rows) * std::size_t(_words), std::uint64_t(0));
    for (int w = 0; w < _words; ++w) {
        if (!(needed[std::size_t(w)] & kSearched)) {
            continue;
        }
        const Span span = spanFor(w, _words, reach);
        const int base = 64 * (w - span.first);
        for (int r = 0; r < rows; ++r) {
            const int y = y0 + r;
            const std::uint64_t pixels = _asked[at(y, w)] & ~target(toMatte, y, w);
            std::uint64_t near[kMaxSpan];
            std::uint64_t own[kMaxSpan];
            std::uint64_t any = 0;
            for (int i = 0; i < span.count; ++i) {
                near[i] = vertical[std::size_t(span.first + i) * rows + r];
                own[i] = target(toMatte, y, span.first + i);
                any |= near[i];
            }
            // A search ends after k = g, where g is the distance along the pixel's
            // own row (its first best is g²), and after reach − 1 at the latest.
            const std::uint64_t found
                = any && pixels ? pixels & withinReach(near, span.count, w - span.first, reach) : 0;
            if (found) {
                // The nearest pixel of the other kind along a pixel's row is the end of a run.
                int ends[kMaxEnds];
                const int endCount = byEnds ? fewRunEnds(own, span.count, base, ends) : -1;
#if NERIVO_X86
                if (endCount >= 0) {
                    int steps = 0;
                    work.lookups += lookupsFromEndsAvx2(found, ends, endCount, reach, steps);
                    work.estimate += std::int64_t(steps) * kWordStepLookups;
                } else
#endif
                {
                    std::int64_t lookups = 0;
                    for (std::uint64_t rest = found; rest; rest &= rest - 1) {
                        const int g
                            = nearestBit(own, span.count, base + __builtin_ctzll(rest), reach);
                        lookups += std::min(reach, g + 1);
                    }
                    work.lookups += lookups;
                    work.estimate += lookups;
                }
            }
            _search[kind][at(y, w)] = found;
        }
    }
}

EdgeDistances::SearchWork
EdgeDistances::survey(std::int64_t budget)
{
    const int blockRows = (_height + kBlockRows - 1) / kBlockRows;
    // As search() goes: by the ends of runs with AVX2 only.
#if NERIVO_X86
    const bool byEnds = activeSimdLevel() == SimdLevel::Avx2;
#else
    const bool byEnds = false;
#endif
    std::atomic<std::int64_t> lookups { 0 };
    std::atomic<std::int64_t> estimate { 0 };
    // The blocks blockOf(i) for i in [begin, end).
    auto surveyBlocks = [&](std::int64_t begin, std::int64_t end, auto blockOf) {
        SurveyScratch scratch;
        SearchWork work;
        for (int i = int(begin); i < int(end); ++i) {
            for (int kind = 0; kind < 2; ++kind) {
                surveyBlock(blockOf(i), kind, byEnds, scratch, work);
            }
        }
        lookups += work.lookups;
        estimate += work.estimate;
    };
    // With a budget, a sample first: every stride-th block, then, unless the estimate for the
    // whole plane already exceeds the budget, the others. A plane too short for every
    // kSampleStride-th block to make a sample of two (a tile's) takes a denser one: surveyed
    // whole before its plane falls back, a noisy tile would pay the survey on all its rows.
    const int stride = std::min(kSampleStride, blockRows / 2);
    const int sampled = stride < 2 ? blockRows : (blockRows + stride - 1) / stride;
    if (budget == kNoBudget || stride < 2) {
        parallelFor(blockRows, 1, [&](std::int64_t begin, std::int64_t end) {
            surveyBlocks(begin, end, [](int i) { return i; });
        });
        return { lookups.load(), estimate.load(), true };
    }
    parallelFor(sampled, 1, [&](std::int64_t begin, std::int64_t end) {
        surveyBlocks(begin, end, [stride](int i) { return i * stride; });
    });
    const std::int64_t whole = estimate.load() / sampled * blockRows;
    if (whole > budget) {
        return { lookups.load(), whole, false };
    }
    parallelFor(blockRows - sampled, 1, [&](std::int64_t begin, std::int64_t end) {
        surveyBlocks(begin, end,
            [stride](int i) { return i / (stride - 1) * stride + i % (stride - 1) + 1; });
    });
    return { lookups.load(), estimate.load(), true };
}

// The searches for `pixels` of row y, word `word`: squared distances are integers below
// reach² ≤ 2^16 here, exact in float as in the transform, and so is the square root of the
// same integer.
std::uint64_t
EdgeDistances::search(
    bool toMatte, int y, int word, std::uint64_t pixels, int reach, float* out) const
{
    if (!pixels) {
        return 0;
    }
    const Span span = spanFor(word, _words, reach);
    SearchRows rows { &_matte[at(0, span.first)], std::size_t(_words), _height, y, span.count,
        toMatte ? std::uint64_t(0) : ~std::uint64_t(0), {} };
    for (int i = 0; i < span.count; ++i) {
        rows.valid[i] = span.first + i == _words - 1 ? _lastWordMask : ~std::uint64_t(0);
    }
#if NERIVO_X86
    if (activeSimdLevel() == SimdLevel::Avx2) {
        return searchByEndsAvx2(rows, word - span.first, pixels, reach, out);
    }
#endif
    return searchPixelByPixel(rows, word - span.first, pixels, reach, out);
}

void
EdgeDistances::nearPixels(int y, int word, std::uint64_t& insideBits, float* depth,
    std::uint64_t& outsideBits, float* distance) const
{
    insideBits = search(false, y, word, _search[0][at(y, word)], _reach[0], depth);
    outsideBits = search(true, y, word, _search[1][at(y, word)], _reach[1], distance);
}

} // namespace nerivo::plane
