/*
 * Converts a CustomVocabularyConfig to and from its JSON document. decode checks that the top
 * level is an object and reads every optional number through one lambda, so absent and null keys
 * both stay nullopt. Terms are decoded with indexed paths such as terms[2], so an error names the
 * element. encode writes only present values, with floats through floatJSON to keep their shortest
 * text.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyConfig.hpp"

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/JSONCoding.hpp"

namespace quenvox {

CustomVocabularyConfig CustomVocabularyConfig::decode(const nlohmann::json& document) {
  using namespace JSONCoding;
  requireObject(document, "");
  CustomVocabularyConfig config;
  const auto number = [&](const char* key) -> std::optional<float> {
    if (const auto* value = optionalMember(document, key)) return floatValue(*value, key);
    return std::nullopt;
  };
  config.alpha = number("alpha");
  const auto& terms = requiredMember(document, "terms", "", "an array");
  // requiredMember already rejects a missing or null "terms" but not a wrong type; this reports,
  // say, a string under "terms" as a type mismatch.
  if (!terms.is_array()) throw platform::JSONError::typeMismatch("terms", "an array", typeName(terms));
  for (std::size_t i = 0; i < terms.size(); ++i) {
    config.terms.push_back(CustomVocabularyTerm::decode(terms[i], elementPath("terms", i)));
  }
  config.minCtcScore = number("minCtcScore");
  config.minSimilarity = number("minSimilarity");
  config.minCombinedConfidence = number("minCombinedConfidence");
  // integerValue refuses non-integers such as 3.5 and unsigned values above the int64 range.
  if (const auto* value = optionalMember(document, "minTermLength")) {
    config.minTermLength = integerValue(*value, "minTermLength");
  }
  return config;
}

nlohmann::json CustomVocabularyConfig::encode() const {
  nlohmann::json document = nlohmann::json::object();
  const auto number = [&](const char* key, const std::optional<float>& value) {
    // floatJSON throws for an infinite or NaN value, so encode can fail on such a threshold or
    // alpha.
    if (value) document[key] = JSONCoding::floatJSON(*value, key);
  };
  number("alpha", alpha);
  document["terms"] = nlohmann::json::array();
  for (const auto& term : terms) document["terms"].push_back(term.encode());
  number("minCtcScore", minCtcScore);
  number("minSimilarity", minSimilarity);
  number("minCombinedConfidence", minCombinedConfidence);
  if (minTermLength) document["minTermLength"] = *minTermLength;
  return document;
}

}  // namespace quenvox
