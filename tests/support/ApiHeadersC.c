// SPDX-License-Identifier: BSD-3-Clause
/* The API headers must stay valid C: hosts and plug-ins written in C include them too. */
#include "ofxColour.h"
#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxTimeLine.h"

#include <stddef.h>

/* Both the typedef name and the struct tag must be usable from C. */
_Static_assert(sizeof(struct OfxRectI) == sizeof(OfxRectI), "struct tag and typedef agree");
_Static_assert(sizeof(void*) != 8 || offsetof(struct OfxPlugin, mainEntry) == 40,
    "mainEntry sits at byte 40 on LP64");

size_t
nerivoCSizeofPlugin(void)
{
    return sizeof(OfxPlugin);
}

size_t
nerivoCOffsetofMainEntry(void)
{
    return offsetof(OfxPlugin, mainEntry);
}

size_t
nerivoCSizeofImageEffectSuite(void)
{
    return sizeof(OfxImageEffectSuiteV1);
}

static OfxStatus
entry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
    OfxPropertySetHandle outArgs)
{
    (void)action;
    (void)handle;
    (void)inArgs;
    (void)outArgs;
    return kOfxStatReplyDefault;
}

/* OfxPluginEntryPoint is a function type, so a record holds a pointer to one. */
OfxPluginEntryPoint* nerivoCEntry = entry;
