#pragma once

// Failures of the FSMN detector's models: a missing bundle, or an output that is missing or
// has a shape the detector cannot read. Described as the recognisers describe a processing
// failure.

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class FsmnVadError : public platform::Error {
 public:
  enum class Kind { processingFailed };

  static FsmnVadError processingFailed(std::string message) {
    return FsmnVadError(Kind::processingFailed, std::move(message));
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string localizedDescription() const override { return "ASR processing failed: " + message_; }

  bool operator==(const FsmnVadError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

 private:
  FsmnVadError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox
