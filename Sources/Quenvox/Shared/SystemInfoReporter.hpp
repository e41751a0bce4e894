#pragma once

#include <mutex>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// Logs the host line once per process, however many loaders start at the same time.
class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();
  // The first call logs "Host environment: " and SystemInfo::summary() at level info through
  // `logger` (the flag is set even when the level filter drops the line); later calls do nothing.
  void logIfNeeded(const AppLogger& logger);

 private:
  SystemInfoReporter() = default;
  std::mutex lock_;
  bool didLog_ = false;
};

}  // namespace quenvox
