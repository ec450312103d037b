// SPDX-License-Identifier: BSD-3-Clause
// The effect as a host sees it after load, describe and describe in context.

#include "NerivoFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nerivo;

namespace {

const char* const kDescription
    = "キーヤーの後段でアルファチャンネルのエッジを整えます。チョーク（収縮/膨張）・フェザー・"
      "平滑化・エッジ周辺の指定色ノイズ除去。32bitフロート（フル）ピクセル形式のプロジェクトを推奨"
      "（8bitでも動作しますがアルファ階調が粗くなります）";

struct DoubleCase {
    const char* name;
    const char* label;
    const char* hint;
    double def, min, max, displayMin, displayMax, increment;
    int digits;
};

// clang-format off
const DoubleCase kDoubles[] = {
    { "choke", "チョーク", "＋で収縮（内側へ）、−で膨張（外側へ）。ピクセル単位・1080p基準。※膨張で新たに現れる領域の色は元素材から補えないため控えめに", 0, -50, 50, -20, 20, 0.1, 1 },
    { "feather", "フェザー", "エッジのぼかし幅（ピクセル・1080p基準）", 0, 0, 100, 0, 30, 0.1, 1 },
    { "smooth2", "平滑化", "エッジの凹凸（ジャギ・うねり）を丸める半径（ピクセル・1080p基準）。指定した半径スケールの凹凸が均される。大きい値は細部も潰れる", 0, 0, 25, 0, 15, 0.1, 1 },
    { "cleanTolerance", "許容量", "指定色からの色の許容範囲。大きいほど広い色が消える", 0.3, 0, 1, 0, 1, 0.01, 2 },
    { "cleanStrength", "除去の強さ", "色ノイズ除去の適用量（0=無効、1=最大）", 1, 0, 1, 0, 1, 0.01, 2 },
    { "cleanProtect", "内側保護", "エッジからこの距離（px・1080p基準）より深いマット内部は保護して触らない。目や服の同色を守る。※この直径より小さい残骸ブロブは丸ごと消える", 10, 0, 50, 0, 30, 0.5, 1 },
    { "cleanRange", "外側範囲", "エッジの外側でノイズ除去を適用する範囲（px・1080p基準）。離れたゴミも消したいときは大きく", 20, 0, 200, 0, 100, 1, 0 },
};
// clang-format on

const host::ParamDescription*
findParam(const std::vector<host::ParamDescription>& params, const std::string& name)
{
    for (const auto& p : params) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

void
expectLabels(const host::PropertySet& props, const char* label)
{
    EXPECT_EQ(props.getString(kOfxPropLabel), label);
    EXPECT_EQ(props.getString(kOfxPropShortLabel), label);
    EXPECT_EQ(props.getString(kOfxPropLongLabel), label);
}

} // namespace

TEST(Description, OnePluginRecordOfTheImageEffectApi)
{
    ASSERT_EQ(test::library().pluginCount(), 1);
    host::Plugin& plugin = test::nerivo();
    EXPECT_EQ(plugin.api(), "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin.apiVersion(), 1);
    EXPECT_EQ(plugin.versionMajor(), 1u);
    EXPECT_EQ(plugin.versionMinor(), 1u);
    // Four dot-separated lower-case labels.
    const std::string id = plugin.identifier();
    int dots = 0;
    for (char c : id) {
        dots += c == '.';
        EXPECT_TRUE(c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << id;
    }
    EXPECT_EQ(dots, 3) << id;
}

TEST(Description, EffectProperties)
{
    const host::PropertySet& props = test::nerivo().describe();
    expectLabels(props, "Nerivo");
    EXPECT_EQ(props.getString(kOfxImageEffectPluginPropGrouping), "Filter");
    const std::string description = props.getString(kOfxPropPluginDescription);
    EXPECT_EQ(description, kDescription);
    EXPECT_EQ(description.size(), 337u);

    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedContexts),
        std::vector<std::string> { kOfxImageEffectContextFilter });
    EXPECT_EQ(props.getStrings(kOfxImageEffectPropSupportedPixelDepths),
        (std::vector<std::string> { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat }));

    struct Flag {
        const char* name;
        int value;
    };
    const Flag flags[] = {
        { kOfxImageEffectPluginPropSingleInstance, 0 },
        { kOfxImageEffectPluginPropHostFrameThreading, 0 },
        { kOfxImageEffectPropSupportsMultiResolution, 1 },
        { kOfxImageEffectPropSupportsTiles, 1 },
        { kOfxImageEffectPropTemporalClipAccess, 0 },
        { kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0 },
        { kOfxImageEffectPropSupportsMultipleClipPARs, 0 },
        { kOfxImageEffectPropSupportsMultipleClipDepths, 0 },
    };
    for (const Flag& f : flags) {
        EXPECT_EQ(props.getInt(f.name), f.value) << f.name;
    }
    // Render thread safety is left at the standard's default.
    EXPECT_EQ(props.getString(kOfxImageEffectPluginRenderThreadSafety),
        kOfxImageEffectRenderInstanceSafe);
}

TEST(Description, ClipsAreRgbaOnly)
{
    const auto clips = test::nerivo().clips();
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].name, "Source");
    EXPECT_EQ(clips[1].name, "Output");
    for (const auto& clip : clips) {
        EXPECT_EQ(clip.props.getStrings(kOfxImageEffectPropSupportedComponents),
            std::vector<std::string> { kOfxImageComponentRGBA })
            << clip.name;
        EXPECT_EQ(clip.props.getInt(kOfxImageEffectPropSupportsTiles), 1) << clip.name;
    }
    const host::PropertySet& source = clips[0].props;
    EXPECT_EQ(source.getInt(kOfxImageEffectPropTemporalClipAccess), 0);
    EXPECT_EQ(source.getInt(kOfxImageClipPropIsMask), 0);
    EXPECT_EQ(source.getInt(kOfxImageClipPropOptional), 0);
}

