// SPDX-License-Identifier: BSD-3-Clause
#include "Suggest.h"

#include "ImageIo.h"
#include "ZoneView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <sstream>
#include <thread>

namespace nerivo::cli {

namespace {

// The effect's own thresholds: alpha at or above kMatteLevel is matte, at or below kMinAlpha it
// is never touched.
constexpr float kMatteLevel = 0.5f;
constexpr float kMinAlpha = 0.0001f;
// Alpha above this joins a pixel to its neighbours' piece of the picture: fainter pixels are
// too dim to tell a strand from a speck.
constexpr float kSupportLevel = 0.02f;
// Alpha this close to 0 or 1 counts as a hard pixel of the edge.
constexpr float kHardMargin = 0.02f;
constexpr float kInvSqrt3 = 0.57735026f;
constexpr float kFar = 1e9f;
// A piece of the picture this many times smaller than the largest one is debris, not subject.
constexpr double kSubjectShare = 50.0;

/// The frame as the measurements read it: un-premultiplied colour clamped to 0…1, as the effect
/// compares it, and alpha; width × height, rows as the image holds them.
struct Planes {
    int width = 0, height = 0;
    std::vector<float> alpha;
    std::vector<float> rgb; ///< 3 per pixel
    std::size_t size() const { return alpha.size(); }
};

float
clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

Planes
loadPlanes(const host::Image& image)
{
    // A float image is read as it is: an image is a handle on shared pixels.
    const host::Image f = image.depth() == host::BitDepth::Float ? image : floatCopy(image);
    const bool premultiplied = image.premultiplication == kOfxImagePreMultiplied;
    Planes p;
    p.width = f.width();
    p.height = f.height();
    p.alpha.resize(std::size_t(p.width) * p.height);
    p.rgb.resize(p.alpha.size() * 3);
    for (int y = 0; y < p.height; ++y) {
        const float* row = f.pixel<float>(f.bounds().x1, f.bounds().y1 + y);
        for (int x = 0; x < p.width; ++x) {
            const float* px = row + 4 * x;
            const std::size_t i = std::size_t(y) * p.width + x;
            const float a = clamp01(px[3]);
            const float q = premultiplied && a > kMinAlpha ? 1.0f / a : 1.0f;
            p.alpha[i] = a;
            for (int c = 0; c < 3; ++c)
                p.rgb[i * 3 + c] = clamp01(px[c] * q);
        }
    }
    return p;
}

/// Chamfer distance (steps 1 and √2) from every pixel to the nearest pixel where seed holds.
std::vector<float>
chamferDistance(const std::vector<unsigned char>& seed, int w, int h)
{
    constexpr float kDiagonal = 1.41421356f;
    std::vector<float> d(seed.size());
    for (std::size_t i = 0; i < seed.size(); ++i)
        d[i] = seed[i] ? 0.0f : kFar;
    // Forward then backward: each pass takes the neighbours already visited.
    for (const int step : { 1, -1 }) {
        for (int n = 0; n < h; ++n) {
            const int y = step > 0 ? n : h - 1 - n;
            float* row = d.data() + std::size_t(y) * w;
            const int yy = y - step;
            const float* before = yy >= 0 && yy < h ? d.data() + std::size_t(yy) * w : nullptr;
            for (int m = 0; m < w; ++m) {
                const int x = step > 0 ? m : w - 1 - m;
                float v = row[x];
                if (x - step >= 0 && x - step < w)
                    v = std::min(v, row[x - step] + 1.0f);
                if (before) {
                    v = std::min(v, before[x] + 1.0f);
                    if (x > 0)
                        v = std::min(v, before[x - 1] + kDiagonal);
                    if (x + 1 < w)
                        v = std::min(v, before[x + 1] + kDiagonal);
                }
                row[x] = v;
            }
        }
    }
    return d;
}

/// Which pixels belong to the subject: the 8-connected pieces of the frame's visible alpha that
/// are not much smaller than the largest piece. Specks and the faint dust around them are the
/// rest.
std::vector<unsigned char>
subjectPixels(const Planes& p, double minimumArea)
{
    const int w = p.width, h = p.height;
    std::vector<std::int32_t> parent(p.size(), -1);
    auto find = [&](std::int32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    auto unite = [&](std::int32_t a, std::int32_t b) {
        a = find(a);
        b = find(b);
        if (a != b)
            parent[std::max(a, b)] = std::min(a, b);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::int32_t i = std::int32_t(std::size_t(y) * w + x);
            if (p.alpha[i] <= kSupportLevel)
                continue;
            parent[i] = i;
            if (x > 0 && parent[i - 1] >= 0)
                unite(i, i - 1);
            if (y > 0) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || x + dx >= w)
                        continue;
                    const std::int32_t j = i - w + dx;
                    if (parent[j] >= 0)
                        unite(i, j);
                }
            }
        }
    std::vector<std::int32_t> area(p.size(), 0);
    std::int32_t largest = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (parent[i] >= 0)
            largest = std::max(largest, ++area[find(std::int32_t(i))]);
    const double keep = std::max(minimumArea, largest / kSubjectShare);
    std::vector<unsigned char> subject(p.size(), 0);
    for (std::size_t i = 0; i < p.size(); ++i)
        subject[i] = parent[i] >= 0 && area[find(std::int32_t(i))] >= keep;
    return subject;
}

