// SPDX-License-Identifier: BSD-3-Clause
// Every channel layout the command reads comes out right in every format it writes, or is
// refused in one line before anything is written: colour and alpha under other names, grey with
// alpha, RGBA with extra channels, at every depth and with mixed channel formats.
#include "CliTestSupport.h"

#include <OpenImageIO/imageio.h>
#include <cmath>
#include <cstdint>
#include <functional>

namespace {

using clitest::RunResult;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

constexpr int kWidth = 19, kHeight = 7;

struct Layout {
    const char* name;
    std::vector<std::string> channels;
    int alpha;
    bool grey;
};

const Layout kLayouts[] = {
    { "OtherNames", { "r", "g", "b", "a" }, 3, false },
    { "GreyAlpha", { "Y", "A" }, 1, true },
    { "AlphaFirst", { "A", "R", "G", "B" }, 0, false },
    { "ExtraChannels", { "R", "G", "B", "A", "Z", "mask" }, 3, false },
};

struct LayoutCase {
    const Layout* layout;
    TypeDesc depth;
    const char* container; ///< the input's extension
    bool mixed; ///< extra channels in float beside colour and alpha in half
};

std::string
caseName(const ::testing::TestParamInfo<LayoutCase>& info)
{
    const LayoutCase& c = info.param;
    return std::string(c.layout->name) + "_" + c.depth.c_str() + "_" + c.container
        + (c.mixed ? "_mixed" : "");
}

/// Each layout at every depth, in EXR for half and float and in TIFF for integers (TIFF keeps
/// no channel names, so a layout that only names can express is read from EXR alone); in PNG
/// where it fits; with mixed formats where there are extra channels.
std::vector<LayoutCase>
cases()
{
    std::vector<LayoutCase> all;
    for (const Layout& layout : kLayouts) {
        const bool namesOnly = layout.alpha != static_cast<int>(layout.channels.size()) - 1
            && layout.channels.size() <= 4;
        for (TypeDesc depth :
            { TypeDesc::UINT8, TypeDesc::UINT16, TypeDesc::HALF, TypeDesc::FLOAT }) {
            const bool integer = depth == TypeDesc::UINT8 || depth == TypeDesc::UINT16;
            all.push_back({ &layout, depth, integer && !namesOnly ? "tif" : "exr", false });
        }
        if (layout.channels.size() <= 4 && !namesOnly)
            all.push_back({ &layout, TypeDesc::UINT16, "png", false });
        if (layout.channels.size() > 4)
            all.push_back({ &layout, TypeDesc::HALF, "exr", true });
    }
    return all;
}

/// Associated RGBA with alpha from 0 to 1 (0 and 1 included), colour no larger than alpha, and
/// extra channels of any value; pixel p of channel c of the layout.
float
sample(const Layout& layout, std::size_t p, int c)
{
    std::uint32_t state = static_cast<std::uint32_t>(p * 2654435761u) ^ 0x9e3779b9u;
    state = state * 1664525u + 1013904223u;
    const float alpha = p % 5 == 0 ? 0.0f
        : p % 5 == 1               ? 1.0f
                                   : static_cast<float>(state >> 8) / 16777216.0f;
    if (c == layout.alpha)
        return alpha;
    const std::size_t colour = layout.grey ? 0 : static_cast<std::size_t>(c - (c > layout.alpha));
    state = (state ^ static_cast<std::uint32_t>(colour * 7919 + 1)) * 1664525u + 1013904223u;
    const float v = static_cast<float>(state >> 8) / 16777216.0f;
    return colour < 3 ? v * alpha : v;
}

void
writeInput(const std::string& path, const Layout& layout, TypeDesc depth, bool mixed, bool plain)
{
    const int n = plain ? 4 : static_cast<int>(layout.channels.size());
    ImageSpec spec(kWidth, kHeight, n, depth);
    spec.channelnames = plain ? std::vector<std::string> { "R", "G", "B", "A" } : layout.channels;
    spec.alpha_channel = plain ? 3 : layout.alpha;
    if (mixed) {
        spec.channelformats.assign(n, TypeDesc::HALF);
        for (int c = 4; c < n; ++c)
            spec.channelformats[c] = TypeDesc::FLOAT;
    }
    std::vector<float> pixels(static_cast<std::size_t>(kWidth) * kHeight * n);
    for (std::size_t p = 0; p < pixels.size() / n; ++p) {
        for (int c = 0; c < n; ++c) {
            // The plain file holds the same colour and alpha: grey spread to RGB.
            const int from = !plain ? c
                : c == 3            ? layout.alpha
                : layout.grey       ? 1 - layout.alpha
                                    : c + (c >= layout.alpha);
            pixels[p * n + c] = sample(layout, p, from);
        }
    }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out && out->open(path, spec)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

struct Stored {
    ImageSpec spec;
    std::vector<float> pixels;
    float at(std::size_t p, int c) const { return pixels[p * spec.nchannels + c]; }
};

Stored
readStored(const std::string& path)
{
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    Stored s { in->spec(), {} };
    s.pixels.resize(s.spec.image_pixels() * s.spec.nchannels);
    if (!in->read_image(0, 0, 0, s.spec.nchannels, TypeDesc::FLOAT, s.pixels.data()))
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    return s;
}

int
indexOf(const ImageSpec& spec, const std::string& name)
{
    for (int c = 0; c < spec.nchannels; ++c) {
        if (spec.channel_name(c) == name)
            return c;
    }
    return -1;
}

/// Half a step of the coarsest format either side holds, for values in 0…1.
double
quantum(TypeDesc a, TypeDesc b)
{
    auto step = [](TypeDesc t) {
        switch (t.basetype) {
        case TypeDesc::UINT8:
            return 1.0 / 255;
        case TypeDesc::UINT16:
            return 1.0 / 65535;
        case TypeDesc::HALF:
            return 1.0 / 1024;
        default:
            return 1e-6;
        }
    };
    return std::max(step(a), step(b)) / 2 + 1e-6;
}

const char* const kOutputs[] = { "exr", "tif", "png", "dpx", "tga", "sgi", "bmp", "rla", "fits",
    "iff", "jp2", "webp", "heif", "gif", "ico", "jpg", "hdr", "ppm", "zfile" };

class ChannelLayoutTest : public clitest::ScratchTest,
                          public ::testing::WithParamInterface<LayoutCase> { };

TEST_P(ChannelLayoutTest, ComesOutRightOrIsRefusedInOneLine)
{
    const LayoutCase& c = GetParam();
    const Layout& layout = *c.layout;
    const std::string in = path(std::string("in.") + c.container);
    const std::string plain = path(std::string("plain.") + c.container);
    writeInput(in, layout, c.depth, c.mixed, false);
    writeInput(plain, layout, c.depth, c.mixed, true);
    const Stored input = readStored(in);
    // Every operation that changes colour or alpha, so that what is compared is the effect's.
    const std::vector<std::string> settings { "--choke", "0.5", "--feather", "1" };

    for (const char* ext : kOutputs) {
        SCOPED_TRACE(ext);
        const std::string out = path(std::string("out.") + ext);
        const std::string reference = path(std::string("reference.") + ext);
        std::vector<std::string> args { "render", in, out };
        args.insert(args.end(), settings.begin(), settings.end());
        const RunResult r = clitest::runNerivo(args);
        args[1] = plain, args[2] = reference;
        const RunResult p = clitest::runNerivo(args);

        if (r.exitCode != 0) {
            clitest::expectOneErrorLine(r, "cannot write " + out);
            EXPECT_FALSE(std::filesystem::exists(out));
            EXPECT_NE(std::string(ext), "exr") << "EXR holds every layout: " << r.err;
            EXPECT_NE(std::string(ext), "tif") << "TIFF holds every layout: " << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "");
        if (p.exitCode != 0)
            continue; // nothing to compare with (a format that cannot hold this depth)
        const Stored got = readStored(out), want = readStored(reference);
        ASSERT_EQ(got.spec.image_pixels(), want.spec.image_pixels());
        // Layout channel c in a file: by its name where the file keeps names, else where the
        // input as read held it (or the layout put it); grey may come out spread to RGB.
        const bool spread = layout.grey && got.spec.nchannels == 4;
        ASSERT_TRUE(spread || got.spec.nchannels == input.spec.nchannels)
            << "channels lost or added";
        std::function<int(const Stored&, int)> inFile = [&](const Stored& file, int c) {
            const int named = indexOf(file.spec, layout.channels[c]);
            if (named >= 0)
                return named;
            if (&file == &input)
                return c;
            if (spread)
                return c == layout.alpha ? 3 : 0;
            // Where the command found it: in the input as read.
            return inFile(input, c);
        };
        // Colour and alpha as the plain file gives them, through the same writer; the other
        // channels as they went in.
        std::vector<std::pair<int, int>> rgba; // output channel, reference channel
        std::vector<std::pair<int, int>> extras; // output channel, input channel
        int colour = 0;
        for (int c = 0; c < static_cast<int>(layout.channels.size()); ++c) {
            if (c == layout.alpha)
                rgba.emplace_back(inFile(got, c), 3);
            else if (colour < 3 && !(layout.grey && colour > 0))
                rgba.emplace_back(inFile(got, c), colour++);
            else
                extras.emplace_back(inFile(got, c), inFile(input, c));
        }
        double worst = 0, extraOff = 0; // extraOff in quanta
        for (std::size_t q = 0; q < got.pixels.size() / got.spec.nchannels; ++q) {
            for (auto [g, w] : rgba)
                worst = std::max<double>(worst, std::abs(got.at(q, g) - want.at(q, w)));
            for (auto [g, i] : extras) {
                const double off = std::abs(got.at(q, g) - input.at(q, i));
                extraOff = std::max(extraOff,
                    off / quantum(input.spec.channelformat(i), got.spec.channelformat(g)));
            }
        }
        EXPECT_EQ(worst, 0.0) << "colour or alpha differ from the plain file's";
        EXPECT_LE(extraOff, 1.0) << "extra channels changed beyond the output's quantisation";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelLayoutTest, ::testing::ValuesIn(cases()), caseName);

} // namespace
