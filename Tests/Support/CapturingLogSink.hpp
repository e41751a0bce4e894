#pragma once

// A log sink that keeps every entry, installed for the lifetime of the object; the logger's
// configuration is restored to its defaults afterwards.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/Shared/LogSink.hpp"

namespace testsupport {

class CapturingLogSink : public quenvox::LogSink {
 public:
  struct Entry {
    quenvox::AppLogger::Level level;
    std::string subsystem, category, message;
  };

  bool isSystemLogEnabled(quenvox::AppLogger::Level level) const override { return level >= systemLogThreshold; }
  void writeSystemLog(const quenvox::LogRecord& record) override {
    std::lock_guard guard(lock_);
    systemLog_.push_back({record.level, std::string(record.subsystem), std::string(record.category),
                          std::string(record.message)});
  }
  void writeConsole(std::string_view line) override {
    std::lock_guard guard(lock_);
    console_.emplace_back(line);
  }

  std::vector<Entry> systemLog() const {
    std::lock_guard guard(lock_);
    return systemLog_;
  }
  std::vector<std::string> console() const {
    std::lock_guard guard(lock_);
    return console_;
  }
  // Forgets every entry so far.
  void clear() {
    std::lock_guard guard(lock_);
    systemLog_.clear();
    console_.clear();
  }
  // The system-log messages of a category, of one level or of all, in order.
  std::vector<std::string> messages(std::string_view category,
                                    std::optional<quenvox::AppLogger::Level> level = std::nullopt) const {
    std::vector<std::string> found;
    for (const auto& entry : systemLog()) {
      if (entry.category == category && (!level || entry.level == *level)) found.push_back(entry.message);
    }
    return found;
  }
  // Whether any system-log message contains the text.
  bool logged(const std::string& text) const {
    for (const auto& entry : systemLog()) {
      if (entry.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  quenvox::AppLogger::Level systemLogThreshold = quenvox::AppLogger::Level::debug;

 private:
  mutable std::mutex lock_;
  std::vector<Entry> systemLog_;
  std::vector<std::string> console_;
};

// Installs a fresh capturing sink and restores the logger's defaults when it goes away.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) { quenvox::AppLogger::setSink(sink_); }
  ~ScopedLogCapture() {
    quenvox::AppLogger::setSink(nullptr);
    quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::debug);
    quenvox::AppLogger::setMirrorsToConsole(true);
  }
  CapturingLogSink& operator*() const { return *sink_; }
  CapturingLogSink* operator->() const { return sink_.get(); }

 private:
  std::shared_ptr<CapturingLogSink> sink_;
};

}  // namespace testsupport
