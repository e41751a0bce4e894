#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

// A failure of the platform's speech recogniser.
class SpeechRecognizerError : public Error {
 public:
  enum class Kind {
    unavailable,  // there is no recogniser on this machine
  };

  static SpeechRecognizerError unavailable() { return SpeechRecognizerError(Kind::unavailable); }

  Kind kind() const { return kind_; }
  std::string localizedDescription() const override { return "Speech recognition is not available on this system"; }
  bool operator==(const SpeechRecognizerError& other) const { return kind_ == other.kind_; }

 private:
  explicit SpeechRecognizerError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace platform
