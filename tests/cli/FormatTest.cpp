// SPDX-License-Identifier: BSD-3-Clause
// What goes in comes out in the same form: channel formats, attributes, channels, windows and
// subimages survive a render, and what a format cannot hold is refused before anything renders.
#include "CliTestSupport.h"

#include <OpenImageIO/imageio.h>
#include <functional>

namespace {

using clitest::RunResult;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

/// Pixels that change in every sample, alpha included (0.25 to 1, so that straight storage does
/// not magnify anything), the others no larger than alpha, as associated alpha must be.
std::vector<float>
pattern(int width, int height, int channels, int alpha)
{
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * channels);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<float>((i * 7919) % 1000) / 999.0f;
    for (std::size_t p = 0; alpha >= 0 && p < pixels.size(); p += channels) {
        float a = pixels[p + alpha] = 0.25f + 0.75f * pixels[p + alpha];
        for (int c = 0; c < channels; ++c)
            pixels[p + c] *= c == alpha ? 1.0f : a;
    }
    return pixels;
}

/// Writes every subimage of specs with the pattern; the first spec's alpha_channel applies.
void
writeFile(const std::string& path, const std::vector<ImageSpec>& specs)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << path;
    ASSERT_TRUE(specs.size() == 1 ? out->open(path, specs[0])
                                  : out->open(path, static_cast<int>(specs.size()), specs.data()))
        << out->geterror();
    for (std::size_t s = 0; s < specs.size(); ++s) {
        if (s) {
            ASSERT_TRUE(out->open(path, specs[s], OIIO::ImageOutput::AppendSubimage));
        }
        auto pixels
            = pattern(specs[s].width, specs[s].height, specs[s].nchannels, specs[s].alpha_channel);
        ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, pixels.data())) << out->geterror();
    }
    ASSERT_TRUE(out->close()) << out->geterror();
}

struct Stored {
    std::vector<ImageSpec> specs;
    std::vector<std::vector<float>> pixels; ///< per subimage, as stored (straight alpha)
};

Stored
readFile(const std::string& path)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    Stored stored;
    for (int s = 0; in->seek_subimage(s, 0); ++s) {
        const ImageSpec& spec = in->spec();
        stored.specs.push_back(spec);
        stored.pixels.emplace_back(spec.image_pixels() * spec.nchannels);
        if (!in->read_image(s, 0, 0, spec.nchannels, TypeDesc::FLOAT, stored.pixels.back().data()))
            throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    }
    return stored;
}

ImageSpec
rgbaSpec(int width, int height, TypeDesc type)
{
    ImageSpec spec(width, height, 4, type);
    spec.alpha_channel = 3;
    return spec;
}

struct FormatCase {
    const char* name;
    const char* input;
    std::function<std::vector<ImageSpec>()> specs;
    std::vector<std::string> args; ///< after IN OUT
    const char* output;
    /// What the output must hold, channel by channel; one entry for all of the input's channels.
    std::vector<TypeDesc> formats;
    double tolerance = 0; ///< on the stored values, after the input's own quantisation
};

std::ostream&
operator<<(std::ostream& os, const FormatCase& c)
{
    return os << c.name;
}

const std::vector<std::string> kStraight { "--premult", "unpremultiplied" };

ImageSpec
withAttributes(ImageSpec spec)
{
    spec.attribute("oiio:ColorSpace", "ACEScg");
    spec.attribute("compression", "piz");
    spec.attribute("PixelAspectRatio", 2.0f);
    spec.attribute(
        "FramesPerSecond", TypeDesc::TypeRational, std::vector<int> { 24000, 1001 }.data());
    spec.attribute(
        "smpte:TimeCode", TypeDesc::TypeTimeCode, std::vector<unsigned> { 0x01020304u, 0u }.data());
    spec.attribute("nerivo:shot", "sq010_sh020");
    spec.attribute("nerivo:take", 3);
    return spec;
}

