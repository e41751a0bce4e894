/*
 * Keeps the known speakers in an insertion-ordered database and matches voice embeddings against
 * them by cosine distance. assignSpeaker normalizes an embedding, finds the closest stored
 * speaker, and either refines it through updateExistingSpeaker or, for long enough speech, creates
 * a numbered one through createNewSpeaker. nextSpeakerId_ and highestSpeakerId_ track decimal
 * speaker ids; upsertSpeaker, reset and initializeKnownSpeakers keep them in step with what is
 * stored, while the other methods search, merge, remove, flag permanence and report statistics
 * over the same database.
 */
#include "Quenvox/Diarizer/Clustering/SpeakerManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "Quenvox/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Quenvox/Diarizer/VDSPOperations.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

using diarizer::Date;
using diarizer::UUID;

namespace {

// Infinity stands for no match: it is the distance reported alongside an empty id.
constexpr float speakerManagerInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t speakerManagerMaxNumber = std::numeric_limits<std::int64_t>::max();
// Weight of the old main embedding when a close match refines it.
constexpr float speakerManagerUpdateAlpha = 0.9F;

// The number after n, held at the largest value instead of overflowing.
std::int64_t speakerNumberAfter(std::int64_t n) { return n == speakerManagerMaxNumber ? n : n + 1; }

}  // namespace

// The thresholds are stored as given; the optional threshold arguments of the matching methods
// override speakerThreshold for one call.
SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold(speakerThreshold),
      embeddingThreshold(embeddingThreshold),
      minSpeechDuration(minSpeechDuration),
      minEmbeddingUpdateDuration(minEmbeddingUpdateDuration),
      logger_("SpeakerManager") {}

// A strict comparison over insertion order means that among equal distances the earliest inserted
// speaker wins and a NaN distance never wins; an empty database yields no id and infinity.
SpeakerManager::Match SpeakerManager::closestSpeaker(std::span<const float> embedding) const {
  Match closest{std::nullopt, speakerManagerInfinity};
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    if (distance < closest.distance) closest = {id, distance};
  }
  return closest;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float /*confidence*/, std::optional<float> threshold,
                                                     const std::optional<std::string>& /*newName*/) {
  // A wrong-length embedding is turned away before any distance is taken, changing nothing.
  if (embedding.size() != embeddingSize) {
    logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
    return std::nullopt;
  }
  const auto e = VDSPOperations::l2Normalize(embedding);
  const float limit = threshold.value_or(speakerThreshold);
  const auto closest = closestSpeaker(e);
  // Strictly below the limit counts as the same speaker. Example: limit 0.65 and closest distance
  // 0.4 refine that speaker; 0.65 or more falls through to creation.
  if (closest.id && closest.distance < limit) {
    updateExistingSpeaker(*closest.id, e, speechDuration, closest.distance);
    return getSpeaker(*closest.id);
  }
  // Written as a negation so that a NaN duration is turned away as well.
  if (!(minSpeechDuration <= speechDuration)) {
    logger_.debug("Audio segment too short (" + decimalText(speechDuration) + "s) to create new speaker");
    return std::nullopt;
  }
  // The distance is passed only for the log and is infinity when the database was empty.
  return createNewSpeaker(e, speechDuration, closest.distance);
}

void SpeakerManager::updateExistingSpeaker(const std::string& id, std::span<const float> embedding, float duration,
                                           float distance) {
  Speaker* speaker = speakerDatabase_.find(id);
  if (!speaker) {
    logger_.error("Speaker " + id + " not found in database");
    return;
  }
  // Only a close match refines the embedding; a looser one within the speaker threshold just adds
  // duration and sets updatedAt, leaving updateCount unchanged.
  if (distance < embeddingThreshold) {
    // An unusable embedding returns here without adding the duration either.
    if (!(VDSPOperations::sumOfSquares(embedding) > Speaker::minUsableSumOfSquares)) return;
    // Each refinement records a newly made UUID as its history segment id.
    speaker->updateMainEmbedding(duration, embedding, UUID(), speakerManagerUpdateAlpha);
  } else {
    speaker->duration += duration;
    speaker->updatedAt = Date::now();
  }
}

