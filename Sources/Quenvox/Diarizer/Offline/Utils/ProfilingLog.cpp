/*
 * Writes tagged profiling lines straight to standard error and converts seconds to milliseconds.
 */
#include "Quenvox/Diarizer/Offline/Utils/ProfilingLog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quenvox::offline {

void emitProfileLog(std::string_view message, const AppLogger& logger) {
  const std::string line = "[Profiling] " + std::string(message) + "\n";
  // A short write and a failed flush both count as failure, and the warning then carries strerror
  // of whatever errno holds.
  if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size() || std::fflush(stderr) != 0) {
    logger.warning(std::string("Failed to write profiling log: ") + std::strerror(errno));
  }
}

double milliseconds(double seconds) { return seconds * 1000.0; }

}  // namespace quenvox::offline
