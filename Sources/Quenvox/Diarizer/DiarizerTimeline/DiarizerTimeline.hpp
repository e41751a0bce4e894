#pragma once

// The shared back end of the end-to-end diarizers. It takes chunks of frame-by-slot activity
// (final frames, then provisional ones), keeps the activity values, turns them into segments
// per slot with a hysteresis rule (onset and offset thresholds, padding, shortest run, gap
// bridging), stores the segments into the speakers of its slots and reports each update.
// Segments built from final frames that can no longer grow are finalized; everything else is
// rebuilt as tentative segments at every update.
//
// One non-re-entrant lock guards the state; every public operation holds it throughout, so a
// reader on another thread sees the state before or after an update. A speaker's lock is
// taken after it, around one list operation, and never two speakers' locks at once.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerChunkResult.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineConfig.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineUpdate.hpp"

namespace quenvox {

class DiarizerTimeline {
 public:
  // The segment-building state of one slot; only the timeline reads it.
  class SegmentScratch {
    friend class DiarizerTimeline;
    static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();
    bool speaking = false;    // a run is open
    bool hasSegment = false;  // a completed segment is pending
    std::int64_t startFrame = noFrame;  // start of the pending segment, or of the run merged onto it
    std::int64_t endFrame = noFrame;    // end (exclusive) of the pending segment
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = noFrame;  // padded start of the open run by itself
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;

   public:
    bool operator==(const SegmentScratch&) const = default;
  };

  // The complete state of a timeline as a value; speaker identities are not recorded.
  struct Snapshot {
    std::map<int, DiarizerSpeaker::Snapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;

   private:
    friend class DiarizerTimeline;
    std::vector<SegmentScratch> scratches;
  };

  struct ConfiguredSnapshot {
    DiarizerTimelineConfig config;
    Snapshot snapshot;
  };

  // Which speakers a caller keeps when it resets; the resets themselves take a flag or a
  // predicate.
  enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };

  using SpeakerMap = std::map<int, std::shared_ptr<DiarizerSpeaker>>;

  // An empty timeline. Throws DiarizerTimelineError::invalidConfiguration for a configuration
  // that DiarizerTimelineConfig::validate refuses (such as no slots).
  explicit DiarizerTimeline(DiarizerTimelineConfig config);
  // A timeline rebuilt from complete arrays (rebuild without kept speakers); throws what
  // rebuild throws.
  DiarizerTimeline(const std::vector<float>& finalizedPredictions, const std::vector<float>& tentativePredictions,
                   DiarizerTimelineConfig config, bool isComplete = true);
  DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config, bool isComplete = true);
  // The snapshot's state under the given configuration, with new speakers built from the
  // snapshot's when the configuration stores segments. Throws mismatchedSnapshot for a
  // snapshot of another slot count.
  DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
  explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
  virtual ~DiarizerTimeline() = default;
  DiarizerTimeline(const DiarizerTimeline&) = delete;
  DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

  const DiarizerTimelineConfig& config() const { return config_; }
  int speakerCapacity() const { return config_.numSpeakers; }

  virtual std::vector<float> finalizedPredictions() const;
  virtual std::vector<float> tentativePredictions() const;
  virtual std::int64_t numFinalizedFrames() const;
  virtual std::int64_t numTentativeFrames() const;
  virtual std::int64_t numFrames() const;
  // A copy of the slot map; the speakers in it are shared and live.
  virtual SpeakerMap speakers() const;
  virtual bool hasSegments() const;
  virtual float finalizedDuration() const;
  virtual float tentativeDuration() const;
  virtual float duration() const;

  // Applies one chunk at the finalized cursor (its startFrame is not consulted). Throws a
  // misaligned-predictions error, changing nothing, for an array that is not whole frames.
  virtual DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
  virtual DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                                std::vector<float> tentativePredictions);
  // Makes everything final: provisional values join the store, tentative segments join the
  // finalized lists (keeping their flag). The slots' building states are left as they are.
  virtual void finalize();
  // Recomputes the whole timeline from complete arrays.
  virtual DiarizerTimelineUpdate rebuild(const std::vector<float>& finalizedPredictions,
                                         const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                         bool isComplete);

  // A finalized value at an absolute frame; NaN outside the stored frames or slots.
  virtual float probability(int speaker, std::int64_t frame) const;
  // A provisional value at an absolute frame; NaN outside the provisional frames or slots.
  virtual float tentativeProbability(int speaker, std::int64_t frame) const;

  virtual Snapshot takeSnapshot() const;
  // Back to the snapshot; with `keepingSpeakers` names and speakers given after it stay.
  // Throws mismatchedSnapshot, changing nothing, for a snapshot of another slot count.
  virtual void rollback(const Snapshot& snapshot, bool keepingSpeakers = false);
  // Clears values, cursor and building states; kept speakers stay with empty lists.
  virtual void reset(bool keepingSpeakers = false);
  // The predicate runs under the timeline's lock and must not call back into this timeline.
  virtual void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);

  // Names the speaker of a slot (the given one, else the lowest free one), creating it when the
  // slot is free; none when there is no such slot.
  virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> named,
                                                         std::optional<int> atIndex = std::nullopt);
  // Puts a speaker object into a slot, replacing its occupant. With `transferCurrentSegment`
  // the occupant's segment under construction moves over and the open run continues for the
  // new speaker; without it the slot's building state starts afresh.
  virtual std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                         std::optional<int> atIndex = std::nullopt,
                                                         bool transferCurrentSegment = false);
  virtual std::shared_ptr<DiarizerSpeaker> removeSpeaker(int atIndex, bool clearCurrentSegment = false);

 private:
  using SegmentList = std::vector<DiarizerSegment>;

  DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
  void finalizeUnlocked();
  void resetUnlocked(bool keepingSpeakers);
  void resetStateUnlocked();
  void updateSegments(const std::vector<float>& predictions, bool isFinalized, bool addTrailingTentative,
                      SegmentList& emittingFinalizedTo, SegmentList& emittingTentativeTo);
  void emit(int slot, const SegmentScratch& scratch, bool isFinalized, SegmentList& emittingTo);
  void trimPredictions();
  void verifyPredictionCounts(const std::vector<float>& finalized, const std::vector<float>& tentative) const;
  void verifySnapshot(const Snapshot& snapshot) const;
  std::optional<int> chooseSlotUnlocked(std::optional<int> atIndex) const;
  std::int64_t framesIn(const std::vector<float>& values) const {
    return static_cast<std::int64_t>(values.size()) / config_.numSpeakers;
  }

  mutable std::mutex mutex_;
  const DiarizerTimelineConfig config_;
  SpeakerMap speakers_;
  std::vector<float> finalizedStore_;
  std::vector<float> tentative_;
  std::int64_t numFinalizedFrames_ = 0;
  std::vector<SegmentScratch> scratches_;
};

}  // namespace quenvox
