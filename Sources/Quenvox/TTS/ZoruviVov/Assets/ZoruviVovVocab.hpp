#pragma once

// The table from phoneme symbol to model token id, read from a variant's "vocab.json". Symbols
// are single characters (extended grapheme clusters); phoneme strings are looked up one Unicode
// scalar at a time, so a key of several scalars is kept but never matched. Immutable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenvox {

class ZoruviVovVocab {
 public:
  explicit ZoruviVovVocab(std::unordered_map<std::string, std::int32_t> map);

  // The most bytes a vocabulary file may hold; a larger one cannot be read. It maps some two
  // hundred phoneme symbols to their ids, a few KiB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 20;

  // Throws ZoruviVovError: vocabMissing when nothing is at the path, vocabParseFailed for bytes
  // that are not JSON or a top level that is not an object (the reason says which); a read
  // failure is platform::FileError. Members with a name of other than one character, or a
  // value that is not a whole number in the 32-bit range, are skipped.
  static ZoruviVovVocab load(const std::filesystem::path& url);
  // The same over bytes already read; `url` only names the file in errors.
  static ZoruviVovVocab parse(std::string_view bytes, const std::filesystem::path& url);

  // [bos, ids of the known scalars in order, eos]. Throws phonemeSequenceTooLong above 510
  // scalars, counted before unknown scalars are dropped.
  std::vector<std::int32_t> encode(std::string_view phonemes) const;
  // Unicode scalars of the text: the length encode limits.
  static std::int64_t phonemeLength(std::string_view phonemes);

  const std::unordered_map<std::string, std::int32_t>& map() const { return map_; }
  std::size_t count() const { return map_.size(); }

 private:
  std::unordered_map<std::string, std::int32_t> map_;
  std::unordered_map<char32_t, std::int32_t> byScalar_;  // the one-scalar keys, for encode
};

}  // namespace quenvox
