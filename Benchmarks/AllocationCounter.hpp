#pragma once

// A count of every heap allocation of the benchmark program: linking AllocationCounter.cpp
// replaces the global allocation functions with counting ones.

#include <cstdint>

namespace benchmarksupport {

// Allocations so far; the difference around a call is what the call allocated.
std::int64_t allocationCount();

}  // namespace benchmarksupport
