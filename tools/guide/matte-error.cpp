// SPDX-License-Identifier: BSD-3-Clause
// Measures what the effect's parameters do to a matte against a reference alpha: makes test
// subjects with their exact alpha, degrades a picture with a reference alpha as a keyer leaves
// it, picks the screen colour, and scores a render against the reference. Used by
// tools/guide/measure.sh.
//
//   matte-error subject KIND WxH PHOTO REF       hair | fur | hard | cloth | mesh over an
//                                                uneven screen
//   matte-error composite PHOTO REF OUT PLATE    the photograph over that screen, and the screen
//   matte-error degrade PHOTO REF OUT SEED       keyer-like RGBA (16-bit, straight alpha)
//   matte-error pick PHOTO REF                   median screen colour near the edge: R,G,B
//   matte-error error REF RENDER                 SAD gradient band soft background whole
//
// SAD is the sum of |alpha - reference| over the frame, gradient error the sum of the squared
// differences of the gradient magnitudes (derivatives of a Gaussian of sigma 1.4, Rhemann et
// al. 2009), both divided by 1000 with alpha in 0..1; band, soft, background and whole are mean
// absolute errors within 6 px of the reference's soft pixels, in its soft pixels (0.05..0.95),
// where it is 0.02 or less, and everywhere.
#include <OpenImageIO/imagebuf.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Plane {
    int width = 0, height = 0, channels = 0;
    std::vector<float> data;
    float at(int x, int y, int c) const
    {
        return data[(std::size_t(y) * width + x) * channels + c];
    }
};

Plane
readPlane(const std::string& path)
{
    OIIO::ImageBuf buf(path);
    if (!buf.read(0, 0, true, OIIO::TypeDesc::FLOAT))
        throw std::runtime_error(path + ": " + buf.geterror());
    Plane p;
    p.width = buf.spec().width;
    p.height = buf.spec().height;
    p.channels = buf.spec().nchannels;
    p.data.resize(std::size_t(p.width) * p.height * p.channels);
    buf.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, p.data.data());
    return p;
}

void
writeRgba(const std::string& path, int w, int h, const std::vector<float>& rgba)
{
    OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT16);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf buf(spec);
    buf.set_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, rgba.data());
    if (!buf.write(path))
        throw std::runtime_error(path + ": " + buf.geterror());
}

// The reference's alpha: its alpha channel, else its first (a grey matte).
std::vector<float>
alphaOf(const Plane& p)
{
    std::vector<float> a(std::size_t(p.width) * p.height);
    const int c = p.channels == 2 || p.channels == 4 ? p.channels - 1 : 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            a[std::size_t(y) * p.width + x] = p.at(x, y, c);
    return a;
}

// Chamfer distance (1, sqrt 2) from every pixel to the nearest pixel where seed holds.
std::vector<float>
distanceTo(const std::vector<bool>& seed, int w, int h)
{
    const float far = 1e9f, diagonal = 1.41421356f;
    std::vector<float> d(seed.size());
    for (std::size_t i = 0; i < seed.size(); ++i)
        d[i] = seed[i] ? 0.0f : far;
    auto relax = [&](int x, int y, int dx, int dy, float step) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h)
            return;
        float& t = d[std::size_t(y) * w + x];
        t = std::min(t, d[std::size_t(yy) * w + xx] + step);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            relax(x, y, -1, 0, 1);
            relax(x, y, 0, -1, 1);
            relax(x, y, -1, -1, diagonal);
            relax(x, y, 1, -1, diagonal);
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            relax(x, y, 1, 0, 1);
            relax(x, y, 0, 1, 1);
            relax(x, y, 1, 1, diagonal);
            relax(x, y, -1, 1, diagonal);
        }
    return d;
}

// Where the reference is matte: alpha 0.5 or more, as the effect counts it.
std::vector<bool>
matteOf(const std::vector<float>& alpha)
{
    std::vector<bool> matte(alpha.size());
    for (std::size_t i = 0; i < alpha.size(); ++i)
        matte[i] = alpha[i] >= 0.5f;
    return matte;
}

