#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quenvox {

// Wall-clock seconds of each stage of one diarization run, with the two totals.
class PipelineTimings {
 public:
  PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                  double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

  double modelCompilationSeconds() const { return modelCompilationSeconds_; }
  double audioLoadingSeconds() const { return audioLoadingSeconds_; }
  double segmentationSeconds() const { return segmentationSeconds_; }
  double embeddingExtractionSeconds() const { return embeddingExtractionSeconds_; }
  double speakerClusteringSeconds() const { return speakerClusteringSeconds_; }
  double postProcessingSeconds() const { return postProcessingSeconds_; }
  // Segmentation, embedding extraction and clustering.
  double totalInferenceSeconds() const { return totalInferenceSeconds_; }
  // All six stages.
  double totalProcessingSeconds() const { return totalProcessingSeconds_; }

  // Each stage's display name to its share of the total in percent; empty unless the total
  // is above zero.
  std::map<std::string, double> stagePercentages() const;
  // The display name of the slowest stage; the earlier of equal maxima ("Model Compilation"
  // when all are zero).
  std::string bottleneckStage() const;

  // One object with the eight field names as keys, in field order.
  std::string toJSON() const;
  // Every key is required; the totals are taken as written, not recomputed. Throws
  // platform::JSONError for anything else.
  static PipelineTimings fromJSON(std::string_view text);

  bool operator==(const PipelineTimings&) const = default;

 private:
  PipelineTimings() = default;

  double modelCompilationSeconds_ = 0;
  double audioLoadingSeconds_ = 0;
  double segmentationSeconds_ = 0;
  double embeddingExtractionSeconds_ = 0;
  double speakerClusteringSeconds_ = 0;
  double postProcessingSeconds_ = 0;
  double totalInferenceSeconds_ = 0;
  double totalProcessingSeconds_ = 0;
};

}  // namespace quenvox
