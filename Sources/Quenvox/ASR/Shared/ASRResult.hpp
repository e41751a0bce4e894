#pragma once

// The outcome of one transcription, shared by every recogniser of the package. JSON form:
// "text", "confidence", "duration", "processingTime", then "tokenTimings",
// "performanceMetrics", "ctcDetectedTerms" and "ctcAppliedTerms" only when present; unknown
// keys are ignored when reading.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/ASR/Shared/TokenTiming.hpp"
#include "Quenvox/Shared/ASRPerformanceMetrics.hpp"

namespace quenvox {

struct ASRResult {
  std::string text{};
  float confidence = 0;       // overall confidence
  double duration = 0;        // seconds of audio transcribed
  double processingTime = 0;  // wall-clock seconds spent
  std::optional<std::vector<TokenTiming>> tokenTimings{};
  std::optional<ASRPerformanceMetrics> performanceMetrics{};
  // Vocabulary terms spotted by vocabulary boosting, and those it wrote into the text.
  std::optional<std::vector<std::string>> ctcDetectedTerms{};
  std::optional<std::vector<std::string>> ctcAppliedTerms{};

  // Audio seconds per processing second: duration / processingTime, both taken as 32-bit
  // floats first. 0 when the quotient is not a finite number (a processing time of 0, say),
  // so that the figure is always safe to show, average or serialise.
  float rtfx() const;

  // A copy with the text and the two term lists replaced.
  ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;

  bool operator==(const ASRResult&) const = default;
};

void to_json(nlohmann::ordered_json& json, const ASRResult& result);
// Throws nlohmann::json::exception for a missing required key or a value of the wrong type.
void from_json(const nlohmann::ordered_json& json, ASRResult& result);

}  // namespace quenvox
