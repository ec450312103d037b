// SPDX-License-Identifier: BSD-3-Clause
#include "Suites.h"

#include "InstanceState.h"
#include "ThreadPool.h"
#include "ofxColour.h"
#include "ofxDrawSuite.h"
#include "ofxGPURender.h"
#include "ofxInteract.h"
#include "ofxParametricParam.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

namespace nerivo::host::detail {

// Answers a plug-in's requests for suites by name and version, and implements the memory, image
// memory, multi-thread and message calls behind them. HostState publishes fetchSuite together with
// a property set whose owner leads back to that HostState. Memory blocks, image memory and mutexes
// live in process-wide tables, each guarded by its own mutex; image memory and mutexes also have
// handles, registered after the object enters its table and unregistered before it leaves. The
// current ActionContext tells calls without a handle which instance, host and log they concern,
// and multiThread carries it over to the pool's threads.
unsigned
defaultThreadCount()
{
    // hardware_concurrency may return 0 when the count is unknown, and the result must be at least
    // one thread.
    return std::max(1u, std::thread::hardware_concurrency());
}

// ---- fetchSuite and the host description

namespace {

// Gets from the C handle to the HostState in two steps: handle to PropertySet, then the set's
// owner checked as a Host handle. Any other live property set, such as a clip's, fails the second
// step and is refused. A null result is the only failure signal the plug-in receives.
const void*
fetchSuite(OfxPropertySetHandle hostHandle, const char* name, int version)
{
    PropertySet* props = PropertySet::fromHandle(hostHandle);
    HostState* host = props ? handleTo<HostState>(props->owner(), HandleKind::Host) : nullptr;
    if (!host) {
        report(nullptr,
            std::string("fetchSuite(") + (name ? name : "NULL")
                + "): the host argument is not OfxHost::host");
        return nullptr;
    }
    if (!name) {
        report(&host->log, "fetchSuite(NULL): no suite name");
        return nullptr;
    }
    // As a std::string the name compares by content; the suite macros are C string literals, whose
    // addresses would differ from the plug-in's copies.
    const std::string n = name;
    if (version == 1) {
        if (n == kOfxPropertySuite)
            return propertySuite();
        if (n == kOfxImageEffectSuite)
            return imageEffectSuite();
        if (n == kOfxParameterSuite)
            return parameterSuite();
        if (n == kOfxMemorySuite)
            return memorySuite();
        if (n == kOfxMultiThreadSuite)
            return multiThreadSuite();
        if (n == kOfxMessageSuite)
            return messageSuiteV1();
    }
    if (version == 2 && n == kOfxMessageSuite)
        return messageSuiteV2();
    if (n == kOfxProgressSuite && (version == 1 || version == 2))
        return progressSuite(version);
    if (version == 1 && n == kOfxTimeLineSuite)
        return timeLineSuite();

    // The version is part of the entry, so asking for a served suite in another version also
    // counts as missing: the memory suite at version 2 is listed as its name followed by " v2" and
    // yields nullptr, but no violation, because the name itself is known.
    const std::string asked = n + " v" + std::to_string(version);
    host->addMissingSuite(asked);
    const ActionContext* action = currentAction();
    // The running action's log is used only if that action belongs to the host being asked. With
    // several hosts in one process, a report would otherwise land with the wrong one.
    ViolationLog* log = action && action->host == host ? action->log : &host->log;
    // A suite of the API that this host lacks is the plug-in's to cope with; a name the API
    // does not have is a mistake.
    static const char* const kApiSuites[] = { kOfxPropertySuite, kOfxImageEffectSuite,
        kOfxParameterSuite, kOfxMemorySuite, kOfxMultiThreadSuite, kOfxMessageSuite,
        kOfxProgressSuite, kOfxTimeLineSuite, kOfxParametricParameterSuite, kOfxInteractSuite,
        kOfxDrawSuite, kOfxOpenGLRenderSuite };
    // Only the name is tested here, not the version. When adding a suite above, keep its name in
    // this list as well, so that unsupported versions of it are not reported as unknown names.
    if (std::none_of(
            std::begin(kApiSuites), std::end(kApiSuites), [&](const char* s) { return n == s; }))
        report(log, "fetchSuite(" + asked + "): no such suite in the API");
    return nullptr;
}

// These answers have to agree with what fetchSuite hands out and with how the suites behave, since
// a plug-in may choose its code path from them.
void
describeHost(PropertySet& p)
{
    using PS = PropertySet;
    p.addString(kOfxPropType, { kOfxTypeImageEffectHost });
    p.addString(kOfxPropName, { "org.nerivo.host" });
    p.addString(kOfxPropLabel, { "Nerivo host" });
    p.addInt(kOfxPropAPIVersion, { 1, 4 }, PS::Variable);
    // The same version is spelled twice, as numbers here and as text in the label below; change
    // both together.
    p.addInt(kOfxPropVersion, { 1, 1, 0 }, PS::Variable);
    p.addString(kOfxPropVersionLabel, { "1.1.0" });
    // Matches the message suite, where deliver answers every question with "no" because there is
    // no user to ask.
    p.addInt(kOfxImageEffectHostPropIsBackground, { 1 });
    // Goes with fetchSuite returning nullptr for the interact suite: without it a plug-in has no
    // way to draw an overlay. The custom interact and parametric animation answers below pair with
    // absent suites in the same way.
    p.addInt(kOfxImageEffectPropSupportsOverlays, { 0 });
    p.addInt(kOfxImageEffectPropSupportsMultiResolution, { 1 });
    p.addInt(kOfxImageEffectPropSupportsTiles, { 1 });
    p.addInt(kOfxImageEffectPropTemporalClipAccess, { 0 });
    p.addInt(kOfxImageEffectPropSupportsMultipleClipDepths, { 0 });
    p.addInt(kOfxImageEffectPropSupportsMultipleClipPARs, { 0 });
    p.addInt(kOfxImageEffectPropSetableFrameRate, { 0 });
    p.addInt(kOfxImageEffectPropSetableFielding, { 0 });
    p.addInt(kOfxImageEffectInstancePropSequentialRender, { 0 });
    // Keys of every value type are kept (doubles interpolate, the rest step).
    p.addInt(kOfxParamHostPropSupportsStringAnimation, { 1 });
    p.addInt(kOfxParamHostPropSupportsCustomInteract, { 0 });
    p.addInt(kOfxParamHostPropSupportsChoiceAnimation, { 1 });
    p.addInt(kOfxParamHostPropSupportsBooleanAnimation, { 1 });
    p.addInt(kOfxParamHostPropSupportsCustomAnimation, { 0 });
    p.addInt(kOfxParamHostPropSupportsStrChoice, { 0 });
    p.addInt(kOfxParamHostPropSupportsStrChoiceAnimation, { 0 });
    p.addInt(kOfxParamHostPropSupportsParametricAnimation, { 0 });
    p.addPointer(kOfxPropHostOSHandle, { nullptr });
    p.addInt(kOfxParamHostPropMaxParameters, { -1 });
    p.addInt(kOfxParamHostPropMaxPages, { -1 });
    p.addInt(kOfxParamHostPropPageRowColumnCount, { 10, 2 });
    p.addString(kOfxImageEffectPropSupportedComponents,
        { kOfxImageComponentRGBA, kOfxImageComponentAlpha }, PS::Variable);
    p.addString(kOfxImageEffectPropSupportedContexts,
        { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral }, PS::Variable);
    p.addString(kOfxImageEffectPropSupportedPixelDepths,
        { kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat }, PS::Variable);
    p.addInt(kOfxImageEffectPropRenderQualityDraft, { 0 });
    p.addString(kOfxImageEffectHostPropNativeOrigin, { kOfxHostNativeOriginBottomLeft });
    // OpenFX 1.4/1.5 extensions, answered as a host that offers none of them: every render is on
    // the CPU into host memory, and colour is the caller's business.
    for (const char* gpu : { kOfxImageEffectPropOpenGLRenderSupported,
             kOfxImageEffectPropOpenCLRenderSupported, kOfxImageEffectPropCudaRenderSupported,
             kOfxImageEffectPropCudaStreamSupported, kOfxImageEffectPropMetalRenderSupported })
        p.addString(gpu, { "false" });
    p.addString(kOfxImageEffectPropColourManagementStyle, { kOfxImageEffectColourManagementNone });
    // Binds the plug-in side only; host code can still change these values through the C++
    // setters.
    p.setReadOnly(true);
}

} // namespace

// The owner and the Host registration are what fetchSuite relies on to recognise this object, so
// both must be in place before the OfxHost struct is given to a plug-in. The struct keeps the
// address of hostProps and the registration keeps this, so the object has to stay where it was
// built.
HostState::HostState()
    : hostProps("host description", &log)
{
    describeHost(hostProps);
    hostProps.setOwner(this);
    host.host = hostProps.handle();
    host.fetchSuite = fetchSuite;
    registerHandle(this, HandleKind::Host);
}

HostState::~HostState()
{
    unregisterHandle(this);
}

// Keeps each entry once, in the order of first request, so a plug-in that asks for the same suite
// repeatedly adds one line. Messages, in contrast, are kept with their repeats.
void
HostState::addMissingSuite(const std::string& suite)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (std::find(missingSuites.begin(), missingSuites.end(), suite) == missingSuites.end())
        missingSuites.push_back(suite);
}

