/*
 * Builds, decodes and encodes vocabulary terms. Every path to a term, whether decode, withTokens
 * or direct construction, goes through the Fields constructor. That constructor clamps the
 * similarity threshold and recomputes the lower-cased text, so both derived values hold for every
 * instance. decode reads each key with JSONCoding helpers that name the failing path, such as
 * terms[1].aliases[0], and encode writes only present values.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cmath>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/JSONCoding.hpp"

namespace quenvox {
namespace {

// NaN fails every comparison, so it is tested explicitly; otherwise it would pass both checks
// below and be stored. Examples: -0.2 gives 0, 1.3 gives 1, 0.7 stays.
std::optional<float> clampedSimilarity(std::optional<float> value) {
  if (!value) return std::nullopt;
  if (std::isnan(*value) || *value < 0) return 0.0f;
  if (*value > 1) return 1.0f;
  return value;
}

}  // namespace

// textLowercased_ is declared after text_, so it is initialised from the text already moved in.
CustomVocabularyTerm::CustomVocabularyTerm(Fields fields)
    : text_(std::move(fields.text)),
      weight_(fields.weight),
      aliases_(std::move(fields.aliases)),
      tokenIds_(std::move(fields.tokenIds)),
      ctcTokenIds_(std::move(fields.ctcTokenIds)),
      minSimilarity_(clampedSimilarity(fields.minSimilarity)),
      textLowercased_(platform::UnicodeText::lowercased(text_)) {}

CustomVocabularyTerm CustomVocabularyTerm::decode(const nlohmann::json& object, const std::string& codingPath) {
  using namespace JSONCoding;
  requireObject(object, codingPath);
  Fields fields;
  fields.text = stringValue(requiredMember(object, "text", codingPath, "a string"), childPath(codingPath, "text"));
  if (const auto* value = optionalMember(object, "weight")) fields.weight = floatValue(*value, childPath(codingPath, "weight"));
  if (const auto* value = optionalMember(object, "aliases")) {
    fields.aliases = arrayValue<std::string>(*value, childPath(codingPath, "aliases"), stringValue);
  }
  if (const auto* value = optionalMember(object, "tokenIds")) {
    fields.tokenIds = arrayValue<std::int64_t>(*value, childPath(codingPath, "tokenIds"), integerValue);
  }
  if (const auto* value = optionalMember(object, "ctcTokenIds")) {
    fields.ctcTokenIds = arrayValue<std::int64_t>(*value, childPath(codingPath, "ctcTokenIds"), integerValue);
  }
  if (const auto* value = optionalMember(object, "minSimilarity")) {
    fields.minSimilarity = floatValue(*value, childPath(codingPath, "minSimilarity"));
  }
  return CustomVocabularyTerm(std::move(fields));
}

nlohmann::json CustomVocabularyTerm::encode() const {
  nlohmann::json object = nlohmann::json::object();
  object["text"] = text_;
  // floatJSON throws for an infinite or NaN weight; the threshold is always finite after clamping,
  // so its line cannot throw.
  if (weight_) object["weight"] = JSONCoding::floatJSON(*weight_, "weight");
  if (aliases_) object["aliases"] = *aliases_;
  if (tokenIds_) object["tokenIds"] = *tokenIds_;
  if (ctcTokenIds_) object["ctcTokenIds"] = *ctcTokenIds_;
  if (minSimilarity_) object["minSimilarity"] = JSONCoding::floatJSON(*minSimilarity_, "minSimilarity");
  return object;
}

CustomVocabularyTerm CustomVocabularyTerm::withTokens(std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                                      std::optional<std::vector<std::int64_t>> tokenIds) const {
  // Passing minSimilarity_ back through the constructor leaves it unchanged because it is already
  // within [0, 1].
  return CustomVocabularyTerm({.text = text_,
                               .weight = weight_,
                               .aliases = aliases_,
                               .tokenIds = std::move(tokenIds),
                               .ctcTokenIds = std::move(ctcTokenIds),
                               .minSimilarity = minSimilarity_});
}

}  // namespace quenvox
