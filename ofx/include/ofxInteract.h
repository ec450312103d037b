// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_INTERACT_H
#define NERIVO_OFX_INTERACT_H

/* Interacts are not supported by this layer; only the names other headers refer to. */

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxInteractSuite "OfxInteractSuite"

typedef struct OfxInteract* OfxInteractHandle;

#ifdef __cplusplus
}
#endif

#endif
