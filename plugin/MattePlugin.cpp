// SPDX-License-Identifier: BSD-3-Clause
#include "MattePlugin.h"

#include "MatteParams.h"
#include "MatteProcessor.h"

#include <cmath>
#include <memory>

using namespace nerivo;

namespace {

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

    const double choke = _chokeParam->getValueAtTime(args.time);
    const double feather = _featherParam->getValueAtTime(args.time);
    const double smooth = _smoothParam->getValueAtTime(args.time);
    const bool cleanEnable = _cleanEnableParam->getValueAtTime(args.time);
    double colorR = 0, colorG = 0, colorB = 0, colorA = 0;
    _cleanColorParam->getValueAtTime(args.time, colorR, colorG, colorB, colorA);
    const double cleanTolerance = _cleanToleranceParam->getValueAtTime(args.time);
    const double cleanStrength = _cleanStrengthParam->getValueAtTime(args.time);
    const double cleanProtect = _cleanProtectParam->getValueAtTime(args.time);
    const double cleanRange = _cleanRangeParam->getValueAtTime(args.time);

    // Distances are set for a 1080-line picture. Scale them by the height of the frame being
    // rendered (its region of definition at the render scale), not by the height of the image
    // handed over: a tiling host hands over tile-high images, and every tile of a frame must be
    // processed alike.
    double frameHeight = 0;
    try {
        const OfxRectD rod = _dstClip->getRegionOfDefinition(args.time);
        frameHeight = (rod.y2 - rod.y1) * args.renderScale.y;
    } catch (const OFX::Exception::Suite&) {
        // A host that cannot tell the clip's extent: fall back to the image it handed over.
    }
    if (!(frameHeight > 0) || !std::isfinite(frameHeight)) {
        const OfxRectI& bounds = dst->getBounds();
        frameHeight = static_cast<double>(bounds.y2 - bounds.y1);
    }
    const double heightScale = frameHeight / 1080.0;

    processor.setDstImg(dst.get());
    processor.setRenderWindow(args.renderWindow);
    processor._srcImg = src.get();
    processor._srcPremult = static_cast<int>(_srcClip->getPreMultiplication());
    processor._choke = choke * heightScale;
    processor._feather = feather * heightScale;
    processor._smooth = smooth * heightScale;
    processor._cleanEnable = cleanEnable;
    processor._cleanColor[0] = static_cast<float>(colorR);
    processor._cleanColor[1] = static_cast<float>(colorG);
    processor._cleanColor[2] = static_cast<float>(colorB);
    processor._cleanTolerance = static_cast<float>(cleanTolerance);
    processor._cleanStrength = static_cast<float>(cleanStrength);
    processor._cleanProtect = cleanProtect * heightScale;
    processor._cleanRange = cleanRange * heightScale;
    processor._planeCache = &_planeCache;

    processor.process();
}

void
MattePlugin::getRegionsOfInterest(
    const OFX::RegionsOfInterestArguments& args, OFX::RegionOfInterestSetter& rois)
{
    const double choke = _chokeParam->getValueAtTime(args.time);
    const double feather = _featherParam->getValueAtTime(args.time);
    const double smooth = _smoothParam->getValueAtTime(args.time);
    const bool cleanEnable = _cleanEnableParam->getValueAtTime(args.time);
    double cleanReach = 0;
    if (cleanEnable) {
        const double range = _cleanRangeParam->getValueAtTime(args.time);
        const double protect = _cleanProtectParam->getValueAtTime(args.time);
        cleanReach = (range > protect ? range : protect) + 2;
    }
    // Generous on purpose: canonical units, before any scaling, cover every render scale.
    const double roiMargin
        = (2 * std::fabs(choke) + 1.5 * feather + 1.5 * smooth + cleanReach + 12) * 4;

    OfxRectD region = args.regionOfInterest;
    region.x1 -= roiMargin;
    region.y1 -= roiMargin;
    region.x2 += roiMargin;
    region.y2 += roiMargin;
    rois.setRegionOfInterest(*_srcClip, region);
}
