#pragma once

// Where the logger's entries go. The system sink writes the system log through syslog and
// console lines to standard error; tests install a sink of their own to capture both.

#include <string_view>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

struct LogRecord {
  AppLogger::Level level;
  std::string_view subsystem;
  std::string_view category;
  std::string_view message;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether the system log takes entries of this level; nothing is formatted for it when not.
  virtual bool isSystemLogEnabled(AppLogger::Level level) const = 0;
  virtual void writeSystemLog(const LogRecord& record) = 0;
  // One finished console line (line feed included).
  virtual void writeConsole(std::string_view line) = 0;
};

class SystemLogSink : public LogSink {
 public:
  bool isSystemLogEnabled(AppLogger::Level level) const override;
  void writeSystemLog(const LogRecord& record) override;
  // Writes the line to standard error; on failure prints "Failed to write to stderr: " and
  // the reason on standard output.
  void writeConsole(std::string_view line) override;
};

}  // namespace quenvox
