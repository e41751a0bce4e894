#pragma once

// Counts every heap allocation of a benchmark program: AllocationCounter.cpp replaces the
// global allocation functions, so add it to the program's sources.

#include <cstdint>

namespace benchsupport {

// Allocations made so far by the whole program.
std::int64_t allocationCount();

}  // namespace benchsupport
