/*
 * Backs the system model on a machine without one. Each session it makes throws modelUnavailable
 * on every prompt, and shared() hands out one instance for the process.
 */
#include "Platform/LanguageModel/SystemLanguageModel.hpp"

#include "Platform/LanguageModel/LanguageModelErrors.hpp"

namespace platform {
namespace {

class UnavailableSession final : public LanguageModelSession {
 public:
  std::string respond(const std::string&, const GenerationOptions&) override {
    throw LanguageModelGenerationError(LanguageModelGenerationError::Kind::modelUnavailable);
  }
};

}  // namespace

std::unique_ptr<LanguageModelSession> SystemLanguageModel::makeSession(const std::string&) {
  return std::make_unique<UnavailableSession>();
}

std::shared_ptr<LanguageModel> SystemLanguageModel::shared() {
  // A function-local static: made on the first call, with thread-safe initialisation, and shared
  // by every caller after that.
  static const auto model = std::make_shared<SystemLanguageModel>();
  return model;
}

}  // namespace platform
