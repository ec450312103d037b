// SPDX-License-Identifier: BSD-3-Clause
#include "PlaneReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nerivo::reference {

namespace {

int
clamp(std::int64_t k, int n)
{
    return static_cast<int>(k < 0 ? 0 : (k > n - 1 ? n - 1 : k));
}

std::size_t
at(int x, int y, int width)
{
    return static_cast<std::size_t>(y) * width + x;
}

bool
sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool
isPlusZero(float v)
{
    return sameBits(v, 0.0f);
}

bool
sameRows(const float* a, const float* b, int width)
{
    return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(width)) == 0;
}

} // namespace

std::vector<int>
boxRadii(double sigma)
{
    const double a = 12.0 * sigma * sigma;
    const double wIdeal = std::sqrt(a / 3.0 + 1.0);
    int wl = static_cast<int>(std::floor(wIdeal));
    if (wl % 2 == 0) {
        wl -= 1;
    }
    wl = std::max(wl, 1);
    const int wu = wl + 2;
    const double mIdeal = (a - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = std::clamp(static_cast<int>(mIdeal + 0.5), 0, 3);
    std::vector<int> radii;
    for (int i = 0; i < 3; ++i) {
        radii.push_back(((i < m ? wl : wu) - 1) / 2);
    }
    return radii;
}

Plane
boxHorizontal(const Plane& src, int width, int height, int radius)
{
    if (radius <= 0) {
        return src;
    }
    Plane dst(src.size());
    const float weight = 1.0f / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        const float* row = src.data() + at(0, y, width);
        double sum = 0.0;
        for (std::int64_t k = -radius; k <= radius; ++k) {
            sum += static_cast<double>(row[clamp(k, width)]);
        }
        for (int x = 0; x < width; ++x) {
            dst[at(x, y, width)] = static_cast<float>(sum) * weight;
            const float difference
                = row[clamp(x + radius + 1, width)] - row[clamp(x - radius, width)];
            sum += static_cast<double>(difference);
        }
    }
    return dst;
}

Plane
boxVertical(const Plane& src, int width, int height, int radius, int stripColumns)
{
    if (radius <= 0) {
        return src;
    }
    Plane dst(src.size());
    const float weight = 1.0f / static_cast<float>(2 * radius + 1);
    for (int x0 = 0; x0 < width; x0 += stripColumns) {
        const int n = std::min(stripColumns, width - x0);
        std::vector<float> sum(n, 0.0f);
        for (std::int64_t k = -radius; k <= radius; ++k) {
            for (int j = 0; j < n; ++j) {
                sum[j] += src[at(x0 + j, clamp(k, height), width)];
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int j = 0; j < n; ++j) {
                dst[at(x0 + j, y, width)] = sum[j] * weight;
                sum[j] = (src[at(x0 + j, clamp(y + radius + 1, height), width)]
                             - src[at(x0 + j, clamp(y - radius, height), width)])
                    + sum[j];
            }
        }
    }
    return dst;
}

namespace {

// Three horizontal-then-vertical pairs of the given passes.
template <class Horizontal, class Vertical>
void
threeBoxes(Plane& plane, Plane& scratch, int width, int height, double sigma,
    const Horizontal& horizontal, const Vertical& vertical)
{
    if (sigma <= 0.0) {
        return;
    }
    for (int radius : boxRadii(sigma)) {
        scratch = horizontal(plane, width, height, radius);
        plane = vertical(scratch, width, height, radius);
    }
}

} // namespace

void
gaussianBlur(Plane& plane, Plane& scratch, int width, int height, double sigma)
{
    threeBoxes(plane, scratch, width, height, sigma, boxHorizontal,
        [](const Plane& src, int w, int h, int r) { return boxVertical(src, w, h, r); });
}

Plane
boxHorizontalShortcuts(const Plane& src, int width, int height, int radius)
{
    if (radius <= 0) {
        return src;
    }
    Plane dst(src.size());
    const float weight = 1.0f / static_cast<float>(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        const float* row = src.data() + at(0, y, width);
        float* out = dst.data() + at(0, y, width);
        if (y > 0 && sameRows(row, row - width, width)) {
            std::copy(out - width, out, out);
            continue;
        }
        int first = 0;
        while (first < width && isPlusZero(row[first])) {
            ++first;
        }
        // From `tail` on the row is one value.
        int tail = width - 1;
        while (tail > 0 && sameBits(row[tail - 1], row[width - 1])) {
            --tail;
        }
        const bool finiteTail = std::isfinite(row[width - 1]);
        int x = 0;
        double sum = 0.0;
        if (first - radius - 1 > 0) {
            for (; x < first - radius - 1; ++x) {
                out[x] = 0.0f;
            }
        } else {
            for (std::int64_t k = -radius; k <= radius; ++k) {
                sum += static_cast<double>(row[clamp(k, width)]);
            }
        }
        for (; x < width; ++x) {
            out[x] = static_cast<float>(sum) * weight;
            if (finiteTail && x >= static_cast<std::int64_t>(tail) + radius) {
                std::fill(out + x + 1, out + width, out[x]);
                break;
            }
            const float difference
                = row[clamp(x + radius + 1, width)] - row[clamp(x - radius, width)];
            sum += static_cast<double>(difference);
        }
    }
    return dst;
}