std::uint64_t
mix64(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double
hash01(std::uint64_t a, std::uint64_t b)
{
    return double(mix64(mix64(a * 0x9e3779b97f4a7c15ull) ^ b) >> 11) / 9007199254740992.0;
}

// Smooth noise in -1..1 with one lattice cell per unit.
double
valueNoise(double x, double y, std::uint64_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    auto corner = [&](double cx, double cy) {
        return 2.0
            * hash01(std::uint64_t(std::int64_t(cx) * 73856093 ^ std::int64_t(cy) * 19349663), seed)
            - 1.0;
    };
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double top = corner(fx, fy) + sx * (corner(fx + 1, fy) - corner(fx, fy));
    const double bottom = corner(fx, fy + 1) + sx * (corner(fx + 1, fy + 1) - corner(fx, fy + 1));
    return top + sy * (bottom - top);
}

// Coverage of a pixel by a segment of the given half width (a strand), antialiased over a pixel.
double
segmentCover(double px, double py, double ax, double ay, double bx, double by, double half)
{
    const double vx = bx - ax, vy = by - ay, len2 = std::max(1e-9, vx * vx + vy * vy);
    const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0);
    return std::clamp(half + 0.5 - std::hypot(px - ax - t * vx, py - ay - t * vy), 0.0, 1.0);
}

// An unevenly lit green screen: brighter in the middle, patchy.
void
screenAt(int x, int y, int w, int h, double rgb[3])
{
    const double u = h / 540.0;
    const double light = 0.85 + 0.1 * valueNoise(x / (90 * u), y / (90 * u), 7)
        - 0.15 * std::hypot(x / double(w) - 0.5, y / double(h) - 0.5);
    rgb[0] = 0.1 * light;
    rgb[1] = 0.78 * light;
    rgb[2] = 0.16 * light + 0.03 * valueNoise(x / (50 * u), y / (50 * u), 8);
}

