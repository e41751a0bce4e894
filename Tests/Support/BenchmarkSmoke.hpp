#pragma once

// Benchmark programs run in two ways: for their figures (scripts/benchmark.sh, or by hand),
// and once in the test command as smoke tests (CTest label "benchmark-smoke", which sets
// DORVIK_BENCHMARK_SMOKE): every benchmark then runs on its smallest input for as short a time
// as it can, so that one that throws, fails or no longer builds fails the tests. The figures
// of a smoke run mean nothing.

#include <cstdlib>

namespace testsupport {

inline bool benchmarkSmoke() {
  static const bool smoke = std::getenv("DORVIK_BENCHMARK_SMOKE") != nullptr;
  return smoke;
}

// `full` in a measuring run, `smallest` in the smoke run.
template <typename T>
T benchmarkSize(T full, T smallest) {
  return benchmarkSmoke() ? smallest : full;
}

}  // namespace testsupport
