#pragma once

// One chunk of text made ready for the models: compatibility decomposition, pictographs
// dropped, a fixed set of symbol and expression rewrites, the language tag, then one model id
// per Unicode scalar through "unicode_indexer.json".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox {

class Supertonic3UnicodeProcessor {
 public:
  struct Encoded {
    std::vector<std::vector<std::int64_t>> ids;        // one row of 128 ids per text
    std::vector<std::vector<std::vector<float>>> mask;  // per text, one row of 128 (1.0 for text)
  };

  explicit Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer) : indexer_(std::move(indexer)) {}

  // The most bytes "unicode_indexer.json" may hold; a larger one cannot be read. It holds one
  // id per code point of the scripts the model speaks, some tens of thousands of numbers.
  static constexpr std::uintmax_t maxIndexerFileBytes = std::uintmax_t{16} << 20;

  // Reads "unicode_indexer.json": one JSON array of integers. Throws
  // Supertonic3Error::unicodeIndexerLoadFailed for anything else.
  static std::vector<std::int64_t> decodeIndexer(std::string_view json);

  // Throws Supertonic3Error: unsupportedLanguage (exact, case-sensitive codes), emptyText.
  // Texts and languages have equal lengths. Scalars past the 128th are not encoded; callers
  // keep chunks within a row (Supertonic3TextChunker::splitToFit).
  Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  // The normalised text between "<lang>" and "</lang>".
  static std::string preprocess(std::string_view text, std::string_view lang);
  // Per length, one row of maxLen floats: 1.0 in the first min(length, maxLen) places.
  static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths, int maxLen);

  const std::vector<std::int64_t>& indexer() const { return indexer_; }

 private:
  std::vector<std::int64_t> indexer_;
};

}  // namespace quenvox
