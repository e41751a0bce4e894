#pragma once

// One term of a custom vocabulary: the text as it should appear in a transcript, with an
// optional weight, aliases (other spellings or mishearings), token ids and a similarity
// threshold of its own. Immutable; the threshold is clamped to [0, 1] and the lower-cased
// text derived on every construction.
//
// JSON form: {"text": ..., "weight": ..., "aliases": [...], "tokenIds": [...],
// "ctcTokenIds": [...], "minSimilarity": ...}; only "text" is required, null counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenvox {

class CustomVocabularyTerm {
 public:
  struct Fields {
    std::string text{};
    std::optional<float> weight{};  // stored as given, never clamped
    std::optional<std::vector<std::string>> aliases{};
    std::optional<std::vector<std::int64_t>> tokenIds{};     // supplied with the vocabulary
    std::optional<std::vector<std::int64_t>> ctcTokenIds{};  // in the CTC tokenizer's vocabulary
    std::optional<float> minSimilarity{};  // below 0 (or not a number) gives 0, above 1 gives 1
  };

  explicit CustomVocabularyTerm(Fields fields);

  // Decodes a term object; throws platform::JSONError (missing "text", a value of the wrong
  // type) naming the coding path.
  static CustomVocabularyTerm decode(const nlohmann::json& object, const std::string& codingPath = "");
  // Writes the keys of the present values; the lower-cased text is never written.
  nlohmann::json encode() const;

  const std::string& text() const { return text_; }
  const std::optional<float>& weight() const { return weight_; }
  const std::optional<std::vector<std::string>>& aliases() const { return aliases_; }
  const std::optional<std::vector<std::int64_t>>& tokenIds() const { return tokenIds_; }
  const std::optional<std::vector<std::int64_t>>& ctcTokenIds() const { return ctcTokenIds_; }
  const std::optional<float>& minSimilarity() const { return minSimilarity_; }
  // The text under the default (locale-free) lower-case mapping.
  const std::string& textLowercased() const { return textLowercased_; }

  // The same term with other CTC ids and token ids; the rest unchanged.
  CustomVocabularyTerm withTokens(std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                  std::optional<std::vector<std::int64_t>> tokenIds) const;

  bool operator==(const CustomVocabularyTerm&) const = default;

 private:
  std::string text_;
  std::optional<float> weight_;
  std::optional<std::vector<std::string>> aliases_;
  std::optional<std::vector<std::int64_t>> tokenIds_;
  std::optional<std::vector<std::int64_t>> ctcTokenIds_;
  std::optional<float> minSimilarity_;
  std::string textLowercased_;
};

}  // namespace quenvox
