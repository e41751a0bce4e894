#pragma once

// The Mandarin reading dictionary: readings of multi-character phrases (one pinyin per
// character) and every reading of single characters (keyed by scalar value, the default
// first), read from "pinyin_single.bin" and "pinyin_phrases.bin". Both files are plain runs of
// length-prefixed records; every read is bounds-checked and a fault fails the whole load.
// Immutable once built.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/Shared/PrefixTrie.hpp"

namespace quenvox {

class MandarinPinyinDict {
 public:
  class LoadError : public platform::Error {
   public:
    static LoadError truncated(std::string field) { return LoadError(std::move(field)); }
    const std::string& field() const { return field_; }
    std::string localizedDescription() const override { return "Mandarin G2P dict " + field_ + " is truncated"; }

   private:
    explicit LoadError(std::string field) : field_(std::move(field)) {}
    std::string field_;
  };

  using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
  using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

  MandarinPinyinDict(Phrases phrases, Singles singles);

  // The most bytes each file may hold; a larger one cannot be read (file too large). The
  // singles list some 40,000 characters with their readings, well under 1 MB; the phrases some
  // hundreds of thousands of words with theirs, tens of MB at most.
  static constexpr std::uintmax_t maxSinglesFileBytes = std::uintmax_t{16} << 20;
  static constexpr std::uintmax_t maxPhrasesFileBytes = std::uintmax_t{64} << 20;

  // Reads and parses the singles file before the phrases file is opened. Throws LoadError and
  // the file system's read errors.
  static MandarinPinyinDict load(const std::filesystem::path& singlesURL, const std::filesystem::path& phrasesURL);
  static Singles parseSingles(std::string_view data);
  static Phrases parsePhrases(std::string_view data);

  const Phrases& phrases() const { return phrases_; }
  const Singles& singles() const { return singles_; }
  // Characters of the longest phrase key; at least 1.
  std::int64_t maxPhraseCharCount() const { return maxPhraseCharCount_; }
  // The characters of the longest phrase spelled by whole characters from characters[start]
  // on, at most `maxCharacters` of them; nothing when none is. The walk goes on while the text
  // spells the beginning of some phrase, so it costs up to `maxCharacters` even where no phrase
  // matches: over every position of a text, text length times longest phrase.
  std::optional<std::size_t> longestPhrase(const std::vector<std::string_view>& characters, std::size_t start,
                                           std::size_t maxCharacters) const;

 private:
  Phrases phrases_;
  Singles singles_;
  std::int64_t maxPhraseCharCount_ = 1;
  PrefixTrie phraseTrie_;  // the keys of phrases_
};

}  // namespace quenvox
