/*
 * Builds, summarizes and serializes one run's stage timings. The constructor derives the two
 * totals from the six stages; the stage list pairs each stage with its display name for the
 * percentage and bottleneck queries. One shared key table gives the JSON field names, so toJSON
 * writes and fromJSON reads the eight values in the same positions. fromJSON fills a private
 * default-constructed object field by field and keeps the stored totals rather than summing again,
 * so totals read from text may disagree with the stages.
 */
#include "Quenvox/Diarizer/Core/PipelineTimings.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/Diarizer/Core/DiarizerJSON.hpp"

namespace quenvox {

namespace {

// Index i names the i-th value of toJSON's array and of fromJSON's assignments; reordering the
// keys without changing both of those places would swap fields in the text.
constexpr std::array<const char*, 8> pipelineTimingsKeys{
    "modelCompilationSeconds",  "audioLoadingSeconds",      "segmentationSeconds",   "embeddingExtractionSeconds",
    "speakerClusteringSeconds", "postProcessingSeconds",    "totalInferenceSeconds", "totalProcessingSeconds"};

// The six stages in their fixed order with their display names.
std::array<std::pair<const char*, double>, 6> pipelineTimingsStages(const PipelineTimings& timings) {
  // This order decides bottleneckStage's tie-breaking, since the first stage wins a tie. The
  // totals are not stages, so they never appear among the percentages or as the bottleneck.
  return {{{"Model Compilation", timings.modelCompilationSeconds()},
           {"Audio Loading", timings.audioLoadingSeconds()},
           {"Segmentation", timings.segmentationSeconds()},
           {"Embedding Extraction", timings.embeddingExtractionSeconds()},
           {"Speaker Clustering", timings.speakerClusteringSeconds()},
           {"Post Processing", timings.postProcessingSeconds()}}};
}

}  // namespace

// Both totals are summed from the arguments. For example, stages 1, 2, 3, 4, 5 and 6 give an
// inference total of 3 + 4 + 5 = 12 and a processing total of 21.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds_(modelCompilationSeconds),
      audioLoadingSeconds_(audioLoadingSeconds),
      segmentationSeconds_(segmentationSeconds),
      embeddingExtractionSeconds_(embeddingExtractionSeconds),
      speakerClusteringSeconds_(speakerClusteringSeconds),
      postProcessingSeconds_(postProcessingSeconds),
      totalInferenceSeconds_(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds_(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                              embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
  std::map<std::string, double> percentages;
  // The negated test also returns an empty map for a NaN total, where a plain <= 0 test would go
  // on and divide by it.
  if (!(totalProcessingSeconds_ > 0)) return percentages;
  for (const auto& [name, seconds] : pipelineTimingsStages(*this)) {
    // With stages 1, 2, 3, 4, 5 and 5 (total 20), Segmentation gets 15 and Post Processing 25. For
    // totals built by the constructor the six shares add up to about 100; totals read by fromJSON
    // may make them sum to something else.
    percentages[name] = seconds / totalProcessingSeconds_ * 100;
  }
  return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
  const auto stages = pipelineTimingsStages(*this);
  auto best = stages[0];
  for (std::size_t i = 1; i < stages.size(); ++i) {
    // The strict > keeps the earlier of equal times: with Segmentation and Speaker Clustering both
    // at 7 seconds, Segmentation is returned.
    if (stages[i].second > best.second) best = stages[i];
  }
  return best.first;
}

std::string PipelineTimings::toJSON() const {
  const std::array<double, 8> values{modelCompilationSeconds_,  audioLoadingSeconds_,   segmentationSeconds_,
                                     embeddingExtractionSeconds_, speakerClusteringSeconds_, postProcessingSeconds_,
                                     totalInferenceSeconds_,      totalProcessingSeconds_};
  // ordered_json keeps insertion order, so the keys appear in the table's order rather than
  // alphabetically.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < values.size(); ++i) object[pipelineTimingsKeys[i]] = values[i];
  return object.dump();
}

PipelineTimings PipelineTimings::fromJSON(std::string_view text) {
  const auto document = platform::JSONReading::parse(text);
  // Fails unless the parsed text is an object.
  const auto& object = diarizer::json::requiredObject(document, "the pipeline timings");
  std::array<double, 8> values{};
  // A key that cannot be read stops the read with the helper's error before any field is set, so
  // no half-filled object is returned.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = diarizer::json::number(object, pipelineTimingsKeys[i]);
  // The private default constructor is used because the public one would recompute the totals from
  // the stages instead of keeping the ones read.
  PipelineTimings timings;
  timings.modelCompilationSeconds_ = values[0];
  timings.audioLoadingSeconds_ = values[1];
  timings.segmentationSeconds_ = values[2];
  timings.embeddingExtractionSeconds_ = values[3];
  timings.speakerClusteringSeconds_ = values[4];
  timings.postProcessingSeconds_ = values[5];
  timings.totalInferenceSeconds_ = values[6];
  timings.totalProcessingSeconds_ = values[7];
  return timings;
}

}  // namespace quenvox
