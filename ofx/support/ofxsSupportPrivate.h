// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_SUPPORT_PRIVATE_H
#define NERIVO_OFXS_SUPPORT_PRIVATE_H

// State and helpers shared by this layer's sources; plug-ins never include this header.

#include "ofxsImageEffect.h"

namespace OFX {
namespace Private {

// Suites fetched on the first load and dropped on the last unload.
extern OfxHost* gHost;
extern OfxImageEffectSuiteV1* gEffectSuite;
extern OfxPropertySuiteV1* gPropSuite;
extern OfxParameterSuiteV1* gParamSuite;
extern OfxMemorySuiteV1* gMemorySuite;
extern OfxMultiThreadSuiteV1* gThreadSuite;
extern OfxMessageSuiteV1* gMessageSuiteV1;
extern OfxMessageSuiteV2* gMessageSuiteV2;
extern OfxProgressSuiteV1* gProgressSuiteV1;
extern OfxProgressSuiteV2* gProgressSuiteV2;
extern OfxTimeLineSuiteV1* gTimeLineSuite;
extern void* gParametricParameterSuite;
extern void* gInteractSuite;

const char* mapContextEnumToStr(ContextEnum context);
/// Throws std::invalid_argument for an unknown context.
ContextEnum mapStrToContextEnum(const std::string& s);

/// NULL for eBitDepthCustom.
const char* mapBitDepthEnumToStr(BitDepthEnum depth);
/// Unknown strings are eBitDepthCustom.
BitDepthEnum mapStrToBitDepthEnum(const std::string& s);

/// NULL for ePixelComponentCustom.
const char* mapPixelComponentEnumToStr(PixelComponentEnum components);
/// Unknown strings are ePixelComponentCustom.
PixelComponentEnum mapStrToPixelComponentEnum(const std::string& s);
int componentCount(PixelComponentEnum components);
int bytesPerComponent(BitDepthEnum depth);

const char* mapPreMultiplicationEnumToStr(PreMultiplicationEnum v);
/// Throws std::invalid_argument for an unknown state.
PreMultiplicationEnum mapStrToPreMultiplicationEnum(const std::string& s);

const char* mapFieldEnumToStr(FieldEnum f);
/// Throws std::invalid_argument for an unknown field.
FieldEnum mapStrToFieldEnum(const std::string& s);

/// Throws std::invalid_argument for an unknown change reason.
InstanceChangeReason mapStrToInstanceChangeReason(const std::string& s);

/// Fetches every suite this layer uses and reads the host description; a missing required
/// suite throws Exception::HostInadequate, a missing required host property
/// Exception::PropertyUnknownToHost.
void fetchSuites();
/// Forgets the suites and the host description (last unload).
void dropSuites();

/// Throws Exception::HostInadequate when a suite that every action needs is absent.
void requireSuite(const void* suite, const char* name);

} // namespace Private
} // namespace OFX

#endif
