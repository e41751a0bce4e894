#pragma once

// Timing for the benchmark programs that measure pairs of runs by hand (one side against a
// baseline in the same run): the wall time of one call and the median of several.

#include <algorithm>
#include <chrono>
#include <vector>

namespace testsupport {

// The wall time of one call of `work`, in seconds.
template <typename Work>
double secondsOf(const Work& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle value, or the mean of the two middle ones for an even count; `values` must not be
// empty.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace testsupport
