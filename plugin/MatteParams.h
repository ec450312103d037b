// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Names, labels and hints of the effect's clips and parameters, in the order in which the
// "Controls" page lists them. Everything that names a parameter goes through these constants.

namespace nerivo {

// Hosts find the effect, in saved projects too, by this identifier together with the major
// version, so a changed value leaves existing projects without their effect. getPluginIDs hands
// all three values to the factory.
constexpr const char* kPluginIdentifier = "com.nerivo.effects.matterefine";
constexpr unsigned int kPluginVersionMajor = 1;
constexpr unsigned int kPluginVersionMinor = 1;

constexpr const char* kPluginLabel = "Nerivo";
constexpr const char* kPluginGrouping = "Filter";
constexpr const char* kPluginDescription
    = "キーヤーの後段でアルファチャンネルのエッジを整えます。チョーク（収縮/膨張）・フェザー・"
      "平滑化・エッジ周辺の指定色ノイズ除去。32bitフロート（フル）ピクセル形式のプロジェクトを推奨"
      "（8bitでも動作しますがアルファ階調が粗くなります）";

// The filter context of OpenFX prescribes these two clip names. The factory defines the clips by
// them and the MattePlugin constructor fetches them again, failing the instance when one isn't
// found.
constexpr const char* kClipSource = "Source";
constexpr const char* kClipOutput = "Output";
constexpr const char* kPageControls = "Controls";

// clang-format off
constexpr const char* kParamChoke = "choke";
constexpr const char* kParamChokeLabel = "チョーク";
constexpr const char* kParamChokeHint =
    "＋で収縮（内側へ）、−で膨張（外側へ）。ピクセル単位・1080p基準。※膨張で新たに現れる領域の色は元素材から補えないため控えめに";

constexpr const char* kParamFeather = "feather";
constexpr const char* kParamFeatherLabel = "フェザー";
constexpr const char* kParamFeatherHint = "エッジのぼかし幅（ピクセル・1080p基準）";

// The host knows this parameter by the string, which differs from the constant's name. Keep it as
// it stands: values stored in projects are keyed by it.
constexpr const char* kParamSmooth = "smooth2";
constexpr const char* kParamSmoothLabel = "平滑化";
constexpr const char* kParamSmoothHint =
    "エッジの凹凸（ジャギ・うねり）を丸める半径（ピクセル・1080p基準）。指定した半径スケールの凹凸が均される。大きい値は細部も潰れる";

constexpr const char* kParamCleanEnable = "cleanEnable";
constexpr const char* kParamCleanEnableLabel = "色ノイズ除去";
constexpr const char* kParamCleanEnableHint =
    "ONで、エッジの外側〜際に残った指定色のゴミ（グリーンバックの残り、背景の壁の残骸など）を透明化。マット内部の同色（目の色など）は「内側保護」より深ければ影響しない";

constexpr const char* kParamCleanColor = "cleanColor";
constexpr const char* kParamCleanColorLabel = "消したい色";
constexpr const char* kParamCleanColorHint = "除去したい背景/スクリーンの色（グリーンバックの緑、壁の白など）";

constexpr const char* kParamCleanTolerance = "cleanTolerance";
constexpr const char* kParamCleanToleranceLabel = "許容量";
constexpr const char* kParamCleanToleranceHint = "指定色からの色の許容範囲。大きいほど広い色が消える";

constexpr const char* kParamCleanStrength = "cleanStrength";
constexpr const char* kParamCleanStrengthLabel = "除去の強さ";
constexpr const char* kParamCleanStrengthHint = "色ノイズ除去の適用量（0=無効、1=最大）";

constexpr const char* kParamCleanProtect = "cleanProtect";
constexpr const char* kParamCleanProtectLabel = "内側保護";
constexpr const char* kParamCleanProtectHint =
    "エッジからこの距離（px・1080p基準）より深いマット内部は保護して触らない。目や服の同色を守る。※この直径より小さい残骸ブロブは丸ごと消える";

constexpr const char* kParamCleanRange = "cleanRange";
constexpr const char* kParamCleanRangeLabel = "外側範囲";
constexpr const char* kParamCleanRangeHint =
    "エッジの外側でノイズ除去を適用する範囲（px・1080p基準）。離れたゴミも消したいときは大きく";

// Numeric settings of the double parameters.
struct DoubleParamSpec {
    const char* name;
    const char* label;
    const char* hint;
    double defaultValue;
    // Hard limits, declared to the host and applied again when render or getRegionsOfInterest
    // reads a value; a NaN read there becomes defaultValue instead.
    double min, max;
    // Extent of the slider only; a value outside it but within min and max is still valid.
    double displayMin, displayMax;
    double increment;
    int digits;
};

// Distances are in pixels of a 1080-line frame and grow with its height: a choke of 10 becomes 20
// on a frame 2160 pixels high. This is the one spec whose range goes below zero, since the sign
// picks shrinking or growing.
constexpr DoubleParamSpec kChokeSpec          { kParamChoke,          kParamChokeLabel,          kParamChokeHint,          0.0, -50, 50, -20, 20, 0.1, 1 };
constexpr DoubleParamSpec kFeatherSpec        { kParamFeather,        kParamFeatherLabel,        kParamFeatherHint,        0.0, 0, 100, 0, 30, 0.1, 1 };
constexpr DoubleParamSpec kSmoothSpec         { kParamSmooth,         kParamSmoothLabel,         kParamSmoothHint,         0.0, 0, 25, 0, 15, 0.1, 1 };
// The colour match is full up to half the tolerance and fades to nothing at the whole of it: with
// 0.3, a normalised colour distance of 0.15 matches fully, 0.225 by half and 0.3 not at all.
// Values under 0.01 act as 0.01.
constexpr DoubleParamSpec kCleanToleranceSpec { kParamCleanTolerance, kParamCleanToleranceLabel, kParamCleanToleranceHint, 0.3, 0, 1, 0, 1, 0.01, 2 };
constexpr DoubleParamSpec kCleanStrengthSpec  { kParamCleanStrength,  kParamCleanStrengthLabel,  kParamCleanStrengthHint,  1.0, 0, 1, 0, 1, 0.01, 2 };
// Cleaning fades out over two pixels past this depth: at 1080 lines the default weighs 1 down to
// 10 pixels inside the matte, 0.5 at 11 and 0 from 12.
constexpr DoubleParamSpec kCleanProtectSpec   { kParamCleanProtect,   kParamCleanProtectLabel,   kParamCleanProtectHint,   10.0, 0, 50, 0, 30, 0.5, 1 };
// Fades like the protection, here between 20 and 22 pixels outside the matte. A larger range also
// widens the source region that getRegionsOfInterest asks for.
constexpr DoubleParamSpec kCleanRangeSpec     { kParamCleanRange,     kParamCleanRangeLabel,     kParamCleanRangeHint,     20.0, 0, 200, 0, 100, 1, 0 };
// clang-format on

constexpr bool kCleanEnableDefault = false;
// Opaque green in RGBA order. Each of the first three also replaces a NaN in its own channel at
// render, so NaN, 0.2, 0.4 is used as 0, 0.2, 0.4.
constexpr double kCleanColorDefault[4] = { 0.0, 1.0, 0.0, 1.0 };

} // namespace nerivo
