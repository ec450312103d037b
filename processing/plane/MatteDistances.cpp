// SPDX-License-Identifier: BSD-3-Clause
#include "plane/MatteDistances.h"

#include "SimdSupport.h"
#include "plane/DistanceTransform.h"
#include "plane/Parallel.h"
#include "plane/Plane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nerivo::plane {

namespace {

// Columns gathered and transformed together: one cache line of every row.
constexpr int kColumns = 16;

/// The row pass of both planes, fused with the seeding: per row the distance to the nearest
/// matte pixel and to the nearest other pixel along the row, at most `reach`, squared. These are
/// the integers the row sweeps of distanceTransform leave (their +1 steps are exact), capped.
void
seedAndSweepRow(
    const float* alpha, float* outside, float* inside, int width, float matteLevel, int reach)
{
    // Distance counters walk the row forward, then backward taking the minimum.
    int toMatte = reach;
    int toOther = reach;
    for (int x = 0; x < width; ++x) {
        const bool matte = alpha[x] >= matteLevel;
        toMatte = matte ? 0 : std::min(toMatte + 1, reach);
        toOther = matte ? std::min(toOther + 1, reach) : 0;
        outside[x] = static_cast<float>(toMatte);
        inside[x] = static_cast<float>(toOther);
    }
    toMatte = reach;
    toOther = reach;
    for (int x = width - 1; x >= 0; --x) {
        const bool matte = alpha[x] >= matteLevel;
        toMatte = matte ? 0 : std::min(toMatte + 1, reach);
        toOther = matte ? std::min(toOther + 1, reach) : 0;
        const float o = std::min(outside[x], static_cast<float>(toMatte));
        const float i = std::min(inside[x], static_cast<float>(toOther));
        outside[x] = o * o;
        inside[x] = i * i;
    }
}

// Columns of a strip of the column pass: the carried state of a strip stays in L1.
constexpr int kStripColumns = 256;

/// Per-task work arrays of the column pass.
struct ColumnWork {
    explicit ColumnWork(int height)
        : f(static_cast<std::size_t>(height))
        , d(static_cast<std::size_t>(height))
        , z(static_cast<std::size_t>(height) + 1)
        , v(static_cast<std::size_t>(height))
        , rows(static_cast<std::size_t>(height))
    {
    }
    AlignedArray<float> f, d, z;
    AlignedArray<int> v, rows;
};

/// One row's step of the marking sweeps: last[j] becomes the distance to the nearest row so far
/// with a cost below the cap (at most far), and a cost above 0 within reach of such a row is
/// negated. Returns whether the row holds a mark now.
bool
markRow(float* c, float* last, int n, float cap, float far)
{
    int j = 0;
    int any = 0;
#if NERIVO_PLANE_X86
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 capV = _mm_set1_ps(cap);
    const __m128 farV = _mm_set1_ps(far);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    __m128 marks = zero;
    for (; j + 4 <= n; j += 4) {
        const __m128 v = _mm_loadu_ps(c + j);
        const __m128 cost = _mm_andnot_ps(sign, v);
        const __m128 l = _mm_andnot_ps(
            _mm_cmplt_ps(cost, capV), _mm_min_ps(_mm_add_ps(_mm_loadu_ps(last + j), one), farV));
        _mm_storeu_ps(last + j, l);
        const __m128 mark = _mm_and_ps(_mm_cmpgt_ps(cost, zero), _mm_cmplt_ps(l, farV));
        const __m128 out = _mm_or_ps(v, _mm_and_ps(mark, sign));
        _mm_storeu_ps(c + j, out);
        marks = _mm_or_ps(marks, _mm_cmplt_ps(out, zero));
    }
    any = _mm_movemask_ps(marks);
#endif
    for (; j < n; ++j) {
        const float cost = std::fabs(c[j]);
        last[j] = cost < cap ? 0.0f : std::min(last[j] + 1.0f, far);
        if (cost > 0.0f && last[j] < far) {
            c[j] = -cost;
        }
        any |= c[j] < 0.0f;
    }
    return any != 0;
}

/// The column pass over one strip of n columns at x0 (squared row distances of at most reach² in,
/// distances out). A row q with f[q] = 0 gets 0; a row farther than reach − 1 from every row p with
/// f[p] < reach² has no term below reach² and gets reach; the rest, in runs, get the lower
/// envelope of the run and its two neighbouring rows, which holds the minimising row of each of
/// them whenever their minimum is below reach² (see below). That minimum is an exact integer, and
/// the whole-column envelope finds the same one.
///
/// Row by row, down and up the strip, the rows of runs are marked by negating their cost (costs
/// are never negative, and a row of a run has a cost above 0); the runs, found among the rows
/// that have a mark in some column, take their envelope, stored negated; a last sweep sets every
/// value.
void
columnStrip(float* plane, int width, int height, int x0, int n, int reach, ColumnWork& w)
{
    const float cap = static_cast<float>(reach) * static_cast<float>(reach);
    const float far = static_cast<float>(reach);
    auto row = [&](int y) { return plane + static_cast<std::size_t>(y) * width + x0; };
    // Distance to the nearest row above (below) with a cost below the cap, at most reach.
    float last[kStripColumns];
    int marked = 0; // rows with a mark, listed in w.rows
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < n; ++j) {
            last[j] = far;
        }
        for (int k = 0; k < height; ++k) {
            const int y = pass == 0 ? k : height - 1 - k;
            float* c = row(y);
            const bool any = markRow(c, last, n, cap, far);
            // On the way up every mark is set, of either pass.
            if (pass == 1 && any) {
                w.rows[marked++] = y;
            }
        }
    }
    // Marked rows were listed bottom up.
    std::reverse(w.rows.data(), w.rows.data() + marked);
    for (int j = 0; j < n; ++j) {
        auto at = [&](int y) -> float& { return row(y)[j]; };
        for (int i = 0; i < marked;) {
            const int y = w.rows[i];
            if (!(at(y) < 0.0f)) {
                ++i;
                continue;
            }
            // The run: consecutive rows marked in this column.
            int end = y + 1;
            ++i;
            while (i < marked && w.rows[i] == end && at(end) < 0.0f) {
                ++end;
                ++i;
            }
            // The rows just outside the run are enough: a row before it (after it likewise)
            // that could serve a row of the run with less than reach² has a cost below reach²,
            // so it is a row of cost 0 (a row with a cost in between would be marked and belong
            // to the run), and the nearest of those is the run's neighbour, which beats every
            // row beyond it. Neighbours are not in a run, so they still hold their cost.
            const int from = std::max(0, y - 1);
            const int to = std::min(height, end + 1);
            for (int q = from; q < to; ++q) {
                w.f[q - from] = std::fabs(at(q));
            }
            distanceTransform1D(w.f.data(), w.d.data(), to - from, w.v.data(), w.z.data());
            for (int q = y; q < end; ++q) {
                // Stored negated until the last sweep: at least 1, since the row's own cost is
                // above 0 and every other row is at least one away.
                at(q) = -std::sqrt(w.d[q - from]);
            }
        }
    }
    for (int y = 0; y < height; ++y) {
        float* c = row(y);
        for (int j = 0; j < n; ++j) {
            c[j] = c[j] < 0.0f ? -c[j] : (c[j] > 0.0f ? far : 0.0f);
        }
    }
}

