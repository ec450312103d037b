// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The Nerivo bundle loaded behind wrapped host suites: every call goes to the project's host
// unchanged unless a fault below is armed, which makes the host misbehave the way careless or
// failing hosts do. Faults are set from the test's thread between actions.

#include "NerivoFixture.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace nerivo::test {

struct HostFaults {
    /// clipGetImage of these clips answers the status instead of an image.
    std::map<std::string, OfxStatus> fetchStatus;
    /// clipGetImage of these clips answers kOfxStatOK without an image handle.
    std::set<std::string> nullImageHandle;
    /// Images of these clips are handed out with a null data pointer (bounds as they are).
    std::set<std::string> nullPixelData;
    /// clipGetHandle / paramGetHandle of this name answers kOfxStatOK with null handles.
    std::string nullClipHandle;
    std::string nullParamHandle;
    /// multiThread answers this status without running anything (kOfxStatOK: runs normally).
    OfxStatus multiThreadStatus = kOfxStatOK;
    /// The host knows no project size (reading it answers kOfxStatErrUnknown).
    bool noProjectSize = false;
};

/// The faults in force; reset them with `hostFaults() = {}`.
HostFaults& hostFaults();

/// The bundle's plug-in, loaded once behind the wrapped suites.
host::Plugin& faultyNerivo();

/// Allocations of the whole test program of at least `bytes` bytes, counted while a
/// LargeAllocations lives; planes are allocated that large, the host's bookkeeping is not.
class LargeAllocations {
public:
    explicit LargeAllocations(std::size_t bytes);
    ~LargeAllocations();
    LargeAllocations(const LargeAllocations&) = delete;
    LargeAllocations& operator=(const LargeAllocations&) = delete;

    /// Makes the n-th large allocation from now on throw std::bad_alloc (0: none).
    void failAt(long n);
    long count() const;
    std::size_t largest() const;
};

} // namespace nerivo::test
