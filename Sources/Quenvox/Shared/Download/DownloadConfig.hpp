#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Concurrency/Clock.hpp"

namespace quenvox {

// The limits a caller passes to a download, and the clock its retry pauses wait on (tests put
// a manual clock there). The stall watchdog counts real time.
struct DownloadConfig {
  double timeout = 1800;                 // seconds a file request may wait for more data
  std::int64_t minStallBytes = 1048576;  // fewer new bytes than this within one stall window: stalled
  double stallWindow = 120;              // seconds
  int maxConcurrentFiles = 4;            // files a folder download fetches at once
  // The most bytes a file whose size the hub does not list may have; a larger body fails
  // with the size error. A listed size is itself the limit of its file.
  std::int64_t maxUnsizedFileBytes = std::int64_t{16} << 30;
  std::shared_ptr<const platform::Clock> clock = platform::SystemClock::shared();

  // 1800 s, 1 MiB, 120 s, 4 files, 16 GiB, the system clock.
  static const DownloadConfig defaultConfig;

  bool operator==(const DownloadConfig&) const = default;
};

inline const DownloadConfig DownloadConfig::defaultConfig{};

}  // namespace quenvox
