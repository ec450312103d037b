// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <cstddef>

// A test program that links ReplacedAllocation.cpp replaces every form of the global operator new
// and delete with malloc and free, and gets a say before each allocation of the process.

namespace nerivo::test {

/// Defined by the test program: called before every allocation with its size, on the allocating
/// thread; throwing std::bad_alloc fails that allocation (the nothrow forms then return null).
void beforeAllocation(std::size_t size);

} // namespace nerivo::test
