#pragma once

// Heap use of a test or benchmark program, counted by its global allocation functions: a
// program that links the AllocationCounting object library has operator new and delete (all
// but the over-aligned forms) replaced by counting ones. Allocations that C libraries make
// through malloc are not seen.

#include <cstddef>
#include <cstdint>

namespace testsupport {

// Allocations made so far by the whole program.
std::int64_t allocationCount();

// The most bytes held at once through operator new since construction, beyond those held at
// its start. A request counts from the moment it is made, so a reservation too large to
// succeed shows too. One measurement at a time; allocations of every thread count.
class AllocationPeak {
 public:
  AllocationPeak();
  std::size_t bytes() const;

 private:
  std::size_t base_;
};

}  // namespace testsupport