void
HostState::addMessage(const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
}

// ---- memory suite and image memory

namespace {

// Header of one image memory block. The handle is the address of this struct, not of data, and
// data is malloc memory that the struct does not free by itself.
struct ImageMemory {
    void* data;
    size_t size;
    int locks = 0;
};

// Blocks handed out are owned here, so whatever a plug-in forgets is freed at exit.
struct Allocations {
    std::mutex mutex;
    std::unordered_map<void*, size_t> blocks;
    std::unordered_map<ImageMemory*, std::unique_ptr<ImageMemory>> images;
    // The image structs are released by their unique_ptr, but data and the plain blocks came from
    // malloc and need an explicit free.
    ~Allocations()
    {
        for (auto& b : blocks)
            std::free(b.first);
        for (auto& i : images) {
            unregisterHandle(i.first);
            std::free(i.second->data);
        }
    }
};

// Built on first use, which C++ makes thread-safe, and destroyed at process exit, when the
// destructor frees what is left.
Allocations&
allocations()
{
    static Allocations a;
    return a;
}

// NULL or an effect instance, as both memory allocators accept.
bool
checkAllocHandle(const void* handle, const char* function)
{
    if (!handle)
        return true;
    // An effect object without an instance is refused as well, but its report can go to its own
    // log; a handle that is no effect at all has no log to name.
    EffectObject* e = handleTo<EffectObject>(handle, HandleKind::Effect);
    if (e && e->instance)
        return true;
    report(e ? &e->log : nullptr,
        std::string(function) + ": handle is neither NULL nor an effect instance");
    return false;
}

OfxStatus
memoryAlloc(void* handle, size_t nBytes, void** allocatedData)
{
    if (!checkAllocHandle(handle, "memoryAlloc"))
        return kOfxStatErrBadHandle;
    if (!allocatedData) {
        report(nullptr, "memoryAlloc: NULL result pointer");
        return kOfxStatErrValue;
    }
    // malloc(0) may return null, which would look like running out of memory. A request for 0
    // bytes therefore gets a real one-byte block with its own address, while the table still
    // records 0.
    void* p = std::malloc(nBytes ? nBytes : 1);
    if (!p)
        return kOfxStatErrMemory;
    Allocations& a = allocations();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.blocks.emplace(p, nBytes);
    *allocatedData = p;
    return kOfxStatOK;
}

// The table decides whether a pointer may be freed: erase returns 1 for a block that is still
// listed and 0 otherwise. On a second free of the same block the entry is gone, so std::free is
// not reached and the call returns kOfxStatErrBadHandle. Null is accepted and does nothing, like
// free itself.
OfxStatus
memoryFree(void* allocatedData)
{
    if (!allocatedData)
        return kOfxStatOK;
    Allocations& a = allocations();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        // The entry goes before the memory does, so if malloc later reuses the address,
        // memoryAlloc can enter it as a new key.
        if (a.blocks.erase(allocatedData)) {
            std::free(allocatedData);
            return kOfxStatOK;
        }
    }
    // Reached with the table lock already released by the inner scope, so reporting does not hold
    // up other allocations.
    report(nullptr, "memoryFree: memory that memoryAlloc did not hand out (or freed twice)");
    return kOfxStatErrBadHandle;
}