Plane
boxVerticalShortcuts(const Plane& src, int width, int height, int radius)
{
    if (radius <= 0) {
        return src;
    }
    // The defining pass, column by column: a column's sums never meet another column's, so the
    // strips of boxVertical do not show.
    const Plane full = boxVertical(src, width, height, radius);
    Plane dst(src.size());
    auto column = [&](const Plane& p, int x, int y) { return p[at(x, y, width)]; };
    for (int x = 0; x < width; ++x) {
        bool plusZero = true;
        bool asLeft = x > 0;
        for (int y = 0; y < height; ++y) {
            plusZero = plusZero && isPlusZero(column(src, x, y));
            asLeft = asLeft && sameBits(column(src, x, y), column(src, x - 1, y));
        }
        for (int y = 0; y < height; ++y) {
            dst[at(x, y, width)]
                = plusZero ? 0.0f : (asLeft ? dst[at(x - 1, y, width)] : column(full, x, y));
        }
    }
    return dst;
}

void
gaussianBlurShortcuts(Plane& plane, Plane& scratch, int width, int height, double sigma)
{
    threeBoxes(plane, scratch, width, height, sigma, boxHorizontalShortcuts, boxVerticalShortcuts);
}

void
remapEdge(Plane& plane, double sigma, double shift)
{
    const double t = shift / sigma;
    const double T = (std::erf(t / 1.4142135623730951) + 1) * 0.5;
    const double m = std::min(T, 1 - T);
    const double s = std::exp(-0.5 * t * t) / 2.5066282746310002 * 1.5 / sigma;
    const double g = 1 / std::max(0.0001, std::min(2 * m, s));
    const float level = static_cast<float>(T);
    const float gain = static_cast<float>(g);
    for (float& v : plane) {
        const float x = (v - level) * gain + 0.5f;
        v = x < 0 ? 0.0f : std::min(1.0f, x);
    }
}

std::vector<double>
trueGaussian(const Plane& src, int width, int height, double sigma)
{
    const int reach = static_cast<int>(std::ceil(5.0 * sigma));
    std::vector<double> kernel(2 * reach + 1);
    double total = 0.0;
    for (int i = -reach; i <= reach; ++i) {
        kernel[i + reach] = std::exp(-0.5 * i * i / (sigma * sigma));
        total += kernel[i + reach];
    }
    for (double& k : kernel) {
        k /= total;
    }
    std::vector<double> rows(src.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0.0;
            for (int i = -reach; i <= reach; ++i) {
                s += kernel[i + reach] * src[at(clamp(x + i, width), y, width)];
            }
            rows[at(x, y, width)] = s;
        }
    }
    std::vector<double> out(src.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double s = 0.0;
            for (int i = -reach; i <= reach; ++i) {
                s += kernel[i + reach] * rows[at(x, clamp(y + i, height), width)];
            }
            out[at(x, y, width)] = s;
        }
    }
    return out;
}

void
distanceTransform1D(const float* f, float* d, int n)
{
    if (n <= 0) {
        return;
    }
    std::vector<int> v(n, 0);
    std::vector<float> z(n + 1, 0.0f);
    int k = 0;
    v[0] = 0;
    z[0] = -1e20f;
    z[1] = +1e20f;
    auto intersection = [&](int q, int p) {
        const float qf = static_cast<float>(q);
        const float pf = static_cast<float>(p);
        return ((static_cast<float>(q * q) + f[q]) - (static_cast<float>(p * p) + f[p]))
            / ((qf + qf) - (pf + pf));
    };
    for (int q = 1; q < n; ++q) {
        float s = intersection(q, v[k]);
        while (s <= z[k]) {
            --k;
            s = intersection(q, v[k]);
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = +1e20f;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (q > z[k + 1]) {
            ++k;
        }
        const int dq = q - v[k];
        d[q] = static_cast<float>(dq * dq) + f[v[k]];
    }
}

void
distanceTransform(Plane& plane, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        float* p = plane.data() + at(0, y, width);
        for (int x = 1; x < width; ++x) {
            if (p[x] > p[x - 1] + 1) {
                p[x] = p[x - 1] + 1;
            }
        }
        for (int x = width - 2; x >= 0; --x) {
            if (p[x] > p[x + 1] + 1) {
                p[x] = p[x + 1] + 1;
            }
        }
        for (int x = 0; x < width; ++x) {
            p[x] = p[x] * p[x];
        }
    }
    std::vector<float> in(height);
    std::vector<float> out(height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            in[y] = plane[at(x, y, width)];
        }
        distanceTransform1D(in.data(), out.data(), height);
        for (int y = 0; y < height; ++y) {
            plane[at(x, y, width)] = std::sqrt(out[y]);
        }
    }
}

std::vector<float>
bruteForce1D(const std::vector<float>& f)
{
    const int n = static_cast<int>(f.size());
    std::vector<float> d(n);
    for (int q = 0; q < n; ++q) {
        float best = static_cast<float>(q * q) + f[0];
        for (int p = 1; p < n; ++p) {
            best = std::min(best, static_cast<float>((q - p) * (q - p)) + f[p]);
        }
        d[q] = best;
    }
    return d;
}

std::vector<std::int64_t>
bruteForceSquaredDistance(const Plane& seeds, int width, int height)
{
    std::vector<std::int64_t> d2(seeds.size(), -1);
    for (int sy = 0; sy < height; ++sy) {
        for (int sx = 0; sx < width; ++sx) {
            if (seeds[at(sx, sy, width)] != 0.0f) {
                continue;
            }
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::int64_t dx = x - sx;
                    const std::int64_t dy = y - sy;
                    std::int64_t& best = d2[at(x, y, width)];
                    if (best < 0 || dx * dx + dy * dy < best) {
                        best = dx * dx + dy * dy;
                    }
                }
            }
        }
    }
    return d2;
}

} // namespace nerivo::reference
