// SPDX-License-Identifier: BSD-3-Clause
#include "Handles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <shared_mutex>
#include <unordered_map>

namespace nerivo::host::detail {

// Keeps the process-wide bookkeeping behind handle checks and strictness reports. Objects enter an
// address-to-kind registry, and a pointer coming back from a plug-in is looked up there without
// being dereferenced. Each thread also carries a pointer to its running action, which supplies the
// log for reports that name none. A log appends under its own mutex and releases it before
// forwarding to its parent, so no two log mutexes are held at once.
void
ViolationLog::add(const std::string& report)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.push_back(report);
    }
    if (_parent)
        _parent->add(report);
}

ViolationLog&
strayLog()
{
    // Never destroyed: plug-ins may still report from their own static destructors.
    static ViolationLog* log = new ViolationLog;
    return *log;
}

namespace {

// Live handles, spread over shards by address, each with its own lock: a plug-in asks about its
// handles from every thread (an effect asks whether to abort once per row), and instances on other
// threads register and unregister property sets all the while; under one lock those threads would
// queue behind one another and pass its cache line around.
struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_map<const void*, HandleKind> kinds;
};

constexpr int kShardBits = 6;

Shard&
shardOf(const void* address)
{
    // Never destroyed, for the same reason as the stray log.
    static Shard* shards = new Shard[std::size_t(1) << kShardBits];
    // Objects are aligned and close together: the address's bits mixed, the top ones pick.
    const std::uint64_t mixed
        = std::uint64_t(reinterpret_cast<std::uintptr_t>(address)) * 0x9E3779B97F4A7C15ull;
    return shards[mixed >> (64 - kShardBits)];
}

thread_local const ActionContext* tCurrentAction = nullptr;

} // namespace

void
registerHandle(const void* address, HandleKind kind)
{
    Shard& r = shardOf(address);
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto [it, inserted] = r.kinds.emplace(address, kind);
    if (!inserted && it->second != kind) {
        // Two kinds of object at one address would make handle checks meaningless.
        std::fprintf(stderr, "nerivo host: handle %p registered twice\n", address);
        std::abort();
    }
}

void
unregisterHandle(const void* address)
{
    Shard& r = shardOf(address);
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.kinds.erase(address);
}

bool
isHandle(const void* address, HandleKind kind)
{
    if (!address)
        return false;
    Shard& r = shardOf(address);
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    auto it = r.kinds.find(address);
    return it != r.kinds.end() && it->second == kind;
}

const ActionContext*
currentAction()
{
    return tCurrentAction;
}

ActionScope::ActionScope(const ActionContext* context)
    : _previous(tCurrentAction)
{
    // Only the pointer is stored, so the context must outlive the scope. Nested scopes must end in
    // reverse order on the same thread for the outer action to come back.
    tCurrentAction = context;
}

ActionScope::~ActionScope()
{
    tCurrentAction = _previous;
}

void
report(ViolationLog* log, const std::string& message)
{
    if (!log && tCurrentAction)
        log = tCurrentAction->log;
    (log ? *log : strayLog()).add(message);
}

} // namespace nerivo::host::detail
