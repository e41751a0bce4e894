#pragma once

// English text to LuxTTS phonemes by rule and lexicon: the text is normalised, cut into
// clauses at punctuation, multi-word phrases are matched, homographs are chosen by a small
// word-class state machine, and each word takes the context form (clause-final, before a
// vowel, before "ɹ", before a pause, clause-initial, unstressed) its neighbours call for.
// Words outside the lexicon fall back to the out-of-lexicon rules. Immutable; conversions may
// run in parallel.

#include <filesystem>
#include <string>
#include <string_view>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"

namespace quenvox {

class LuxTtsG2p {
 public:
  explicit LuxTtsG2p(LuxTtsLexicon lexicon) : lexicon_(std::move(lexicon)) {}
  // From the package's own data in "luxtts" of the program's resource folder. Throws
  // LuxTtsError::tokenizerFailed ("bundled G2P resources missing" and the load's messages).
  static LuxTtsG2p bundled();
  static std::filesystem::path bundledFolder();

  // Normalises, then converts.
  std::string phonemize(std::string_view text) const;
  std::string phonemizeNormalized(std::string_view text) const;

  const LuxTtsLexicon& lexicon() const { return lexicon_; }

 private:
  LuxTtsLexicon lexicon_;
};

}  // namespace quenvox
