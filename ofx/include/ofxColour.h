// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_COLOUR_H
#define NERIVO_OFX_COLOUR_H
/* Names of the colour-management extension (OpenFX 1.5). */

/* Host and plug-in descriptor: one of the styles below */
#define kOfxImageEffectPropColourManagementStyle "OfxImageEffectPropColourManagementStyle"
#define kOfxImageEffectColourManagementNone "OfxImageEffectColourManagementNone"
#define kOfxImageEffectColourManagementBasic "OfxImageEffectColourManagementBasic"
#define kOfxImageEffectColourManagementCore "OfxImageEffectColourManagementCore"
#define kOfxImageEffectColourManagementFull "OfxImageEffectColourManagementFull"
#define kOfxImageEffectColourManagementOCIO "OfxImageEffectColourManagementOCIO"

#endif
