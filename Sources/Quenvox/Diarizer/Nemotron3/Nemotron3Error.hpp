#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox::nemotron3 {

// The failures of the Nemotron 3 diarizer family, each with its message.
class Nemotron3Error : public platform::Error {
 public:
  enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

  static Nemotron3Error modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static Nemotron3Error inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static Nemotron3Error invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // "Failed to load Nemotron 3 diarization model: <message>" and the like.
  std::string localizedDescription() const override;
  std::string errorDescription() const { return localizedDescription(); }

 private:
  Nemotron3Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quenvox::nemotron3
