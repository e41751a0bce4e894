/*
 * Gives fixed English texts for the kinds of both language model error families. other, and any
 * value outside an enumeration, falls through to the shared generic text.
 */
#include "Platform/LanguageModel/LanguageModelErrors.hpp"

namespace platform {

std::string LanguageModelGenerationError::localizedDescription() const {
  switch (kind_) {
    case Kind::exceededContextWindowSize: return "The conversation exceeds the language model's context";
    case Kind::guardrailViolation: return "The language model's safety checks stopped the request";
    case Kind::refusal: return "The language model declined the request";
    case Kind::modelUnavailable: return "The language model is not available on this system";
    case Kind::other: break;
  }
  return "The language model failed";
}

// Matches the generation error's texts: contextSizeExceeded reads the same as
// exceededContextWindowSize, and so on.
std::string LanguageModelError::localizedDescription() const {
  switch (kind_) {
    case Kind::contextSizeExceeded: return "The conversation exceeds the language model's context";
    case Kind::guardrailViolation: return "The language model's safety checks stopped the request";
    case Kind::refusal: return "The language model declined the request";
    case Kind::other: break;
  }
  return "The language model failed";
}

}  // namespace platform
