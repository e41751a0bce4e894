#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why the platform speech engine could not hand the recording to the recogniser. Never
// shown to people: the controller reports its own failure status.
class AppleSpeechError : public platform::Error {
 public:
  enum class Kind {
    formatUnavailable,  // the recogniser offers no audio format for the transcriber
    conversionFailed,   // the samples could not be put into a buffer of that format
  };

  static AppleSpeechError formatUnavailable() { return AppleSpeechError(Kind::formatUnavailable); }
  static AppleSpeechError conversionFailed() { return AppleSpeechError(Kind::conversionFailed); }

  Kind kind() const { return kind_; }
  std::string localizedDescription() const override;
  bool operator==(const AppleSpeechError& other) const { return kind_ == other.kind_; }

 private:
  explicit AppleSpeechError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

}  // namespace dorvik
