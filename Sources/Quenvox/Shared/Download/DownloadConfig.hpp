#pragma once

#include <cstdint>

namespace quenvox {

// The limits a caller passes to a download.
struct DownloadConfig {
  double timeout;                // seconds a file request may wait for more data
  std::int64_t minStallBytes;    // fewer new bytes than this within one stall window: stalled
  double stallWindow;            // seconds
  int maxConcurrentFiles;        // files a folder download fetches at once

  // 1800 s, 1 MiB, 120 s, 4 files.
  static const DownloadConfig defaultConfig;

  bool operator==(const DownloadConfig&) const = default;
};

inline const DownloadConfig DownloadConfig::defaultConfig{1800, 1048576, 120, 4};

}  // namespace quenvox
