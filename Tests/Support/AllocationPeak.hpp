#pragma once

// Peak heap use, measured through the program's global allocation functions: a program that
// uses this replaces operator new and delete (all but the over-aligned forms) with counting
// ones. Allocations made by C libraries through malloc are not seen.

#include <cstddef>

namespace testsupport {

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
