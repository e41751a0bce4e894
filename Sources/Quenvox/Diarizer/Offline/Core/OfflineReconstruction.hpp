#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// Embeds a span (start, end seconds) of the recording; nothing when it cannot.
using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

// Runs of single-speaker frames that no cluster claimed, and the nearest centroid of a span's
// embedding.
namespace ZeroVoteReembedder {

struct Range {
  std::int64_t lowerBound = 0;  // half-open frame range
  std::int64_t upperBound = 0;
  bool operator==(const Range&) const = default;
};

struct Assignment {
  std::int64_t clusterIndex = 0;
  std::vector<double> cosines;  // to every centroid, in centroid order
  bool operator==(const Assignment&) const = default;
};

std::vector<Range> detectRuns(const std::vector<std::int64_t>& speakerCountPerFrame,
                              const std::vector<std::vector<double>>& activationSums, double frameDuration,
                              double minDurationSeconds);
std::optional<Assignment> assignment(const std::vector<double>& embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace ZeroVoteReembedder

// The last stage of whole-recording diarization: windowed local-speaker activity pooled on one
// frame grid into timed, merged, length-filtered and optionally exclusive segments.
class OfflineReconstruction {
 public:
  explicit OfflineReconstruction(OfflineDiarizerConfig config)
      : config_(std::move(config)), logger_("OfflineReconstruction") {}

  // `hardClusters` gives each (window, local speaker) a cluster index, or a label outside
  // 0..<centroids (such as -2) for none. Segments come sorted by start; never throws.
  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder = {}) const;

  // Each speaker's mean segment embedding. Embeddings of another length than the speaker's
  // first are skipped.
  static std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments);

  // Merges neighbours in start order of one speaker whose gap is at most the threshold.
  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
  // Length filter, then the exclusive trim when configured.
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

 private:
  void applyZeroVoteReembed(std::vector<std::vector<std::int64_t>>& perFrameClusters,
                            const std::vector<std::int64_t>& speakerCountPerFrame,
                            const std::vector<std::vector<double>>& activationSums, double frameDuration,
                            const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;

  OfflineDiarizerConfig config_;
  AppLogger logger_;
};

}  // namespace quenvox
