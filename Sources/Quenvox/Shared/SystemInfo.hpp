#pragma once

// A one-line description of the host for load diagnostics, and probes of the process's
// resident memory. Stateless; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::SystemInfo {

// Builds for Apple hardware only; false on every other machine.
#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr bool isAppleSilicon = true;
#else
inline constexpr bool isAppleSilicon = false;
#endif
#if defined(__APPLE__) && defined(__x86_64__)
inline constexpr bool isIntelMac = true;
#else
inline constexpr bool isIntelMac = false;
#endif

// "Linux Debian GNU/Linux 12 (bookworm) (Kernel 6.1.0-18-amd64), arch=x86_64,
//  chip=AMD EPYC 7B13, cores=8/8, mem=24 GB, rosetta=false" (one line).
std::string summary();

// Logs "Host environment: " and the summary at level info, once per process.
void logOnce(const AppLogger& logger);

std::optional<std::uint64_t> currentResidentMemoryBytes();
std::optional<std::uint64_t> peakResidentMemoryBytes();

// The chip name: the processor's brand text, else the machine model, else "UnknownChip".
std::string chipName(const std::optional<std::string>& brand, const std::optional<std::string>& machineModel);
// A memory size in multiples of 1024: "512 bytes", "3 KB", "1.5 MB", "16 GB", "15.63 GB".
std::string formatMemory(std::uint64_t bytes);

}  // namespace quenvox::SystemInfo