/// The column pass of one plane, strip by strip.
void
columnPass(float* plane, int width, int height, int reach, std::vector<ColumnWork>& work)
{
    const int strips = (width + kStripColumns - 1) / kStripColumns;
    // One strip per call, handed out dynamically (the cost follows the edges in it). A task owns
    // whole columns: it reads and writes only its strip's columns, with its own scratch.
    parallelForSlots(strips, 1, [&](std::int64_t begin, std::int64_t end, int slot) {
        for (std::int64_t s = begin; s < end; ++s) {
            const int x0 = static_cast<int>(s) * kStripColumns;
            columnStrip(plane, width, height, x0, std::min(kStripColumns, width - x0), reach,
                work[static_cast<std::size_t>(slot)]);
        }
    });
}

} // namespace

void
matteDistances(const float* alpha, float* outside, float* inside, int width, int height,
    float matteLevel, int reach)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    reach = std::clamp(reach, 1, kMaxMatteReach);
    std::vector<ColumnWork> work;
    const int slots = taskSlots();
    work.reserve(static_cast<std::size_t>(slots));
    for (int i = 0; i < slots; ++i) {
        work.emplace_back(height);
    }
    // Rows in chunks of 8 per call: a row is seeded and swept by one task, reading only its alpha
    // row and writing only its rows of the two planes.
    parallelForSlots(height, 8, [&](std::int64_t begin, std::int64_t end, int) {
        for (std::int64_t y = begin; y < end; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * width;
            seedAndSweepRow(alpha + at, outside + at, inside + at, width, matteLevel, reach);
        }
    });
    columnPass(outside, width, height, reach, work);
    columnPass(inside, width, height, reach, work);
}

} // namespace nerivo::plane
