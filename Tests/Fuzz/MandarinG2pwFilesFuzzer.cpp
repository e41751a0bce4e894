// Any bytes as the g2pW text files: "POLYPHONIC_CHARS.txt" (then every label read as a
// syllable) and "vocab.txt" (then the bytes' characters encoded at a short length). Each reader
// gives a value or its own error.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkCatalog(std::string_view bytes) {
  try {
    // Any LoadError from building the catalog is tolerated, whatever its kind.
    const quenvox::MandarinPolyphoneCatalog catalog(bytes);
    for (const auto& [character, candidates] : catalog.candidatesByChar()) {
      check(!candidates.empty());
      // Every candidate label listed for a character must have a bopomofo form.
      for (const auto label : candidates) check(catalog.bopomofo(label).has_value());
    }
    for (const auto& label : catalog.labels()) {
      check(!label.empty());
      // toneDigitForm must give non-empty text for every label, including labels that syllable
      // does not parse.
      check(!quenvox::MandarinPolyphoneCatalog::toneDigitForm(label).empty());
      if (const auto syllable = quenvox::MandarinPolyphoneCatalog::syllable(label)) {
        check(!syllable->base.empty() && syllable->tone >= 1 && syllable->tone <= 5);
        // Encoding runs only for parsed syllables with a non-empty base and a tone from 1 to 5.
        // Its result is discarded; the call just must not crash.
        quenvox::MandarinBopomofoMap::encode(syllable->base, syllable->tone, false);
      }
    }
  } catch (const quenvox::MandarinPolyphoneCatalog::LoadError&) {
  }
}

void checkVocabulary(std::string_view bytes) {
  try {
    const quenvox::MandarinBertTokenizer tokenizer(quenvox::MandarinBertTokenizer::parse(bytes));
    // The text is the first 256 bytes, sanitized before it is split into characters.
    const auto text = platform::UnicodeText::sanitized(bytes.substr(0, 256));
    const auto characters = platform::UnicodeText::characters(text);
    // A fixed length of 16 pins the sizes of all three output arrays checked below.
    const auto encoded = tokenizer.encode(characters, 16);
    check(encoded.inputIds.size() == 16 && encoded.attentionMask.size() == 16 && encoded.tokenTypeIds.size() == 16);
    // Character positions are capped at 14, two fewer than the length: 20 characters give 14
    // positions, and 5 give 5.
    check(encoded.tokenPositionForChar.size() == std::min<std::size_t>(characters.size(), 14));
  } catch (const quenvox::MandarinBertTokenizer::LoadError& error) {
    // Of the tokenizer's load errors, only missingSpecialToken is accepted.
    check(error.kind() == quenvox::MandarinBertTokenizer::LoadError::Kind::missingSpecialToken);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkCatalog(bytes);
  checkVocabulary(bytes);
  return 0;
}
