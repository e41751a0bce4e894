/*
 * Keeps the host line to once per process: a function-local singleton claims didLog_ under the
 * mutex before logging.
 */
#include "Quenvox/Shared/SystemInfoReporter.hpp"

#include "Quenvox/Shared/SystemInfo.hpp"

namespace quenvox {

SystemInfoReporter& SystemInfoReporter::shared() {
  static SystemInfoReporter reporter;
  return reporter;
}

void SystemInfoReporter::logIfNeeded(const AppLogger& logger) {
  {
    std::lock_guard guard(lock_);
    if (didLog_) return;
    didLog_ = true;
  }
  // Logged outside the lock, so other callers do not wait on the slow summary.
  logger.info("Host environment: " + SystemInfo::summary());
}

}  // namespace quenvox
