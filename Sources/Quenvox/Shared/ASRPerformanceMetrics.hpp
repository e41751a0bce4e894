#pragma once

// Per-stage times and throughput of one transcription, carried inside a recognition result.
// Keyed JSON form: the field names; "gpuUtilization" only when present.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quenvox {

struct ASRPerformanceMetrics {
  double preprocessorTime = 0;     // seconds in the audio preprocessor model
  double encoderTime = 0;          // seconds in the encoder
  double decoderTime = 0;          // seconds decoding
  double totalProcessingTime = 0;  // wall seconds of the whole transcription
  float rtfx = 0;                  // audio seconds per processing second
  float peakMemoryMB = 0;
  std::optional<float> gpuUtilization{};  // percent, when known

  // "Performance Metrics:\n- Preprocessor: 0.010s\n ... - GPU Utilization: N/A" (no final
  // line feed).
  std::string summary() const;
  bool operator==(const ASRPerformanceMetrics&) const = default;
};

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics);
// Throws nlohmann::json::exception when a required key is missing or of the wrong type.
void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics);

}  // namespace quenvox
