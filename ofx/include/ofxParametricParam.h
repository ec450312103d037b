// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_PARAMETRIC_PARAM_H
#define NERIVO_OFX_PARAMETRIC_PARAM_H

/* Parametric parameters are not supported by this layer; only their names. */

#include "ofxParam.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxParametricParameterSuite "OfxParametricParameterSuite"
#define kOfxParamTypeParametric "OfxParamTypeParametric"

#ifdef __cplusplus
}
#endif

#endif
