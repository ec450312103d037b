// SPDX-License-Identifier: BSD-3-Clause
// Measures what the effect's parameters do to a real matte: makes a keyer-like degraded copy of
// a photograph with a reference alpha, picks the clean colour from its screen, and reports the
// alpha error of a render against the reference. Used by tools/guide/measure.sh.
//
//   matte-error degrade PHOTO REFERENCE OUT.png   keyer-like RGBA (16-bit, straight alpha)
//   matte-error pick PHOTO REFERENCE              median screen colour near the edge: R,G,B
//   matte-error error REFERENCE RENDER            band soft outside whole (mean |alpha error|)
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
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

// Euclidean distance (brute force over a window, enough for a small photograph) from every pixel
// to the nearest pixel where seed holds, capped at limit.
std::vector<float>
distanceTo(const std::vector<bool>& seed, int w, int h, int limit)
{
    std::vector<float> d(seed.size(), float(limit));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!seed[std::size_t(y) * w + x])
                continue;
            for (int dy = -limit; dy <= limit; ++dy)
                for (int dx = -limit; dx <= limit; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                        continue;
                    float& t = d[std::size_t(yy) * w + xx];
                    t = std::min(t, std::sqrt(float(dx * dx + dy * dy)));
                }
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

int
degrade(const std::string& photoPath, const std::string& refPath, const std::string& outPath)
{
    const Plane photo = readPlane(photoPath);
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const int w = photo.width, h = photo.height;
    const std::vector<bool> matte = matteOf(ref);
    const std::vector<float> outside = distanceTo(matte, w, h, 120);

    std::vector<float> out(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            float a = ref[i];
            // A keyer's hard edge: thresholded on a 2 x 2 grid, a staircase.
            if (a <= 0.1f || a >= 0.9f)
                a = ref[std::size_t(y & ~1) * w + (x & ~1)] >= 0.5f ? 1.0f : 0.0f;
            // Its soft edge: noisy.
            else
                a = std::clamp(a + float(0.08 * (hash01(i, 1) - 0.5)), 0.0f, 1.0f);
            for (int c = 0; c < 3; ++c)
                out[i * 4 + c] = photo.at(x, y, c);
            out[i * 4 + 3] = a;
        }
    // Specks of screen the keyer let through: near the edge (3 to 30 px) and far from it.
    int near = 0, far = 0;
    for (std::uint64_t k = 0; k < 200000 && (near < 40 || far < 40); ++k) {
        const int x = int(hash01(k, 2) * w), y = int(hash01(k, 3) * h);
        const float d = outside[std::size_t(y) * w + x];
        const bool isNear = d >= 3 && d <= 30, isFar = d >= 60;
        if (!((isNear && near < 40) || (isFar && far < 40)))
            continue;
        (isNear ? near : far)++;
        const double radius = 1.0 + 2.5 * hash01(k, 4);
        const double opacity = 0.5 + 0.5 * hash01(k, 5);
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
    OIIO::ImageSpec spec(w, h, 4, OIIO::TypeDesc::UINT16);
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageBuf buf(spec);
    buf.set_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, out.data());
    if (!buf.write(outPath))
        throw std::runtime_error(outPath + ": " + buf.geterror());
    return 0;
}

int
pick(const std::string& photoPath, const std::string& refPath)
{
    const Plane photo = readPlane(photoPath);
    const std::vector<float> ref = alphaOf(readPlane(refPath));
    const int w = photo.width, h = photo.height;
    const std::vector<bool> matte = matteOf(ref);
    const std::vector<float> outside = distanceTo(matte, w, h, 31);
    std::vector<float> channel[3];
    for (std::size_t i = 0; i < ref.size(); ++i)
        if (ref[i] <= 0.0f && outside[i] >= 3 && outside[i] <= 30)
            for (int c = 0; c < 3; ++c)
                channel[c].push_back(photo.data[i * photo.channels + c]);
    for (int c = 0; c < 3; ++c) {
        auto& v = channel[c];
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        std::printf(c < 2 ? "%.3f," : "%.3f\n", v[v.size() / 2]);
    }
    return 0;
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
    // The edge band: within 6 px of the reference's soft pixels.
    std::vector<bool> soft(ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i)
        soft[i] = ref[i] > 0.02f && ref[i] < 0.98f;
    const std::vector<float> toSoft = distanceTo(soft, w, h, 7);
    double sum[4] = {}, count[4] = {};
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const double e = std::fabs(double(got[i]) - ref[i]);
        const bool in[4]
            = { toSoft[i] <= 6, ref[i] > 0.05f && ref[i] < 0.95f, ref[i] <= 0.02f, true };
        for (int k = 0; k < 4; ++k)
            if (in[k]) {
                sum[k] += e;
                count[k] += 1;
            }
    }
    std::printf("%.5f %.5f %.5f %.5f\n", sum[0] / count[0], sum[1] / count[1], sum[2] / count[2],
        sum[3] / count[3]);
    return 0;
}

} // namespace

int
main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "degrade" && argc == 5)
            return degrade(argv[2], argv[3], argv[4]);
        if (mode == "pick" && argc == 4)
            return pick(argv[2], argv[3]);
        if (mode == "error" && argc == 4)
            return error(argv[2], argv[3]);
        std::fprintf(stderr,
            "usage: matte-error degrade PHOTO REF OUT | pick PHOTO REF | error REF RENDER\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "matte-error: %s\n", e.what());
        return 1;
    }
}
