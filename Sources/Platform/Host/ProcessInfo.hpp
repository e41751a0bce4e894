#pragma once

// Facts about the machine the process runs on, read from the operating system on every call.

#include <cstdint>

namespace platform::ProcessInfo {

// The machine's physical memory in bytes (installed RAM as the kernel counts it); 0 when the
// system does not say.
std::uint64_t physicalMemory();

// The processors this process may run on now (its CPU affinity, which containers and
// `taskset` narrow), at least 1.
int activeProcessorCount();

}  // namespace platform::ProcessInfo
