// SPDX-License-Identifier: BSD-3-Clause
#include "ofxsMultiThread.h"

#include "ofxsSupportPrivate.h"

#include <exception>
#include <mutex>

namespace OFX {
namespace MultiThread {

namespace {

// What a host thread needs to reach the processor, and where it leaves the first exception:
// an exception must not unwind through the host's thread pool, so it is carried back to the
// thread that called multiThread and rethrown there.
struct ThreadCall {
    Processor* processor;
    std::mutex errorMutex;
    std::exception_ptr error;
};

} // namespace

Processor::Processor() { }

Processor::~Processor() { }

void
Processor::staticMultiThreadFunction(
    unsigned int threadIndex, unsigned int threadMax, void* customArg)
{
    ThreadCall* call = static_cast<ThreadCall*>(customArg);
    try {
        call->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard<std::mutex> lock(call->errorMutex);
        if (!call->error) {
            call->error = std::current_exception();
        }
    }
}

void
Processor::multiThread(unsigned int nCPUs)
{
    if (nCPUs == 0) {
        nCPUs = getNumCPUs();
    }
    if (nCPUs == 1) {
        multiThreadFunction(0, 1);
        return;
    }
    ThreadCall call;
    call.processor = this;
    const OfxStatus stat = Private::gThreadSuite
        ? Private::gThreadSuite->multiThread(staticMultiThreadFunction, nCPUs, &call)
        : kOfxStatFailed;
    if (call.error) {
        std::rethrow_exception(call.error);
    }
    throwSuiteStatusException(stat);
}

bool
isSpawnedThread(void)
{
    return Private::gThreadSuite && Private::gThreadSuite->multiThreadIsSpawnedThread() != 0;
}

unsigned int
getNumCPUs(void)
{
    unsigned int n = 1;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadNumCPUs(&n) != kOfxStatOK
        || n == 0) {
        return 1;
    }
    return n;
}

unsigned int
getThreadIndex(void)
{
    unsigned int i = 0;
    if (!Private::gThreadSuite || Private::gThreadSuite->multiThreadIndex(&i) != kOfxStatOK) {
        return 0;
    }
    return i;
}

Mutex::Mutex(int lockCount)
    : _handle(0)
{
    // Without a suite (a mutex built before load) locking does nothing.
    if (Private::gThreadSuite) {
        throwSuiteStatusException(Private::gThreadSuite->mutexCreate(&_handle, lockCount));
    }
}

Mutex::~Mutex(void)
{
    if (_handle && Private::gThreadSuite) {
        Private::gThreadSuite->mutexDestroy(_handle);
    }
}

void
Mutex::lock()
{
    if (_handle && Private::gThreadSuite) {
        throwSuiteStatusException(Private::gThreadSuite->mutexLock(_handle));
    }
}

void
Mutex::unlock()
{
    if (_handle && Private::gThreadSuite) {
        throwSuiteStatusException(Private::gThreadSuite->mutexUnLock(_handle));
    }
}

bool
Mutex::tryLock()
{
    if (_handle && Private::gThreadSuite) {
        return Private::gThreadSuite->mutexTryLock(_handle) == kOfxStatOK;
    }
    return true;
}

} // namespace MultiThread
} // namespace OFX
