#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Clustering/RawEmbedding.hpp"
#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Quenvox/Diarizer/Clustering/SpeakerDatabase.hpp"
#include "Quenvox/Diarizer/Clustering/SpeakerInitializationMode.hpp"
#include "Quenvox/Diarizer/Core/Date.hpp"
#include "Quenvox/Diarizer/Core/UUID.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// The online diarizer's speaker database: matches each embedding to a known speaker by cosine
// distance, refines or creates speakers, and offers callers its management operations. A
// value: copies carry their own database and counters. Not locked; its owner serialises calls.
class SpeakerManager {
 public:
  static constexpr std::size_t embeddingSize = 256;

  struct Match {
    std::optional<std::string> id;
    float distance;
  };
  struct MatchingSpeaker {
    std::string id;
    float distance;
    bool operator==(const MatchingSpeaker&) const = default;
  };
  struct MergeablePair {
    std::string speakerToMerge;
    std::string destination;
    bool operator==(const MergeablePair&) const = default;
  };
  struct GlobalSpeakerStats {
    std::int64_t totalSpeakers = 0;
    float totalDuration = 0;
    float averageConfidence = 0;
    std::int64_t speakersWithHistory = 0;
    bool operator==(const GlobalSpeakerStats&) const = default;
  };
  using Predicate = std::function<bool(const Speaker&)>;

  SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                 float minEmbeddingUpdateDuration);

  // Below this distance an embedding joins its closest speaker.
  float speakerThreshold;
  // Below this distance a joining embedding also refines the speaker's main embedding.
  float embeddingThreshold;
  // Least speech (seconds) to create a speaker.
  float minSpeechDuration;
  // Kept for callers; no operation reads it.
  float minEmbeddingUpdateDuration;

  const SpeakerDatabase& speakerDatabase() const { return speakerDatabase_; }

  // Matches (and refines) the closest speaker below the threshold, or creates a new one
  // ("Speaker n") when there is enough speech; none for an embedding not of 256 values or
  // too little speech. The confidence and name take no part.
  std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration, float confidence = 1.0F,
                                       std::optional<float> speakerThreshold = std::nullopt,
                                       const std::optional<std::string>& newName = std::nullopt);
  // The closest speaker at or below the threshold.
  Match findSpeaker(std::span<const float> embedding, std::optional<float> speakerThreshold = std::nullopt) const;
  // Every speaker at or below the threshold, nearest first.
  std::vector<MatchingSpeaker> findMatchingSpeakers(std::span<const float> embedding,
                                                    std::optional<float> speakerThreshold = std::nullopt) const;
  std::vector<std::string> findSpeakers(const Predicate& predicate) const;
  std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                bool excludeIfBothPermanent = true) const;
  void mergeSpeaker(const std::string& source, const std::string& destination,
                    const std::optional<std::string>& mergedName = std::nullopt, bool stopIfPermanent = true);

  void makeSpeakerPermanent(const std::string& id);
  void revokePermanence(const std::string& id);
  void resetPermanentFlags();
  std::vector<std::string> permanentSpeakerIds() const;

  void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
  void removeSpeakersInactive(diarizer::Date since, bool keepIfPermanent = true);
  void removeSpeakersInactive(double seconds, bool keepIfPermanent = true);
  void removeSpeakers(const Predicate& predicate, bool keepIfPermanent = true);

  bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
  std::int64_t speakerCount() const { return static_cast<std::int64_t>(speakerDatabase_.size()); }
  // Ids in plain code-point order ("10" before "2").
  std::vector<std::string> speakerIds() const;
  std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
  std::map<std::string, Speaker> getAllSpeakers() const;
  std::vector<Speaker> getSpeakerList() const;
  std::optional<Speaker> getSpeaker(const std::string& id) const;

  void upsertSpeaker(const Speaker& speaker);
  void upsertSpeaker(const std::string& id, const std::optional<std::string>& name, std::vector<float> currentEmbedding,
                     float duration, std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                     std::optional<diarizer::Date> createdAt, std::optional<diarizer::Date> updatedAt,
                     bool isPermanent);
  void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                               bool preserveIfPermanent = true);
  void reset(bool keepIfPermanent = false);
  bool reassignSegment(const diarizer::UUID& segmentId, const std::string& from, const std::string& to);
  GlobalSpeakerStats getGlobalSpeakerStats() const;

  // The numbering: the next speaker's number and the largest one seen.
  std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
  std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

 private:
  Match closestSpeaker(std::span<const float> embedding) const;
  void updateExistingSpeaker(const std::string& id, std::span<const float> embedding, float duration, float distance);
  std::optional<Speaker> createNewSpeaker(std::span<const float> embedding, float duration, float distanceToClosest);

  AppLogger logger_;
  SpeakerDatabase speakerDatabase_;
  std::int64_t nextSpeakerId_ = 1;
  std::int64_t highestSpeakerId_ = 0;
};

}  // namespace quenvox
