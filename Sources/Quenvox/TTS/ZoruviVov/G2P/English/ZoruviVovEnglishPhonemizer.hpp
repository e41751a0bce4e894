#pragma once

// Reads normalised English text into the Kokoro phoneme string: the words' readings in text
// order, one space apart, each allowed punctuation mark stuck to the reading before it. A word
// is read by the first of these steps that gives a reading: the caller's custom entries, the
// letter names of "AI" and "US", the lexicon, letter names of a 2-5 capital initialism, a
// hyphenated possessive as one lexicon word, the pieces of a hyphenated compound, a possessive
// ending on a readable stem, and last the neural fallback with the word's lower-cased key.
// An immutable value, safe to share between threads.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenvox {

class ZoruviVovEnglishPhonemizer {
 public:
  using Dictionary = std::unordered_map<std::string, std::vector<std::string>>;
  // The neural step: phoneme tokens for a word's key, or nothing. May throw.
  using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;

  ZoruviVovEnglishPhonemizer(Dictionary wordToPhonemes, Dictionary caseSensitiveWordToPhonemes,
                             std::unordered_map<std::string, std::string> customLexicon,
                             std::set<std::string, std::less<>> allowedPunctuation);

  // Throws ZoruviVovError::inputProcessingFailed for empty text and for text that yields no
  // reading; an error of the fallback passes through after a warning.
  std::string phonemize(std::string_view text, const Fallback& fallback) const;

  // Curly and modifier apostrophes become "'".
  static std::string normalizeApostrophes(std::string_view text);
  // Words (letters, numbers, hyphens, inner apostrophes), and every other non-space character
  // as a token of its own.
  static std::vector<std::string> splitWords(std::string_view text);
  // Whether the apostrophe at `offset` (a byte offset) opens "'twas", "'cause" and the like.
  static bool startsKnownLeadingApostropheWord(std::string_view text, std::size_t offset);
  // Lower-cased, keeping only letters, marks, decimal digits and "'".
  static std::string normalizeKey(std::string_view word);

  const Dictionary& wordToPhonemes() const { return wordToPhonemes_; }
  const Dictionary& caseSensitiveWordToPhonemes() const { return caseSensitiveWordToPhonemes_; }
  const std::unordered_map<std::string, std::string>& customLexicon() const { return customLexicon_; }
  const std::set<std::string, std::less<>>& allowedPunctuation() const { return allowedPunctuation_; }

 private:
  std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
  std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                       const Fallback& fallback) const;
  std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                               const Fallback& fallback) const;
  std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
  std::optional<std::string> lookupMisakiWord(const std::string& word) const;
  std::optional<std::string> spellAsLetterNames(const std::string& word) const;
  std::optional<std::string> customEntry(const std::string& word, const std::string& key) const;

  Dictionary wordToPhonemes_;
  Dictionary caseSensitiveWordToPhonemes_;
  std::unordered_map<std::string, std::string> customLexicon_;
  std::set<std::string, std::less<>> allowedPunctuation_;  // one character each
};

}  // namespace quenvox