std::optional<Speaker> SpeakerManager::createNewSpeaker(std::span<const float> embedding, float duration,
                                                        float distanceToClosest) {
  // Past every stored number first, so that a new speaker never replaces a stored one (known
  // speakers loaded by a caller may carry numbers the counters have not seen).
  std::int64_t n = nextSpeakerId_;
  for (const auto& [id, speaker] : speakerDatabase_) {
    // Example: nextSpeakerId_ 3 with stored ids "7", "2" and "alice": "7" moves n to 8, "2" is
    // below it and "alice" is no number, so the new id is "8". Since n only grows, one pass leaves
    // it above every stored number unless it saturates.
    if (const auto number = parseDecimalInteger(id); number && *number >= n) n = speakerNumberAfter(*number);
  }
  const std::string id = std::to_string(n);
  // This holds only when speakerNumberAfter held n at the largest int64 value.
  if (speakerDatabase_.contains(id)) {
    logger_.error("No speaker number is left after " + id + "; no new speaker created");
    return std::nullopt;
  }
  // The counter moves past n so the next call starts after this speaker.
  nextSpeakerId_ = speakerNumberAfter(n);
  highestSpeakerId_ = std::max(highestSpeakerId_, n);
  const Date now = Date::now();
  Speaker speaker(id, "Speaker " + id, std::vector<float>(embedding.begin(), embedding.end()), duration, now, now);
  // The history starts with the speaker's own normalized embedding; the recomputation this
  // triggers gives the same direction and sets updatedAt again.
  speaker.addRawEmbedding(RawEmbedding(UUID(), speaker.currentEmbedding, Date::now()));
  speakerDatabase_.insertOrAssign(id, speaker);
  logger_.info("Created new speaker " + id + " (distance to closest: " + decimalText(distanceToClosest) + ")");
  // The caller gets a copy; later changes reach only the stored speaker.
  return speaker;
}

SpeakerManager::Match SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                  std::optional<float> threshold) const {
  const auto closest = closestSpeaker(embedding);
  // Unlike assignSpeaker, a distance equal to the limit still matches here.
  if (closest.id && closest.distance <= threshold.value_or(speakerThreshold)) return closest;
  return {std::nullopt, speakerManagerInfinity};
}

std::vector<SpeakerManager::MatchingSpeaker> SpeakerManager::findMatchingSpeakers(std::span<const float> embedding,
                                                                                  std::optional<float> threshold) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<MatchingSpeaker> matches;
  for (const auto& [id, speaker] : speakerDatabase_) {
    const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
    // Non-finite distances are dropped; the stable sort keeps insertion order among equal
    // distances.
    if (std::isfinite(distance) && distance <= limit) matches.push_back({id, distance});
  }
  std::stable_sort(matches.begin(), matches.end(),
                   [](const MatchingSpeaker& a, const MatchingSpeaker& b) { return a.distance < b.distance; });
  return matches;
}

// Ids come back in database insertion order, unsorted.
std::vector<std::string> SpeakerManager::findSpeakers(const Predicate& predicate) const {
  std::vector<std::string> ids;
  for (const auto& [id, speaker] : speakerDatabase_) {
    if (predicate(speaker)) ids.push_back(id);
  }
  return ids;
}

std::vector<SpeakerManager::MergeablePair> SpeakerManager::findMergeablePairs(std::optional<float> threshold,
                                                                              bool excludeIfBothPermanent) const {
  const float limit = threshold.value_or(speakerThreshold);
  std::vector<MergeablePair> pairs;
  std::vector<std::string> ids;
  // The ids are copied once so both loops index a fixed list; each unordered pair is tested once,
  // n(n-1)/2 in all.
  for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Speaker* first = speakerDatabase_.find(ids[i]);
    if (!first) {
      logger_.error("ID " + ids[i] + " not found in speakerDatabase");
      continue;
    }
    for (std::size_t j = i + 1; j < ids.size(); ++j) {
      const Speaker* second = speakerDatabase_.find(ids[j]);
      if (!second) {
        logger_.error("ID " + ids[j] + " not found in speakerDatabase");
        continue;
      }
      if (excludeIfBothPermanent && first->isPermanent && second->isPermanent) {
        logger_.info("findMergeablePairs: Skipping " + ids[i] + " and " + ids[j] + " as both are permanent");
        continue;
      }
      // Strictly below the limit. When the later-inserted speaker is permanent it goes second in
      // the pair; otherwise the earlier-inserted one goes second.
      if (SpeakerUtilities::cosineDistance(first->currentEmbedding, second->currentEmbedding) < limit) {
        if (second->isPermanent) {
          pairs.push_back({ids[i], ids[j]});
        } else {
          pairs.push_back({ids[j], ids[i]});
        }
      }
    }
  }
  return pairs;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
  // Merging a speaker into itself would double its history and then erase it, so identical ids
  // return early.
  if (source == destination) return;
  const Speaker* from = speakerDatabase_.find(source);
  Speaker* into = speakerDatabase_.find(destination);
  if (!from || !into) return;
  // Only the source's permanence is checked; a permanent destination is still merged into.
  if (stopIfPermanent && from->isPermanent) return;
  // The merge must precede the erase: from points into the database's vector, and erasing shifts
  // its entries.
  into->mergeWith(*from, mergedName);
  speakerDatabase_.erase(source);
}

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
  Speaker* speaker = speakerDatabase_.find(id);
  if (!speaker) {
    logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
    return;
  }
  logger_.info("Marking speaker " + id + " as permanent.");
  speaker->isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
  Speaker* speaker = speakerDatabase_.find(id);
  if (!speaker) {
    logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
    return;
  }
  logger_.info("Revoking permanence from speaker " + id + ".");
  speaker->isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
  // speakerIds returns a sorted copy of stored ids, so each find succeeds.
  for (const auto& id : speakerIds()) speakerDatabase_.find(id)->isPermanent = false;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
  auto ids = findSpeakers([](const Speaker& speaker) { return speaker.isPermanent; });
  // Sorting is by text, so "10" comes before "2".
  std::sort(ids.begin(), ids.end());
  return ids;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
  // Without keepIfPermanent a permanent speaker is removed like any other.
  if (const Speaker* speaker = speakerDatabase_.find(id); keepIfPermanent && speaker && speaker->isPermanent) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
    return;
  }
  if (!speakerDatabase_.erase(id)) {
    logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
  } else {
    logger_.info("Removing speaker: " + id);
  }
}

