// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_MEMORY_H
#define NERIVO_OFX_MEMORY_H

/* Deliberately does not include ofxCore.h: include that first. */

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxMemorySuite "OfxMemorySuite"

typedef struct OfxMemorySuiteV1 {
    /* handle is NULL or an effect instance handle */
    OfxStatus (*memoryAlloc)(void* handle, size_t nBytes, void** allocatedData);
    OfxStatus (*memoryFree)(void* allocatedData);
} OfxMemorySuiteV1;

#ifdef __cplusplus
}
#endif

#endif
