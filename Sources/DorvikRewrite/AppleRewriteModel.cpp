/*
 * Adapts the platform language model to the rewrite interface. availability translates the
 * platform's reason into the application's terms. respond opens a fresh session with the given
 * instructions and generates greedily, capped at maximumResponseTokens. map converts whatever
 * respond throws into a RewriteError. A null model given to the constructor falls back to the
 * system's shared model.
 */
#include "DorvikRewrite/AppleRewriteModel.hpp"

#include "Platform/LanguageModel/LanguageModelErrors.hpp"
#include "Platform/LanguageModel/SystemLanguageModel.hpp"

namespace dorvik {

AppleRewriteModel::AppleRewriteModel(std::shared_ptr<platform::LanguageModel> model)
    : model_(model ? std::move(model) : platform::SystemLanguageModel::shared()) {}

RewriteAvailability AppleRewriteModel::availability() {
  using Reason = platform::LanguageModelUnavailableReason;
  const auto availability = model_->availability();
  if (availability.isAvailable()) return RewriteAvailability::available;
  switch (*availability.reason()) {
    case Reason::deviceNotEligible: return RewriteAvailability::deviceNotEligible;
    case Reason::appleIntelligenceNotEnabled: return RewriteAvailability::appleIntelligenceNotEnabled;
    case Reason::modelNotReady: return RewriteAvailability::modelNotReady;
    // An unnamed reason leaves the switch and becomes the generic unavailable value.
    case Reason::other: break;
  }
  return RewriteAvailability::unavailable;
}

std::string AppleRewriteModel::respond(const std::string& instructions, const std::string& prompt) {
  platform::GenerationOptions options;
  options.sampling = platform::GenerationOptions::Sampling::greedy;
  options.maximumResponseTokens = maximumResponseTokens;
  try {
    return model_->makeSession(instructions)->respond(prompt, options);
  } catch (...) {
    // Rethrowing inside map lets one place handle every error type, so callers only ever see
    // RewriteError.
    throw map(std::current_exception());
  }
}

RewriteError AppleRewriteModel::map(std::exception_ptr error) {
  try {
    // The two platform error families are matched separately; each has its own context-overflow,
    // guardrail and refusal kinds, and these map alike.
    std::rethrow_exception(error);
  } catch (const platform::LanguageModelError& e) {
    switch (e.kind()) {
      case platform::LanguageModelError::Kind::contextSizeExceeded: return RewriteError::inputTooLong();
      case platform::LanguageModelError::Kind::guardrailViolation:
      case platform::LanguageModelError::Kind::refusal: return RewriteError::refused();
      case platform::LanguageModelError::Kind::other: break;
    }
  } catch (const platform::LanguageModelGenerationError& e) {
    switch (e.kind()) {
      case platform::LanguageModelGenerationError::Kind::exceededContextWindowSize: return RewriteError::inputTooLong();
      case platform::LanguageModelGenerationError::Kind::guardrailViolation:
      case platform::LanguageModelGenerationError::Kind::refusal: return RewriteError::refused();
      // A model that becomes unavailable during a request counts as a failure, not as
      // unavailability.
      case platform::LanguageModelGenerationError::Kind::modelUnavailable:
      case platform::LanguageModelGenerationError::Kind::other: break;
    }
  } catch (...) {
  }
  return RewriteError::modelFailed();
}

}  // namespace dorvik
