/*
 * Builds the printed forms of Supertonic3Error. bracketedList turns dimension lists into the text
 * held in payload slots, and localizedDescription composes one message per kind from the first,
 * second and third payload texts.
 */
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace quenvox {

std::string bracketedList(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  // An empty list gives "[]", and a single value gives "[7]" with no separator.
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
  // Both lists are stored as printed text, so operator== compares their printed forms.
  return {Kind::voiceStyleShapeMismatch, std::move(component), bracketedList(expected), bracketedList(got)};
}

std::string Supertonic3Error::localizedDescription() const {
  switch (kind_) {
    case Kind::modelFileNotFound: return "Supertonic3 model file not found: " + first_;
    case Kind::corruptedModel: return "Supertonic3 model appears corrupted: " + first_ + " (" + second_ + ")";
    case Kind::downloadFailed: return "Supertonic3 download failed: " + first_;
    // The message names the rejected code, then lists all 32 codes of availableLanguages,
    // comma-separated, in table order.
    case Kind::unsupportedLanguage: {
      std::string codes;
      for (const auto code : Supertonic3Constants::availableLanguages) {
        if (!codes.empty()) codes += ", ";
        codes += code;
      }
      return "Supertonic3 unsupported language '" + first_ + "'. Available: " + codes;
    }
    case Kind::voiceStyleLoadFailed: return "Supertonic3 voice style load failed at " + first_ + ": " + second_;
    case Kind::voiceStyleShapeMismatch:
      return "Supertonic3 voice style " + first_ + " shape mismatch: expected " + second_ + ", got " + third_;
    case Kind::unicodeIndexerLoadFailed: return "Supertonic3 unicode_indexer.json load failed: " + first_;
    case Kind::configLoadFailed: return "Supertonic3 tts.json load failed: " + first_;
    case Kind::textTooLong:
      return "Supertonic3 input chunk has " + first_ + " chars; max chunk length is " + second_ + ".";
    case Kind::inferenceFailed: return "Supertonic3 " + first_ + " inference failed: " + second_;
    case Kind::invalidTensorShape:
      return "Supertonic3 " + first_ + " tensor shape mismatch: expected " + second_ + ", got " + third_;
    case Kind::notInitialized: return "Supertonic3 manager has not been initialized. Call initialize() first.";
    case Kind::emptyText: return "Supertonic3 received empty text after normalization.";
  }
  // Reached only when kind_ holds a value outside the enumerators; it yields an empty message.
  return {};
}

}  // namespace quenvox