const OfxMemorySuiteV1 kMemorySuite = { memoryAlloc, memoryFree };

ImageMemory*
imageMemory(OfxImageMemoryHandle handle, const char* function)
{
    return liveHandle<ImageMemory>(handle, HandleKind::ImageMemory, function, "image memory");
}

} // namespace

const OfxMemorySuiteV1*
memorySuite()
{
    return &kMemorySuite;
}

OfxStatus
imageMemoryAlloc(OfxImageEffectHandle instance, size_t nBytes, OfxImageMemoryHandle* memory)
{
    if (!checkAllocHandle(instance, "imageMemoryAlloc"))
        return kOfxStatErrBadHandle;
    if (!memory) {
        report(nullptr, "imageMemoryAlloc: NULL result pointer");
        return kOfxStatErrValue;
    }
    void* data = std::malloc(nBytes ? nBytes : 1);
    if (!data)
        return kOfxStatErrMemory;
    auto m = std::make_unique<ImageMemory>(ImageMemory { data, nBytes });
    // Taken before the move below, which leaves m empty; raw then serves as table key, registered
    // address and handle.
    ImageMemory* raw = m.get();
    Allocations& a = allocations();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.images.emplace(raw, std::move(m));
    }
    registerHandle(raw, HandleKind::ImageMemory);
    *memory = reinterpret_cast<OfxImageMemoryHandle>(raw);
    return kOfxStatOK;
}

