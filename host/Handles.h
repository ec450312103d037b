// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: which pointers are live handles, where strictness reports go, and which action a
// thread is running. Not part of the library's public API.

#include <mutex>
#include <string>
#include <vector>

namespace nerivo::host::detail {

struct InstanceState;
struct HostState;

/// An append-only list of strictness reports. Appends are thread-safe; entries() is meant to be
/// read when no action is running. A child log forwards every report to its parent as well.
class ViolationLog {
public:
    explicit ViolationLog(ViolationLog* parent = nullptr)
        : _parent(parent)
    {
    }
    void add(const std::string& report);
    const std::vector<std::string>& entries() const { return _entries; }

private:
    std::mutex _mutex;
    std::vector<std::string> _entries;
    ViolationLog* _parent;
};

/// Reports that no live object can be charged with (a garbage handle outside any action).
ViolationLog& strayLog();

enum class HandleKind {
    PropertySet,
    Effect,
    ParamSet,
    Param,
    Clip,
    Image,
    ImageMemory,
    Mutex,
    Host
};

/// Every object whose address is handed to a plug-in registers itself for its lifetime, so that a
/// handle the plug-in passes back can be checked before it is used.
void registerHandle(const void* address, HandleKind kind);
void unregisterHandle(const void* address);
bool isHandle(const void* address, HandleKind kind);

template <class T>
T*
handleTo(const void* address, HandleKind kind)
{
    return isHandle(address, kind) ? static_cast<T*>(const_cast<void*>(address)) : nullptr;
}

/// The action a thread is running: where its reports go, the host it runs in and, for instance
/// actions, the instance.
/// Threads of the multi-thread suite take over the context of the thread that spawned them.
struct ActionContext {
    ViolationLog* log = nullptr;
    HostState* host = nullptr;
    InstanceState* instance = nullptr;
};

const ActionContext* currentAction();

class ActionScope {
public:
    explicit ActionScope(const ActionContext* context);
    ~ActionScope();
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    const ActionContext* _previous;
};

/// Files a report with log, or when there is none with the running action's log, or else with the
/// stray log.
void report(ViolationLog* log, const std::string& message);

/// handleTo, reporting "<function>: not a live <what> handle" when address is not one.
template <class T>
T*
liveHandle(const void* address, HandleKind kind, const char* function, const char* what)
{
    T* object = handleTo<T>(address, kind);
    if (!object)
        report(nullptr, std::string(function) + ": not a live " + what + " handle");
    return object;
}

} // namespace nerivo::host::detail