void SpeakerManager::removeSpeakersInactive(Date since, bool keepIfPermanent) {
  // Erasing shifts entries of the vector, so the loop walks a full copy and erases from the live
  // database.
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    // Strictly older than since; a speaker updated exactly at that instant stays.
    if (speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent)) {
      speakerDatabase_.erase(id);
      logger_.info("Removing speaker " + id + " due to inactivity");
    }
  }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
  // Example: 600 seconds removes speakers whose updatedAt lies more than ten minutes before now.
  removeSpeakersInactive(Date::now().addingTimeInterval(-seconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const Predicate& predicate, bool keepIfPermanent) {
  const auto snapshot = speakerDatabase_;
  for (const auto& [id, speaker] : snapshot) {
    if (predicate(speaker) && !(keepIfPermanent && speaker.isPermanent)) {
      speakerDatabase_.erase(id);
      logger_.info("Removing speaker " + id + " based on predicate");
    }
  }
}

std::vector<std::string> SpeakerManager::speakerIds() const {
  std::vector<std::string> ids;
  for (const auto& entry : speakerDatabase_) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::map<std::string, Speaker> SpeakerManager::getAllSpeakers() const {
  std::map<std::string, Speaker> all;
  // The map orders by id text, unlike getSpeakerList, which keeps insertion order.
  for (const auto& [id, speaker] : speakerDatabase_) all.emplace(id, speaker);
  return all;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
  std::vector<Speaker> list;
  for (const auto& entry : speakerDatabase_) list.push_back(entry.second);
  return list;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
  if (const Speaker* speaker = speakerDatabase_.find(id)) return *speaker;
  return std::nullopt;
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
  upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings,
                speaker.updateCount, speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, const std::optional<std::string>& name,
                                   std::vector<float> currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent) {
  const Date now = Date::now();
  // An existing speaker keeps its createdAt and gets the embedding exactly as given; the name is
  // replaced only when present, and permanence can be raised here but never cleared.
  if (Speaker* stored = speakerDatabase_.find(id)) {
    stored->currentEmbedding = std::move(currentEmbedding);
    stored->duration = duration;
    stored->rawEmbeddings = std::move(rawEmbeddings);
    stored->updateCount = updateCount;
    stored->updatedAt = updatedAt.value_or(now);
    if (name) stored->name = *name;
    if (isPermanent) stored->isPermanent = true;
    logger_.info("Updated existing speaker: " + id);
    return;
  }
  // A new speaker goes through the constructor, which normalizes the embedding; the counters move
  // only for decimal ids.
  Speaker speaker(id, name.value_or(id), std::move(currentEmbedding), duration, createdAt.value_or(now),
                  updatedAt.value_or(now));
  speaker.isPermanent = isPermanent;
  speaker.rawEmbeddings = std::move(rawEmbeddings);
  speaker.updateCount = updateCount;
  speakerDatabase_.insertOrAssign(id, std::move(speaker));
  if (const auto number = parseDecimalInteger(id)) {
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    nextSpeakerId_ = std::max(nextSpeakerId_, speakerNumberAfter(*number));
  }
  logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::reset(bool keepIfPermanent) {
  if (!keepIfPermanent) {
    speakerDatabase_.clear();
    nextSpeakerId_ = 1;
    highestSpeakerId_ = 0;
  } else {
    // Erasing inside the loop is fine because it walks the sorted id copy, not the database.
    for (const auto& id : speakerIds()) {
      if (!speakerDatabase_.find(id)->isPermanent) speakerDatabase_.erase(id);
    }
    // The counters are rebuilt from the surviving decimal ids. Example: permanent "4" and "alice"
    // survive, giving highestSpeakerId_ 4 and nextSpeakerId_ 5.
    std::int64_t highest = 0;
    for (const auto& entry : speakerDatabase_) {
      if (const auto number = parseDecimalInteger(entry.first)) highest = std::max(highest, *number);
    }
    highestSpeakerId_ = highest;
    nextSpeakerId_ = speakerNumberAfter(highest);
  }
  logger_.info("Speaker database reset");
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                             bool preserveIfPermanent) {
  // After reset(true) only permanent speakers remain, so a listed id meeting one of them is
  // skipped; after reset(false) only an id repeated within the list meets a stored speaker, and it
  // overwrites the earlier one.
  if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);
  std::int64_t highest = 0;
  for (const auto& listed : speakers) {
    const std::string& id = listed.id();
    if (listed.currentEmbedding.size() != embeddingSize) {
      logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                      std::to_string(listed.currentEmbedding.size()));
      continue;
    }
    bool taken = false;
    if (Speaker* stored = speakerDatabase_.find(id)) {
      const bool preserved = stored->isPermanent && preserveIfPermanent;
      switch (mode) {
        case SpeakerInitializationMode::merge:
          if (preserved) {
            logger_.warning("Failed to merge Speaker " + id + " into Speaker " + stored->id() +
                            " because the existing speaker is permanent. Skipping");
          } else {
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            // The listed speaker's name replaces the stored one, and its history, duration and
            // update count are folded in.
            stored->mergeWith(listed, listed.name);
            taken = true;
          }
          break;
        case SpeakerInitializationMode::overwrite:
        case SpeakerInitializationMode::reset:
          if (preserved) {
            logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
          } else {
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            *stored = listed;
            taken = true;
          }
          break;
        case SpeakerInitializationMode::skip:
          logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
          break;
      }
    } else {
      speakerDatabase_.insertOrAssign(id, listed);
      taken = true;
    }
    if (!taken) continue;
    // Only ids actually stored from the list count toward highest.
    if (const auto number = parseDecimalInteger(id); number && *number > highest) highest = *number;
    logger_.info("Initialized known speaker: " + id + " with " + std::to_string(listed.rawEmbeddings.size()) +
                 " raw embeddings");
  }
  // The counters are set from the listed ids alone, replacing earlier values. Example: listed "3",
  // "x" and "5" all taken give highest 5 and next 6 even if a stored "9" exists;
  // createNewSpeaker's scan still steps past "9".
  highestSpeakerId_ = highest;
  nextSpeakerId_ = speakerNumberAfter(highest);
  logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
               " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

bool SpeakerManager::reassignSegment(const UUID& segmentId, const std::string& from, const std::string& to) {
  Speaker* source = speakerDatabase_.find(from);
  Speaker* destination = speakerDatabase_.find(to);
  if (!source || !destination) {
    logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
    return false;
  }
  auto& history = source->rawEmbeddings;
  // Only the first history entry with that segment id moves.
  const auto found = std::find_if(history.begin(), history.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
  if (found == history.end()) {
    logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + from);
    return false;
  }
  const RawEmbedding moved = *found;
  history.erase(found);
  // Same id for both: the entry goes to the end of its own history.
  destination = speakerDatabase_.find(to);
  // Only the histories change: durations and both main embeddings stay as they were.
  destination->rawEmbeddings.push_back(moved);
  logger_.info("Reassigned segment " + segmentId.uuidString() + " from " + from + " to " + to);
  return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() const {
  // An empty database returns default-valued stats without logging.
  if (speakerDatabase_.empty()) return {};
  GlobalSpeakerStats stats;
  stats.totalSpeakers = static_cast<std::int64_t>(speakerDatabase_.size());
  float updates = 0;
  for (const auto& [id, speaker] : speakerDatabase_) {
    stats.totalDuration += speaker.duration;
    updates += static_cast<float>(speaker.updateCount);
    if (!speaker.rawEmbeddings.empty()) ++stats.speakersWithHistory;
  }
  // The mean update count divided by 10, capped at 1 below. Example: counts 4 and 16 give mean 10
  // and 1.0; counts 2 and 4 give 0.3. The log prints the uncapped value.
  const float average = updates / static_cast<float>(stats.totalSpeakers) / 10;
  stats.averageConfidence = std::min(average, 1.0F);
  logger_.info(fmt::format("Global stats - Speakers: {}, Duration: {:.1f}s, Avg confidence: {:.2f}, With history: {}",
                           stats.totalSpeakers, stats.totalDuration, average, stats.speakersWithHistory));
  return stats;
}

}  // namespace quenvox
