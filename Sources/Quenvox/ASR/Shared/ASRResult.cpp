/*
 * Computes the speed figure of a transcription result, makes copies with rescored text, and
 * converts results to and from ordered JSON. to_json writes the four required keys and then each
 * optional field only when it is set. from_json reads the same keys back and resets every optional
 * field that is absent or null, so a result object can be reused.
 */
#include "Quenvox/ASR/Shared/ASRResult.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Quenvox/ASR/Shared/JSONNumber.hpp"

namespace quenvox {

float ASRResult::rtfx() const {
  // Example: 10 s of audio in 2 s gives 5; a processing time of 0 gives infinity (or NaN for 0/0),
  // which the next line turns into 0.
  const float quotient = static_cast<float>(duration) / static_cast<float>(processingTime);
  return std::isfinite(quotient) ? quotient : 0.0f;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                                   std::optional<std::vector<std::string>> applied) const {
  // Every other field, including timings and metrics, is carried over unchanged from this result.
  ASRResult copy = *this;
  copy.text = std::move(newText);
  copy.ctcDetectedTerms = std::move(detected);
  copy.ctcAppliedTerms = std::move(applied);
  return copy;
}

void to_json(nlohmann::ordered_json& json, const ASRResult& result) {
  // Starting from an empty object drops any keys a reused json value already held.
  json = nlohmann::ordered_json::object();
  json["text"] = result.text;
  // Written as the float's shortest decimal form rather than the widened double.
  json["confidence"] = detail::jsonNumber(result.confidence);
  json["duration"] = result.duration;
  json["processingTime"] = result.processingTime;
  // Unset optionals leave their key out entirely, never write null.
  if (result.tokenTimings) json["tokenTimings"] = *result.tokenTimings;
  // The metrics keep their own keyed form.
  if (result.performanceMetrics) json["performanceMetrics"] = nlohmann::json(*result.performanceMetrics);
  if (result.ctcDetectedTerms) json["ctcDetectedTerms"] = *result.ctcDetectedTerms;
  if (result.ctcAppliedTerms) json["ctcAppliedTerms"] = *result.ctcAppliedTerms;
}

namespace {

// Absent, like a missing key, when the key is missing or null.
template <class T>
std::optional<T> optionalField(const nlohmann::ordered_json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::nullopt;
  return found->get<T>();
}

}  // namespace

void from_json(const nlohmann::ordered_json& json, ASRResult& result) {
  result.text = json.at("text").get<std::string>();
  result.confidence = json.at("confidence").get<float>();
  result.duration = json.at("duration").get<double>();
  result.processingTime = json.at("processingTime").get<double>();
  result.tokenTimings = optionalField<std::vector<TokenTiming>>(json, "tokenTimings");
  // Needed because the block below only assigns when the key is there; without it a reused result
  // would keep stale metrics.
  result.performanceMetrics.reset();
  if (const auto metrics = json.find("performanceMetrics"); metrics != json.end() && !metrics->is_null()) {
    // Converted through a plain nlohmann::json, the same form to_json writes the metrics in.
    result.performanceMetrics = nlohmann::json(*metrics).get<ASRPerformanceMetrics>();
  }
  result.ctcDetectedTerms = optionalField<std::vector<std::string>>(json, "ctcDetectedTerms");
  result.ctcAppliedTerms = optionalField<std::vector<std::string>>(json, "ctcAppliedTerms");
}

}  // namespace quenvox
