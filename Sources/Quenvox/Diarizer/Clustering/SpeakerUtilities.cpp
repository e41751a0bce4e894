/*
 * Pure helpers for speaker clustering: cosine distance, embedding checks and blending, the
 * assignment decision, and building new speaker histories and embeddings. Each takes its inputs by
 * const reference or span and returns a fresh value, an optional or a small result struct, which
 * the caller must store. updateSpeakerWithSegment checks and unit-normalises a segment embedding,
 * appends it through addRawEmbedding and blends the main embedding through updateEmbedding.
 * mergeSpeakers rebuilds a main embedding with averageEmbeddings. Failures are logged through one
 * shared logger and returned as nullopt, infinity or a failure reason.
 */
#include "Quenvox/Diarizer/Clustering/SpeakerUtilities.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quenvox/Diarizer/VDSPOperations.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox::SpeakerUtilities {

using diarizer::Date;
using diarizer::UUID;

namespace {

// A function-local static, built on first use and shared by every helper here.
const AppLogger& speakerUtilitiesLogger() {
  static const AppLogger logger("SpeakerUtilities");
  return logger;
}

constexpr float speakerUtilitiesInfinity = std::numeric_limits<float>::infinity();

}  // namespace

float cosineDistance(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) {
    speakerUtilitiesLogger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                                   ", b.count=" + std::to_string(b.size()));
    return speakerUtilitiesInfinity;
  }
  const float dot = VDSPOperations::dotProduct(a, b);
  const float sa = VDSPOperations::sumOfSquares(a);
  const float sb = VDSPOperations::sumOfSquares(b);
  // Written as negations so that a NaN sum of squares is also rejected.
  if (!(sa > 0) || !(sb > 0)) {
    speakerUtilitiesLogger().warning("Zero magnitude embedding detected");
    return speakerUtilitiesInfinity;
  }
  // When both vectors already have unit length, the dot product is the cosine, so the two square
  // roots are skipped.
  const bool unit = std::fabs(sa - 1) <= unitNormTolerance && std::fabs(sb - 1) <= unitNormTolerance;
  const float similarity = unit ? dot : dot / (std::sqrt(sa) * std::sqrt(sb));
  // Clamping keeps the result in [0, 2] despite rounding. For example, (1,0) against (0,1) gives
  // similarity 0 and distance 1.
  if (similarity <= -1) return 2;
  return 1 - std::min(similarity, 1.0F);
}

bool validateEmbedding(std::span<const float> embedding, float minMagnitude) {
  if (embedding.empty()) {
    speakerUtilitiesLogger().error("Empty embedding");
    return false;
  }
  const float magnitude = std::sqrt(VDSPOperations::sumOfSquares(embedding));
  // A NaN entry gives a NaN norm, which fails here and is logged as low magnitude. An infinite
  // entry gives an infinite norm, which passes this test and is caught by the next one.
  if (!(minMagnitude < magnitude)) {
    speakerUtilitiesLogger().warning("Low magnitude embedding: " + decimalText(magnitude));
    return false;
  }
  if (std::any_of(embedding.begin(), embedding.end(), [](float value) { return !std::isfinite(value); })) {
    speakerUtilitiesLogger().error("Embedding contains NaN or Inf");
    return false;
  }
  return true;
}

std::optional<std::vector<float>> updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding,
                                                  float alpha) {
  if (current.empty() || current.size() != newEmbedding.size() || !validateEmbedding(newEmbedding)) {
    speakerUtilitiesLogger().error("Invalid embeddings for update");
    return std::nullopt;
  }
  // Both inputs are made unit length first, so alpha weights directions, not magnitudes. With
  // alpha 0.9, (1,0) and (0,1) blend to (0.9,0.1), which normalises to about (0.994,0.110).
  auto blended = VDSPOperations::l2Normalize(current);
  const auto added = VDSPOperations::l2Normalize(newEmbedding);
  for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = alpha * blended[i] + (1 - alpha) * added[i];
  VDSPOperations::l2NormalizeInPlace(blended);
  return blended;
}

std::optional<std::vector<float>> averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
  // Vectors whose length differs from the first one are skipped below. The first always counts, so
  // count is at least 1.
  if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
  const std::size_t length = embeddings.front().size();
  std::vector<float> sum(length, 0.0F);
  std::size_t count = 0;
  for (const auto& embedding : embeddings) {
    if (embedding.size() != length) continue;
    for (std::size_t i = 0; i < length; ++i) sum[i] += embedding[i];
    ++count;
  }
  for (float& value : sum) value /= static_cast<float>(count);
  VDSPOperations::l2NormalizeInPlace(sum);
  return sum;
}

AssignmentDecision shouldAssignSpeaker(float distance, float duration, const AssignmentConfig& config) {
  const float confidence = 1 - distance;
  // Below 0.2 the match is accepted at any duration. An update still needs minSpeakerDuration.
  if (distance < veryCloseDistance) {
    return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
  }
  // With the macOS values, distance 0.5 over 2 s assigns but does not update, because 2 < 4. Over
  // 0.5 s it gives "Duration too short". At 0.7 it gives "Distance too far". Confidence turns
  // negative for distances above 1.
  if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
    return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate, confidence,
            "Sufficient confidence and duration"};
  }
  if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
  return {false, false, confidence, "Distance too far"};
}

