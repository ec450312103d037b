// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsCore.h"

#include "ofxStatusNames.h"
#include "ofxsSupportPrivate.h"

#include <new>

namespace OFX {

const char*
Exception::Suite::what() const noexcept
{
    return mapStatusToString(_status);
}

void
throwSuiteStatusException(OfxStatus stat)
{
    switch (stat) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault:
        return;
    case kOfxStatErrMemory:
        throw std::bad_alloc();
    default:
        throw Exception::Suite(stat);
    }
}

void
throwHostMissingSuiteException(std::string /*name*/)
{
    throw Exception::Suite(kOfxStatErrUnsupported);
}

const char*
mapStatusToString(OfxStatus stat)
{
    // kOfxStatUnlicensed is newer than the Support library's table, which never named it.
    const char* name = stat == kOfxStatUnlicensed ? nullptr : nerivo::ofx::statusName(stat);
    return name ? name : "UNKNOWN STATUS CODE";
}

namespace Private {

void
requireSuite(const void* suite, const char* name)
{
    if (!suite) {
        throw Exception::HostInadequate(name);
    }
}

const char*
mapContextEnumToStr(ContextEnum context)
{
    switch (context) {
    case eContextGenerator:
        return kOfxImageEffectContextGenerator;
    case eContextFilter:
        return kOfxImageEffectContextFilter;
    case eContextTransition:
        return kOfxImageEffectContextTransition;
    case eContextPaint:
        return kOfxImageEffectContextPaint;
    case eContextGeneral:
        return kOfxImageEffectContextGeneral;
    case eContextRetimer:
        return kOfxImageEffectContextRetimer;
    case eContextNone:
        break;
    }
    return nullptr;
}

ContextEnum
mapStrToContextEnum(const std::string& s)
{
    if (s == kOfxImageEffectContextGenerator)
        return eContextGenerator;
    if (s == kOfxImageEffectContextFilter)
        return eContextFilter;
    if (s == kOfxImageEffectContextTransition)
        return eContextTransition;
    if (s == kOfxImageEffectContextPaint)
        return eContextPaint;
    if (s == kOfxImageEffectContextGeneral)
        return eContextGeneral;
    if (s == kOfxImageEffectContextRetimer)
        return eContextRetimer;
    throw std::invalid_argument("unknown image effect context: " + s);
}

const char*
mapBitDepthEnumToStr(BitDepthEnum depth)
{
    switch (depth) {
    case eBitDepthNone:
        return kOfxBitDepthNone;
    case eBitDepthUByte:
        return kOfxBitDepthByte;
    case eBitDepthUShort:
        return kOfxBitDepthShort;
    case eBitDepthHalf:
        return kOfxBitDepthHalf;
    case eBitDepthFloat:
        return kOfxBitDepthFloat;
    case eBitDepthCustom:
        break;
    }
    return nullptr;
}

BitDepthEnum
mapStrToBitDepthEnum(const std::string& s)
{
    if (s == kOfxBitDepthByte)
        return eBitDepthUByte;
    if (s == kOfxBitDepthShort)
        return eBitDepthUShort;
    if (s == kOfxBitDepthHalf)
        return eBitDepthHalf;
    if (s == kOfxBitDepthFloat)
        return eBitDepthFloat;
    if (s == kOfxBitDepthNone)
        return eBitDepthNone;
    return eBitDepthCustom;
}

const char*
mapPixelComponentEnumToStr(PixelComponentEnum components)
{
    switch (components) {
    case ePixelComponentNone:
        return kOfxImageComponentNone;
    case ePixelComponentRGBA:
        return kOfxImageComponentRGBA;
    case ePixelComponentRGB:
        return kOfxImageComponentRGB;
    case ePixelComponentAlpha:
        return kOfxImageComponentAlpha;
    case ePixelComponentCustom:
        break;
    }
    return nullptr;
}

PixelComponentEnum
mapStrToPixelComponentEnum(const std::string& s)
{
    if (s == kOfxImageComponentRGBA)
        return ePixelComponentRGBA;
    if (s == kOfxImageComponentRGB)
        return ePixelComponentRGB;
    if (s == kOfxImageComponentAlpha)
        return ePixelComponentAlpha;
    if (s == kOfxImageComponentNone)
        return ePixelComponentNone;
    return ePixelComponentCustom;
}

int
componentCount(PixelComponentEnum components)
{
    switch (components) {
    case ePixelComponentRGBA:
        return 4;
    case ePixelComponentRGB:
        return 3;
    case ePixelComponentAlpha:
        return 1;
    default:
        return 0;
    }
}

int
bytesPerComponent(BitDepthEnum depth)
{
    switch (depth) {
    case eBitDepthUByte:
        return 1;
    case eBitDepthUShort:
    case eBitDepthHalf:
        return 2;
    case eBitDepthFloat:
        return 4;
    default:
        return 0;
    }
}

const char*
mapPreMultiplicationEnumToStr(PreMultiplicationEnum v)
{
    switch (v) {
    case eImagePreMultiplied:
        return kOfxImagePreMultiplied;
    case eImageUnPreMultiplied:
        return kOfxImageUnPreMultiplied;
    case eImageOpaque:
        break;
    }
    return kOfxImageOpaque;
}

PreMultiplicationEnum
mapStrToPreMultiplicationEnum(const std::string& s)
{
    if (s == kOfxImageOpaque)
        return eImageOpaque;
    if (s == kOfxImagePreMultiplied)
        return eImagePreMultiplied;
    if (s == kOfxImageUnPreMultiplied)
        return eImageUnPreMultiplied;
    throw std::invalid_argument("unknown premultiplication state: " + s);
}

const char*
mapFieldEnumToStr(FieldEnum f)
{
    switch (f) {
    case eFieldBoth:
        return kOfxImageFieldBoth;
    case eFieldLower:
        return kOfxImageFieldLower;
    case eFieldUpper:
        return kOfxImageFieldUpper;
    case eFieldSingle:
        return kOfxImageFieldSingle;
    case eFieldDoubled:
        return kOfxImageFieldDoubled;
    case eFieldNone:
        break;
    }
    return kOfxImageFieldNone;
}

FieldEnum
mapStrToFieldEnum(const std::string& s)
{
    if (s == kOfxImageFieldNone)
        return eFieldNone;
    if (s == kOfxImageFieldBoth)
        return eFieldBoth;
    if (s == kOfxImageFieldLower)
        return eFieldLower;
    if (s == kOfxImageFieldUpper)
        return eFieldUpper;
    if (s == kOfxImageFieldSingle)
        return eFieldSingle;
    if (s == kOfxImageFieldDoubled)
        return eFieldDoubled;
    throw std::invalid_argument("unknown field: " + s);
}

InstanceChangeReason
mapStrToInstanceChangeReason(const std::string& s)
{
    if (s == kOfxChangeUserEdited)
        return eChangeUserEdit;
    if (s == kOfxChangePluginEdited)
        return eChangePluginEdit;
    if (s == kOfxChangeTime)
        return eChangeTime;
    throw std::invalid_argument("unknown change reason: " + s);
}

} // namespace Private
} // namespace OFX
