#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why a recording could not begin, or ended without its input.
class RecorderError : public platform::Error {
 public:
  enum class Code {
    noInputDevice,      // the input offers no usable format: no rate or no channel
    deviceUnavailable,  // the chosen device could not be bound for capture
    inputLost,          // the input device went away during the recording
  };

  static RecorderError noInputDevice() { return RecorderError(Code::noInputDevice); }
  static RecorderError deviceUnavailable() { return RecorderError(Code::deviceUnavailable); }
  static RecorderError inputLost() { return RecorderError(Code::inputLost); }

  Code code() const { return code_; }
  std::string localizedDescription() const override;

  bool operator==(const RecorderError& other) const { return code_ == other.code_; }

 private:
  explicit RecorderError(Code code) : code_(code) {}
  Code code_;
};

}  // namespace dorvik
