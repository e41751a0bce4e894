/*
 * Implements the logging facade over one process-wide state block, created on first use: a
 * mutex-guarded configuration and sink, and a separately locked default subsystem. Each log call
 * copies the configuration and sink under the lock, then filters and writes after releasing it. A
 * sink replaced meanwhile stays alive for that call through the copied shared pointer.
 */
#include "Quenvox/Shared/AppLogger.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Quenvox/Shared/LogSink.hpp"

namespace quenvox {
namespace {

struct LoggerState {
  std::mutex lock;  // guards configuration and sink; held only to copy or store them
  AppLogger::Configuration configuration;
  std::shared_ptr<LogSink> sink = std::make_shared<SystemLogSink>();

  // A lock of its own, so constructing a logger never waits on the configuration lock.
  std::mutex subsystemLock;
  std::string defaultSubsystem = "com.quenworks";
};

// Function-local static: the language constructs it once, thread-safely, on the first call,
// whichever translation unit calls first.
LoggerState& state() {
  static LoggerState instance;
  return instance;
}

}  // namespace

AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

std::string AppLogger::defaultSubsystem() {
  auto& s = state();
  std::lock_guard guard(s.subsystemLock);
  return s.defaultSubsystem;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  auto& s = state();
  std::lock_guard guard(s.subsystemLock);
  s.defaultSubsystem = std::move(subsystem);
}

AppLogger::Level AppLogger::minimumLevel() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.configuration.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.configuration.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  s.configuration.mirrorsToConsole = mirrors;
}

std::shared_ptr<LogSink> AppLogger::sink() {
  auto& s = state();
  std::lock_guard guard(s.lock);
  return s.sink;
}

void AppLogger::setSink(std::shared_ptr<LogSink> sink) {
  auto& s = state();
  std::lock_guard guard(s.lock);
  // Null is replaced by a fresh system sink, so log() can dereference its copy without a check.
  s.sink = sink ? std::move(sink) : std::make_shared<SystemLogSink>();
}

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second; for example, 567 for a time 1234.567 s after the
  // epoch.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(milliseconds));
  std::string line;
  line.reserve(32 + category.size() + message.size());
  line.append("[").append(time).append("] [").append(consoleName(level)).append("] [Quenvox.");
  line.append(category).append("] ").append(message).append("\n");
  return line;
}

void AppLogger::log(Level level, std::string_view message) const {
  Configuration configuration;
  std::shared_ptr<LogSink> sink;
  {
    auto& s = state();
    std::lock_guard guard(s.lock);
    configuration = s.configuration;
    sink = s.sink;
  }
  // Filtered after the lock is released; a message below the minimum level reaches neither output.
  if (level < configuration.minimumLevel) return;
  if (sink->isSystemLogEnabled(level)) sink->writeSystemLog(LogRecord{level, subsystem_, category_, message});
  // The console mirror does not consult the sink's own level check: warning, error and fault reach
  // it whenever mirroring is on and the level passes the minimum.
  if (level >= Level::warning && configuration.mirrorsToConsole) {
    sink->writeConsole(consoleLine(level, category_, message));
  }
}

std::optional<AppLogger::Level> levelFromRawValue(int rawValue) {
  // Only the raw values 0 to 5 map to a level; anything else yields empty rather than an
  // out-of-range enumerator.
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<AppLogger::Level>(rawValue);
}

std::string_view consoleName(AppLogger::Level level) {
  switch (level) {
    case AppLogger::Level::debug: return "DEBUG";
    case AppLogger::Level::info: return "INFO";
    case AppLogger::Level::notice: return "NOTICE";
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
  }
  // Reached only for a value outside the six enumerators, such as one cast from an unchecked
  // integer.
  return "DEBUG";
}

}  // namespace quenvox
