/*
 * Checks host facts against the kernel: physical memory must lie in a plausible range, and the
 * active processor count must equal the number of CPUs in this process's affinity mask, also after
 * the mask is narrowed to one CPU.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include "Platform/Host/ProcessInfo.hpp"

namespace {

TEST(ProcessInfo, MachineFacts) {
  // Every machine this runs on has at least a gibibyte and less than a pebibyte.
  EXPECT_GE(platform::ProcessInfo::physicalMemory(), 1ull << 30);
  EXPECT_LT(platform::ProcessInfo::physicalMemory(), 1ull << 50);

  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(platform::ProcessInfo::activeProcessorCount(), CPU_COUNT(&set));
}

TEST(ProcessInfo, ActiveProcessorsFollowTheAffinity) {
  cpu_set_t original;
  CPU_ZERO(&original);
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int count = platform::ProcessInfo::activeProcessorCount();
  // Restores the original mask before checking, so a failed expectation doesn't leave the rest of
  // the run pinned to one CPU.
  sched_setaffinity(0, sizeof original, &original);
  EXPECT_EQ(count, 1);
}

}  // namespace