ClosestSpeaker findClosestSpeaker(std::span<const float> embedding, const std::vector<Speaker>& candidates) {
  ClosestSpeaker closest{std::nullopt, speakerUtilitiesInfinity};
  for (const auto& candidate : candidates) {
    const float distance = cosineDistance(embedding, candidate.currentEmbedding);
    // A strict comparison keeps the first of equal candidates. An infinite distance from a
    // mismatched candidate is never chosen.
    if (distance < closest.distance) {
      closest.speaker = candidate;
      closest.distance = distance;
    }
  }
  return closest;
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id, const std::optional<std::string>& name,
                                              float duration, std::span<const float> embedding,
                                              const AssignmentConfig& config) {
  // A NaN duration fails this check too.
  if (!(config.minSpeakerDuration <= duration)) {
    return SpeakerCreationResult::failure("Duration " + decimalText(duration) + " < minimum " +
                                          decimalText(config.minSpeakerDuration));
  }
  if (!validateEmbedding(embedding)) return SpeakerCreationResult::failure("Invalid embedding: failed quality checks");
  // A single timestamp is used, so createdAt equals updatedAt.
  const Date now = Date::now();
  return SpeakerCreationResult::success(SpeakerCreationParams{.id = id,
                                                              .name = name.value_or("Speaker " + id),
                                                              .duration = duration,
                                                              .embedding = VDSPOperations::l2Normalize(embedding),
                                                              .createdAt = now,
                                                              .updatedAt = now});
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name, float duration,
                                     std::span<const float> embedding, const AssignmentConfig& config) {
  const auto result = validateSpeakerCreation(id, name, duration, embedding, config);
  if (const auto reason = result.failureReason()) {
    speakerUtilitiesLogger().error("Failed to create speaker: " + *reason);
    return std::nullopt;
  }
  const auto& params = *result.params();
  // The speaker gets the unit-normalised embedding from the validated parameters, not the caller's
  // vector.
  return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt, params.updatedAt);
}

std::optional<RawEmbeddingAddition> addRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId,
                                                    std::span<const float> embedding, Date timestamp,
                                                    std::int64_t maxCapacity) {
  if (!validateEmbedding(embedding)) {
    speakerUtilitiesLogger().warning("Invalid embedding for segment " + segmentId.uuidString());
    return std::nullopt;
  }
  RawEmbeddingAddition result{list, false};
  // An empty list has nothing to drop, whatever the capacity.
  if (!result.updated.empty() && static_cast<std::int64_t>(result.updated.size()) >= maxCapacity) {
    result.updated.erase(result.updated.begin());
  }
  // This is computed before the append, so it is true when the result holds three or more entries.
  result.shouldRecalculate = result.updated.size() > 1;
  // The embedding is stored as passed. updateSpeakerWithSegment normalises it before calling.
  result.updated.emplace_back(segmentId, embedding, timestamp);
  return result;
}

RawEmbeddingRemoval removeRawEmbedding(const std::vector<RawEmbedding>& list, const UUID& segmentId) {
  RawEmbeddingRemoval result{list, std::nullopt, false};
  const auto found = std::find_if(result.updated.begin(), result.updated.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
  // When nothing matches, the result is an unchanged copy with no removed entry and no
  // recalculation. Only the first match is removed.
  if (found == result.updated.end()) return result;
  result.removed = *found;
  result.updated.erase(found);
  result.shouldRecalculate = !result.updated.empty();
  return result;
}

std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                                                            const std::vector<RawEmbedding>& currentRawEmbeddings,
                                                            float currentDuration, float segmentDuration,
                                                            std::span<const float> segmentEmbedding,
                                                            const UUID& segmentId, float alpha,
                                                            float minSegmentDuration) {
  if (!(minSegmentDuration <= segmentDuration)) return std::nullopt;
  if (!validateEmbedding(segmentEmbedding)) return std::nullopt;
  const auto unit = VDSPOperations::l2Normalize(segmentEmbedding);
  // The segment is stamped with the current time. That timestamp is what mergeSpeakers later sorts
  // by.
  auto added = addRawEmbedding(currentRawEmbeddings, segmentId, unit, Date::now(), segmentHistoryCapacity);
  if (!added) return std::nullopt;
  SpeakerUpdateResult result;
  // This may be nullopt, for example when the current embedding is empty or of another length,
  // while the history below still grows.
  result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, unit, alpha);
  result.updatedRawEmbeddings = std::move(added->updated);
  result.updatedDuration = currentDuration + segmentDuration;
  // This is equivalent to the flag from addRawEmbedding: three or more stored entries.
  result.shouldRecalculate = result.updatedRawEmbeddings.size() > 2;
  return result;
}

SpeakerMerge mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                           const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                           std::int64_t maxCapacity) {
  SpeakerMerge result;
  result.mergedRaw = speaker1Raw;
  result.mergedRaw.insert(result.mergedRaw.end(), speaker2Raw.begin(), speaker2Raw.end());
  const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(0, maxCapacity));
  // The sort only runs when the capacity is exceeded. Otherwise speaker1's entries stay ahead of
  // speaker2's in their own order.
  if (result.mergedRaw.size() > capacity) {
    // Stable, so among equal timestamps speaker1's entries stay first.
    std::stable_sort(result.mergedRaw.begin(), result.mergedRaw.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
    result.mergedRaw.erase(result.mergedRaw.begin() + static_cast<std::ptrdiff_t>(capacity), result.mergedRaw.end());
  }
  if (!result.mergedRaw.empty()) {
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(result.mergedRaw.size());
    for (const auto& raw : result.mergedRaw) embeddings.push_back(raw.embedding());
    result.newMainEmbedding = averageEmbeddings(embeddings);
  }
  // The full durations are summed, including those of any history entries dropped above.
  result.mergedDuration = speaker1Duration + speaker2Duration;
  return result;
}

}  // namespace quenvox::SpeakerUtilities