OfxStatus
imageMemoryFree(OfxImageMemoryHandle memory)
{
    ImageMemory* m = imageMemory(memory, "imageMemoryFree");
    if (!m)
        return kOfxStatErrBadHandle;
    // Unregistered first, so that the handle stops resolving before its memory goes away.
    unregisterHandle(m);
    Allocations& a = allocations();
    std::lock_guard<std::mutex> lock(a.mutex);
    // Must come before the erase, which destroys *m and with it the only pointer to data.
    std::free(m->data);
    a.images.erase(m);
    return kOfxStatOK;
}

// Locking only counts; the block never moves, so repeated locks return the same address. The
// counter is guarded by the table's mutex, as a block has none of its own.
OfxStatus
imageMemoryLock(OfxImageMemoryHandle memory, void** returnedPtr)
{
    ImageMemory* m = imageMemory(memory, "imageMemoryLock");
    if (!m)
        return kOfxStatErrBadHandle;
    if (!returnedPtr) {
        report(nullptr, "imageMemoryLock: NULL result pointer");
        return kOfxStatErrValue;
    }
    std::lock_guard<std::mutex> lock(allocations().mutex);
    ++m->locks;
    *returnedPtr = m->data;
    return kOfxStatOK;
}

OfxStatus
imageMemoryUnlock(OfxImageMemoryHandle memory)
{
    ImageMemory* m = imageMemory(memory, "imageMemoryUnlock");
    if (!m)
        return kOfxStatErrBadHandle;
    std::lock_guard<std::mutex> lock(allocations().mutex);
    // Keeps the count from going negative: after two locks it is 2, two unlocks bring it to 0, and
    // a third is reported and refused with kOfxStatErrValue.
    if (m->locks == 0) {
        report(nullptr, "imageMemoryUnlock: memory is not locked");
        return kOfxStatErrValue;
    }
    --m->locks;
    return kOfxStatOK;
}

