/*
 * Builds the user-facing messages of prompt and synthesis errors from their kind and stored
 * fields; the speaker and emotion messages list every allowed name.
 */
#include "Quenvox/TTS/NeuTts/NeuTtsError.hpp"

#include "Quenvox/TTS/NeuTts/NeuTtsConstants.hpp"

namespace quenvox {

namespace {
template <class List>
std::string joined(const List& names) {
  std::string text;
  // A separator goes before every name except the first, giving "emily, paul, sophie, steven".
  for (const auto name : names) text.append(text.empty() ? "" : ", ").append(name);
  return text;
}
}  // namespace

std::string NeuTtsPromptError::localizedDescription() const {
  switch (kind_) {
    case Kind::unknownSpeaker: return "Unknown speaker '" + text_ + "'. Available: " + joined(NeuTtsConstants::speakers);
    case Kind::unknownEmotion: return "Unknown emotion '" + text_ + "'. Available: " + joined(NeuTtsConstants::emotions);
    case Kind::missingSpecialToken: return "Special token " + text_ + " missing from tokenizer vocabulary";
    case Kind::promptTooLong:
      return "Prompt is " + std::to_string(count_) + " tokens; prefill window is " + std::to_string(limit_) +
             ". Use shorter text.";
    case Kind::malformedSpeakerReference: return "Malformed speaker sample: " + text_;
  }
  // Reached only by a value outside the enumerators, which yields an empty message.
  return {};
}

std::string NeuTtsSynthesisError::localizedDescription() const {
  switch (kind_) {
    case Kind::missingOutput: return "Model output '" + name_ + "' missing or has unexpected type";
    case Kind::noSpeechGenerated: return "The language model produced no speech tokens";
    case Kind::invalidState: return "Model state '" + name_ + "' missing or has unexpected type or size";
    case Kind::noUsableScores: return "The language model gave no usable token scores";
  }
  return {};
}

}  // namespace quenvox
