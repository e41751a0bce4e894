/*
 * Wraps the Japanese pipeline. The constructor opens the MeCab dictionary of the folder for the
 * tokenizer and reads the word list. phonemize trims the text and passes it to
 * JapaneseCutlet::phonemize; an empty input or an empty result becomes an input-processing error.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(JapaneseWordList::read(directory / wordListFileName)) {}

std::string JapaneseG2P::phonemize(std::string_view text) const {
  const auto trimmed = platform::UnicodeText::trimmedWhitespace(text);
  if (trimmed.empty()) throw ZoruviVovError::inputProcessingFailed("Japanese G2P received empty text.");
  auto phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
  if (phonemes.empty()) {
    // The message quotes the untrimmed input, sanitized.
    throw ZoruviVovError::inputProcessingFailed("Japanese G2P produced no phonemes for '" +
                                                platform::UnicodeText::sanitized(text) + "'.");
  }
  return phonemes;
}

}  // namespace quenvox