// ---- multi-thread suite

namespace {

// True only while this thread is inside a function started by multiThread. It drives the refusal
// of nested calls and the answers of multiThreadIndex and multiThreadIsSpawnedThread.
thread_local bool tSpawned = false;
thread_local unsigned tThreadIndex = 0;

// Runs func once per index, passing i and nThreads so the plug-in can split its work: with
// nThreads 4, the call with i = 2 would take the third quarter. Zero threads succeeds without
// calling func, and a call from inside a spawned function gets kOfxStatErrExists.
OfxStatus
multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void* customArg)
{
    if (!func) {
        report(nullptr, "multiThread: NULL thread function");
        return kOfxStatErrValue;
    }
    if (tSpawned)
        return kOfxStatErrExists;
    if (nThreads == 0)
        return kOfxStatOK;
    // Read on the calling thread, because the action context has to be handed to the pool's
    // threads explicitly. ActionScope installs it there, so messages and CPU counts requested
    // inside func still refer to the right instance. The lambda captures by reference and so
    // depends on run not returning before its last call has ended.
    const ActionContext* context = currentAction();
    const bool started = ThreadPool::shared().run(nThreads, [&](unsigned i) {
        ActionScope scope(context);
        tSpawned = true;
        tThreadIndex = i;
        // The exception is stopped here so that it cannot unwind into the pool, and so that the
        // resets below run on this path too.
        try {
            func(i, nThreads, customArg);
        } catch (...) {
            report(nullptr, "multiThread: an exception left the plug-in's thread function");
        }
        // A thread left marked as spawned would have its next multiThread call refused with
        // kOfxStatErrExists.
        tSpawned = false;
        tThreadIndex = 0;
    });
    return started ? kOfxStatOK : kOfxStatFailed;
}

// Inside an action on an instance, the answer is that instance's own thread count, not the
// machine's; the hardware figure serves only when no instance is current.
OfxStatus
multiThreadNumCPUs(unsigned int* nCPUs)
{
    if (!nCPUs) {
        report(nullptr, "multiThreadNumCPUs: NULL result pointer");
        return kOfxStatErrValue;
    }
    const ActionContext* context = currentAction();
    *nCPUs = context && context->instance ? context->instance->threadCount.load()
                                          : defaultThreadCount();
    return kOfxStatOK;
}

OfxStatus
multiThreadIndex(unsigned int* threadIndex)
{
    if (!threadIndex) {
        report(nullptr, "multiThreadIndex: NULL result pointer");
        return kOfxStatErrValue;
    }
    *threadIndex = tSpawned ? tThreadIndex : 0;
    return kOfxStatOK;
}

int
multiThreadIsSpawnedThread()
{
    return tSpawned ? 1 : 0;
}

// Recursive, like the mutexes hosts hand out: the owner may lock again.
struct HostMutex {
    std::mutex mutex;
    std::condition_variable freed;
    std::thread::id owner;
    int depth = 0;
    int lockCount = 0;
};

struct Mutexes {
    std::mutex mutex;
    std::unordered_map<HostMutex*, std::unique_ptr<HostMutex>> all;
};

Mutexes&
mutexes()
{
    static Mutexes m;
    return m;
}

HostMutex*
hostMutex(OfxMutexHandle handle, const char* function)
{
    return liveHandle<HostMutex>(handle, HandleKind::Mutex, function, "mutex");
}

