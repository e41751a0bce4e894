#pragma once

// The caller's Mandarin overrides: a word (normally hanzi) to its reading, as tone-digit pinyin
// syllables or as ready phoneme strings of the Kokoro Mandarin alphabet. Built from a text
// file, a text or a map; every fault is ZoruviVovError::inputProcessingFailed with a message
// naming the word (and the line, for layout faults). Immutable once built.
//
// Text format: one entry per line, "word token token ...", fields split at white space; blank
// lines and lines starting with "#" are skipped but counted. A token is pinyin with its tone
// digit ("zi4") or "@" followed by phoneme characters ("@ㄗㄭ4").

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Quenvox/Shared/PrefixTrie.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace quenvox {

class MandarinCustomLexicon {
 public:
  struct Bopomofo {
    std::string text;
    friend bool operator==(const Bopomofo&, const Bopomofo&) = default;
  };
  // A syllable goes through sandhi, erhua and spelling like a dictionary reading; a phoneme
  // string is emitted as it is.
  using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
  using Entries = std::map<std::string, std::vector<Token>, std::less<>>;

  struct Match {
    std::size_t length = 0;  // characters
    std::vector<Token> tokens;
  };

  MandarinCustomLexicon() = default;
  // Trusted as given.
  explicit MandarinCustomLexicon(Entries entries);
  // Each token text checked and converted; throws on the first fault.
  explicit MandarinCustomLexicon(const std::map<std::string, std::vector<std::string>, std::less<>>& entries);

  static MandarinCustomLexicon parse(std::string_view text);
  // The most bytes a lexicon file may hold; a larger one cannot be read. A user's lexicon
  // holds the words the dictionaries read wrongly, some hundreds of lines.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{16} << 20;
  // Read failures pass unchanged; bytes that are not UTF-8 fail.
  static MandarinCustomLexicon load(const std::filesystem::path& url);

  // The argument's tokens win for a word both hold.
  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;
  // The longest word spelled by whole characters from character `start` on, at most
  // maxKeyCharCount characters long. The walk goes on while the text spells the beginning of
  // some word, so it costs up to the longest word even where no word matches: over every
  // position of a text, text length times longest word.
  std::optional<Match> longestMatch(const std::vector<std::string_view>& characters, std::size_t start) const;

  const Entries& entries() const { return entries_; }
  std::int64_t maxKeyCharCount() const { return maxKeyCharCount_; }
  std::size_t count() const { return entries_.size(); }
  bool isEmpty() const { return entries_.empty(); }
  friend bool operator==(const MandarinCustomLexicon& a, const MandarinCustomLexicon& b) {
    return a.entries_ == b.entries_ && a.maxKeyCharCount_ == b.maxKeyCharCount_;
  }

 private:
  Entries entries_;
  std::int64_t maxKeyCharCount_ = 0;
  PrefixTrie words_;  // the words of entries_
};

}  // namespace quenvox