/// The value below which the given share of weight lies.
struct Sample {
    float value;
    float weight;
};
float
weightedQuantile(std::vector<Sample> samples, double share)
{
    if (samples.empty())
        return 0.0f;
    double total = 0;
    float low = samples[0].value, high = samples[0].value;
    for (const auto& s : samples) {
        total += s.weight;
        low = std::min(low, s.value);
        high = std::max(high, s.value);
    }
    // Up to a few tens of thousands of samples sorted; more go into 65536 bins over their
    // range, which is as fine as any value reported here needs and takes one pass.
    constexpr std::size_t kBins = 65536;
    if (samples.size() <= kBins / 2 || !(high > low)) {
        std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.value < b.value; });
        double sum = 0;
        for (const auto& s : samples) {
            sum += s.weight;
            if (sum >= share * total)
                return s.value;
        }
        return samples.back().value;
    }
    std::vector<double> bins(kBins, 0.0);
    const double perBin = double(high - low) / double(kBins - 1);
    for (const auto& s : samples)
        bins[std::size_t((s.value - low) / perBin)] += s.weight;
    double sum = 0;
    for (std::size_t b = 0; b < kBins; ++b) {
        sum += bins[b];
        if (sum >= share * total)
            return float(low + perBin * double(b));
    }
    return high;
}

/// The effect's weights (see the cleanup): full up to the limit, none from 2 pixels past it.
float
reachWeight(float distance, float limit)
{
    return clamp01(1.0f - (distance - limit) * 0.5f);
}
float
colourMatch(float distance, float tolerance)
{
    const float t = std::max(0.01f, tolerance);
    return clamp01((t - distance) * (2.0f / t));
}

float
colourDistance(const float* rgb, const double key[3])
{
    const float dr = rgb[0] - float(key[0]), dg = rgb[1] - float(key[1]),
                db = rgb[2] - float(key[2]);
    return std::sqrt(dr * dr + dg * dg + db * db) * kInvSqrt3;
}

std::string
fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // Trailing zeros go, so that values read as people type them.
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

std::string
percent(double share)
{
    return fixed(std::round(share * 100.0), 0) + " %";
}

/// A distance of the frame's pixels as a parameter value (pixels of a 1080-line frame), rounded
/// to a tenth.
double
toParam(double pixels, double scale)
{
    return std::round(pixels / scale * 10.0) / 10.0;
}

