/*
 * Error type for the LS-EEND family, carrying a kind for callers to branch on and a message. The
 * constructor is private, so the static factories are the only way to build one, and
 * notInitialized always carries the same fixed text.
 */
#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

// The failures of the LS-EEND family. The message is the only text a case carries.
class LSEENDError : public platform::Error {
 public:
  enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

  static LSEENDError initializationFailed(std::string message) { return {Kind::initializationFailed, std::move(message)}; }
  static LSEENDError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static LSEENDError invalidInputSize(std::string message) { return {Kind::invalidInputSize, std::move(message)}; }
  static LSEENDError notInitialized() { return {Kind::notInitialized, "The LS-EEND diarizer has no model"}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string localizedDescription() const override { return message_; }

 private:
  // kind_ and message_ are set here and never change afterward.
  LSEENDError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