TEST(Description, PageListsTheNineParametersInOrder)
{
    const auto params = test::nerivo().params();
    const host::ParamDescription* page = findParam(params, "Controls");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->type, kOfxParamTypePage);
    const std::vector<std::string> order { "choke", "feather", "smooth2", "cleanEnable",
        "cleanColor", "cleanTolerance", "cleanStrength", "cleanProtect", "cleanRange" };
    EXPECT_EQ(page->props.getStrings(kOfxParamPropPageChild), order);
    // The page first, then the parameters in the same order; nothing else.
    ASSERT_EQ(params.size(), order.size() + 1);
    EXPECT_EQ(params[0].name, "Controls");
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(params[i + 1].name, order[i]);
    }
}

TEST(Description, DoubleParameters)
{
    const auto params = test::nerivo().params();
    for (const DoubleCase& c : kDoubles) {
        SCOPED_TRACE(c.name);
        const host::ParamDescription* p = findParam(params, c.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, kOfxParamTypeDouble);
        expectLabels(p->props, c.label);
        EXPECT_EQ(p->props.getString(kOfxParamPropHint), c.hint);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropDefault), c.def);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropMin), c.min);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropMax), c.max);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropDisplayMin), c.displayMin);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropDisplayMax), c.displayMax);
        EXPECT_EQ(p->props.getDouble(kOfxParamPropIncrement), c.increment);
        EXPECT_EQ(p->props.getInt(kOfxParamPropDigits), c.digits);
        EXPECT_EQ(p->props.getInt(kOfxParamPropAnimates), 1);
        EXPECT_EQ(p->props.getString(kOfxParamPropDoubleType), kOfxParamDoubleTypePlain);
    }
}

TEST(Description, SwitchAndColour)
{
    const auto params = test::nerivo().params();
    const host::ParamDescription* enable = findParam(params, "cleanEnable");
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(enable->type, kOfxParamTypeBoolean);
    expectLabels(enable->props, "色ノイズ除去");
    EXPECT_EQ(enable->props.getString(kOfxParamPropHint),
        "ONで、エッジの外側〜際に残った指定色のゴミ（グリーンバックの残り、背景の壁の残骸など）"
        "を透明化。マット内部の同色（目の色など）は「内側保護」より深ければ影響しない");
    EXPECT_EQ(enable->props.getInt(kOfxParamPropDefault), 0);
    EXPECT_EQ(enable->props.getInt(kOfxParamPropAnimates), 0);

    const host::ParamDescription* colour = findParam(params, "cleanColor");
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->type, kOfxParamTypeRGBA);
    expectLabels(colour->props, "消したい色");
    EXPECT_EQ(colour->props.getString(kOfxParamPropHint),
        "除去したい背景/スクリーンの色（グリーンバックの緑、壁の白など）");
    EXPECT_EQ(colour->props.getDoubles(kOfxParamPropDefault),
        (std::vector<double> { 0.0, 1.0, 0.0, 1.0 }));
    EXPECT_EQ(colour->props.getInt(kOfxParamPropAnimates), 1);
}

TEST(Description, NoViolationsReported)
{
    test::nerivo().params();
    EXPECT_TRUE(test::library().violations().empty()) << test::library().violations().front();
}
