#pragma once

// Splits normalised Japanese text into words along the cheapest path through a lattice over
// the MeCab dictionary: words from the system lexicon and guessed unknown words by character
// category, joined by the connection costs of the matrix. Each word carries its surface, the
// pronunciation and kana reading of its dictionary entry, the default category of its first
// character and whether it was guessed. A plain value over the shared, immutable dictionary:
// each call builds its lattice afresh, so calls may run on any thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMecabDictionary.hpp"

namespace quenvox {

class JapaneseTokenizer {
 public:
  struct Word {
    std::string surface;
    std::string pron;  // the entry's pronunciation (katakana); empty for an unknown word
    std::string kana;  // the entry's kana reading; empty for an unknown word
    int charType = 0;
    bool isUnknown = false;
    friend bool operator==(const Word&, const Word&) = default;
  };

  explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

  // The words in text order. White space makes no word and costs nothing; a text with no
  // complete path (a character whose category has no unknown entry) gives no words.
  std::vector<Word> tokenize(std::string_view text) const;

  const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

 private:
  std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
  // The unknown lexicon's entries for each category number, then those of "DEFAULT" for a
  // number beyond the category list; looked up once, as the dictionary never changes.
  std::vector<std::vector<JapaneseMecabDictionary::Entry>> unknownByCategory_;
};

}  // namespace quenvox
