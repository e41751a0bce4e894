#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why a recording could not begin.
class RecorderError : public platform::Error {
 public:
  enum class Code {
    noInputDevice,      // the input offers no usable format: no rate or no channel
    deviceUnavailable,  // the chosen device could not be bound for capture
  };

  static RecorderError noInputDevice() { return RecorderError(Code::noInputDevice); }
  static RecorderError deviceUnavailable() { return RecorderError(Code::deviceUnavailable); }

  Code code() const { return code_; }
  std::string localizedDescription() const override;

  bool operator==(const RecorderError& other) const { return code_ == other.code_; }

 private:
  explicit RecorderError(Code code) : code_(code) {}
  Code code_;
};

}  // namespace dorvik