/// What the frame's edge looks like to the refinement.
struct EdgeShape {
    std::size_t boundary = 0; ///< subject pixels on either side of the matte's outline
    double hardShare = 0; ///< of those, the share whose alpha is 0 or 1
    double noise = 0; ///< RMS deviation of soft alpha from its 3 × 3 neighbourhood's mean
    std::size_t soft = 0;
    double softInterior = 0; ///< share of soft pixels whose 8 neighbours are soft too
};

EdgeShape
measureEdge(const Planes& p, const std::vector<unsigned char>& matte,
    const std::vector<unsigned char>& subject)
{
    const int w = p.width, h = p.height;
    EdgeShape e;
    std::size_t hard = 0, surrounded = 0;
    double squares = 0;
    auto isSoft = [](float v) { return v > kHardMargin && v < 1.0f - kHardMargin; };
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const float a = p.alpha[i];
            if (subject[i] && isSoft(a)) {
                float sum = 0;
                bool all = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float v = p.alpha[i + std::ptrdiff_t(dy) * w + dx];
                        sum += v;
                        all = all && isSoft(v);
                    }
                ++e.soft;
                if (all) {
                    // Noise is measured where the alpha is soft all round, away from outlines.
                    const double r = (a - sum / 9.0f) * 9.0 / 8.0;
                    squares += r * r;
                    ++surrounded;
                }
            }
            const bool m = matte[i];
            const bool outline
                = matte[i - 1] != m || matte[i + 1] != m || matte[i - w] != m || matte[i + w] != m;
            if (!outline || !(subject[i] || m))
                continue;
            ++e.boundary;
            if (a <= kHardMargin || a >= 1.0f - kHardMargin)
                ++hard;
        }
    e.hardShare = e.boundary ? double(hard) / double(e.boundary) : 0.0;
    e.noise = surrounded ? std::sqrt(squares / double(surrounded)) : 0.0;
    e.softInterior = e.soft ? double(surrounded) / double(e.soft) : 0.0;
    return e;
}

} // namespace