OfxStatus
mutexCreate(OfxMutexHandle* mutex, int lockCount)
{
    if (!mutex) {
        report(nullptr, "mutexCreate: NULL result pointer");
        return kOfxStatErrValue;
    }
    auto m = std::make_unique<HostMutex>();
    m->lockCount = lockCount;
    HostMutex* raw = m.get();
    {
        std::lock_guard<std::mutex> lock(mutexes().mutex);
        mutexes().all.emplace(raw, std::move(m));
    }
    registerHandle(raw, HandleKind::Mutex);
    *mutex = reinterpret_cast<OfxMutexHandle>(raw);
    return kOfxStatOK;
}

OfxStatus
mutexDestroy(const OfxMutexHandle mutex)
{
    HostMutex* m = hostMutex(mutex, "mutexDestroy");
    if (!m)
        return kOfxStatErrBadHandle;
    // The handle is withdrawn before the erase below deletes the HostMutex behind it.
    unregisterHandle(m);
    std::lock_guard<std::mutex> lock(mutexes().mutex);
    mutexes().all.erase(m);
    return kOfxStatOK;
}

OfxStatus
mutexLock(const OfxMutexHandle mutex)
{
    HostMutex* m = hostMutex(mutex, "mutexLock");
    if (!m)
        return kOfxStatErrBadHandle;
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(m->mutex);
    // Waiting releases the inner mutex, so the owner can get in to unlock. If thread A locks
    // twice, depth is 2 and thread B stays here until A has unlocked twice; A itself passes at
    // once because it is the owner.
    m->freed.wait(lock, [&] { return m->depth == 0 || m->owner == self; });
    m->owner = self;
    ++m->depth;
    ++m->lockCount;
    return kOfxStatOK;
}

OfxStatus
mutexUnLock(const OfxMutexHandle mutex)
{
    HostMutex* m = hostMutex(mutex, "mutexUnLock");
    if (!m)
        return kOfxStatErrBadHandle;
    std::unique_lock<std::mutex> lock(m->mutex);
    if (m->depth == 0 || m->owner != std::this_thread::get_id()) {
        // Released before reporting, so other threads using this mutex are not held up by the log.
        lock.unlock();
        report(nullptr, "mutexUnLock: the mutex is not locked by this thread");
        return kOfxStatErrValue;
    }
    --m->lockCount;
    if (--m->depth == 0) {
        // A default thread id matches no running thread, so nobody passes for the owner while the
        // mutex is free.
        m->owner = std::thread::id();
        lock.unlock();
        // One waiter is enough, since only one can take the mutex and its own final unlock wakes
        // the next. Notifying after the inner unlock spares the woken thread from blocking on it
        // straight away.
        m->freed.notify_one();
    }
    return kOfxStatOK;
}

// Never waits for the plug-in's lock to be freed: kOfxStatFailed means another thread owns it. The
// owner succeeds and goes one level deeper, so each successful try needs its own mutexUnLock.
OfxStatus
mutexTryLock(const OfxMutexHandle mutex)
{
    HostMutex* m = hostMutex(mutex, "mutexTryLock");
    if (!m)
        return kOfxStatErrBadHandle;
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(m->mutex);
    if (m->depth != 0 && m->owner != self)
        return kOfxStatFailed;
    m->owner = self;
    ++m->depth;
    ++m->lockCount;
    return kOfxStatOK;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = { multiThread, multiThreadNumCPUs, multiThreadIndex,
    multiThreadIsSpawnedThread, mutexCreate, mutexDestroy, mutexLock, mutexUnLock, mutexTryLock };

} // namespace

const OfxMultiThreadSuiteV1*
multiThreadSuite()
{
    return &kMultiThreadSuite;
}

// ---- message suites