// Test subjects with their exact alpha over an uneven green screen: the photograph is the
// subject's colour over the screen's, mixed by that alpha, as a camera sees it.
int
subject(const std::string& kind, const std::string& size, const std::string& photoPath,
    const std::string& refPath)
{
    int w = 0, h = 0;
    if (std::sscanf(size.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0)
        throw std::runtime_error("size " + size + ": expected WxH");
    const double u = h / 540.0;
    std::vector<float> alpha(std::size_t(w) * h, 0.0f);
    std::vector<float> colour(std::size_t(w) * h * 3);
    float fg[3] = { 0.5f, 0.4f, 0.3f };
    auto at = [&](int x, int y) -> float& { return alpha[std::size_t(y) * w + x]; };
    auto blob = [&](double cx, double cy, double rx, double ry) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d = (std::hypot((x + 0.5 - cx) / rx, (y + 0.5 - cy) / ry) - 1.0)
                    * std::min(rx, ry);
                at(x, y) = std::max(at(x, y), float(std::clamp(0.5 - d, 0.0, 1.0)));
            }
    };
    // Strands of the given opacity laid over what is there, as segments of a curve.
    auto strand = [&](double x0, double y0, double angle, double length, double bend, double half,
                      double opacity) {
        const int steps = std::max(4, int(length / (3 * u)));
        double x = x0, y = y0;
        for (int s = 0; s < steps; ++s) {
            const double a = angle + bend * s / steps;
            const double nx = x + std::cos(a) * length / steps,
                         ny = y + std::sin(a) * length / steps;
            const int xa = std::max(0, int(std::min(x, nx) - 3)),
                      xb = std::min(w - 1, int(std::max(x, nx) + 3));
            const int ya = std::max(0, int(std::min(y, ny) - 3)),
                      yb = std::min(h - 1, int(std::max(y, ny) + 3));
            for (int yy = ya; yy <= yb; ++yy)
                for (int xx = xa; xx <= xb; ++xx) {
                    const double c = opacity * segmentCover(xx + 0.5, yy + 0.5, x, y, nx, ny, half);
                    float& t = at(xx, yy);
                    t = float(std::max(double(t), c));
                }
            x = nx;
            y = ny;
        }
    };
    std::uint64_t k = 0;
    if (kind == "hair") {
        // A head of long hair: an opaque mass with strands falling and flying from it.
        fg[0] = 0.32f, fg[1] = 0.2f, fg[2] = 0.1f;
        blob(w / 2.0, h * 0.55, 120 * u, 150 * u);
        for (int s = 0; s < 260; ++s, ++k) {
            const double a = -3.14159 * hash01(k, 1);
            const double x0 = w / 2.0 + std::cos(a) * 110 * u,
                         y0 = h * 0.55 + std::sin(a) * 140 * u;
            strand(x0, y0, a + 0.6 * (hash01(k, 2) - 0.5), (40 + 120 * hash01(k, 3)) * u,
                1.2 * (hash01(k, 4) - 0.5), 0.35 * u, 0.35 + 0.55 * hash01(k, 5));
        }
    } else if (kind == "fur") {
        // A furry body: a dense fringe of short, fine, partly transparent hairs around it.
        fg[0] = 0.7f, fg[1] = 0.62f, fg[2] = 0.5f;
        blob(w / 2.0, h / 2.0, 200 * u, 140 * u);
        for (int s = 0; s < 2600; ++s, ++k) {
            const double a = 2 * 3.14159 * hash01(k, 1);
            const double x0 = w / 2.0 + std::cos(a) * 196 * u, y0 = h / 2.0 + std::sin(a) * 136 * u;
            strand(x0, y0, a + 0.8 * (hash01(k, 2) - 0.5), (6 + 16 * hash01(k, 3)) * u,
                0.6 * (hash01(k, 4) - 0.5), 0.3 * u, 0.2 + 0.5 * hash01(k, 5));
        }
    } else if (kind == "hard") {
        // A hard object: a star-like polygon, antialiased over one pixel.
        fg[0] = 0.75f, fg[1] = 0.2f, fg[2] = 0.15f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double cover = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx) {
                        const double px = x + (sx + 0.5) / 4 - w / 2.0,
                                     py = y + (sy + 0.5) / 4 - h / 2.0;
                        const double r = std::hypot(px, py), a = std::atan2(py, px);
                        cover += r < (150 + 50 * std::cos(5 * a)) * u ? 1.0 / 16 : 0.0;
                    }
                at(x, y) = float(cover);
            }
    } else if (kind == "cloth") {
        // A semi-transparent cloth: a woven veil, half to four fifths opaque, with a soft hem.
        fg[0] = 0.85f, fg[1] = 0.82f, fg[2] = 0.78f;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const double hem = 170 * u + 25 * u * std::sin(px / (60 * u));
                const double edge
                    = std::min({ px - 180 * u, w - 180 * u - px, py - 60 * u, hem + 260 * u - py });
                const double weave
                    = 0.5 + 0.5 * std::sin(px / (1.3 * u)) * std::sin(py / (1.3 * u));
                const double a
                    = (0.5 + 0.2 * weave + 0.1 * valueNoise(px / (30 * u), py / (30 * u), 3))
                    * std::clamp(edge / (3 * u), 0.0, 1.0);
                at(x, y) = float(std::clamp(a, 0.0, 1.0));
            }
    } else if (kind == "mesh") {
        // A fine mesh: thin wires 6 px apart across a disc, with a solid rim.
        fg[0] = 0.6f, fg[1] = 0.6f, fg[2] = 0.62f;
        const double spacing = 6 * u, half = 0.5 * u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double px = x + 0.5 - w / 2.0, py = y + 0.5 - h / 2.0;
                const double r = std::hypot(px, py);
                const double disc = std::clamp(200 * u + 0.5 - r, 0.0, 1.0);
                const double rim = std::clamp(8 * u + 0.5 - std::fabs(r - 200 * u), 0.0, 1.0);
                auto wire = [&](double v) {
                    const double m = std::fabs(std::remainder(v, spacing));
                    return std::clamp(half + 0.5 - m, 0.0, 1.0);
                };
                const double grid = std::max(wire(px + py * 0.3), wire(py - px * 0.3));
                at(x, y) = float(std::max(rim, disc * grid));
            }
    } else {
        throw std::runtime_error("subject " + kind + ": expected hair, fur, hard, cloth or mesh");
    }
    std::vector<float> photo(std::size_t(w) * h * 4), ref(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            double screen[3];
            screenAt(x, y, w, h, screen);
            const double shade = 0.06 * valueNoise(x / (20 * u), y / (20 * u), 9);
            const float a = alpha[i];
            for (int c = 0; c < 3; ++c) {
                photo[i * 4 + c]
                    = float(std::clamp(a * (fg[c] + shade) + (1 - a) * screen[c], 0.0, 1.0));
                ref[i * 4 + c] = a;
            }
            photo[i * 4 + 3] = 1.0f;
            ref[i * 4 + 3] = a;
        }
    writeRgba(photoPath, w, h, photo);
    writeRgba(refPath, w, h, ref);
    return 0;
}

