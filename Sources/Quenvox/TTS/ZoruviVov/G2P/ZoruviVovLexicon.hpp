#pragma once

// The pronunciation dictionary of the French and Spanish rule front ends: a written word to a
// finished phoneme string, and for French the words that begin with an aspirated h. Immutable
// once loaded, so it may be shared freely; lookups take no lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quenvox {

class ZoruviVovLexicon {
 public:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  using WordSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  ZoruviVovLexicon() = default;
  ZoruviVovLexicon(Table lower, Table caseSensitive, WordSet hAspireWords);

  // The most bytes a lexicon file may hold; a larger one cannot be read. A language's lexicon
  // lists some hundreds of thousands of words with their phonemes, tens of MB at most.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{64} << 20;

  // Reads a lexicon file: an object with "lower" (required) and "caseSensitive" (optional),
  // each a word to an array of phoneme tokens joined here once, and "hAspire" (optional), an
  // array of words. All or nothing: any failure (unreadable file, malformed JSON, "lower"
  // missing, a value of the wrong shape) throws ZoruviVovError::inputProcessingFailed naming
  // the file (never its folder).
  explicit ZoruviVovLexicon(const std::filesystem::path& file);

  // Every lookup misses.
  static const ZoruviVovLexicon& empty();

  // The case-sensitive entry of the word as given, else the entry of its full lower-case form.
  // At most two hash probes and one lower-casing.
  std::optional<std::string_view> lookup(std::string_view word) const;

  const Table& lower() const { return lower_; }
  const Table& caseSensitive() const { return caseSensitive_; }
  // Lower-case words that begin with an aspirated h; `lookup` does not consult them.
  const WordSet& hAspireWords() const { return hAspireWords_; }
  bool isHAspire(std::string_view lowerCaseWord) const { return hAspireWords_.contains(lowerCaseWord); }

 private:
  Table lower_;
  Table caseSensitive_;
  WordSet hAspireWords_;
};

}  // namespace quenvox
