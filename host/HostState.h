// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Host-internal: what one library's plug-ins share. Its members are defined with the suites that
// hand it out (Suites.cpp); the objects and instances below them only read and append to it.

#include "Handles.h"
#include "PropertySet.h"
#include "ofxCore.h"

#include <mutex>
#include <string>
#include <vector>

namespace nerivo::host::detail {

/// Threads the multi-thread suite reports when no instance says otherwise.
unsigned defaultThreadCount();

/// What one library's plug-ins are given: the host description, OfxHost and the logs.
struct HostState {
    HostState();
    ~HostState();
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;

    void addMissingSuite(const std::string& suite);
    void addMessage(const std::string& message);

    ViolationLog log;
    PropertySet hostProps;
    OfxHost host;
    std::mutex mutex;
    std::vector<std::string> missingSuites;
    std::vector<std::string> messages;
};

} // namespace nerivo::host::detail
