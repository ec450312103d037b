// SPDX-License-Identifier: BSD-3-Clause
// A render with every parameter at its default gives back the file it was given, in every format
// the command reads and writes without loss: straight alpha stays straight (PNG, TGA, TIFF with
// unassociated alpha), associated alpha stays associated (EXR, TIFF, DPX...), alpha 0 and the
// faintest alpha included. Bit for bit, but where the effect's own arithmetic defines otherwise:
// it re-weights associated colour as colour × (1 / alpha) × alpha, which float arithmetic gives
// back only to a step or two of the format.
#include "CliTestSupport.h"

#include <OpenImageIO/imageio.h>
#include <cmath>
#include <cstdint>

namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

struct RoundTripCase {
    const char* name;
    const char* extension;
    TypeDesc type;
    bool straight; ///< the file stores unassociated alpha
    double steps = 0; ///< how far a sample may move, in steps of the file's format (0: not at all)
};

std::ostream&
operator<<(std::ostream& os, const RoundTripCase& c)
{
    return os << c.name;
}

// clang-format off
const RoundTripCase kCases[] = {
    { "Png8", "png", TypeDesc::UINT8, true },
    { "Png16", "png", TypeDesc::UINT16, true },
    { "Tga8", "tga", TypeDesc::UINT8, true },
    { "TiffStraight8", "tif", TypeDesc::UINT8, true },
    { "TiffStraight16", "tif", TypeDesc::UINT16, true },
    { "TiffStraightFloat", "tif", TypeDesc::FLOAT, true },
    { "Tiff8", "tif", TypeDesc::UINT8, false },
    { "Tiff16", "tif", TypeDesc::UINT16, false },
    { "TiffFloat", "tif", TypeDesc::FLOAT, false, 2 },
    { "ExrHalf", "exr", TypeDesc::HALF, false, 1 },
    { "ExrFloat", "exr", TypeDesc::FLOAT, false, 2 },
    { "Dpx8", "dpx", TypeDesc::UINT8, false },
    { "Dpx16", "dpx", TypeDesc::UINT16, false },
    { "Sgi8", "sgi", TypeDesc::UINT8, false },
    { "Sgi16", "sgi", TypeDesc::UINT16, false },
    { "Rla8", "rla", TypeDesc::UINT8, false },
    { "Rla16", "rla", TypeDesc::UINT16, false },
};
// clang-format on

/// Samples that the file can hold exactly: codes of its depth, or float values in 0…1. Alpha
/// runs through 0, the smallest code and 1 among random values; associated colour is no larger
/// than its alpha, straight colour is anything (also where alpha is 0).
std::vector<float>
samples(const RoundTripCase& c, int width, int height)
{
    const double top = c.type == TypeDesc::UINT8 ? 255 : c.type == TypeDesc::UINT16 ? 65535 : 0;
    std::uint32_t state = 2463534242u;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const double v = (state >> 8) / 16777216.0;
        return top > 0 ? std::round(v * top) / top : v;
    };
    std::vector<float> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t p = 0; p < pixels.size() / 4; ++p) {
        const double smallest = top > 0 ? 1 / top : 1.0 / 255;
        const double a = p % 7 == 0 ? 0 : p % 7 == 1 ? smallest : p % 7 == 2 ? 1 : next();
        for (int k = 0; k < 3; ++k) {
            double v = next();
            if (!c.straight)
                v = top > 0 ? std::floor(v * a * top) / top : v * a;
            pixels[p * 4 + k] = static_cast<float>(v);
        }
        pixels[p * 4 + 3] = static_cast<float>(a);
    }
    return pixels;
}

/// The samples as the file stores them (no association on the way in), as floats.
std::vector<float>
storedPixels(const std::string& path, ImageSpec* spec)
{
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
        throw std::runtime_error("cannot open " + path + ": " + OIIO::geterror());
    std::vector<float> pixels(in->spec().image_pixels() * in->spec().nchannels);
    if (!in->read_image(0, 0, 0, in->spec().nchannels, TypeDesc::FLOAT, pixels.data()))
        throw std::runtime_error("cannot read " + path + ": " + in->geterror());
    *spec = in->spec();
    return pixels;
}

/// One step of the file's format at v.
double
stepAt(const RoundTripCase& c, double v)
{
    if (c.type == TypeDesc::HALF)
        return std::ldexp(1.0, std::max(std::ilogb(std::max(std::abs(v), 1e-30)), -14) - 10);
    return std::ldexp(1.0, std::ilogb(std::max(std::abs(v), 1e-30)) - 23);
}

class FileRoundTripTest : public clitest::ScratchTest,
                          public ::testing::WithParamInterface<RoundTripCase> { };

TEST_P(FileRoundTripTest, DefaultRenderGivesTheFileBackBitForBit)
{
    const RoundTripCase& c = GetParam();
    const int width = 37, height = 23;
    const std::string in = path(std::string("in.") + c.extension);
    const std::string out = path(std::string("out.") + c.extension);
    {
        ImageSpec spec(width, height, 4, c.type);
        spec.alpha_channel = 3;
        if (c.straight)
            spec.attribute("oiio:UnassociatedAlpha", 1);
        const std::vector<float> pixels = samples(c, width, height);
        auto file = OIIO::ImageOutput::create(in);
        ASSERT_TRUE(file && file->open(in, spec)) << OIIO::geterror();
        ASSERT_TRUE(file->write_image(TypeDesc::FLOAT, pixels.data())) << file->geterror();
        ASSERT_TRUE(file->close());
    }
    const clitest::RunResult r = clitest::runNerivo({ "render", in, out });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ImageSpec inSpec, outSpec;
    const auto before = storedPixels(in, &inSpec), after = storedPixels(out, &outSpec);
    EXPECT_EQ(outSpec.format, inSpec.format);
    EXPECT_EQ(outSpec.get_int_attribute("oiio:BitsPerSample"),
        inSpec.get_int_attribute("oiio:BitsPerSample"));
    ASSERT_EQ(after.size(), before.size());
    std::size_t moved = 0, far = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        moved += before[i] != after[i];
        far += std::abs(before[i] - after[i]) > c.steps * stepAt(c, before[i]) * (1 + 1e-6);
    }
    EXPECT_EQ(far, 0u) << moved << " samples moved, " << far << " by more than " << c.steps
                       << " step";
    if (c.steps == 0) {
        EXPECT_EQ(moved, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FileRoundTripTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

} // namespace
