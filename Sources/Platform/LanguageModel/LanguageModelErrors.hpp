#pragma once

// The two error families a language model session throws: the session's generation errors,
// and the model errors of newer systems, which name some of the same failures differently.

#include <string>

#include "Platform/Core/Error.hpp"

namespace platform {

class LanguageModelGenerationError : public Error {
 public:
  enum class Kind {
    exceededContextWindowSize,  // instructions, prompt and response exceed the context
    guardrailViolation,         // the safety checks stopped the prompt or the response
    refusal,                    // the model declined
    modelUnavailable,           // the model cannot run on this machine
    other,
  };

  explicit LanguageModelGenerationError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string localizedDescription() const override;
  bool operator==(const LanguageModelGenerationError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

class LanguageModelError : public Error {
 public:
  enum class Kind {
    contextSizeExceeded,
    guardrailViolation,
    refusal,
    other,
  };

  explicit LanguageModelError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string localizedDescription() const override;
  bool operator==(const LanguageModelError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

}  // namespace platform