// A photograph with a reference alpha brought in front of the same screen as the test subjects:
// photo' = a * photo + (1 - a) * screen, the photograph's own colour standing in for the
// foreground (where its alpha is soft, that colour still holds some of what was behind it). The
// plate is the screen alone, as a clean pass of the empty set would show it.
int
composite(const std::string& photoPath, const std::string& refPath, const std::string& outPath,
    const std::string& platePath)
{
    const Plane photo = readPlane(photoPath);
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const int w = photo.width, h = photo.height;
    if (ref.size() != std::size_t(w) * h)
        throw std::runtime_error("sizes differ");
    std::vector<float> out(std::size_t(w) * h * 4), plate(out.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            double screen[3];
            screenAt(x, y, w, h, screen);
            const double a = ref[i];
            for (int c = 0; c < 3; ++c) {
                out[i * 4 + c] = float(std::clamp(
                    a * photo.at(x, y, std::min(c, photo.channels - 1)) + (1 - a) * screen[c], 0.0,
                    1.0));
                plate[i * 4 + c] = float(screen[c]);
            }
            out[i * 4 + 3] = plate[i * 4 + 3] = 1.0f;
        }
    writeRgba(outPath, w, h, out);
    writeRgba(platePath, w, h, plate);
    return 0;
}

// A keyer's result: the photograph's colour with a matte made from the reference as keyers
// leave it: a staircase on the hard parts of the left half, noise in the soft band, a spill
// fringe just inside the edge, and specks of screen near the edge and far from it.
int
degrade(const std::string& photoPath, const std::string& refPath, const std::string& outPath,
    std::uint64_t seed)
{
    const Plane photo = readPlane(photoPath);
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const int w = photo.width, h = photo.height;
    const std::vector<bool> matte = matteOf(ref);
    const std::vector<float> outside = distanceTo(matte, w, h);
    std::vector<bool> background(ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i)
        background[i] = ref[i] <= 0.02f;
    const std::vector<float> depth = distanceTo(background, w, h);

    // The screen colour near the edge, for the spill.
    double spill[3] = { 0, 0, 0 };
    double n = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (ref[i] <= 0.0f && outside[i] <= 20) {
            for (int c = 0; c < 3; ++c)
                spill[c] += photo.data[i * photo.channels + c];
            n += 1;
        }
    for (double& s : spill)
        s /= std::max(1.0, n);

    std::vector<float> out(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            float a = ref[i];
            const bool hardPart = a <= 0.1f || a >= 0.9f;
            if (hardPart && x < w / 2)
                a = ref[std::size_t(y & ~1) * w + (x & ~1)] >= 0.5f ? 1.0f : 0.0f;
            else if (!hardPart)
                a = std::clamp(a + float(0.08 * (hash01(i, 1 + 16 * seed) - 0.5)), 0.0f, 1.0f);
            const double fringe = std::clamp(1.0 - depth[i] / 3.0, 0.0, 1.0) * 0.25;
            for (int c = 0; c < 3; ++c)
                out[i * 4 + c] = float(photo.at(x, y, c) * (1 - fringe) + spill[c] * fringe);
            out[i * 4 + 3] = a;
        }
    int near = 0, far = 0;
    for (std::uint64_t k = 0; k < 400000 && (near < 40 || far < 40); ++k) {
        const int x = int(hash01(k, 2 + 16 * seed) * w), y = int(hash01(k, 3 + 16 * seed) * h);
        const float d = outside[std::size_t(y) * w + x];
        const bool isNear = d >= 3 && d <= 30, isFar = d >= 60;
        if (!((isNear && near < 40) || (isFar && far < 40)))
            continue;
        (isNear ? near : far)++;
        const double radius = 1.0 + 2.5 * hash01(k, 4 + 16 * seed);
        const double opacity = 0.5 + 0.5 * hash01(k, 5 + 16 * seed);
        for (int yy = int(y - radius - 1); yy <= int(y + radius + 1); ++yy)
            for (int xx = int(x - radius - 1); xx <= int(x + radius + 1); ++xx) {
                if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                    continue;
                const double cover
                    = std::clamp(radius + 0.5 - std::hypot(xx - x, yy - y), 0.0, 1.0);
                float& a = out[(std::size_t(yy) * w + xx) * 4 + 3];
                a = std::max(a, float(opacity * cover));
            }
    }
    writeRgba(outPath, w, h, out);
    return 0;
}

