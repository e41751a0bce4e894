#pragma once

// The speech package's logging facade. Each type owns a logger with a category; messages go
// to the system log under the logger's subsystem and category, and warnings and above are
// also mirrored to standard error as one line:
//
//   [14:03:07.215] [WARN] [Quenvox.AudioConverter] message
//
// One process-wide configuration (minimum level, console mirror) and the sink that receives
// both outputs sit behind one lock. Loggers are immutable and usable from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenvox {

class LogSink;

class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  struct Configuration {
    Level minimumLevel = Level::debug;
    bool mirrorsToConsole = true;
    bool operator==(const Configuration&) const = default;
  };

  // Takes the subsystem from defaultSubsystem() at this moment.
  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // Initially "com.quenworks". Loggers already made keep the subsystem they took.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);
  // Each read and write takes the configuration lock once.
  static Level minimumLevel();
  static void setMinimumLevel(Level level);
  static bool mirrorsToConsole();
  static void setMirrorsToConsole(bool mirrors);
  // Where entries go; the system sink (syslog and standard error) unless replaced. Passing
  // null restores the system sink.
  static std::shared_ptr<LogSink> sink();
  static void setSink(std::shared_ptr<LogSink> sink);

  // The mirrored console line at the current local time, line feed included.
  static std::string consoleLine(Level level, std::string_view category, std::string_view message);

 private:
  void log(Level level, std::string_view message) const;

  std::string subsystem_;
  std::string category_;
};

std::optional<AppLogger::Level> levelFromRawValue(int rawValue);
// "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
std::string_view consoleName(AppLogger::Level level);

}  // namespace quenvox
