// SPDX-License-Identifier: BSD-3-Clause
// The effect's parallel loops on the host's threads, through its multithread suite. Only built
// with the Host runtime.
#include "MatteProcessor.h"
#include "ofxsMultiThread.h"
#include "plane/Parallel.h"

namespace {

class LoopThreads final : public OFX::MultiThread::Processor {
public:
    LoopThreads(void (*task)(void*, unsigned), void* arg)
        : _task(task)
        , _arg(arg)
    {
    }
    void multiThreadFunction(unsigned int threadId, unsigned int) override
    {
        _task(_arg, threadId);
    }

private:
    void (*_task)(void*, unsigned);
    void* _arg;
};

// A host worker cannot start threads of its own: its loops stay on it.
unsigned
loopThreads()
{
    return OFX::MultiThread::isSpawnedThread() ? 1 : OFX::MultiThread::getNumCPUs();
}

void
runLoop(unsigned n, void (*task)(void*, unsigned), void* arg)
{
    LoopThreads threads(task, arg);
    threads.multiThread(n);
}

} // namespace

const nerivo::plane::HostThreads&
MatteProcessorBase::hostThreads()
{
    static const nerivo::plane::HostThreads threads { loopThreads, runLoop };
    return threads;
}
