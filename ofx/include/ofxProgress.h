// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_PROGRESS_H
#define NERIVO_OFX_PROGRESS_H

/* Deliberately neither includes ofxCore.h nor wraps itself in extern "C": include ofxCore.h
 * first. */

#define kOfxProgressSuite "OfxProgressSuite"

typedef struct OfxProgressSuiteV1 {
    OfxStatus (*progressStart)(void* effectInstance, const char* label);
    /* kOfxStatReplyNo: the user asked to abort */
    OfxStatus (*progressUpdate)(void* effectInstance, double progress);
    OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV1;

typedef struct OfxProgressSuiteV2 {
    OfxStatus (*progressStart)(void* effectInstance, const char* message, const char* messageid);
    OfxStatus (*progressUpdate)(void* effectInstance, double progress);
    OfxStatus (*progressEnd)(void* effectInstance);
} OfxProgressSuiteV2;

#endif