// clang-format off
const FormatCase kFormats[] = {
    { "Png8", "in.png", [] { return std::vector<ImageSpec> { rgbaSpec(48, 32, TypeDesc::UINT8) }; },
        kStraight, "out.png", { TypeDesc::UINT8 } },
    { "Png16", "in.png", [] { return std::vector<ImageSpec> { rgbaSpec(48, 32, TypeDesc::UINT16) }; },
        kStraight, "out.png", { TypeDesc::UINT16 } },
    { "Tiff16Lzw", "in.tif", [] {
            ImageSpec spec = rgbaSpec(48, 32, TypeDesc::UINT16);
            spec.attribute("compression", "lzw");
            spec.attribute("ImageDescription", "plate A");
            return std::vector<ImageSpec> { spec };
        }, {}, "out.tif", { TypeDesc::UINT16 } },
    { "Dpx10", "in.dpx", [] {
            ImageSpec spec = rgbaSpec(48, 32, TypeDesc::UINT16);
            spec.attribute("oiio:BitsPerSample", 10);
            return std::vector<ImageSpec> { spec };
        }, kStraight, "out.dpx", { TypeDesc::UINT16 } },
    { "ExrHalfWithAttributes", "in.exr",
        [] { return std::vector<ImageSpec> { withAttributes(rgbaSpec(48, 32, TypeDesc::HALF)) }; },
        {}, "out.exr", { TypeDesc::HALF } },
    { "ExrFloatTiled", "in.exr", [] {
            ImageSpec spec = rgbaSpec(48, 32, TypeDesc::FLOAT);
            spec.tile_width = spec.tile_height = 16;
            return std::vector<ImageSpec> { spec };
        }, {}, "out.exr", { TypeDesc::FLOAT }, 1e-6 }, // the effect's float arithmetic
    { "ExrHalfToFloat", "in.exr", [] { return std::vector<ImageSpec> { rgbaSpec(48, 32, TypeDesc::HALF) }; },
        { "-d", "float" }, "out.exr", { TypeDesc::FLOAT }, 1e-6 },
    { "Png16ToUint8", "in.png", [] { return std::vector<ImageSpec> { rgbaSpec(48, 32, TypeDesc::UINT16) }; },
        { "--premult", "unpremultiplied", "-d", "uint8" }, "out.png", { TypeDesc::UINT8 }, 0.5 / 255 + 1e-6 },
    { "GreyAlphaPng", "in.png", [] {
            ImageSpec spec(48, 32, 2, TypeDesc::UINT16);
            spec.channelnames = { "Y", "A" };
            spec.alpha_channel = 1;
            return std::vector<ImageSpec> { spec };
        }, kStraight, "out.png", { TypeDesc::UINT16, TypeDesc::UINT16 } },
    { "ExrDepthChannel", "in.exr", [] {
            ImageSpec spec(48, 32, 5, TypeDesc::HALF);
            spec.channelnames = { "R", "G", "B", "A", "Z" };
            spec.channelformats = { TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF, TypeDesc::FLOAT };
            spec.alpha_channel = 3;
            spec.z_channel = 4;
            return std::vector<ImageSpec> { spec };
        }, {}, "out.exr", { TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF, TypeDesc::FLOAT } },
    { "ExrTwoParts", "in.exr", [] {
            ImageSpec beauty = rgbaSpec(48, 32, TypeDesc::HALF);
            beauty.attribute("name", "beauty");
            ImageSpec matte(24, 16, 1, TypeDesc::FLOAT);
            matte.full_width = 48, matte.full_height = 32; // one display window for all parts
            matte.channelnames = { "matte.Y" };
            matte.attribute("name", "matte");
            return std::vector<ImageSpec> { beauty, matte };
        }, {}, "out.exr", { TypeDesc::HALF } },
    { "ExrDataWindow", "in.exr", [] {
            ImageSpec spec = rgbaSpec(40, 20, TypeDesc::HALF);
            spec.x = 8, spec.y = 6;
            spec.full_x = 0, spec.full_y = 0, spec.full_width = 64, spec.full_height = 48;
            return std::vector<ImageSpec> { spec };
        }, {}, "out.exr", { TypeDesc::HALF } },
    { "ExrOverscan", "in.exr", [] {
            ImageSpec spec = rgbaSpec(72, 56, TypeDesc::HALF);
            spec.x = -4, spec.y = -4;
            spec.full_x = 0, spec.full_y = 0, spec.full_width = 64, spec.full_height = 48;
            return std::vector<ImageSpec> { spec };
        }, {}, "out.exr", { TypeDesc::HALF } },
    { "JpegWithDropAlpha", "in.png", [] { return std::vector<ImageSpec> { rgbaSpec(48, 32, TypeDesc::UINT8) }; },
        { "--premult", "unpremultiplied", "--drop-alpha" }, "out.jpg", { TypeDesc::UINT8, TypeDesc::UINT8, TypeDesc::UINT8 }, -1 },
};
// clang-format on

class FormatTest : public clitest::ScratchTest,
                   public ::testing::WithParamInterface<FormatCase> { };

