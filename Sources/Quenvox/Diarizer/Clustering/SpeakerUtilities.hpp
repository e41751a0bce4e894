#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Quenvox/Diarizer/Clustering/RawEmbedding.hpp"
#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Quenvox/Diarizer/Core/Date.hpp"
#include "Quenvox/Diarizer/Core/UUID.hpp"

namespace quenvox::SpeakerUtilities {

// The assignment policy: distances and durations (seconds) that decide whether an embedding
// joins, and updates, its closest speaker.
struct AssignmentConfig {
  float maxDistanceForAssignment;
  float maxDistanceForUpdate;
  float minSpeakerDuration;
  float minSegmentDuration;

  static const AssignmentConfig macOS;
  static const AssignmentConfig iOS;
  // The desktop values.
  static const AssignmentConfig current;

  bool operator==(const AssignmentConfig&) const = default;
};

inline const AssignmentConfig AssignmentConfig::macOS{0.65F, 0.45F, 4.0F, 1.0F};
inline const AssignmentConfig AssignmentConfig::iOS{0.55F, 0.45F, 4.0F, 1.0F};
inline const AssignmentConfig AssignmentConfig::current = AssignmentConfig::macOS;

struct AssignmentDecision {
  bool shouldAssign = false;
  bool shouldUpdate = false;
  float confidence = 0;
  std::string reason;

  bool operator==(const AssignmentDecision&) const = default;
};

struct SpeakerCreationParams {
  std::string id;
  std::string name;  // "Speaker " and the id when none was given
  float duration = 0;
  std::vector<float> embedding;
  diarizer::Date createdAt;
  diarizer::Date updatedAt;
};

// Either the parameters of a speaker to create or the reason why not.
class SpeakerCreationResult {
 public:
  struct Failure {
    std::string reason;
  };
  static SpeakerCreationResult success(SpeakerCreationParams params) { return SpeakerCreationResult(std::move(params)); }
  static SpeakerCreationResult failure(std::string reason) { return SpeakerCreationResult(Failure{std::move(reason)}); }

  bool isSuccess() const { return std::holds_alternative<SpeakerCreationParams>(value_); }
  const SpeakerCreationParams* params() const { return std::get_if<SpeakerCreationParams>(&value_); }
  std::optional<std::string> failureReason() const {
    if (const auto* failed = std::get_if<Failure>(&value_)) return failed->reason;
    return std::nullopt;
  }

 private:
  explicit SpeakerCreationResult(std::variant<SpeakerCreationParams, Failure> value) : value_(std::move(value)) {}
  std::variant<SpeakerCreationParams, Failure> value_;
};

struct SpeakerUpdateResult {
  std::optional<std::vector<float>> updatedMainEmbedding;
  std::vector<RawEmbedding> updatedRawEmbeddings;
  float updatedDuration = 0;
  bool shouldRecalculate = false;
};

struct ClosestSpeaker {
  std::optional<Speaker> speaker;
  float distance;
};

struct RawEmbeddingAddition {
  std::vector<RawEmbedding> updated;
  bool shouldRecalculate = false;
};

struct RawEmbeddingRemoval {
  std::vector<RawEmbedding> updated;
  std::optional<RawEmbedding> removed;
  bool shouldRecalculate = false;
};

struct SpeakerMerge {
  std::vector<RawEmbedding> mergedRaw;
  float mergedDuration = 0;
  std::optional<std::vector<float>> newMainEmbedding;
};

inline constexpr float minEmbeddingMagnitude = 0.1F;
inline constexpr float veryCloseDistance = 0.2F;
inline constexpr std::int64_t segmentHistoryCapacity = 50;
inline constexpr float unitNormTolerance = 0.001F;

// 0 for the same direction, 2 for opposite ones; positive infinity for vectors of different
// or zero length or zero magnitude. Vectors within 0.001 of unit length use the raw dot
// product.
float cosineDistance(std::span<const float> a, std::span<const float> b);
// Non-empty, of a norm strictly above the minimum, and finite.
bool validateEmbedding(std::span<const float> embedding, float minMagnitude = minEmbeddingMagnitude);
// The unit-length blend alpha x current + (1 - alpha) x new of the two made unit length.
std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha);
// The unit-length mean of the vectors of the first one's length.
std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                       const AssignmentConfig& config = AssignmentConfig::current);
// The first closest candidate; no speaker and positive infinity when none is comparable.
ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config = AssignmentConfig::current);
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding,
                                     const AssignmentConfig& config = AssignmentConfig::current);
// Appends the unit-length embedding, dropping the first entry once when at capacity (an
// empty list drops nothing, whatever the capacity).
std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list,
                                                    const diarizer::UUID& segmentId,
                                                    std::span<const float> embedding, diarizer::Date timestamp,
                                                    std::int64_t maxCapacity);
RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const diarizer::UUID& segmentId);
std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const diarizer::UUID& segmentId, float alpha,
                                                            float minSegmentDuration);
// Both histories, cut to the newest `maxCapacity` (newest first) when longer; a negative
// capacity keeps nothing.
SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity);

}  // namespace quenvox::SpeakerUtilities