int
pick(const std::string& photoPath, const std::string& refPath)
{
    const Plane photo = readPlane(photoPath);
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const std::vector<float> outside = distanceTo(matteOf(ref), photo.width, photo.height);
    std::vector<float> channel[3];
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (ref[i] <= 0.0f && outside[i] >= 3 && outside[i] <= 30)
            for (int c = 0; c < 3; ++c)
                channel[c].push_back(photo.data[i * photo.channels + c]);
    if (channel[0].empty())
        throw std::runtime_error("no screen near the edge");
    for (int c = 0; c < 3; ++c) {
        auto& v = channel[c];
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        std::printf(c < 2 ? "%.3f," : "%.3f\n", v[v.size() / 2]);
    }
    return 0;
}

// Gradient magnitude with first derivatives of a Gaussian (sigma 1.4), the kernels normalised
// to unit energy, borders repeated: the gradient of Rhemann et al.'s error measure.
std::vector<double>
gradientMagnitude(const std::vector<float>& a, int w, int h)
{
    const double sigma = 1.4, epsilon = 1e-2;
    const int half
        = int(std::ceil(sigma * std::sqrt(-2 * std::log(std::sqrt(2 * M_PI) * sigma * epsilon))));
    std::vector<double> g(2 * half + 1), dg(2 * half + 1);
    for (int i = -half; i <= half; ++i) {
        g[i + half] = std::exp(-i * i / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
        dg[i + half] = -i * g[i + half] / (sigma * sigma);
    }
    double energy = 0;
    for (double x : g)
        for (double y : dg)
            energy += x * x * y * y;
    const double norm = 1.0 / std::sqrt(energy);
    auto sample = [&](const std::vector<double>& p, int x, int y) {
        return p[std::size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
    };
    const std::vector<double> src(a.begin(), a.end());
    // Separable: derivative along one axis, Gaussian along the other.
    auto pass = [&](const std::vector<double>& p, const std::vector<double>& k, bool alongX) {
        std::vector<double> o(p.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int i = -half; i <= half; ++i)
                    s += k[i + half] * (alongX ? sample(p, x - i, y) : sample(p, x, y - i));
                o[std::size_t(y) * w + x] = s;
            }
        return o;
    };
    const std::vector<double> gx = pass(pass(src, dg, true), g, false);
    const std::vector<double> gy = pass(pass(src, g, true), dg, false);
    std::vector<double> m(src.size());
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = norm * std::hypot(gx[i], gy[i]);
    return m;
}

int
error(const std::string& refPath, const std::string& renderPath)
{
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const Plane render = readPlane(renderPath);
    const std::vector<float> got = alphaOf(render);
    const int w = render.width, h = render.height;
    if (got.size() != ref.size())
        throw std::runtime_error("sizes differ");
    std::vector<bool> soft(ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i)
        soft[i] = ref[i] > 0.02f && ref[i] < 0.98f;
    const std::vector<float> toSoft = distanceTo(soft, w, h);
    double sum[4] = {}, count[4] = {}, sad = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double e = std::fabs(double(got[i]) - ref[i]);
        sad += e;
        const bool in[4]
            = { toSoft[i] <= 6, ref[i] > 0.05f && ref[i] < 0.95f, ref[i] <= 0.02f, true };
        for (int k = 0; k < 4; ++k)
            if (in[k]) {
                sum[k] += e;
                count[k] += 1;
            }
    }
    const std::vector<double> gr = gradientMagnitude(ref, w, h), gg = gradientMagnitude(got, w, h);
    double grad = 0;
    for (std::size_t i = 0; i < gr.size(); ++i)
        grad += (gg[i] - gr[i]) * (gg[i] - gr[i]);
    auto mean = [&](int k) { return count[k] > 0 ? sum[k] / count[k] : 0.0; };
    std::printf("%.3f %.3f %.5f %.5f %.5f %.5f\n", sad / 1000, grad / 1000, mean(0), mean(1),
        mean(2), mean(3));
    return 0;
}

} // namespace

int
main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "subject" && argc == 6)
            return subject(argv[2], argv[3], argv[4], argv[5]);
        if (mode == "composite" && argc == 6)
            return composite(argv[2], argv[3], argv[4], argv[5]);
        if (mode == "degrade" && argc == 6)
            return degrade(argv[2], argv[3], argv[4], std::stoull(argv[5]));
        if (mode == "pick" && argc == 4)
            return pick(argv[2], argv[3]);
        if (mode == "error" && argc == 4)
            return error(argv[2], argv[3]);
        std::fprintf(stderr,
            "usage: matte-error subject KIND WxH PHOTO REF | composite PHOTO REF OUT PLATE | "
            "degrade PHOTO REF OUT SEED | pick PHOTO REF | error REF RENDER\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "matte-error: %s\n", e.what());
        return 1;
    }
}
