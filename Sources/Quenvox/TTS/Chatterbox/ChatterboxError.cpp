/*
 * Builds the user-facing message for each ChatterboxError kind. The text kinds prefix the stored
 * text, the unsupported-language case appends every supported code, and the two budget cases print
 * the stored token count and limit.
 */
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

#include <fmt/format.h>

#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace quenvox {

std::string ChatterboxError::localizedDescription() const {
  switch (kind_) {
    case Kind::downloadFailed: return "Chatterbox download failed: " + text_;
    case Kind::modelNotFound: return "Chatterbox model not found: " + text_;
    case Kind::malformedAsset: return "Chatterbox asset is malformed: " + text_;
    case Kind::unsupportedLanguage: {
      std::string codes;
      // The set is ordered, so the codes print sorted and separated by ", ".
      for (const auto& code : ChatterboxConstants::supportedLanguages()) {
        if (!codes.empty()) codes += ", ";
        codes += code;
      }
      return "Chatterbox language '" + text_ + "' is not supported by the grapheme frontend yet " +
             "(needs language-specific text preprocessing). Supported: " + codes;
    }
    case Kind::textTooLong:
      return fmt::format("Text tokenizes to {} BPE tokens but the usable budget is {} (the prefill window minus "
                         "the voice's conditioning); split the text",
                         tokens_, max_);
    case Kind::generationTooLong:
      // The budget becomes seconds at 25 speech tokens per second: a budget of 450 prints as ≈
      // 18.0 s.
      return fmt::format("Generated {} speech tokens but the usable budget is {} \u2248 {:.1f} s of audio (the flow "
                         "bucket minus the voice's prompt tokens); split the text or load "
                         "ChatterboxNanoOutputCapacity.extended (Nano only)",
                         tokens_, max_, static_cast<double>(max_) / 25.0);
    case Kind::processingFailed: return "Chatterbox synthesis failed: " + text_;
  }
  // Reached only for a kind value outside the enum; yields an empty message.
  return {};
}

}  // namespace quenvox
