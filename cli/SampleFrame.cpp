// SPDX-License-Identifier: BSD-3-Clause
#include "SampleFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace nerivo::cli {

namespace {

// Distributions of <random> differ between standard libraries; everything here is integer
// hashing so that the sample is the same on every platform.
constexpr std::uint64_t kSeed = 0x6e657269766f2031ull;

std::uint64_t
mix64(std::uint64_t z)
{
    // splitmix64's finaliser
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double
unitHash(std::int64_t x, std::int64_t y, std::uint64_t salt)
{
    std::uint64_t h = mix64(kSeed ^ salt);
    h = mix64(h ^ static_cast<std::uint64_t>(x));
    h = mix64(h ^ static_cast<std::uint64_t>(y));
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

/// Smooth value noise in [-1, 1] with one lattice cell per unit.
double
valueNoise(double x, double y, std::uint64_t salt)
{
    double fx = std::floor(x), fy = std::floor(y);
    auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
    double tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    double a = unitHash(ix, iy, salt), b = unitHash(ix + 1, iy, salt);
    double c = unitHash(ix, iy + 1, salt), d = unitHash(ix + 1, iy + 1, salt);
    double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return 2 * (top + (bottom - top) * ty) - 1;
}

class Sequence {
public:
    explicit Sequence(std::uint64_t salt)
        : _state(mix64(kSeed ^ salt))
    {
    }
    double uniform(double lo, double hi)
    {
        _state += 0x9e3779b97f4a7c15ull;
        double u = static_cast<double>(mix64(_state) >> 11) * (1.0 / 9007199254740992.0);
        return lo + (hi - lo) * u;
    }

private:
    std::uint64_t _state;
};

struct Rgb {
    double r, g, b;
};

Rgb
mixRgb(const Rgb& a, const Rgb& b, double t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
}

double
clamp01(double v)
{
    return std::min(1.0, std::max(0.0, v));
}

struct Ellipse {
    double cx, cy, rx, ry;
    Rgb colour;
};

/// Distance from p to the ellipse's outline along the ray from its centre: negative inside.
/// Not the exact Euclidean distance, but smooth and close enough to shape an edge band.
double
ellipseDistance(const Ellipse& e, double x, double y)
{
    double dx = x - e.cx, dy = y - e.cy;
    double k = std::sqrt((dx / e.rx) * (dx / e.rx) + (dy / e.ry) * (dy / e.ry));
    if (k < 1e-9)
        return -std::min(e.rx, e.ry);
    return std::hypot(dx, dy) * (1 - 1 / k);
}

/// Straight-alpha "over": layer (colour, alpha) on top of pixel p.
void
over(float* p, const Rgb& colour, double alpha)
{
    if (alpha <= 0)
        return;
    double below = p[3] * (1 - alpha);
    double out = alpha + below;
    p[0] = static_cast<float>((colour.r * alpha + p[0] * below) / out);
    p[1] = static_cast<float>((colour.g * alpha + p[1] * below) / out);
    p[2] = static_cast<float>((colour.b * alpha + p[2] * below) / out);
    p[3] = static_cast<float>(out);
}

struct Subject {
    std::array<Ellipse, 5> parts;

    /// Signed distance to the union's outline and the part that owns the point.
    double distance(double x, double y, const Ellipse** owner = nullptr) const
    {
        double best = 1e300;
        for (const auto& part : parts) {
            double d = ellipseDistance(part, x, y);
            if (d < best) {
                best = d;
                if (owner)
                    *owner = &part;
            }
        }
        return best;
    }
};

} // namespace

SampleFrame
makeSampleFrame(int width, int height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("sample size must be positive");

    SampleFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);

    const double u = height / 1080.0; // one pixel of the 1080-line layout
    const double cx = width / 2.0;
    const Rgb screen { 0.08, 0.86, 0.14 };
    const Rgb skin { 0.80, 0.60, 0.50 };
    const Rgb cloth { 0.18, 0.22, 0.40 };
    const Rgb fringe { 0.36, 0.74, 0.30 };
    const Rgb hair { 0.22, 0.16, 0.10 };
    const Rgb detailGreen { 0.05, 0.92, 0.10 };

    const Subject subject { { {
        { cx, 330 * u, 95 * u, 120 * u, skin }, // head
        { cx, 540 * u, 48 * u, 130 * u, skin }, // neck
        { cx - 175 * u, 765 * u, 195 * u, 85 * u, cloth }, // left shoulder
        { cx + 180 * u, 770 * u, 190 * u, 80 * u, cloth }, // right shoulder
        { cx, 990 * u, 365 * u, 335 * u, cloth }, // torso, running off the bottom
    } } };

    // The matte and the subject's colour: a keyer's edge is wavy at a few pixels and jagged at
    // one, and its alpha is noisy where it is neither 0 nor 1.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double px = x + 0.5, py = y + 0.5;
            const Ellipse* owner = nullptr;
            double d = subject.distance(px, py, &owner);
            d += 2.0 * u * valueNoise(px / (9 * u), py / (9 * u), 1);
            d += 0.9 * u * valueNoise(px / (1.7 * u), py / (1.7 * u), 2);
            double alpha = clamp01(0.5 - d / std::max(0.6, 0.8 * u));
            if (alpha > 0 && alpha < 1)
                alpha = clamp01(alpha + 0.12 * (unitHash(x, y, 3) - 0.5));

            Rgb colour = screen;
            if (alpha > 0) {
                double shade = 0.04 * valueNoise(px / (40 * u), py / (40 * u), 4);
                colour
                    = { owner->colour.r + shade, owner->colour.g + shade, owner->colour.b + shade };
                // Screen light spilled onto the subject's rim.
                double band = 4.0 * u;
                if (d > -band)
                    colour = mixRgb(colour, fringe, 0.55 * clamp01(1 + d / band));
            }
            float* p = frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<float>(clamp01(colour.r));
            p[1] = static_cast<float>(clamp01(colour.g));
            p[2] = static_cast<float>(clamp01(colour.b));
            p[3] = static_cast<float>(alpha);
        }
    }

    auto paintDisc = [&](const SampleFeature& disc, const Rgb& colour, double alpha) {
        int x0 = std::max(0, static_cast<int>(std::floor(disc.x - disc.radius - 1)));
        int x1 = std::min(width - 1, static_cast<int>(std::ceil(disc.x + disc.radius + 1)));
        int y0 = std::max(0, static_cast<int>(std::floor(disc.y - disc.radius - 1)));
        int y1 = std::min(height - 1, static_cast<int>(std::ceil(disc.y + disc.radius + 1)));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                double coverage
                    = clamp01(disc.radius + 0.5 - std::hypot(x + 0.5 - disc.x, y + 0.5 - disc.y));
                over(frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, colour,
                    alpha * coverage);
            }
        }
    };

    // Green detail well inside the matte: irises and a badge on the chest.
    const Ellipse& head = subject.parts[0];
    frame.interiorDetails = {
        { cx - 32 * u, 318 * u, 6 * u },
        { cx + 32 * u, 318 * u, 6 * u },
        { cx - 95 * u, 820 * u, 14 * u },
    };
    for (const auto& detail : frame.interiorDetails)
        paintDisc(detail, detailGreen, 1.0);

    // Hair: thin curved strands leaving the top of the head, half transparent.
    Sequence strands(5);
    for (int s = 0; s < 7; ++s) {
        double angle = (-65 + s * 21.0 + strands.uniform(-6, 6)) * 3.14159265358979 / 180;
        double length = strands.uniform(45, 95) * u;
        double bend = strands.uniform(-0.5, 0.5);
        double opacity = strands.uniform(0.35, 0.65);
        double halfWidth = std::max(0.35, 0.6 * u);
        // Start a little inside the head's outline, go out along the normal and curl sideways.
        double dirX = std::sin(angle), dirY = -std::cos(angle);
        double sx = head.cx + dirX * (head.rx - 6 * u), sy = head.cy + dirY * (head.ry - 6 * u);
        double mx = sx + dirX * length * 0.5 - dirY * bend * length;
        double my = sy + dirY * length * 0.5 + dirX * bend * length;
        double ex = sx + dirX * length + (mx - sx) * 0.2, ey = sy + dirY * length + (my - sy) * 0.2;

        constexpr int kSegments = 24;
        std::array<double, kSegments + 1> qx {}, qy {};
        for (int i = 0; i <= kSegments; ++i) {
            double t = static_cast<double>(i) / kSegments;
            qx[i] = (1 - t) * (1 - t) * sx + 2 * (1 - t) * t * mx + t * t * ex;
            qy[i] = (1 - t) * (1 - t) * sy + 2 * (1 - t) * t * my + t * t * ey;
        }
        auto [minX, maxX] = std::minmax_element(qx.begin(), qx.end());
        auto [minY, maxY] = std::minmax_element(qy.begin(), qy.end());
        int x0 = std::max(0, static_cast<int>(*minX - 3));
        int x1 = std::min(width - 1, static_cast<int>(*maxX + 3));
        int y0 = std::max(0, static_cast<int>(*minY - 3));
        int y1 = std::min(height - 1, static_cast<int>(*maxY + 3));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                double px = x + 0.5, py = y + 0.5, best = 1e300, along = 0;
                for (int i = 0; i < kSegments; ++i) {
                    double vx = qx[i + 1] - qx[i], vy = qy[i + 1] - qy[i];
                    double len2 = vx * vx + vy * vy;
                    double t
                        = len2 > 0 ? clamp01(((px - qx[i]) * vx + (py - qy[i]) * vy) / len2) : 0.0;
                    double dist = std::hypot(px - qx[i] - t * vx, py - qy[i] - t * vy);
                    if (dist < best) {
                        best = dist;
                        along = (i + t) / kSegments;
                    }
                }
                // Strands thin out towards their tips.
                double coverage = clamp01(halfWidth * (1 - 0.6 * along) + 0.5 - best);
                over(frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, hair,
                    opacity * coverage);
            }
        }
    }

    // Specks of screen left by the keyer in a band outside the edge; a third of them faint.
    Sequence specks(6);
    const int wanted = 60;
    for (int attempt = 0; attempt < 20000 && static_cast<int>(frame.specks.size()) < wanted;
         ++attempt) {
        double x = specks.uniform(0, width), y = specks.uniform(0, height);
        double radius = specks.uniform(1.0, 3.5) * u;
        double opacity = specks.uniform(0.5, 1.0);
        bool faint = specks.uniform(0, 1) < 1.0 / 3;
        double d = subject.distance(x, y);
        if (d < 3 * u + radius || d > 30 * u)
            continue;
        // Keep each speck on bare screen, clear of hair and of the other specks, so that it is
        // one blob of one colour.
        bool clear = true;
        for (int py = static_cast<int>(y - radius - 2); clear && py <= y + radius + 2; ++py) {
            for (int px = static_cast<int>(x - radius - 2); clear && px <= x + radius + 2; ++px) {
                if (px < 0 || py < 0 || px >= width || py >= height
                    || frame.pixels[(static_cast<std::size_t>(py) * width + px) * 4 + 3] > 0)
                    clear = false;
            }
        }
        if (!clear)
            continue;
        if (faint)
            opacity = specks.uniform(0.15, 0.45);
        Rgb colour { specks.uniform(0, 0.08), specks.uniform(0.88, 1.0), specks.uniform(0, 0.08) };
        SampleFeature speck { x, y, std::max(0.5, radius) };
        paintDisc(speck, colour, opacity);
        frame.specks.push_back(speck);
    }

    // Painted after the specks, which stay where and as they were, and kept off them.
    auto onSpeck = [&](int x, int y) {
        for (const auto& speck : frame.specks)
            if (std::hypot(x + 0.5 - speck.x, y + 0.5 - speck.y) < speck.radius + 1.5)
                return true;
        return false;
    };

    // Fur along the right shoulder: many short, soft strands whose colour the keyer left mixed
    // with the screen behind them (from a third to three quarters screen), as fine hair comes
    // out of a key.
    const Rgb fur { 0.60, 0.48, 0.36 };
    Sequence furs(7);
    for (int s = 0; s < 90; ++s) {
        // Rooted on the outline: the first point of the subject straight down from above it.
        const double rootX = cx + furs.uniform(70, 330) * u;
        double rootY = 560 * u;
        while (rootY < height && subject.distance(rootX, rootY) > 0)
            rootY += 0.25 * u;
        const double at = -3.14159265358979 / 2 + 0.5 * (rootX - cx) / (330 * u);
        const double tilt = at + furs.uniform(-0.45, 0.45);
        const double length = furs.uniform(8, 22) * u;
        const double tipX = rootX + std::cos(tilt) * length, tipY = rootY + std::sin(tilt) * length;
        const double opacity = furs.uniform(0.25, 0.6);
        const Rgb colour = mixRgb(fur, screen, furs.uniform(0.35, 0.75));
        const double halfWidth = std::max(0.3, 0.45 * u);
        frame.furRoots.push_back({ rootX, rootY, length });
        const int x0 = std::max(0, static_cast<int>(std::min(rootX, tipX) - 2));
        const int x1 = std::min(width - 1, static_cast<int>(std::max(rootX, tipX) + 2));
        const int y0 = std::max(0, static_cast<int>(std::min(rootY, tipY) - 2));
        const int y1 = std::min(height - 1, static_cast<int>(std::max(rootY, tipY) + 2));
        const double vx = tipX - rootX, vy = tipY - rootY, len2 = vx * vx + vy * vy;
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (onSpeck(x, y))
                    continue;
                const double px = x + 0.5, py = y + 0.5;
                const double t = clamp01(((px - rootX) * vx + (py - rootY) * vy) / len2);
                const double dist = std::hypot(px - rootX - t * vx, py - rootY - t * vy);
                const double coverage = clamp01(halfWidth * (1 - 0.7 * t) + 0.5 - dist);
                over(frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, colour,
                    opacity * coverage);
            }
        }
    }

    // A soft band outside the top of the left shoulder (a blurred edge, a sleeve's fuzz), its
    // colour half screen: spill that a tight tolerance keeps and a wide one eats.
    const double bandWidth = 7 * u;
    for (int y = std::max(0, static_cast<int>(600 * u)); y < std::min(height, int(820 * u)); ++y) {
        for (int x = std::max(0, static_cast<int>(cx - 380 * u));
             x < std::min(width, static_cast<int>(cx - 70 * u)); ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double d = subject.distance(px, py);
            float* p = frame.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            if (d <= 0 || d >= bandWidth || p[3] > 0 || onSpeck(x, y))
                continue;
            const double n = valueNoise(px / (5 * u), py / (5 * u), 8);
            const double alpha = 0.6 * (1 - d / bandWidth) * (0.85 + 0.15 * n);
            over(p, mixRgb(cloth, screen, 0.5 + 0.1 * n), alpha);
        }
    }
    {
        double y = 600 * u;
        while (y < height && subject.distance(cx - 200 * u, y) > 0)
            y += 0.25 * u;
        frame.spillBand = { cx - 200 * u, y, bandWidth };
    }

    // What lies under fully transparent pixels is the screen; some writers keep it.
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
        if (frame.pixels[i + 3] <= 0) {
            frame.pixels[i + 0] = static_cast<float>(screen.r);
            frame.pixels[i + 1] = static_cast<float>(screen.g);
            frame.pixels[i + 2] = static_cast<float>(screen.b);
            frame.pixels[i + 3] = 0.0f;
        }
    }
    return frame;
}

} // namespace nerivo::cli
