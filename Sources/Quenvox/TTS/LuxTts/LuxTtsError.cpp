/*
 * Turns each LuxTtsError kind into a readable message built from its stored fields. corruptedModel
 * and inferenceFailed combine two strings, while degenerateDuration reports the features length
 * and token count instead.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox {

std::string LuxTtsError::localizedDescription() const {
  switch (kind_) {
    case Kind::downloadFailed: return "LuxTTS model download failed: " + first_;
    case Kind::modelFileNotFound: return "LuxTTS model file not found: " + first_;
    case Kind::corruptedModel: return "LuxTTS model " + first_ + " failed to load: " + second_;
    case Kind::tokenizerFailed: return "LuxTTS tokenizer failure: " + first_;
    case Kind::invalidPromptAudio: return "LuxTTS prompt audio invalid: " + first_;
    case Kind::inputTooLong: return "LuxTTS input exceeds the fixed CoreML shape bucket: " + first_;
    // Both counts go into the text, so the message shows how far the features length falls below
    // the token count.
    case Kind::degenerateDuration:
      return "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength_) +
             " < token count " + std::to_string(tokensCount_) +
             " yields < 1 frame per token, which would collapse every frame onto the pad slot (prompt too short or "
             "too many tokens)";
    case Kind::inferenceFailed: return "LuxTTS inference failed at " + first_ + ": " + second_;
    case Kind::notInitialized: return "LuxTTS is not initialized. Call initialize() first.";
  }
  // Reached only for a kind value outside the listed enumerators, and gives an empty message.
  return {};
}

}  // namespace quenvox
