// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsImageEffect.h"
#include "ofxsSupportPrivate.h"

#include <cstddef>
#include <new>

namespace OFX {

namespace {

OfxImageEffectSuiteV1*
effectSuite()
{
    Private::requireSuite(Private::gEffectSuite, kOfxImageEffectSuite);
    return Private::gEffectSuite;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Images

ImageBase::ImageBase(OfxPropertySetHandle props)
    : _imageProps(props)
{
    _pixelDepth
        = Private::mapStrToBitDepthEnum(_imageProps.propGetString(kOfxImageEffectPropPixelDepth));
    _pixelComponents = Private::mapStrToPixelComponentEnum(
        _imageProps.propGetString(kOfxImageEffectPropComponents));
    _pixelComponentCount = Private::componentCount(_pixelComponents);
    _pixelBytes = _pixelComponentCount * Private::bytesPerComponent(_pixelDepth);
    _preMultiplication = Private::mapStrToPreMultiplicationEnum(
        _imageProps.propGetString(kOfxImageEffectPropPreMultiplication));
    _renderScale.x = _imageProps.propGetDouble(kOfxImageEffectPropRenderScale, 0);
    _renderScale.y = _imageProps.propGetDouble(kOfxImageEffectPropRenderScale, 1);
    _pixelAspectRatio = _imageProps.propGetDouble(kOfxImagePropPixelAspectRatio);
    _regionOfDefinition.x1 = _imageProps.propGetInt(kOfxImagePropRegionOfDefinition, 0);
    _regionOfDefinition.y1 = _imageProps.propGetInt(kOfxImagePropRegionOfDefinition, 1);
    _regionOfDefinition.x2 = _imageProps.propGetInt(kOfxImagePropRegionOfDefinition, 2);
    _regionOfDefinition.y2 = _imageProps.propGetInt(kOfxImagePropRegionOfDefinition, 3);
    _bounds.x1 = _imageProps.propGetInt(kOfxImagePropBounds, 0);
    _bounds.y1 = _imageProps.propGetInt(kOfxImagePropBounds, 1);
    _bounds.x2 = _imageProps.propGetInt(kOfxImagePropBounds, 2);
    _bounds.y2 = _imageProps.propGetInt(kOfxImagePropBounds, 3);
    _rowBytes = _imageProps.propGetInt(kOfxImagePropRowBytes, false);
    _field = Private::mapStrToFieldEnum(_imageProps.propGetString(kOfxImagePropField));
    _uniqueID = _imageProps.propGetString(kOfxImagePropUniqueIdentifier);
}

ImageBase::~ImageBase() { }

Image::Image(OfxPropertySetHandle props)
    : ImageBase(props)
{
    _pixelData = _imageProps.propGetPointer(kOfxImagePropData);
}

Image::~Image()
{
    if (Private::gEffectSuite) {
        Private::gEffectSuite->clipReleaseImage(_imageProps.propSetHandle());
    }
}

void*
Image::getPixelAddress(int x, int y)
{
    return const_cast<void*>(static_cast<const Image*>(this)->getPixelAddress(x, y));
}

const void*
Image::getPixelAddress(int x, int y) const
{
    if (x < _bounds.x1 || x >= _bounds.x2 || y < _bounds.y1 || y >= _bounds.y2
        || _pixelBytes == 0) {
        return nullptr;
    }
    // Signed throughout: row bytes are negative for images stored top down, and the row
    // offset must not pass through an unsigned type on its way.
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) - _bounds.y1;
    const std::ptrdiff_t col = static_cast<std::ptrdiff_t>(x) - _bounds.x1;
    return static_cast<const char*>(_pixelData) + row * _rowBytes + col * _pixelBytes;
}

// ---------------------------------------------------------------------------------------------
// Clips

Clip::Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle,
    OfxPropertySetHandle props)
    : _clipName(name)
    , _clipProps(props)
    , _clipHandle(handle)
    , _effect(effect)
{
}

BitDepthEnum
Clip::getPixelDepth(void) const
{
    return Private::mapStrToBitDepthEnum(_clipProps.propGetString(kOfxImageEffectPropPixelDepth));
}

PixelComponentEnum
Clip::getPixelComponents(void) const
{
    return Private::mapStrToPixelComponentEnum(
        _clipProps.propGetString(kOfxImageEffectPropComponents));
}

int
Clip::getPixelComponentCount(void) const
{
    return Private::componentCount(getPixelComponents());
}

PreMultiplicationEnum
Clip::getPreMultiplication(void) const
{
    // A clip's state only informs the effect, so an unknown one is taken as opaque rather than
    // failing the action.
    try {
        return Private::mapStrToPreMultiplicationEnum(
            _clipProps.propGetString(kOfxImageEffectPropPreMultiplication));
    } catch (const std::invalid_argument&) {
        return eImageOpaque;
    }
}

bool
Clip::isConnected(void) const
{
    return _clipProps.propGetInt(kOfxImageClipPropConnected) != 0;
}

FieldEnum
Clip::getFieldOrder(void) const
{
    return Private::mapStrToFieldEnum(_clipProps.propGetString(kOfxImageClipPropFieldOrder));
}

double
Clip::getPixelAspectRatio(void) const
{
    return _clipProps.propGetDouble(kOfxImagePropPixelAspectRatio);
}

double
Clip::getFrameRate(void) const
{
    return _clipProps.propGetDouble(kOfxImageEffectPropFrameRate);
}

OfxRangeD
Clip::getFrameRange(void) const
{
    OfxRangeD range;
    range.min = _clipProps.propGetDouble(kOfxImageEffectPropFrameRange, 0);
    range.max = _clipProps.propGetDouble(kOfxImageEffectPropFrameRange, 1);
    return range;
}

OfxRectD
Clip::getRegionOfDefinition(double t)
{
    OfxRectD rod = { 0, 0, 0, 0 };
    throwSuiteStatusException(effectSuite()->clipGetRegionOfDefinition(_clipHandle, t, &rod));
    return rod;
}

Image*
Clip::fetchImage(double t)
{
    return fetchImageRegion(t, nullptr);
}

Image*
Clip::fetchImage(double t, const OfxRectD& bounds)
{
    return fetchImageRegion(t, &bounds);
}

Image*
Clip::fetchImageRegion(double t, const OfxRectD* region)
{
    OfxPropertySetHandle imageHandle = 0;
    const OfxStatus stat = effectSuite()->clipGetImage(_clipHandle, t, region, &imageHandle);
    if (stat == kOfxStatFailed) {
        return nullptr; // the host has no image here, which is not an error
    }
    throwSuiteStatusException(stat);
    // "Done" without an image is a broken promise, not "no image": nothing may read through it.
    if (!imageHandle) {
        throwSuiteStatusException(kOfxStatErrBadHandle);
    }
    try {
        return new Image(imageHandle);
    } catch (...) {
        // The image never became an object, so nobody else would hand it back.
        Private::gEffectSuite->clipReleaseImage(imageHandle);
        throw;
    }
}

} // namespace OFX
