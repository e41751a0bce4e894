#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

// A model of the end-of-utterance decoder answered without an output it must give.
class RnntDecoderError : public platform::Error {
 public:
  enum class Kind { missingOutput };

  static RnntDecoderError missingOutput(std::string name) { return RnntDecoderError(std::move(name)); }

  Kind kind() const { return Kind::missingOutput; }
  // The name of the missing output ("decoder", "token_id", "h_out" or "c_out").
  const std::string& outputName() const { return name_; }
  // "RNNT decoder missing expected output: token_id"
  std::string localizedDescription() const override { return "RNNT decoder missing expected output: " + name_; }

 private:
  explicit RnntDecoderError(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace quenvox
