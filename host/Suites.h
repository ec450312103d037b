// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: the suite tables handed out by fetchSuite and the per-library host state.

#include "Handles.h"
#include "HostState.h"
#include "PropertySet.h"
#include "ofxImageEffect.h"
#include "ofxProperty.h"

namespace nerivo::host::detail {

const OfxImageEffectSuiteV1* imageEffectSuite();
const OfxParameterSuiteV1* parameterSuite();
const OfxMemorySuiteV1* memorySuite();
const OfxMultiThreadSuiteV1* multiThreadSuite();
const OfxMessageSuiteV1* messageSuiteV1();
const OfxMessageSuiteV2* messageSuiteV2();
/// OfxProgressSuiteV1 or V2 (version 1 or 2).
const void* progressSuite(int version);
const void* timeLineSuite();

/// The properties of the GPU extension that a render or sequence-render action carries on a
/// host that renders on the CPU only: every "enabled" flag 0, every queue and stream NULL.
void addCpuOnlyRenderArgs(PropertySet& args);

/// The image memory slots of the image-effect suite (they share the memory suite's bookkeeping).
OfxStatus imageMemoryAlloc(
    OfxImageEffectHandle instance, size_t nBytes, OfxImageMemoryHandle* memory);
OfxStatus imageMemoryFree(OfxImageMemoryHandle memory);
OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** returnedPtr);
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory);

} // namespace nerivo::host::detail
