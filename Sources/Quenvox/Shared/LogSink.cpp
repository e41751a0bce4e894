/*
 * Backs the system sink with syslog and raw writes to standard error, mapping the logger's levels
 * onto syslog priorities.
 */
#include "Quenvox/Shared/LogSink.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace quenvox {
namespace {

// Warning and error share one system-log type; fault is the most severe.
int priority(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug: return LOG_DEBUG;
    case AppLogger::Level::info: return LOG_INFO;
    case AppLogger::Level::notice: return LOG_NOTICE;
    case AppLogger::Level::warning: return LOG_ERR;
    case AppLogger::Level::error: return LOG_ERR;
    case AppLogger::Level::fault: return LOG_CRIT;
  }
  // Reached only for a value outside the six enumerators.
  return LOG_DEBUG;
}

}  // namespace

bool SystemLogSink::isSystemLogEnabled(AppLogger::Level level) const {
  // LOG_MASK turns the priority into its bit in the process's syslog mask.
  return (setlogmask(0) & LOG_MASK(priority(level))) != 0;  // a mask of 0 only reads it
}

void SystemLogSink::writeSystemLog(const LogRecord& record) {
  std::string entry;
  entry.reserve(record.subsystem.size() + record.category.size() + record.message.size() + 4);
  entry.append(record.subsystem).append("[").append(record.category).append("] ").append(record.message);
  // The entry reads "subsystem[category] message" and goes through "%s", so a percent sign in the
  // message is not taken as a format.
  syslog(LOG_USER | priority(record.level), "%s", entry.c_str());
}

void SystemLogSink::writeConsole(std::string_view line) {
  std::size_t written = 0;
  // Repeats short writes until the whole line is out; an interrupted call is retried, while an
  // error or a zero-byte write (reported as EIO) drops the rest of the line.
  while (written < line.size()) {
    const ssize_t result = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) {
      const int error = result < 0 ? errno : EIO;
      std::printf("Failed to write to stderr: %s\n", std::strerror(error));
      return;
    }
    written += static_cast<std::size_t>(result);
  }
}

}  // namespace quenvox
