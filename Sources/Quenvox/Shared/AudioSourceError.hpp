/*
 * An error carrying one failure message, described with a "Processing failed: " prefix; two errors
 * compare equal when their messages match.
 */
#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class AudioSourceError : public platform::Error {
 public:
  static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

  const std::string& message() const { return message_; }
  std::string errorDescription() const { return "Processing failed: " + message_; }
  std::string localizedDescription() const override { return errorDescription(); }
  bool operator==(const AudioSourceError& other) const { return message_ == other.message_; }

 private:
  // The constructor is private, so processingFailed is the only way to create one.
  explicit AudioSourceError(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

}  // namespace quenvox
