/*
 * Describes the three failures of the frame-level detector as one error type. Each error is a kind
 * plus a message that only the processing failure carries, and the user-facing description is
 * built per kind.
 */
#pragma once

// Failures of the frame-level voice-activity detector.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class VadError : public platform::Error {
 public:
  enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

  static VadError modelProcessingFailed(std::string message) {
    return VadError(Kind::modelProcessingFailed, std::move(message));
  }
  static VadError notInitialized() { return VadError(Kind::notInitialized); }
  static VadError modelLoadingFailed() { return VadError(Kind::modelLoadingFailed); }

  Kind kind() const { return kind_; }
  // The message of modelProcessingFailed; empty otherwise.
  const std::string& message() const { return message_; }

  std::string localizedDescription() const override {
    switch (kind_) {
      case Kind::modelProcessingFailed: return "Model processing failed: " + message_;
      case Kind::notInitialized: return "VAD system not initialized";
      case Kind::modelLoadingFailed: return "Failed to load VAD model";
    }
    // Reached only for a kind value outside the three cases.
    return {};
  }

  // The message is compared too, so two processing failures with different text are unequal.
  bool operator==(const VadError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  // Private, so errors come only from the three factories; the two kinds without text get the
  // empty default message.
  explicit VadError(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
