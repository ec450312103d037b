// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_IMAGE_EFFECT_H
#define NERIVO_OFX_IMAGE_EFFECT_H

#include "ofxCore.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"

#ifdef __cplusplus
extern "C" {
#endif

// The three structs are only declared, so plug-ins can pass the handles around but not look
// inside. Being distinct types, they also let the compiler reject a clip handle given where an
// effect handle belongs.
typedef struct OfxImageEffectStruct* OfxImageEffectHandle;
typedef struct OfxImageClipStruct* OfxImageClipHandle;
typedef struct OfxImageMemoryStruct* OfxImageMemoryHandle;

#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
// Goes into the apiVersion field of OfxPlugin, next to kOfxImageEffectPluginApi in pluginApi. It
// is separate from the plug-in's own major and minor version.
#define kOfxImageEffectPluginApiVersion 1

#define kOfxImageEffectSuite "OfxImageEffectSuite"

// Lies well outside the core status codes, which run from 0 to 15 in ofxCore.h, so both sets can
// share the OfxStatus return type.
#define kOfxStatErrImageFormat ((int)1000)

/* Object types */
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
// An instance has its own type string, apart from the descriptor's kOfxTypeImageEffect, so code
// holding just a property set can tell the two stages apart.
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* Image effect actions */
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
// Opens a bracket: the render actions of the sequence follow, and the end action closes it.
// Resources set up here belong to the whole sequence, not to one frame.
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetFramesNeeded "OfxImageEffectActionGetFramesNeeded"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionGetTimeDomain "OfxImageEffectActionGetTimeDomain"

/* Clip and parameter names fixed by the contexts */
#define kOfxImageEffectOutputClipName "Output"
// Clips are looked up by these texts in clipDefine and clipGetHandle, so a misspelt literal still
// compiles but asks for a different clip.
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxImageEffectTransitionSourceFromClipName "SourceFrom"
#define kOfxImageEffectTransitionSourceToClipName "SourceTo"
// Unlike the clip names above, this and the retimer name denote parameters, and so go to the
// parameter suite's paramDefine and paramGetHandle.
#define kOfxImageEffectTransitionParamName "Transition"
#define kOfxImageEffectRetimerParamName "SourceTime"

/* Contexts */
#define kOfxImageEffectContextGenerator "OfxImageEffectContextGenerator"
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextTransition "OfxImageEffectContextTransition"
#define kOfxImageEffectContextPaint "OfxImageEffectContextPaint"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectContextRetimer "OfxImageEffectContextRetimer"

/* Pixel components */
#define kOfxImageComponentNone "OfxImageComponentNone"
// Components give the channels and the bit depth gives the size of each, so a pixel's size needs
// both: RGBA with float is 4 × 4 = 16 bytes, RGB with byte is 3 × 1 = 3.
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

/* Premultiplication states (the strings spell "Alpha" and a lower-case "p") */
#define kOfxImageOpaque "OfxImageOpaque"
// Use the macro when comparing, since a literal typed from the macro's name would not match. This
// holds for the unpremultiplied state too, while the opaque string follows its macro.
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"

/* Fields (the strings have no "Image") */
#define kOfxImageFieldNone "OfxFieldNone"
// The lower field holds rows 0, 2, 4 and so on, counted from the bottom because y grows upwards;
// the upper field holds rows 1, 3, 5.
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldBoth "OfxFieldBoth"
// Single and doubled describe how a clip hands out a field, not which field it is. From a 1080-row
// frame, single gives an image of 540 rows, and doubled repeats each row to give 1080 again.
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"

/* Render thread safety */
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
// The three levels differ in what must be serialised: all renders of the plug-in for unsafe,
// renders of the same instance for this one, and nothing for fully safe.
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"

/* Native origins (the strings start with a "k") */
#define kOfxHostNativeOriginBottomLeft "kOfxImageEffectHostPropNativeOriginBottomLeft"
#define kOfxHostNativeOriginTopLeft "kOfxImageEffectHostPropNativeOriginTopLeft"
#define kOfxHostNativeOriginCenter "kOfxImageEffectHostPropNativeOriginCenter"

/* Host description */
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxImageEffectHostPropNativeOrigin "OfxImageEffectHostPropNativeOrigin"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
// Concerns fetching clip images at times other than the one being rendered, through the time
// argument of clipGetImage.
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
/* The macro and its string differ. */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
// Here the string does keep "Supports", unlike the clip-depths property just above, so the two
// cannot be derived from each other by pattern.
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPropSetableFrameRate "OfxImageEffectPropSetableFrameRate"
#define kOfxImageEffectPropSetableFielding "OfxImageEffectPropSetableFielding"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"

/* Effect descriptor */
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
// Lets the host split one frame into several render windows on different threads, which makes
// sense only for an effect that declares itself fully safe.
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways                                            \
    "OfxImageEffectPluginPropFieldRenderTwiceAlways"
// Names the parameters whose change makes the host ask for the clip preferences again. A parameter
// that affects them but is not listed would leave stale preferences in use.
#define kOfxImageEffectPropClipPreferencesSlaveParam "OfxImageEffectPropClipPreferencesSlaveParam"
#define kOfxImageEffectPluginPropOverlayInteractV1 "OfxImageEffectPluginPropOverlayInteractV1"
#define kOfxImageEffectPluginPropOverlayInteractV2 "OfxImageEffectPluginPropOverlayInteractV2"
#define kOfxImageEffectPluginPropObsolete "OfxImageEffectPluginPropObsolete"

/* Effect instance */
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectPropPluginHandle "OfxImageEffectPropPluginHandle"
// Size, offset and extent work together: a 1920 × 800 picture centred in a 1920 × 1080 frame has
// size (1920, 800), offset (0, 140) and extent (1920, 1080), as 140 + 800 + 140 = 1080.
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
/* The macro and its string differ. */
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"
#define kOfxImageEffectInstancePropEffectDuration "OfxImageEffectInstancePropEffectDuration"
#define kOfxImageEffectInstancePropSequentialRender "OfxImageEffectInstancePropSequentialRender"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"

/* Clips */
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
// The unmapped properties tell what the clip held before the host converted it;
// kOfxImageEffectPropPixelDepth tells what the effect actually receives.
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageClipPropUnmappedComponents "OfxImageClipPropUnmappedComponents"
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropContinuousSamples "OfxImageClipPropContinuousSamples"
#define kOfxImageEffectPropFrameRange "OfxImageEffectPropFrameRange"
#define kOfxImageEffectPropUnmappedFrameRate "OfxImageEffectPropUnmappedFrameRate"
#define kOfxImageEffectPropUnmappedFrameRange "OfxImageEffectPropUnmappedFrameRange"
// For output that changes from frame to frame even with constant parameters and inputs, such as
// animated noise. Without it a host may reuse one rendered frame for others.
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"

/* Images */
#define kOfxImagePropData "OfxImagePropData"
// Points at the pixel (x1, y1) of the bounds, the bottom-left one, not at pixel (0, 0).
// Coordinates must therefore have x1 and y1 subtracted before they become an address.
#define kOfxImagePropBounds "OfxImagePropBounds"
// The step from one row to the next can include padding or be negative, so never compute it from
// the width. With bounds starting at (10, 20), 16-byte pixels and 1600 row bytes, pixel (12, 23)
// lies at 3 × 1600 + 2 × 16 = 4832 bytes from the data pointer.
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"

/* Action arguments */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
// The window is in pixels, whereas regions of interest and definition are in canonical
// coordinates. A canonical x becomes a pixel x by multiplying by the render scale and dividing by
// the pixel aspect ratio: 200 at scale 0.5 gives 100 for square pixels and 50 for ratio 2.
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropRenderQualityDraft "OfxImageEffectPropRenderQualityDraft"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropFrameStep "OfxImageEffectPropFrameStep"
#define kOfxImageEffectPropThumbnailRender "OfxImageEffectPropThumbnailRender"
#define kOfxImageEffectPropNoSpatialAwareness "OfxImageEffectPropNoSpatialAwareness"

// Callers reach each function by its offset in this record, so the order and the signatures are
// binary interface; inserting or moving a member would make built plug-ins call the wrong
// function.
typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle* propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle* paramSet);
    // Belongs to the describe-in-context stage, where clips are declared. On an instance,
    // clipGetHandle finds the clip declared here by the same name.
    OfxStatus (*clipDefine)(
        OfxImageEffectHandle imageEffect, const char* name, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char* name,
        OfxImageClipHandle* clip, OfxPropertySetHandle* propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* propHandle);
    /* region NULL: the region of interest the host computed */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
        OfxPropertySetHandle* imageHandle);
    // Takes the property set that clipGetImage returned, once for each successful fetch. The pixel
    // pointer read from that set must not be used afterwards.
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
    // Returns a plain flag, not an OfxStatus: nonzero asks the effect to stop rendering. Testing
    // it against kOfxStatOK would read "carry on" as success only by coincidence of the value 0.
    int (*abort)(OfxImageEffectHandle imageEffect);
    // Yields a handle, not an address. The bytes are reachable only through imageMemoryLock, and a
    // pointer from an earlier lock must not be kept after imageMemoryUnlock.
    OfxStatus (*imageMemoryAlloc)(
        OfxImageEffectHandle instanceHandle, size_t nBytes, OfxImageMemoryHandle* memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void** returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

#ifdef __cplusplus
}
#endif

#endif