namespace {

// Formats in two passes, first to measure and then to write. For "%d%%" with 50, the first pass
// returns 3, the buffer gets 4 characters and the result is cut back to "50%". An encoding error
// (negative) and an empty result both give an empty string.
std::string
format(const char* fmt, va_list args)
{
    va_list copy;
    // vsnprintf uses up the list it is given, so measuring works on a copy and leaves args intact
    // for the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    // vsnprintf counts the terminating zero in the size it is given; without the extra character
    // the last one of the text would be lost.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

// Shared body of message and setPersistentMessage. The target comes from the handle, or from the
// current action if the handle is NULL. Type and format are checked before anything is printed or
// stored, so a refused message leaves only its report.
OfxStatus
deliver(const char* function, void* handle, const char* type, const char* id, const char* fmt,
    va_list args)
{
    InstanceState* instance = nullptr;
    HostState* host = nullptr;
    ViolationLog* log = nullptr;
    if (handle) {
        EffectObject* e = handleTo<EffectObject>(handle, HandleKind::Effect);
        if (!e) {
            report(nullptr, std::string(function) + ": handle is neither NULL nor an effect");
            return kOfxStatErrBadHandle;
        }
        instance = e->instance;
        host = &e->host;
        log = &e->log;
    } else if (const ActionContext* context = currentAction()) {
        instance = context->instance;
        host = context->host;
        log = context->log;
    }
    static const char* const kTypes[] = { kOfxMessageFatal, kOfxMessageError, kOfxMessageWarning,
        kOfxMessageMessage, kOfxMessageLog, kOfxMessageQuestion };
    if (!type || std::none_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) {
            return std::strcmp(type, t) == 0;
        })) {
        report(log, std::string(function) + ": unknown message type " + (type ? type : "NULL"));
        return kOfxStatErrUnknown;
    }
    if (!fmt) {
        report(log, std::string(function) + ": NULL format");
        return kOfxStatErrValue;
    }
    std::string line = std::string(type) + ": " + format(fmt, args);
    // The id goes to stderr only; the stored line has just type and text. The temporary string
    // behind c_str() lives until the end of this full expression, so it is still valid during the
    // call.
    std::fprintf(stderr, "%s%s\n", id && *id ? (std::string(id) + " ").c_str() : "", line.c_str());
    // An effect without an instance leaves its message with the host. With a NULL handle outside
    // any action there is neither, and stderr is the only output.
    if (instance)
        instance->addMessage(line);
    else if (host)
        host->addMessage(line);
    // Nobody can answer a question in a batch host: decline.
    return std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyNo : kOfxStatOK;
}

OfxStatus
message(void* handle, const char* type, const char* id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const OfxStatus s = deliver("message", handle, type, id, fmt, args);
    va_end(args);
    return s;
}

OfxStatus
setPersistentMessage(void* handle, const char* type, const char* id, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const OfxStatus s = deliver("setPersistentMessage", handle, type, id, fmt, args);
    va_end(args);
    return s;
}

OfxStatus
clearPersistentMessage(void* handle)
{
    // Persistent messages are delivered just like ordinary ones and no separate state is kept, so
    // there is nothing to clear beyond checking the handle.
    if (handle && !isHandle(handle, HandleKind::Effect)) {
        report(nullptr, "clearPersistentMessage: handle is neither NULL nor an effect");
        return kOfxStatErrBadHandle;
    }
    return kOfxStatOK;
}

const OfxMessageSuiteV1 kMessageSuiteV1 = { message };
// The first entry is the same function as in version 1, so both versions behave alike there.
const OfxMessageSuiteV2 kMessageSuiteV2 = { message, setPersistentMessage, clearPersistentMessage };

} // namespace

const OfxMessageSuiteV1*
messageSuiteV1()
{
    return &kMessageSuiteV1;
}

const OfxMessageSuiteV2*
messageSuiteV2()
{
    return &kMessageSuiteV2;
}

} // namespace nerivo::host::detail
