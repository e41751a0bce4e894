/*
 * Formats and serialises the per-stage timing record. summary() renders it as readable text, and
 * to_json and from_json map it to and from a JSON object whose keys are the field names. GPU
 * utilisation is the only optional value: it is written only when present, and read back as empty
 * when its key is absent or null.
 */
#include "Quenvox/Shared/ASRPerformanceMetrics.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace quenvox {

std::string ASRPerformanceMetrics::summary() const {
  // Times print with three decimals (0.25 prints as 0.250s), throughput and memory with one. An
  // absent GPU figure prints N/A instead of a percentage.
  return fmt::format(
      "Performance Metrics:\n- Preprocessor: {:.3f}s\n- Encoder: {:.3f}s\n- Decoder: {:.3f}s\n- Total: {:.3f}s\n"
      "- RTFx: {:.1f}x real-time\n- Peak Memory: {:.1f} MB\n- GPU Utilization: {}",
      preprocessorTime, encoderTime, decoderTime, totalProcessingTime, rtfx, peakMemoryMB,
      gpuUtilization ? fmt::format("{:.1f}%", *gpuUtilization) : std::string("N/A"));
}

void to_json(nlohmann::json& json, const ASRPerformanceMetrics& metrics) {
  json = nlohmann::json{{"preprocessorTime", metrics.preprocessorTime},
                        {"encoderTime", metrics.encoderTime},
                        {"decoderTime", metrics.decoderTime},
                        {"totalProcessingTime", metrics.totalProcessingTime},
                        {"rtfx", metrics.rtfx},
                        {"peakMemoryMB", metrics.peakMemoryMB}};
  if (metrics.gpuUtilization) json["gpuUtilization"] = *metrics.gpuUtilization;
}

void from_json(const nlohmann::json& json, ASRPerformanceMetrics& metrics) {
  metrics.preprocessorTime = json.at("preprocessorTime").get<double>();
  metrics.encoderTime = json.at("encoderTime").get<double>();
  metrics.decoderTime = json.at("decoderTime").get<double>();
  metrics.totalProcessingTime = json.at("totalProcessingTime").get<double>();
  metrics.rtfx = json.at("rtfx").get<float>();
  metrics.peakMemoryMB = json.at("peakMemoryMB").get<float>();
  const auto gpu = json.find("gpuUtilization");
  // A null value counts as absent, so a document with null or without the key reads back as no GPU
  // figure. Any other value must convert to float, or get throws.
  if (gpu == json.end() || gpu->is_null()) {
    metrics.gpuUtilization.reset();
  } else {
    metrics.gpuUtilization = gpu->get<float>();
  }
}

}  // namespace quenvox
