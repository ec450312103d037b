// SPDX-License-Identifier: BSD-3-Clause
#include "MattePlugin.h"

#include "MatteParams.h"
#include "MatteProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace nerivo;

namespace {

// A parameter value from the host, limited to the range the parameter declares: a host may send
// anything, and an unlimited distance makes a render as slow as the largest plane allows. NaN
// gives the default.
double
limited(double value, const DoubleParamSpec& spec)
{
    if (std::isnan(value)) {
        return spec.defaultValue;
    }
    return std::clamp(value, spec.min, spec.max);
}

double
valueOf(OFX::DoubleParam& param, const DoubleParamSpec& spec, double time)
{
    return limited(param.getValueAtTime(time), spec);
}

bool
usableHeight(double height)
{
    return std::isfinite(height) && height > 0;
}

// The bounds that a generator upstream gives for "no limit".
bool
infinitelyFlagged(const OfxRectD& rect)
{
    return rect.x1 <= kOfxFlagInfiniteMin || rect.y1 <= kOfxFlagInfiniteMin
        || rect.x2 >= kOfxFlagInfiniteMax || rect.y2 >= kOfxFlagInfiniteMax;
}

int
bytesPerComponent(OFX::BitDepthEnum depth)
{
    switch (depth) {
    case OFX::eBitDepthUByte:
        return 1;
    case OFX::eBitDepthUShort:
    case OFX::eBitDepthHalf:
        return 2;
    case OFX::eBitDepthFloat:
        return 4;
    default:
        return 0;
    }
}

// An image whose bounds promise pixels must have them: a null data pointer, or rows shorter than
// the bounds are wide, would be read or written outside the host's memory.
void
requireAddressable(const OFX::Image& image)
{
    const OfxRectI& bounds = image.getBounds();
    if (bounds.x2 <= bounds.x1 || bounds.y2 <= bounds.y1) {
        return;
    }
    const int64_t rowLength = (int64_t(bounds.x2) - bounds.x1) * image.getPixelComponentCount()
        * bytesPerComponent(image.getPixelDepth());
    if (!image.getPixelData() || std::llabs(int64_t(image.getRowBytes())) < rowLength) {
        OFX::throwSuiteStatusException(kOfxStatFailed);
    }
}

// The Support library hands back null for a name the host does not know; an instance without
// its clips or parameters cannot render, so that is a failed action rather than a crash later.
template <class T>
T*
required(T* handle)
{
    if (!handle) {
        OFX::throwSuiteStatusException(kOfxStatErrBadHandle);
    }
    return handle;
}

} // namespace

MattePlugin::MattePlugin(OfxImageEffectHandle handle)
    : OFX::ImageEffect(handle)
{
    _dstClip = required(fetchClip(kClipOutput));
    _srcClip = required(fetchClip(kClipSource));
    _chokeParam = required(fetchDoubleParam(kParamChoke));
    _featherParam = required(fetchDoubleParam(kParamFeather));
    _smoothParam = required(fetchDoubleParam(kParamSmooth));
    _cleanEnableParam = required(fetchBooleanParam(kParamCleanEnable));
    _cleanColorParam = required(fetchRGBAParam(kParamCleanColor));
    _cleanToleranceParam = required(fetchDoubleParam(kParamCleanTolerance));
    _cleanStrengthParam = required(fetchDoubleParam(kParamCleanStrength));
    _cleanProtectParam = required(fetchDoubleParam(kParamCleanProtect));
    _cleanRangeParam = required(fetchDoubleParam(kParamCleanRange));
}

MattePlugin::~MattePlugin() = default;

void
MattePlugin::render(const OFX::RenderArguments& args)
{
    const OFX::BitDepthEnum depth = _dstClip->getPixelDepth();
    const OFX::PixelComponentEnum components = _dstClip->getPixelComponents();
    if (components != OFX::ePixelComponentRGBA) {
        OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }

    switch (depth) {
    case OFX::eBitDepthUByte: {
        MatteProcessor<unsigned char, 255> processor(*this);
        setupAndProcess(processor, args);
        break;
    }
    case OFX::eBitDepthUShort: {
        MatteProcessor<unsigned short, 65535> processor(*this);
        setupAndProcess(processor, args);
        break;
    }
    case OFX::eBitDepthFloat: {
        MatteProcessor<float, 1> processor(*this);
        setupAndProcess(processor, args);
        break;
    }
    default:
        OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }
}

