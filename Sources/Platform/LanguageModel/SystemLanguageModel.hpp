#pragma once

#include <memory>

#include "Platform/LanguageModel/LanguageModel.hpp"

namespace platform {

// This system's on-device language model. A Linux desktop has none: the machine is not
// eligible, and a session's response fails with LanguageModelGenerationError::modelUnavailable.
class SystemLanguageModel final : public LanguageModel {
 public:
  LanguageModelAvailability availability() const override {
    return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::deviceNotEligible);
  }
  std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) override;

  // The default model of the process.
  static std::shared_ptr<LanguageModel> shared();
};

}  // namespace platform
