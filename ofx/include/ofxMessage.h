// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_MESSAGE_H
#define NERIVO_OFX_MESSAGE_H

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Declares the two function tables through which a plug-in sends messages to the host, along with
// the type strings that go in the messageType argument.
#define kOfxMessageSuite "OfxMessageSuite"

#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
#define kOfxMessageQuestion "OfxMessageQuestion"

typedef struct OfxMessageSuiteV1 {
    OfxStatus (*message)(
        void* handle, const char* messageType, const char* messageId, const char* format, ...);
} OfxMessageSuiteV1;

// Starts with the same message slot as version 1 and adds the persistent pair after it. The slot
// order is binary layout, so it must not change.
typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(
        void* handle, const char* messageType, const char* messageId, const char* format, ...);
    OfxStatus (*setPersistentMessage)(
        void* handle, const char* messageType, const char* messageId, const char* format, ...);
    OfxStatus (*clearPersistentMessage)(void* handle);
} OfxMessageSuiteV2;

#ifdef __cplusplus
}
#endif

#endif
