/*
 * An error for offline diarization carrying a kind and a message. It is built only through the
 * static factories, since the constructor is private. errorDescription prefixes the message
 * according to the kind, and localizedDescription returns that text for platform::Error.
 */
#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

// Failures of whole-recording diarization.
class OfflineDiarizationError : public platform::Error {
 public:
  enum class Kind { modelNotLoaded, invalidConfiguration, invalidBatchSize, processingFailed, exportFailed, noSpeechDetected };

  static OfflineDiarizationError modelNotLoaded(std::string message) { return {Kind::modelNotLoaded, std::move(message)}; }
  static OfflineDiarizationError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string message) { return {Kind::invalidBatchSize, std::move(message)}; }
  static OfflineDiarizationError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
  static OfflineDiarizationError exportFailed(std::string message) { return {Kind::exportFailed, std::move(message)}; }
  // The only case built without a message.
  static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

  Kind kind() const { return kind_; }
  // The payload of the first five cases; empty for noSpeechDetected.
  const std::string& message() const { return message_; }

  // Example: exportFailed("cannot write out.json") reads "Failed to export data: cannot write
  // out.json".
  std::string errorDescription() const {
    switch (kind_) {
      case Kind::modelNotLoaded: return "Model not loaded: " + message_;
      case Kind::invalidConfiguration: return "Invalid configuration: " + message_;
      case Kind::invalidBatchSize: return "Invalid batch size: " + message_;
      case Kind::processingFailed: return "Processing failed: " + message_;
      case Kind::exportFailed: return "Failed to export data: " + message_;
      case Kind::noSpeechDetected: return "No speech detected in audio";
    }
    // Reached only for a Kind value outside the listed cases.
    return {};
  }
  std::string localizedDescription() const override { return errorDescription(); }

  // Two errors are equal when both kind and message match.
  bool operator==(const OfflineDiarizationError& other) const {
    return kind_ == other.kind_ && message_ == other.message_;
  }

 private:
  OfflineDiarizationError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
