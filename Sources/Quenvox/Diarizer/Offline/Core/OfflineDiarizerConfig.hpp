#pragma once

// The configuration of whole-recording diarization: seven groups with their presets, flat
// accessors over the group fields, the derived window and step lengths, and validation.

#include <cstdint>
#include <optional>
#include <string>

namespace quenvox {

// Whether an embedding may be reused instead of recomputed: with a threshold, a local
// speaker's embedding is reused when its mask's cosine similarity to the last computed mask of
// that speaker in the same chunk batch reaches it.
struct EmbeddingSkipStrategy {
  std::optional<float> maskSimilarityThreshold;

  static constexpr EmbeddingSkipStrategy none() { return {}; }
  static constexpr EmbeddingSkipStrategy maskSimilarity(float threshold) { return {threshold}; }
  bool isMaskSimilarity() const { return maskSimilarityThreshold.has_value(); }

  bool operator==(const EmbeddingSkipStrategy&) const = default;
};

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    std::int64_t sampleRate = 16000;
    double minDurationOn = 0.0;   // least final segment length (with embedding.minSegmentDurationSeconds)
    double minDurationOff = 0.0;  // same-speaker gap bridged (with postProcessing.minGapDurationSeconds)
    double stepRatio = 0.2;       // hop between window starts, as a fraction of the window
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;

    static constexpr Segmentation community() { return {}; }
    bool operator==(const Segmentation&) const = default;
  };

  struct Embedding {
    std::int64_t batchSize = 32;  // 1 to 32
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

    static constexpr Embedding community() { return {}; }
    bool operator==(const Embedding&) const = default;
  };

  struct Clustering {
    double threshold = 0.6;  // agglomerative cut distance, (0, 2]
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    std::optional<std::int64_t> minSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    std::optional<std::int64_t> numSpeakers;
    bool constrainedAssignment = true;

    static constexpr Clustering community() { return {}; }
    bool operator==(const Clustering&) const = default;
  };

  struct VBx {
    std::int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;

    static constexpr VBx community() { return {}; }
    bool operator==(const VBx&) const = default;
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = true;

    static constexpr PostProcessing community() { return {}; }
    bool operator==(const PostProcessing&) const = default;
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;

    static constexpr ZeroVoteReembed disabled() { return {}; }
    bool operator==(const ZeroVoteReembed&) const = default;
  };

  struct Export {
    std::optional<std::string> embeddingsPath;

    static Export none() { return {}; }
    bool operator==(const Export&) const = default;
  };

  // The parameters of the flat initializer; the fields it does not name are fixed (no speaker
  // bounds, constrained assignment, zero-vote re-embedding off, no chunk embeddings).
  struct FlatParameters {
    double clusteringThreshold = 0.6;
    double Fa = 0.07;
    double Fb = 0.8;
    double windowDuration = 10.0;
    std::int64_t sampleRate = 16000;
    double segmentationStepRatio = 0.2;
    std::int64_t embeddingBatchSize = 32;
    bool embeddingExcludeOverlap = true;
    EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
    double minSegmentDuration = 1.0;
    double minGapDuration = 0.1;
    bool exclusiveSegments = true;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    double segmentationMinDurationOn = 0.0;
    double segmentationMinDurationOff = 0.0;
    std::int64_t maxVBxIterations = 20;
    double convergenceTolerance = 0.0001;
    std::optional<std::string> embeddingExportPath;
  };

  Segmentation segmentation = Segmentation::community();
  Embedding embedding = Embedding::community();
  Clustering clustering = Clustering::community();
  VBx vbx = VBx::community();
  PostProcessing postProcessing = PostProcessing::community();
  ZeroVoteReembed zeroVoteReembed = ZeroVoteReembed::disabled();
  Export export_ = Export::none();  // `export` is a keyword
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaultConfig() { return {}; }
  static OfflineDiarizerConfig flat(const FlatParameters& parameters);

  // Flat accessors of single group fields.
  double clusteringThreshold() const { return clustering.threshold; }
  void setClusteringThreshold(double value) { clustering.threshold = value; }
  double Fa() const { return clustering.warmStartFa; }
  void setFa(double value) { clustering.warmStartFa = value; }
  double Fb() const { return clustering.warmStartFb; }
  void setFb(double value) { clustering.warmStartFb = value; }
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  void setSampleRate(std::int64_t value) { segmentation.sampleRate = value; }
  double segmentationStepRatio() const { return segmentation.stepRatio; }
  void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
  double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
  void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
  double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
  void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  void setEmbeddingBatchSize(std::int64_t value) { embedding.batchSize = value; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
  EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
  void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  void setMaxVBxIterations(std::int64_t value) { vbx.maxIterations = value; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
  const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }
  void setEmbeddingExportPath(std::optional<std::string> value) { export_.embeddingsPath = std::move(value); }

  // windowDurationSeconds x sampleRate, truncated toward zero (160000 by default).
  std::int64_t samplesPerWindow() const;
  // stepRatio x samplesPerWindow, truncated, at least 1 (32000 by default).
  std::int64_t samplesPerStep() const;

  // Copies with other speaker-count settings; the receiver is unchanged.
  OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min, std::optional<std::int64_t> max) const;
  OfflineDiarizerConfig withSpeakersExactly(std::int64_t count) const;

  // Throws OfflineDiarizationError naming the first broken rule. Beyond the listed rules, a
  // window length or step whose sample count is not finite or does not fit an integer is
  // refused, since every stage sizes its buffers from them.
  void validate() const;

  bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace quenvox
