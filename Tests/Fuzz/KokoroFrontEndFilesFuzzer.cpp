// Any bytes as the Kokoro front ends' data files: a MeCab lexicon (then looked up with the
// same bytes), the character and matrix checks, both pinyin dictionaries, the Jieba tables
// (then segmenting the bytes as text) and a Mandarin custom lexicon text (then matched against
// the bytes). Each reader gives a value or its own error.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkMecab(std::string_view bytes) {
  try {
    // Building the lexicon from the raw bytes and looking entries up in it must both either
    // succeed or throw modelNotLoaded; any other error kind aborts.
    const quenvox::JapaneseMecabDictionary::Lexicon lexicon{std::string(bytes), "sys.dic"};
    // Start positions are capped at 64, so a 1000-byte input probes starts 0 to 63 only.
    for (std::size_t start = 0; start < bytes.size() && start < 64; ++start) {
      for (const auto& entry : lexicon.entries(bytes, start)) {
        // Each entry must fit in the bytes left after its start. With 30 bytes and start 10,
        // byteLength may be 0 to 20.
        check(entry.byteLength >= 0 && static_cast<std::size_t>(entry.byteLength) <= bytes.size() - start);
        // The feature is fetched for every offset an entry gives. The result is discarded; only
        // that the call returns or throws the allowed kind is tested.
        lexicon.feature(entry.featureOffset);
      }
    }
    // A negative offset must likewise return or throw modelNotLoaded rather than crash.
    lexicon.feature(-1);
  } catch (const quenvox::ZoruviVovError& error) {
    check(error.kind() == quenvox::ZoruviVovError::Kind::modelNotLoaded);
  }
  // Both validators take the bytes alone. Each runs in its own try, so a failure in the first does
  // not skip the second.
  for (const auto validate : {&quenvox::JapaneseMecabDictionary::validateCharCategories,
                              &quenvox::JapaneseMecabDictionary::validateConnectionMatrix}) {
    try {
      validate(bytes);
    } catch (const quenvox::ZoruviVovError& error) {
      check(error.kind() == quenvox::ZoruviVovError::Kind::modelNotLoaded);
    }
  }
}

void checkPinyin(std::string_view bytes) {
  try {
    // The parsed singles are discarded, and any LoadError is tolerated.
    quenvox::MandarinPinyinDict::parseSingles(bytes);
  } catch (const quenvox::MandarinPinyinDict::LoadError&) {
  }
  try {
    const quenvox::MandarinPinyinDict dictionary(quenvox::MandarinPinyinDict::parsePhrases(bytes), {});
    // A dictionary built from any accepted phrase table, with an empty second argument, must
    // report a longest phrase of at least one character.
    check(dictionary.maxPhraseCharCount() >= 1);
  } catch (const quenvox::MandarinPinyinDict::LoadError&) {
  }
}

void checkJieba(std::string_view bytes) {
  // The input is cut into three tables: bytes 0–16 as start, 16–80 as transitions, and the rest as
  // emissions. std::min keeps each offset within the size, since substr throws when the position
  // passes the end. A 50-byte input gives 16, 34 and 0 bytes.
  const auto start = bytes.substr(0, 16);
  const auto trans = bytes.substr(std::min<std::size_t>(16, bytes.size()), 64);
  const auto emit = bytes.substr(std::min<std::size_t>(80, bytes.size()));
  try {
    const quenvox::MandarinJiebaHmm hmm(quenvox::MandarinJiebaHmmTables(start, trans, emit));
    // The emission bytes, sanitized, are reused as text. Joining the segments must rebuild that
    // text exactly, with nothing dropped or repeated.
    const std::string text = platform::UnicodeText::sanitized(emit);
    std::string joined;
    for (const auto& word : hmm.segment(text)) joined += word;
    check(joined == text);
  } catch (const quenvox::MandarinJiebaHmmTables::LoadError&) {
  }
}

void checkCustomLexicon(std::string_view bytes) {
  try {
    // The lexicon parses the whole input sanitized, but the matches run over the unsanitized
    // characters of the first 64 bytes.
    const auto lexicon = quenvox::MandarinCustomLexicon::parse(platform::UnicodeText::sanitized(bytes));
    const auto characters = platform::UnicodeText::characters(bytes.substr(0, 64));
    // The loop runs to characters.size() inclusive, so the end position is probed too. There any
    // match of length 1 or more would fail the bound below.
    for (std::size_t start = 0; start <= characters.size(); ++start) {
      if (const auto match = lexicon.longestMatch(characters, start)) {
        check(match->length >= 1 && start + match->length <= characters.size());
      }
    }
  } catch (const quenvox::ZoruviVovError& error) {
    check(error.kind() == quenvox::ZoruviVovError::Kind::inputProcessingFailed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkMecab(bytes);
  checkPinyin(bytes);
  checkJieba(bytes);
  checkCustomLexicon(bytes);
  return 0;
}
