// Any bytes as a Romance lexicon file: loading either refuses them with the lexicon's own
// error or gives a lexicon whose reachable entries all answer their lookups; the French and Spanish
// front ends then run over a sentence of its words.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quenvox::ZoruviVovLexicon;
  const auto file = fuzzing::writeInput(data, size, "lexicon.json");
  try {
    const ZoruviVovLexicon lexicon(file);
    std::string sentence;
    for (const auto& [word, phonemes] : lexicon.caseSensitive()) {
      check(lexicon.lookup(word) == phonemes);
      if (sentence.size() < 512) sentence.append(word).append(" ");
    }
    for (const auto& [word, phonemes] : lexicon.lower()) {
      // Keys are meant to be lower case: only those are reachable.
      if (platform::UnicodeText::lowercased(word) == word) check(lexicon.lookup(word).has_value());
      if (sentence.size() < 1024) sentence.append(word).append(" ");
    }
    quenvox::SpanishG2P::phonemize(sentence, lexicon);
    quenvox::FrenchPhonology::phonemize(
        sentence, [&](const std::string& word) { return lexicon.lookup(word).has_value(); },
        [&](const std::string& word) { return quenvox::FrenchPhonology::lookup(word, lexicon); });
  } catch (const quenvox::ZoruviVovError& error) {
    check(error.kind() == quenvox::ZoruviVovError::Kind::inputProcessingFailed);
  }
  return 0;
}