Suggestion
suggestSettings(const SuggestInput& input)
{
    if (!input.frame || input.frame->width() == 0 || input.frame->height() == 0)
        throw CliError("the frame has no pixels to measure");
    // The pieces of the frame are labelled with 32-bit indices.
    if (std::uint64_t(input.frame->width()) * std::uint64_t(input.frame->height())
        > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
        throw CliError("the frame is too large to measure (more than 2^31 pixels)");
    const Planes p = loadPlanes(*input.frame);
    const int w = p.width, h = p.height;
    const double lines = input.frameHeight > 0 ? input.frameHeight : h;
    const double scale = lines / 1080.0; // frame pixels per parameter unit

    std::vector<unsigned char> matte(p.size()), notMatte(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        matte[i] = p.alpha[i] >= kMatteLevel;
        notMatte[i] = !matte[i];
    }
    // Outside the matte: distance to it; inside: depth to its outline, as the cleanup measures.
    // The two are independent: one on a thread of its own (its failure, out of memory, is
    // handed back here).
    std::vector<float> inside;
    std::exception_ptr failed;
    std::thread depth([&] {
        try {
            inside = chamferDistance(notMatte, w, h);
        } catch (...) {
            failed = std::current_exception();
        }
    });
    std::vector<float> outside;
    try {
        outside = chamferDistance(matte, w, h);
    } catch (...) {
        depth.join();
        throw;
    }
    depth.join();
    if (failed)
        std::rethrow_exception(failed);
    const std::vector<unsigned char> subject = subjectPixels(p, 64.0 * scale * scale);

    Suggestion s;
    s.frameHeight = lines;
    auto add = [&](const char* param, std::string value, const char* option, std::string reason) {
        s.values.push_back({ param, std::move(value), option, std::move(reason) });
    };

    // Debris: visible alpha apart from the subject. Opaque specks are matte to the effect, so
    // only a protection deeper than their radius lets the cleanup reach their middle; fainter
    // debris is reached only within the range from the nearest matte.
    std::vector<Sample> debrisColour[3], speckDepth, faintDistance;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const float a = p.alpha[i];
        if (subject[i] || a <= kSupportLevel)
            continue;
        for (int c = 0; c < 3; ++c)
            debrisColour[c].push_back({ p.rgb[i * 3 + c], a });
        if (matte[i])
            speckDepth.push_back({ inside[i], 1.0f });
        else
            faintDistance.push_back({ outside[i], 1.0f });
    }

    // The clean colour: the plate where the key is transparent near the subject, else the
    // debris itself.
    double key[3] = { 0, 1, 0 };
    std::string colourReason;
    if (input.plate) {
        const host::Image plate = floatCopy(*input.plate);
        const float near = float(30.0 * scale);
        std::vector<Sample> screen[3];
        for (int pass = 0; pass < 2 && screen[0].empty(); ++pass)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = std::size_t(y) * w + x;
                    if (p.alpha[i] > 0.01f || (pass == 0 && outside[i] > near))
                        continue;
                    const float* px = plate.pixel<float>(
                        input.frame->bounds().x1 + x, input.frame->bounds().y1 + y);
                    if (!px)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        screen[c].push_back({ clamp01(px[c]), 1.0f });
                }
        if (screen[0].empty())
            throw CliError("the plate shows no screen: the key is nowhere transparent");
        for (int c = 0; c < 3; ++c)
            key[c] = weightedQuantile(screen[c], 0.5);
        colourReason = "median of the plate over " + std::to_string(screen[0].size())
            + " pixels where the key is transparent";
    } else if (!debrisColour[0].empty()) {
        for (int c = 0; c < 3; ++c)
            key[c] = weightedQuantile(debrisColour[c], 0.5);
        colourReason = "alpha-weighted median of " + std::to_string(debrisColour[0].size())
            + " debris pixels apart from the subject, un-premultiplied";
    }
    const bool clean = !debrisColour[0].empty();
    for (double& k : key)
        k = std::round(k * 1000.0) / 1000.0;
    const std::string colour
        = fixed(key[0], 3) + "," + fixed(key[1], 3) + "," + fixed(key[2], 3) + ",1";
    add("cleanEnable", clean ? "true" : "false", "",
        clean ? std::to_string(debrisColour[0].size())
                + " pixels of visible alpha lie apart from the subject: cleanup on"
              : "no debris apart from the subject: cleanup off");
    add("cleanColor", colour, "--clean-color",
        clean || input.plate ? colourReason : "nothing to measure it on: left at pure green");

    // Protection: just deeper than the opaque specks, so that they go and the subject's
    // interior stays out of reach.
    const float speck = speckDepth.empty() ? 0.0f : weightedQuantile(speckDepth, 0.95);
    const double protectPixels = std::max(1.0, double(speck) + 1.0);
    // Within the parameters' ranges (0 to 50 and 0 to 200), which a frame of a few lines reaches.
    const double protect = std::clamp(toParam(protectPixels, scale), 0.5, 50.0);
    add("cleanProtect", fixed(protect, 1), "--clean-protect",
        speckDepth.empty() ? "no opaque specks: protection " + fixed(protect, 1)
                + " keeps the interior out of reach"
                           : "95 % of the opaque specks' pixels lie within " + fixed(speck, 1)
                + " px of their outline: protection " + fixed(protect, 1) + " ("
                + fixed(protect * scale, 1) + " px here)");

    // Range: out to the faint debris.
    const float faint = faintDistance.empty() ? 0.0f : weightedQuantile(faintDistance, 0.98);
    const double rangePixels = std::max(2.0, double(faint) + 1.0);
    const double range = std::min(200.0, toParam(rangePixels, scale));
    add("cleanRange", fixed(range, 1), "--clean-range",
        faintDistance.empty()
            ? "no faint debris: range " + fixed(range, 1)
            : "98 % of the faint debris lies within " + fixed(faint, 1) + " px of the matte: range "
                + fixed(range, 1) + " (" + fixed(range * scale, 1) + " px here)");

    // Tolerance. A pixel's colour says how much subject it holds: one at the screen's colour
    // holds none whatever its alpha, one as far from the screen as the subject's own interior
    // is solid. With that as the estimate of each reachable pixel's true alpha (taken high, at
    // twice the share, so that spill-tinted edges count as solid), the tolerance is the one
    // whose removal brings the alpha nearest to it.
    std::vector<Sample> interior;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (subject[i] && matte[i] && inside[i] >= float(3.0 * scale))
            interior.push_back({ colourDistance(&p.rgb[i * 3], key), 1.0f });
    const float subjectDistance = std::max(0.05f, weightedQuantile(interior, 0.5));
    const float protectReach = float(protect * scale), rangeReach = float(range * scale);
    struct Reachable {
        float distance, alpha, weight, estimate;
        bool subject;
    };
    std::vector<Reachable> reach;
    double bandAlpha = 0, debrisReach = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const float a = p.alpha[i];
        if (a <= kMinAlpha)
            continue;
        const float weight = reachWeight(matte[i] ? inside[i] : 0.0f, protectReach)
            * reachWeight(matte[i] ? 0.0f : outside[i], rangeReach);
        if (weight == 0.0f)
            continue;
        const float d = colourDistance(&p.rgb[i * 3], key);
        const bool isSubject = subject[i] != 0;
        // Debris nearer the screen's colour than the subject's holds no subject at all.
        const float estimate = !isSubject && d < 0.5f * subjectDistance
            ? 0.0f
            : std::min(a, clamp01(2.0f * d / subjectDistance));
        reach.push_back({ d, a, weight, estimate, isSubject });
        (isSubject ? bandAlpha : debrisReach) += a;
    }
    double tolerance = 0.0, bestChange = 0.0, taken = 0, removed = 0;
    for (int k = 2; k <= 60; ++k) {
        const float t = float(k) / 100.0f;
        double change = 0, fromBand = 0, fromDebris = 0;
        for (const auto& r : reach) {
            const float m = colourMatch(r.distance, t);
            if (m == 0.0f)
                continue;
            const float after = r.alpha * (1.0f - m * r.weight);
            change += std::fabs(after - r.estimate) - std::fabs(r.alpha - r.estimate);
            (r.subject ? fromBand : fromDebris) += r.alpha - after;
        }
        if (change < bestChange - 1e-9) {
            bestChange = change;
            tolerance = t;
            taken = fromBand;
            removed = fromDebris;
        }
    }
    std::vector<Sample> bandColours;
    for (const auto& r : reach)
        if (r.subject)
            bandColours.push_back({ r.distance, r.alpha });
    const float bandNear = weightedQuantile(bandColours, 0.08);
    const bool cleans = clean && tolerance > 0;
    s.values[0].value = cleans ? "true" : "false";
    if (clean && !cleans)
        s.values[0].reason
            += "; no tolerance brings the alpha nearer to what the colours say: cleanup off";
    if (!cleans)
        tolerance = 0.3;
    add("cleanTolerance", fixed(tolerance, 2), "--clean-tolerance",
        percent(0.92) + " of the edge band's alpha lies at colours " + fixed(bandNear, 2)
            + " or more from the clean colour (the subject's interior at "
            + fixed(subjectDistance, 2) + "); tolerance " + fixed(tolerance, 2) + " takes "
            + percent(debrisReach > 0 ? removed / debrisReach : 0) + " of the debris' alpha and "
            + percent(bandAlpha > 0 ? taken / bandAlpha : 0) + " of the band's");
    add("cleanStrength", "1", "--clean-strength", "full strength: the tolerance does the choosing");

    // Refinement. Smoothing re-hardens what it evens out, and a feather smears strands a pixel
    // wide and fur's texture with them, so only a frame whose soft alpha lies almost all in wide
    // soft regions (a veil, a blurred edge) and is noisy from pixel to pixel gets a feather: the
    // narrowest that changes the frame, a σ of 0.75 px.
    const EdgeShape edge = measureEdge(p, matte, subject);
    const bool wideSoft = edge.soft > 0 && edge.softInterior >= 0.85 && edge.noise >= 0.01;
    const double featherPixels = wideSoft ? 1.5 : 0.0;
    const double feather = std::min(100.0, toParam(featherPixels, scale));
    add("smooth2", "0", "--smooth",
        percent(edge.hardShare)
            + " of the outline's pixels are hard (0 or 1); smoothing 0: it "
              "re-hardens soft alpha and thins strands");
    add("choke", "0", "--choke",
        "the key's edge is kept where it is: a choke re-hardens soft hair");
    add("feather", fixed(feather, 1), "--feather",
        percent(edge.softInterior) + " of the soft pixels lie inside soft regions, their alpha "
            + "varies by " + fixed(edge.noise, 3) + " from pixel to pixel: "
            + (wideSoft ? "feather " + fixed(feather, 1) + " (" + fixed(featherPixels, 1)
                        + " px here) evens the noise"
                        : "no feather, strands and hard edges keep their shape"));
    return s;
}