void
MattePlugin::setupAndProcess(MatteProcessorBase& processor, const OFX::RenderArguments& args)
{
    // Declared in this order so that the source is handed back before the output, on every path.
    std::unique_ptr<OFX::Image> dst(_dstClip->fetchImage(args.time));
    if (!dst) {
        OFX::throwSuiteStatusException(kOfxStatFailed);
    }
    const OFX::BitDepthEnum dstDepth = dst->getPixelDepth();
    const OFX::PixelComponentEnum dstComponents = dst->getPixelComponents();
    // The processor writes four components of the clip's depth; an image of another layout
    // would be written past its end.
    if (dstComponents != OFX::ePixelComponentRGBA || dstDepth != _dstClip->getPixelDepth()) {
        OFX::throwSuiteStatusException(kOfxStatErrFormat);
    }

    std::unique_ptr<OFX::Image> src(_srcClip->fetchImage(args.time));
    if (src && (src->getPixelDepth() != dstDepth || src->getPixelComponents() != dstComponents)) {
        OFX::throwSuiteStatusException(kOfxStatErrFormat);
    }
    requireAddressable(*dst);
    if (src) {
        requireAddressable(*src);
    }

    const MatteSettings settings = settingsAt(args.time);

    // Distances are set for a 1080-line picture. Scale them by the height of the frame being
    // rendered, not by the height of the image handed over: a tiling host hands over tile-high
    // images, and every tile of a frame must be processed alike.
    double height = frameHeight(args.time, args.renderScale.y);
    if (height == 0) {
        const OfxRectI& bounds = dst->getBounds();
        height = static_cast<double>(int64_t(bounds.y2) - bounds.y1);
    }
    const double heightScale = height / 1080.0;

    // Only the part of the window that the output image holds is rendered: a host may hand over
    // a smaller image, and a Support library's processor may skip a window that leaves its image.
    const OfxRectI& dstBounds = dst->getBounds();
    OfxRectI window = args.renderWindow;
    window.x1 = std::max(window.x1, dstBounds.x1);
    window.y1 = std::max(window.y1, dstBounds.y1);
    window.x2 = std::max(window.x1, std::min(window.x2, dstBounds.x2));
    window.y2 = std::max(window.y1, std::min(window.y2, dstBounds.y2));

    processor.setDstImg(dst.get());
    processor.setRenderWindow(window);
    processor._srcImg = src.get();
    processor._srcPremult = static_cast<int>(_srcClip->getPreMultiplication());
    processor._settings = settings.scaledBy(heightScale);
    processor._planeCache = &_planeCache;

    processor.process();
}

MatteSettings
MattePlugin::stagesAt(double time)
{
    MatteSettings settings;
    settings.choke = valueOf(*_chokeParam, kChokeSpec, time);
    settings.feather = valueOf(*_featherParam, kFeatherSpec, time);
    settings.smooth = valueOf(*_smoothParam, kSmoothSpec, time);
    settings.cleanEnable = _cleanEnableParam->getValueAtTime(time);
    return settings;
}

MatteSettings
MattePlugin::settingsAt(double time)
{
    MatteSettings settings = stagesAt(time);
    double colorR = 0, colorG = 0, colorB = 0, colorA = 0;
    _cleanColorParam->getValueAtTime(time, colorR, colorG, colorB, colorA);
    // The colour declares no range: NaN gives the default, and a value beyond the float range
    // its end, so that the conversion is defined.
    auto component = [](double v, double fallback) {
        const double most = std::numeric_limits<float>::max();
        return static_cast<float>(std::isnan(v) ? fallback : std::clamp(v, -most, most));
    };
    settings.cleanColor[0] = component(colorR, kCleanColorDefault[0]);
    settings.cleanColor[1] = component(colorG, kCleanColorDefault[1]);
    settings.cleanColor[2] = component(colorB, kCleanColorDefault[2]);
    settings.cleanTolerance
        = static_cast<float>(valueOf(*_cleanToleranceParam, kCleanToleranceSpec, time));
    settings.cleanStrength
        = static_cast<float>(valueOf(*_cleanStrengthParam, kCleanStrengthSpec, time));
    settings.cleanProtect = valueOf(*_cleanProtectParam, kCleanProtectSpec, time);
    settings.cleanRange = valueOf(*_cleanRangeParam, kCleanRangeSpec, time);
    return settings;
}

double
MattePlugin::frameHeight(double time, double scaleY)
{
    // The format the user works in, when the host tells it.
    try {
        const double height = getProjectSize().y * scaleY;
        if (usableHeight(height)) {
            return height;
        }
    } catch (const OFX::Exception::Suite&) {
    } catch (const OFX::Exception::PropertyUnknownToHost&) {
    }
    // Else the output's extent, unless a generator upstream made it infinite.
    try {
        const OfxRectD rod = _dstClip->getRegionOfDefinition(time);
        if (!infinitelyFlagged(rod)) {
            const double height = (rod.y2 - rod.y1) * scaleY;
            if (usableHeight(height)) {
                return height;
            }
        }
    } catch (const OFX::Exception::Suite&) {
    }
    return 0;
}

void
MattePlugin::getRegionsOfInterest(
    const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois)
{
    // The cleanup's distances are read only when it is on: off, they change nothing.
    MatteSettings settings = stagesAt(args.time);
    if (settings.cleanEnable) {
        settings.cleanRange = valueOf(*_cleanRangeParam, kCleanRangeSpec, args.time);
        settings.cleanProtect = valueOf(*_cleanProtectParam, kCleanProtectSpec, args.time);
    }
    // Generous in canonical units at ordinary frame heights, whatever the render scale.
    double marginX = regionOfInterestMargin(settings);
    double marginY = marginX;

    // The render's distances grow with the frame's height, and so does its working margin: the
    // region must hold that margin too, or tiles of a tall frame see less than the whole frame.
    // Without a frame height from the host, the render goes by the output image, which for a
    // host that asks for regions is the window asked about here.
    const OfxPointD scale = args.renderScale;
    if (usableHeight(scale.x) && usableHeight(scale.y)) {
        double height = frameHeight(args.time, scale.y);
        if (height == 0) {
            height = (args.regionOfInterest.y2 - args.regionOfInterest.y1) * scale.y;
        }
        const double heightScale = usableHeight(height) ? height / 1080.0 : 0.0;
        // One pixel more for the rounding of the region to pixels.
        const int pixels = planMatte(settings.scaledBy(heightScale)).margin + 1;
        marginX = std::max(marginX, pixels / scale.x);
        marginY = std::max(marginY, pixels / scale.y);
    }

    OfxRectD region = args.regionOfInterest;
    region.x1 -= marginX;
    region.y1 -= marginY;
    region.x2 += marginX;
    region.y2 += marginY;
    rois.setRegionOfInterest(*_srcClip, region);
}