TEST_P(FormatTest, OutputKeepsTheInputsForm)
{
    const FormatCase& c = GetParam();
    writeFile(path(c.input), c.specs());
    Stored in = readFile(path(c.input));
    std::vector<std::string> args { "render", path(c.input), path(c.output) };
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = clitest::runNerivo(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Stored out = readFile(path(c.output));

    ASSERT_EQ(out.specs.size(), in.specs.size()) << "subimages";
    const ImageSpec& a = in.specs[0];
    const ImageSpec& b = out.specs[0];
    const bool dropped = c.formats.size() == 3;
    ASSERT_EQ(b.nchannels, c.formats.size() > 1 ? static_cast<int>(c.formats.size()) : a.nchannels);
    for (int ch = 0; ch < b.nchannels; ++ch) {
        EXPECT_EQ(b.channelformat(ch), c.formats[c.formats.size() > 1 ? ch : 0])
            << "channel " << ch;
        EXPECT_EQ(b.channel_name(ch), a.channel_name(ch));
    }
    EXPECT_EQ(b.alpha_channel, dropped ? -1 : a.alpha_channel);
    EXPECT_EQ(std::vector<int>({ b.x, b.y, b.width, b.height }),
        std::vector<int>({ a.x, a.y, a.width, a.height }))
        << "data window";
    EXPECT_EQ(std::vector<int>({ b.full_x, b.full_y, b.full_width, b.full_height }),
        std::vector<int>({ a.full_x, a.full_y, a.full_width, a.full_height }))
        << "display window";
    EXPECT_EQ(b.tile_width, a.tile_width);
    if (c.tolerance >= 0) {
        // Every attribute the input has, as OpenImageIO reads it, with the same value; the
        // writer's own stamp aside.
        for (const auto& attribute : a.extra_attribs) {
            const std::string name = attribute.name().string();
            if (name == "DateTime" || name == "Software")
                continue;
            const OIIO::ParamValue* kept = b.find_attribute(name);
            ASSERT_NE(kept, nullptr) << name;
            EXPECT_EQ(kept->get_string(), attribute.get_string()) << name;
        }
    }

    // Defaults pass the picture through: every channel as it was (the input's quantisation
    // aside when -d changes it), later subimages bit for bit.
    if (c.tolerance >= 0) {
        double worst = 0;
        for (std::size_t i = 0; i < in.pixels[0].size(); ++i)
            worst = std::max(worst, std::fabs(double(in.pixels[0][i]) - out.pixels[0][i]));
        EXPECT_LE(worst, c.tolerance);
    }
    for (std::size_t s = 1; s < in.specs.size(); ++s) {
        EXPECT_EQ(out.specs[s].channelnames, in.specs[s].channelnames);
        EXPECT_EQ(out.specs[s].width, in.specs[s].width);
        EXPECT_EQ(out.pixels[s], in.pixels[s]) << "subimage " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What the output format cannot hold is refused before the render, with the reason.

struct RefusalCase {
    const char* name;
    std::function<std::vector<ImageSpec>()> specs;
    const char* output;
    const char* expected;
};

std::ostream&
operator<<(std::ostream& os, const RefusalCase& c)
{
    return os << c.name;
}

// clang-format off
const RefusalCase kRefusals[] = {
    { "AlphaIntoJpeg", [] { return std::vector<ImageSpec> { rgbaSpec(16, 16, TypeDesc::HALF) }; },
        "out.jpg", "jpeg cannot hold alpha; give --drop-alpha" },
    { "DepthChannelIntoPng", [] {
            ImageSpec spec(16, 16, 5, TypeDesc::HALF);
            spec.channelnames = { "R", "G", "B", "A", "Z" };
            spec.alpha_channel = 3;
            return std::vector<ImageSpec> { spec };
        }, "out.png", "png cannot hold the input's 5 channels (R,G,B,A,Z)" },
    { "TwoPartsIntoPng", [] {
            ImageSpec matte(8, 8, 1, TypeDesc::HALF);
            matte.full_width = matte.full_height = 16;
            matte.channelnames = { "Y" };
            matte.attribute("name", "matte");
            ImageSpec beauty = rgbaSpec(16, 16, TypeDesc::HALF);
            beauty.attribute("name", "beauty");
            return std::vector<ImageSpec> { beauty, matte };
        }, "out.png", "png holds one image; the input holds 2" },
    { "DataWindowIntoPng", [] {
            ImageSpec spec = rgbaSpec(16, 16, TypeDesc::HALF);
            spec.x = 4, spec.full_width = 32, spec.full_height = 32;
            return std::vector<ImageSpec> { spec };
        }, "out.png", "png has no display window" },
};
// clang-format on

class RefusalTest : public clitest::ScratchTest,
                    public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(RefusalTest, RefusedBeforeTheRender)
{
    const RefusalCase& c = GetParam();
    writeFile(path("in.exr"), c.specs());
    // The failing effect would report its own error if the render were reached.
    RunResult r = clitest::runNerivo(
        { "render", path("in.exr"), path(c.output), "--bundle", NERIVO_TEST_FAILING_BUNDLE });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err.rfind("nerivo: error: cannot write " + path(c.output) + ": " + c.expected, 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(clitest::listFolder(dir()), (std::vector<std::string> { "in.exr" }));
}

INSTANTIATE_TEST_SUITE_P(Formats, RefusalTest, ::testing::ValuesIn(kRefusals),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------

/// The sample subject (premultiplied, float) inside a transparent frame, at (left, top) of it.
std::vector<float>
framedSample(int frameWidth, int frameHeight, int left, int top, int width, int height)
{
    std::vector<float> frame(static_cast<std::size_t>(frameWidth) * frameHeight * 4, 0.0f);
    auto subject = clitest::samplePixels(width, height, true);
    for (int y = 0; y < height; ++y) {
        std::copy_n(subject.data() + static_cast<std::size_t>(y) * width * 4, width * 4,
            frame.data() + (static_cast<std::size_t>(y + top) * frameWidth + left) * 4);
    }
    return frame;
}

class DataWindowTest : public clitest::ScratchTest { };

// A frame stored with a data window smaller than its display window (nothing outside it) is
// the same frame as one stored whole: the distances follow the display window's height, and the
// pixels land where they were.
TEST_F(DataWindowTest, RendersEqualToTheFrameStoredWhole)
{
    const int W = 480, H = 270; // display window
    const int x = 90, y = 40, w = 300, h = 190; // data window, nothing outside it
    // The subject keeps clear of the data window's edges by more than the effect reaches.
    const int margin = 30;
    auto whole = framedSample(W, H, x + margin, y + margin, w - 2 * margin, h - 2 * margin);
    clitest::writePicture(path("whole.exr"), W, H, whole.data(), TypeDesc::FLOAT, false);

    std::vector<float> window(static_cast<std::size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        std::copy_n(whole.data() + (static_cast<std::size_t>(row + y) * W + x) * 4, w * 4,
            window.data() + static_cast<std::size_t>(row) * w * 4);
    }
    ImageSpec spec = rgbaSpec(w, h, TypeDesc::FLOAT);
    spec.x = x, spec.y = y;
    spec.full_x = 0, spec.full_y = 0, spec.full_width = W, spec.full_height = H;
    auto out = OIIO::ImageOutput::create(path("window.exr"));
    ASSERT_TRUE(out->open(path("window.exr"), spec)
        && out->write_image(TypeDesc::FLOAT, window.data()) && out->close());

    const std::vector<std::string> params { "--choke", "20", "--smooth", "10", "--feather", "30",
        "--clean", "--clean-range", "60" };
    for (const char* tile : { "", "64x48" }) {
        SCOPED_TRACE(tile);
        std::vector<std::string> a { "render", path("whole.exr"), path("whole.out.exr") };
        std::vector<std::string> b { "render", path("window.exr"), path("window.out.exr") };
        a.insert(a.end(), params.begin(), params.end());
        b.insert(b.end(), params.begin(), params.end());
        if (*tile) {
            b.insert(b.end(), { "--tile", tile });
        }
        RunResult ra = clitest::runNerivo(a), rb = clitest::runNerivo(b);
        ASSERT_EQ(ra.exitCode, 0) << ra.err;
        ASSERT_EQ(rb.exitCode, 0) << rb.err;
        Stored full = readFile(path("whole.out.exr"));
        Stored part = readFile(path("window.out.exr"));
        const ImageSpec& s = part.specs[0];
        ASSERT_EQ(std::vector<int>({ s.x, s.y, s.width, s.height, s.full_width, s.full_height }),
            std::vector<int>({ x, y, w, h, W, H }));
        double worst = 0, changed = 0;
        for (int row = 0; row < h; ++row) {
            for (int i = 0; i < w * 4; ++i) {
                float p = part.pixels[0][static_cast<std::size_t>(row) * w * 4 + i];
                float f = full.pixels[0][(static_cast<std::size_t>(row + y) * W + x) * 4 + i];
                float o = whole[(static_cast<std::size_t>(row + y) * W + x) * 4 + i];
                worst = std::max(worst, std::fabs(double(p) - f));
                changed = std::max(changed, std::fabs(double(p) - o));
            }
        }
        EXPECT_LE(worst, 1e-5);
        EXPECT_GT(changed, 0.1) << "the effect changed nothing";
    }
}

} // namespace