std::vector<Assignment>
suggestedAssignments(const Suggestion& suggestion)
{
    std::vector<Assignment> list;
    for (const auto& v : suggestion.values)
        list.push_back({ v.param, v.value });
    return list;
}

std::string
suggestionText(const Suggestion& suggestion, const std::string& input)
{
    std::ostringstream out;
    bool clean = true;
    out << "nerivo render " << input << " OUT";
    for (const auto& v : suggestion.values) {
        if (v.param == "cleanEnable")
            clean = v.value == "true";
        else if (!v.option.empty() && (clean || v.option.rfind("--clean", 0) != 0))
            out << " " << v.option << " "
                << (v.param == "cleanColor" ? v.value.substr(0, v.value.rfind(',')) : v.value);
    }
    out << "\n\n";
    std::size_t widest = 0;
    for (const auto& v : suggestion.values)
        widest = std::max(widest, v.param.size() + 1 + v.value.size());
    for (const auto& v : suggestion.values) {
        const std::string head = v.param + " " + v.value;
        out << head << std::string(widest + 2 - head.size(), ' ') << v.reason << "\n";
    }
    return out.str();
}

namespace {

std::string
jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string
suggestionJson(const Suggestion& suggestion)
{
    std::string parameters, reasons, options;
    bool clean = true;
    for (const auto& v : suggestion.values) {
        std::string value = v.value;
        if (v.param == "cleanColor")
            value = "[" + v.value + "]";
        if (v.param == "cleanEnable")
            clean = v.value == "true";
        const std::string sep = parameters.empty() ? "" : ", ";
        parameters += sep + jsonString(v.param) + ": " + value;
        reasons += sep + jsonString(v.param) + ": " + jsonString(v.reason);
        if (!v.option.empty() && (clean || v.option.rfind("--clean", 0) != 0)) {
            options += std::string(options.empty() ? "" : ", ") + jsonString(v.option) + ", "
                + jsonString(
                    v.param == "cleanColor" ? v.value.substr(0, v.value.rfind(',')) : v.value);
        }
    }
    return "{\"parameters\": {" + parameters + "},\n \"options\": [" + options
        + "],\n \"reasons\": {" + reasons
        + "},\n \"frameHeight\": " + formatNumber(suggestion.frameHeight) + "}\n";
}

PickedColour
pickColour(const host::Image& image, const OfxRectI& displayWindow, int x, int y, double radius)
{
    const host::Image f = floatCopy(image);
    const bool premultiplied = image.premultiplication == kOfxImagePreMultiplied;
    // Rows from the top, as a viewer counts them; OpenFX counts them upwards.
    const int cx = displayWindow.x1 + x, cy = displayWindow.y2 - 1 - y;
    if (!f.pixel<float>(cx, cy)) {
        throw CliError("pixel " + std::to_string(x) + "," + std::to_string(y)
            + " lies outside the picture's pixels");
    }
    const int reach = int(std::floor(radius));
    std::vector<float> channel[3];
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            if (dx * dx + dy * dy > radius * radius)
                continue;
            const float* px = f.pixel<float>(cx + dx, cy + dy);
            if (!px || !(px[3] > kMinAlpha))
                continue;
            const float q = premultiplied ? 1.0f / px[3] : 1.0f;
            for (int c = 0; c < 3; ++c)
                channel[c].push_back(clamp01(px[c] * q));
        }
    if (channel[0].empty()) {
        throw CliError("the pixels around " + std::to_string(x) + "," + std::to_string(y)
            + " are transparent: they hold no colour");
    }
    PickedColour picked;
    picked.pixels = int(channel[0].size());
    for (int c = 0; c < 3; ++c) {
        auto& v = channel[c];
        // The lower median of an even count, so that the colour is one that is there.
        std::nth_element(v.begin(), v.begin() + (v.size() - 1) / 2, v.end());
        picked.rgb[c] = v[(v.size() - 1) / 2];
    }
    return picked;
}

