// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_PARAM_H
#define NERIVO_OFX_PARAM_H

#include "ofxCore.h"
#include "ofxProperty.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxParameterSuite "OfxParameterSuite"

// Separate opaque types for one parameter and for the whole set, so that mixing them up in a suite
// call fails to compile in C++.
typedef struct OfxParamStruct* OfxParamHandle;
typedef struct OfxParamSetStruct* OfxParamSetHandle;

// A function type like OfxPluginEntryPoint, so a variable holding such a callback is declared with
// an added asterisk.
typedef OfxStatus(OfxCustomParamInterpFuncV1)(
    OfxParamSetHandle instance, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

// The explicit length allows zero bytes inside the data. Copying the struct copies only the
// pointer, so the bytes must outlive each copy.
typedef struct OfxBytes {
    const unsigned char* data;
    size_t length;
} OfxBytes;

/* Object types */
#define kOfxTypeParameter "OfxTypeParameter"
// Marks a live parameter that has values, as opposed to the descriptor filled in while the plug-in
// describes itself.
#define kOfxTypeParameterInstance "OfxTypeParameterInstance"

/* Parameter types */
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
// The value is an integer index into the options, so reordering them changes what a saved value
// means. The string choice below stores text instead and does not depend on the order.
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeStrChoice "OfxParamTypeStrChoice"
// The type fixes how many values each suite call carries: four doubles here, three for RGB, two
// for Double2D.
#define kOfxParamTypeRGBA "OfxParamTypeRGBA"
#define kOfxParamTypeRGB "OfxParamTypeRGB"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeInteger2D "OfxParamTypeInteger2D"
#define kOfxParamTypeDouble3D "OfxParamTypeDouble3D"
#define kOfxParamTypeInteger3D "OfxParamTypeInteger3D"
#define kOfxParamTypeString "OfxParamTypeString"
#define kOfxParamTypeCustom "OfxParamTypeCustom"
#define kOfxParamTypeBytes "OfxParamTypeBytes"
// Groups, pages and push buttons hold no value, so the value and key functions of the suite do not
// apply to them.
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamTypePushButton "OfxParamTypePushButton"

/* Host capabilities for parameters */
#define kOfxParamHostPropSupportsStringAnimation "OfxParamHostPropSupportsStringAnimation"
#define kOfxParamHostPropSupportsCustomInteract "OfxParamHostPropSupportsCustomInteract"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"
#define kOfxParamHostPropSupportsBooleanAnimation "OfxParamHostPropSupportsBooleanAnimation"
#define kOfxParamHostPropSupportsCustomAnimation "OfxParamHostPropSupportsCustomAnimation"
#define kOfxParamHostPropSupportsStrChoice "OfxParamHostPropSupportsStrChoice"
#define kOfxParamHostPropSupportsStrChoiceAnimation "OfxParamHostPropSupportsStrChoiceAnimation"
#define kOfxParamHostPropSupportsParametricAnimation "OfxParamHostPropSupportsParametricAnimation"
// A value of -1 stands for no limit, so test for it before comparing a parameter count.
#define kOfxParamHostPropMaxParameters "OfxParamHostPropMaxParameters"
#define kOfxParamHostPropMaxPages "OfxParamHostPropMaxPages"
#define kOfxParamHostPropPageRowColumnCount "OfxParamHostPropPageRowColumnCount"

/* Parameter set properties */
#define kOfxPropParamSetNeedsSyncing "OfxPropParamSetNeedsSyncing"
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"

/* Properties common to every parameter */
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
// Secret hides the parameter from the interface, while enabled set to 0 leaves it visible but not
// editable.
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropEnabled "OfxParamPropEnabled"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropDataPtr "OfxParamPropDataPtr"
#define kOfxParamPropInteractV1 "OfxParamPropInteractV1"

/* Value parameters */
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
// Reports whether the parameter has animation now; kOfxParamPropAnimates says whether it may have
// any.
#define kOfxParamPropIsAnimating "OfxParamPropIsAnimating"
#define kOfxParamPropIsAutoKeying "OfxParamPropIsAutoKeying"
// The spelling is part of the published string, which host and plug-in compare as text, so it must
// stay.
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropPluginMayWrite "OfxParamPropPluginMayWrite"
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
// Indexed by dimension: a Double2D parameter has labels at index 0 and 1.
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"

/* Numeric parameters */
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
// The display range only guides the slider, while min and max bound the value: with 0 to 1000 and
// a display range of 0 to 100, 500 can still be typed.
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamPropShowTimeMarker "OfxParamPropShowTimeMarker"
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"

/* Pages */
#define kOfxParamPropPageChild "OfxParamPropPageChild"
// This and the column skip are placed among the parameter names in a page's child list to leave
// gaps in the layout.
#define kOfxParamPageSkipRow "OfxParamPageSkipRow"
#define kOfxParamPageSkipColumn "OfxParamPageSkipColumn"

/* Double types */
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamDoubleTypeScale "OfxParamDoubleTypeScale"
// Angles are in degrees and are not wrapped, so 720 means two full turns.
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeTime "OfxParamDoubleTypeTime"
#define kOfxParamDoubleTypeAbsoluteTime "OfxParamDoubleTypeAbsoluteTime"
#define kOfxParamDoubleTypeX "OfxParamDoubleTypeX"
#define kOfxParamDoubleTypeY "OfxParamDoubleTypeY"
// The absolute spatial types are positions measured from the origin; the plain ones are sizes or
// distances, which do not depend on it.
#define kOfxParamDoubleTypeXAbsolute "OfxParamDoubleTypeXAbsolute"
#define kOfxParamDoubleTypeYAbsolute "OfxParamDoubleTypeYAbsolute"
#define kOfxParamDoubleTypeXY "OfxParamDoubleTypeXY"
#define kOfxParamDoubleTypeXYAbsolute "OfxParamDoubleTypeXYAbsolute"

/* Coordinate systems of spatial defaults */
#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"
// Applies to the default only: 0.5 for a width in a project 1920 wide starts the parameter at 960,
// and values read later are canonical.
#define kOfxParamCoordinatesNormalised "OfxParamCoordinatesNormalised"

/* Cache invalidation */
#define kOfxParamInvalidateValueChange "OfxParamInvalidateValueChange"
// For effects whose result builds up over time: a change at frame 50 leaves frames before it valid
// but not those after.
#define kOfxParamInvalidateValueChangeToEnd "OfxParamInvalidateValueChangeToEnd"
#define kOfxParamInvalidateAll "OfxParamInvalidateAll"

#define kOfxParamInterpType "OfxParamInterpType"

/* String parameter modes */
#define kOfxParamStringIsSingleLine "OfxParamStringIsSingleLine"
#define kOfxParamStringIsMultiLine "OfxParamStringIsMultiLine"
#define kOfxParamStringIsFilePath "OfxParamStringIsFilePath"
#define kOfxParamStringIsDirectoryPath "OfxParamStringIsDirectoryPath"
#define kOfxParamStringIsLabel "OfxParamStringIsLabel"
#define kOfxParamStringIsRichTextFormat "OfxParamStringIsRichTextFormat"

/* Values travel through the variadic slots: getters take one pointer per component
 * (double *, int * for booleans and integers, char ** for strings), setters take the values
 * themselves after default promotion. */
typedef struct OfxParameterSuiteV1 {
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char* paramType, const char* name,
        OfxPropertySetHandle* propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char* name, OfxParamHandle* param,
        OfxPropertySetHandle* propertySet);
    OfxStatus (*paramSetGetPropertySet)(
        OfxParamSetHandle paramSet, OfxPropertySetHandle* propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* propHandle);
    // The compiler cannot check the variadic part, so the pointers must match the parameter type
    // in number and kind. A Double2D needs two double pointers.
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    // A literal 1 travels as an int, so a double parameter must be given 1.0; otherwise the callee
    // reads the wrong type from the argument list.
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int* numberOfKeys);
    // Keys are numbered from 0 in time order, so valid indices end at the paramGetNumKeys count
    // minus 1.
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime* time);
    // A direction of 0 looks for a key at the time itself, a negative one before it and a positive
    // one after it. With keys at 10, 20 and 30, time 20 gives index 1, 0 or 2 respectively.
    OfxStatus (*paramGetKeyIndex)(
        OfxParamHandle paramHandle, OfxTime time, int direction, int* index);
    // Later keys move down one index after a deletion, so a loop that deletes by index should run
    // from the last key to the first.
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    // The destination comes first. The offset shifts the copied keys, so a key at 10 with offset 5
    // lands at 15; a NULL range copies all keys.
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
        const OfxRangeD* frameRange);
    // Must be paired with paramEditEnd; the changes made between them form one undo step under the
    // given name.
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char* name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

#ifdef __cplusplus
}
#endif

#endif
