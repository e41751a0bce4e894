#pragma once

// English text to the phoneme string that StyleTTS2 and Merriton speak. Numbers and times are
// written out, the text is split into words and punctuation, and each word is resolved in a
// fixed order: the words always spelled by letter names, the lexicon, other all-capital
// initialisms spelled out, then the neural grapheme-to-phoneme model; a word nothing resolves
// passes as its letters. Immutable; the model is reached through its interface, the shared
// model unless a test hands in a double.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"

namespace quenvox {

class StyleTTS2Phonemizer {
 public:
  using Dictionary = LexiconAssetCache::Dictionary;

  // `g2p` null means the shared English model.
  StyleTTS2Phonemizer(Dictionary wordToPhonemes, Dictionary caseSensitiveWordToPhonemes,
                      std::shared_ptr<G2PPhonemizer> g2p = nullptr);
  StyleTTS2Phonemizer(std::shared_ptr<const Dictionary> wordToPhonemes,
                      std::shared_ptr<const Dictionary> caseSensitiveWordToPhonemes, std::shared_ptr<G2PPhonemizer> g2p);

  // The pieces joined by single spaces; "" for blank text. Throws
  // StyleTTS2Error::phonemizationFailed when no piece was resolved.
  std::string phonemize(std::string_view text) const;
  // The StyleTTS2 symbol ids of phonemize(text), after the pad.
  std::vector<std::int32_t> encode(std::string_view text) const;

  // The lexicon's one-letter diphthong shorthands A, O, I, Y, W written out.
  static std::string expandMisakiShorthand(std::string_view text);
  // Words and one-character pieces of other characters; white space separates and is dropped.
  // Letters, numbers, the apostrophe and the hyphen-minus stay inside words, and so does a
  // typographic apostrophe (U+2019) between letters, written as U+0027 ("don’t" is "don't").
  static std::vector<std::string> splitWords(std::string_view text);
  // Lower case, keeping letters, marks, decimal digits and the apostrophe.
  static std::string normalizeKey(std::string_view word);

  const Dictionary& wordToPhonemes() const { return *wordToPhonemes_; }
  const Dictionary& caseSensitiveWordToPhonemes() const { return *caseSensitiveWordToPhonemes_; }

 private:
  const std::vector<std::string>* lookupLexicon(const std::string& word) const;
  std::optional<std::string> spellAsLetterNames(std::string_view word) const;
  G2PPhonemizer& g2p() const;

  AppLogger logger_;
  std::shared_ptr<const Dictionary> wordToPhonemes_;
  std::shared_ptr<const Dictionary> caseSensitiveWordToPhonemes_;
  std::shared_ptr<G2PPhonemizer> g2p_;
};

}  // namespace quenvox