std::string
cleanColourWarning(const std::vector<Assignment>& assignments, int bitsPerChannel)
{
    if (bitsPerChannel <= 0)
        return {};
    const Assignment* colour = nullptr;
    for (const auto& a : assignments)
        if (a.name == "cleanColor")
            colour = &a;
    if (!colour)
        return {};
    std::vector<double> values;
    std::string::size_type start = 0;
    for (int i = 0; i < 4; ++i) {
        const auto comma = colour->value.find(',', start);
        const auto number = parseNumber(colour->value.substr(start, comma - start));
        if (!number)
            return {};
        values.push_back(*number);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Fewer than three numbers is the parameter check's to refuse.
    if (values.size() < 3)
        return {};
    const double largest = *std::max_element(values.begin(), values.begin() + 3);
    if (!(largest > 1.0))
        return {};
    const double codes = largest > 255.0 ? 65535.0 : 255.0;
    std::string divided;
    for (int c = 0; c < 3; ++c)
        divided += (c ? "," : "") + fixed(values[c] / codes, 3);
    return "cleanColor " + colour->value + " on a " + std::to_string(bitsPerChannel)
        + "-bit frame: colours are 0-1, this looks like 0-" + fixed(codes, 0)
        + " values: divide by " + fixed(codes, 0) + " (" + divided + ")";
}

std::vector<float>
withoutSpecks(const SampleFrame& frame)
{
    std::vector<float> pixels = frame.pixels;
    for (const auto& speck : frame.specks) {
        // The painted disc reaches a pixel past its radius; the sample keeps hair 1.5 off.
        const double reach = speck.radius + 1.5;
        for (int y = std::max(0, int(speck.y - reach));
             y <= std::min(frame.height - 1, int(speck.y + reach)); ++y)
            for (int x = std::max(0, int(speck.x - reach));
                 x <= std::min(frame.width - 1, int(speck.x + reach)); ++x)
                if (std::hypot(x + 0.5 - speck.x, y + 0.5 - speck.y) < reach)
                    pixels[(std::size_t(y) * frame.width + x) * 4 + 3] = 0.0f;
    }
    return pixels;
}

int
storedIntegerBits(const std::string& path)
{
    try {
        auto in = openImage(path);
        const OIIO::TypeDesc format = in->spec().format;
        if (format.is_floating_point())
            return 0;
        const int bits = in->spec().get_int_attribute("oiio:BitsPerSample", 0);
        return bits > 0 ? bits : int(format.size() * 8);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace nerivo::cli
