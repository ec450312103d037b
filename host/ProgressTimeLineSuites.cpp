// SPDX-License-Identifier: BSD-3-Clause
// The progress and time-line suites: what a batch host can tell a plug-in about the work in hand
// and the time it runs at.
#include "InstanceState.h"
#include "Suites.h"
#include "ofxGPURender.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

namespace nerivo::host::detail {

namespace {

// The instance an effect handle of these suites names; descriptors have no progress or time.
InstanceState*
instanceOf(void* handle, const char* function)
{
    EffectObject* e = liveHandle<EffectObject>(handle, HandleKind::Effect, function, "effect");
    if (e && !e->instance)
        report(&e->log, std::string(function) + ": called with a descriptor, not an instance");
    return e ? e->instance : nullptr;
}

OfxStatus
tell(InstanceState* st, ProgressEvent event)
{
    if (!st)
        return kOfxStatErrBadHandle;
    if (st->progressObserver)
        st->progressObserver(event);
    return kOfxStatOK;
}

OfxStatus
progressStartV1(void* instance, const char* label)
{
    return tell(
        instanceOf(instance, "progressStart"), { ProgressEvent::Start, label ? label : "", "", 0 });
}

OfxStatus
progressStartV2(void* instance, const char* message, const char* id)
{
    return tell(instanceOf(instance, "progressStart"),
        { ProgressEvent::Start, message ? message : "", id ? id : "", 0 });
}

OfxStatus
progressUpdate(void* instance, double progress)
{
    InstanceState* st = instanceOf(instance, "progressUpdate");
    if (OfxStatus s = tell(st, { ProgressEvent::Update, "", "", progress }))
        return s;
    // "Stop" from the caller reaches a plug-in that watches progress the same way as one that
    // polls the abort function.
    return st->abortQuery && st->abortQuery() ? kOfxStatReplyNo : kOfxStatOK;
}

OfxStatus
progressEnd(void* instance)
{
    return tell(instanceOf(instance, "progressEnd"), { ProgressEvent::End, "", "", 0 });
}

const OfxProgressSuiteV1 kProgressV1 = { progressStartV1, progressUpdate, progressEnd };
const OfxProgressSuiteV2 kProgressV2 = { progressStartV2, progressUpdate, progressEnd };

// The time line of a batch host is the run of frames being rendered: its bounds are the open
// (or last) sequence, its current time that of the instance's latest action. Nobody watches it,
// so a plug-in may move it within its bounds, and that only changes what getTime answers until
// the next action.
OfxStatus
getTime(void* instance, double* time)
{
    InstanceState* st = instanceOf(instance, "getTime");
    if (!st)
        return kOfxStatErrBadHandle;
    if (!time) {
        report(&st->log, "getTime: NULL result pointer");
        return kOfxStatErrValue;
    }
    *time = st->time;
    return kOfxStatOK;
}

OfxStatus
gotoTime(void* instance, double time)
{
    InstanceState* st = instanceOf(instance, "gotoTime");
    if (!st)
        return kOfxStatErrBadHandle;
    if (!(time >= st->sequenceRange.min && time <= st->sequenceRange.max))
        return kOfxStatErrValue;
    st->time = time;
    return kOfxStatOK;
}

OfxStatus
getTimeBounds(void* instance, double* firstTime, double* lastTime)
{
    InstanceState* st = instanceOf(instance, "getTimeBounds");
    if (!st)
        return kOfxStatErrBadHandle;
    if (!firstTime || !lastTime) {
        report(&st->log, "getTimeBounds: NULL result pointer");
        return kOfxStatErrValue;
    }
    *firstTime = st->sequenceRange.min;
    *lastTime = st->sequenceRange.max;
    return kOfxStatOK;
}

const OfxTimeLineSuiteV1 kTimeLine = { getTime, gotoTime, getTimeBounds };

} // namespace

const void*
progressSuite(int version)
{
    return version == 1 ? static_cast<const void*>(&kProgressV1) : &kProgressV2;
}

const void*
timeLineSuite()
{
    return &kTimeLine;
}

void
addCpuOnlyRenderArgs(PropertySet& args)
{
    for (const char* flag : { kOfxImageEffectPropOpenGLEnabled, kOfxImageEffectPropOpenCLEnabled,
             kOfxImageEffectPropCudaEnabled, kOfxImageEffectPropMetalEnabled })
        args.addInt(flag, { 0 });
    for (const char* queue : { kOfxImageEffectPropOpenCLCommandQueue, kOfxImageEffectPropCudaStream,
             kOfxImageEffectPropMetalCommandQueue })
        args.addPointer(queue, { nullptr });
}

} // namespace nerivo::host::detail
