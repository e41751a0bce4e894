/*
 * An error type told apart only by its kind. With the constructor private, values come from the
 * three named factories alone; equality compares the kind, and the user-facing text comes from
 * localizedDescription.
 */
#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class AudioStreamError : public platform::Error {
 public:
  enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
  static AudioStreamError bufferTooSmall() { return AudioStreamError(Kind::bufferTooSmall); }
  static AudioStreamError invalidChunkSkip() { return AudioStreamError(Kind::invalidChunkSkip); }
  static AudioStreamError invalidChunkDuration() { return AudioStreamError(Kind::invalidChunkDuration); }

  Kind kind() const { return kind_; }
  std::string localizedDescription() const override;
  bool operator==(const AudioStreamError& other) const { return kind_ == other.kind_; }

 private:
  explicit AudioStreamError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace quenvox
