// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFXS_MULTITHREAD_H
#define NERIVO_OFXS_MULTITHREAD_H

// Host threads. Work is spread over the host's thread pool through its multithread suite, so
// the plug-in never starts threads of its own.

#include "ofxsCore.h"

typedef struct OfxMutex* OfxMutexHandle;

namespace OFX {
namespace MultiThread {

class Processor {
private:
    static void staticMultiThreadFunction(
        unsigned int threadIndex, unsigned int threadMax, void* customArg);

public:
    Processor();
    virtual ~Processor();

    /// Runs on each of the nThreads host threads, threadID in 0 … nThreads − 1.
    virtual void multiThreadFunction(unsigned int threadID, unsigned int nThreads) = 0;

    /// nCPUs = 0 uses every CPU the host offers; 1 runs on the calling thread. Returns after
    /// every thread has finished; a failure of the host throws its status, and an exception
    /// thrown on a host thread is rethrown here.
    virtual void multiThread(unsigned int nCPUs = 0);
};

/// True on a thread that the host's multiThread started.
bool isSpawnedThread(void);

/// The number of CPUs the host will use, 1 without a multithread suite.
unsigned int getNumCPUs(void);

/// The index of the calling host thread, 0 outside one.
unsigned int getThreadIndex(void);

/// A host mutex; lock counts start at lockCount.
class Mutex {
public:
    Mutex(int lockCount = 0);
    virtual ~Mutex(void);
    void lock();
    void unlock();
    bool tryLock();

protected:
    OfxMutexHandle _handle;

private:
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
};

/// Holds m locked for its own lifetime.
class AutoMutex {
public:
    explicit AutoMutex(Mutex& m)
        : _mutex(m)
    {
        _mutex.lock();
    }
    virtual ~AutoMutex()
    {
        try {
            _mutex.unlock();
        } catch (...) {
            // A destructor cannot report it; the host's mutex is unusable either way.
        }
    }

protected:
    Mutex& _mutex;

private:
    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;
};

} // namespace MultiThread
} // namespace OFX

#endif
