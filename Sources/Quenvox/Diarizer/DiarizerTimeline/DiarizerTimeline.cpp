/*
 * Turns frame-major per-slot activity values into speaker segments and keeps the finalized values,
 * trimmed to a configured number of frames. Each chunk's finalized frames go through a hysteresis
 * pass that continues from the slot's saved scratch state, and then the finalized frame count
 * advances. The chunk's provisional frames then run from a copy of that state, so provisional
 * segments are derived anew with every chunk. Emitted segments go into the returned update and,
 * when storeSegments is set, to the slot's speaker. Public methods hold the timeline's lock while
 * they work and take a speaker's lock only inside it; the Unlocked helpers expect the caller to
 * hold it.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimeline.hpp"

#include <cmath>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerTimelineError.hpp"

namespace quenvox {
namespace {

// Calls validate before config_ is initialised from the config, so validation comes before the
// speaker count sizes scratches_.
const DiarizerTimelineConfig& validated(const DiarizerTimelineConfig& config) {
  config.validate();
  return config;
}

}  // namespace

// Starts with one default scratch per slot and no speakers; a speaker appears when a segment is
// emitted for its slot or when one is inserted.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validated(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& finalizedPredictions,
                                   const std::vector<float>& tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
  // Speakers are discarded first. With isComplete, the provisional values are finalized as well.
  rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(const std::vector<float>& allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, std::move(config), isComplete) {}

// Only the scratch count is checked against the config; stored values and frame counts are taken
// as they are. Speakers are rebuilt only when storeSegments is set, each with a fresh identity.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
  verifySnapshot(snapshot);
  finalizedStore_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  numFinalizedFrames_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  if (config_.storeSegments) {
    for (const auto& [slot, speaker] : snapshot.speakers) speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
  }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

// MARK: - Reading

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard lock(mutex_);
  return finalizedStore_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard lock(mutex_);
  return tentative_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard lock(mutex_);
  return numFinalizedFrames_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard lock(mutex_);
  return framesIn(tentative_);
}

std::int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard lock(mutex_);
  return numFinalizedFrames_ + framesIn(tentative_);
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
  std::lock_guard lock(mutex_);
  return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
  std::lock_guard lock(mutex_);
  for (const auto& [slot, speaker] : speakers_) {
    if (speaker->hasSegments()) return true;
  }
  return false;
}

float DiarizerTimeline::finalizedDuration() const {
  std::lock_guard lock(mutex_);
  return framesToSeconds(numFinalizedFrames_, config_.frameDurationSeconds);
}

float DiarizerTimeline::tentativeDuration() const {
  std::lock_guard lock(mutex_);
  return framesToSeconds(framesIn(tentative_), config_.frameDurationSeconds);
}

float DiarizerTimeline::duration() const {
  std::lock_guard lock(mutex_);
  return framesToSeconds(numFinalizedFrames_ + framesIn(tentative_), config_.frameDurationSeconds);
}

// The store may be trimmed, so its last frame is numFinalizedFrames_ - 1 and positions are counted
// back from its end. With 2 slots, 10 finalized frames and 6 stored values, frame 7 maps to (7 -
// 10) * 2 + 6 = 0, frame 6 maps to -2, and frame 10 maps to 6; the last two give NaN.
float DiarizerTimeline::probability(int speaker, std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  const std::int64_t n = config_.numSpeakers;
  const auto stored = static_cast<std::int64_t>(finalizedStore_.size());
  const std::int64_t i = (frame - numFinalizedFrames_) * n + stored;
  if (speaker < 0 || speaker >= n || i < 0 || i >= stored) return std::nanf("");
  return finalizedStore_[static_cast<std::size_t>(i + speaker)];
}

// Provisional frames begin at numFinalizedFrames_, so earlier frames give a negative offset and
// return NaN, as do frames past the provisional values.
float DiarizerTimeline::tentativeProbability(int speaker, std::int64_t frame) const {
  std::lock_guard lock(mutex_);
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t d = (frame - numFinalizedFrames_) * n;
  if (speaker < 0 || speaker >= n || d < 0 || d >= static_cast<std::int64_t>(tentative_.size())) return std::nanf("");
  return tentative_[static_cast<std::size_t>(d + speaker)];
}

// MARK: - Updates

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
  std::lock_guard lock(mutex_);
  return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
  std::lock_guard lock(mutex_);
  // The chunk starts at the current finalized count. Frame counts are taken before the vectors are
  // moved, because the moved-from vectors no longer hold the values.
  DiarizerChunkResult chunk;
  chunk.startFrame = numFinalizedFrames_;
  chunk.finalizedFrameCount = framesIn(finalizedPredictions);
  chunk.tentativeFrameCount = framesIn(tentativePredictions);
  chunk.finalizedPredictions = std::move(finalizedPredictions);
  chunk.tentativePredictions = std::move(tentativePredictions);
  return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
  verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
  // With maxStoredFrames unset, every finalized value is stored; with zero, none is stored. Any
  // other limit stores the values and then trims to it.
  if (config_.maxStoredFrames != std::int64_t{0}) {
    finalizedStore_.insert(finalizedStore_.end(), chunk.finalizedPredictions.begin(), chunk.finalizedPredictions.end());
    trimPredictions();
  }
  tentative_ = chunk.tentativePredictions;
  // Provisional segments are dropped from every speaker because the provisional pass below derives
  // them again from the new provisional frames. Capacity is kept since the lists refill with each
  // chunk.
  for (const auto& [slot, speaker] : speakers_) speaker->clearTentative(true);

  DiarizerTimelineUpdate update;
  // The finalized pass reads numFinalizedFrames_ as its first frame, so the count must advance
  // after that pass and before the provisional pass, whose frames follow the finalized ones.
  // Positions come from this count, not from chunk.startFrame.
  updateSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  numFinalizedFrames_ += chunk.finalizedFrameCount;
  updateSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  update.chunkResult = chunk;
  return update;
}

void DiarizerTimeline::finalize() {
  std::lock_guard lock(mutex_);
  finalizeUnlocked();
}

// The provisional values and frames become finalized, and every speaker moves its tentative
// segments into its finalized list. scratches_ is not touched, so it still reflects only frames
// that went through a finalized pass.
void DiarizerTimeline::finalizeUnlocked() {
  finalizedStore_.insert(finalizedStore_.end(), tentative_.begin(), tentative_.end());
  numFinalizedFrames_ += framesIn(tentative_);
  tentative_.clear();
  for (const auto& [slot, speaker] : speakers_) speaker->finalize();
  // Trims after appending. With a limit of zero, this empties the store.
  trimPredictions();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(const std::vector<float>& finalizedPredictions,
                                                 const std::vector<float>& tentativePredictions, bool keepingSpeakers,
                                                 bool isComplete) {
  std::lock_guard lock(mutex_);
  verifyPredictionCounts(finalizedPredictions, tentativePredictions);
  // Resets the frame count to 0 and the scratches to defaults, so the finalized pass starts at
  // frame 0.
  resetUnlocked(keepingSpeakers);
  finalizedStore_ = finalizedPredictions;
  tentative_ = tentativePredictions;

  DiarizerTimelineUpdate update;
  updateSegments(finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  numFinalizedFrames_ = framesIn(finalizedPredictions);
  updateSegments(tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  // A complete rebuild finalizes the provisional frames and trims inside finalizeUnlocked;
  // otherwise the stored finalized values are trimmed here.
  if (isComplete) {
    finalizeUnlocked();
  } else {
    trimPredictions();
  }
  // Reports the whole input as one chunk starting at frame 0.
  update.chunkResult = DiarizerChunkResult{.startFrame = 0,
                                           .finalizedPredictions = finalizedPredictions,
                                           .finalizedFrameCount = framesIn(finalizedPredictions),
                                           .tentativePredictions = tentativePredictions,
                                           .tentativeFrameCount = framesIn(tentativePredictions)};
  return update;
}

// One pass per slot over the frames, from the slot's stored state. A finalized pass keeps the
// state it ends with; a tentative pass works on a copy, so provisional frames never change it.
void DiarizerTimeline::updateSegments(const std::vector<float>& predictions, bool isFinalized,
                                      bool addTrailingTentative, SegmentList& emittingFinalizedTo,
                                      SegmentList& emittingTentativeTo) {
  // An empty finalized chunk changes nothing, not even a held segment. An empty provisional pass
  // still runs, so held segments and open runs are reported as tentative.
  if (predictions.empty() && !addTrailingTentative) return;
  const int n = config_.numSpeakers;
  const std::int64_t frames = framesIn(predictions);
  const std::int64_t cursor = numFinalizedFrames_;
  const std::int64_t end = cursor + frames;
  // A kept run must span its pads plus minFramesOn. With onset pad 1, offset pad 1 and minFramesOn
  // 2, minLength is 4.
  const std::int64_t minLength = config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOn;
  // A segment ending before this frame can take no later run: such a run starts at or after end -
  // onsetPadFrames, and endFrame + minFramesOff stays below that.
  const std::int64_t holdBoundary = end - config_.minFramesOff - config_.onsetPadFrames - config_.offsetPadFrames;
  SegmentList& emittingTo = isFinalized ? emittingFinalizedTo : emittingTentativeTo;

  for (int slot = 0; slot < n; ++slot) {
    // The scratch is copied here; only a finalized pass writes it back.
    SegmentScratch s = scratches_[static_cast<std::size_t>(slot)];
    for (std::int64_t i = 0; i < frames; ++i) {
      const std::int64_t frame = cursor + i;
      const float p = predictions[static_cast<std::size_t>(i * n + slot)];
      if (!s.speaking) {
        if (!(p > config_.onsetThreshold)) continue;  // NaN never opens a run
        // The onset is padded backward: a run opening at frame 10 with onset pad 1 starts at 9.
        s.unmergedStartFrame = frame - config_.onsetPadFrames;
        s.unmergedActivitySum = evaluateActivity(config_.activityType, p);
        s.unmergedActiveFrameCount = 1;
        s.speaking = true;
        if (!s.hasSegment) {
          s.startFrame = s.unmergedStartFrame;
        } else if (s.endFrame + config_.minFramesOff >= s.unmergedStartFrame) {
          s.hasSegment = false;  // the run extends the pending segment
        } else {
          // The new run is too far from the pending segment, so the pending one is emitted and its
          // sums restart with this run.
          emit(slot, s, isFinalized, emittingTo);
          s.activitySum = 0;
          s.activeFrameCount = 0;
          s.hasSegment = false;
          s.startFrame = s.unmergedStartFrame;
        }
      } else if (p >= config_.offsetThreshold) {
        s.unmergedActivitySum += evaluateActivity(config_.activityType, p);
        s.unmergedActiveFrameCount += 1;
      } else {  // below the threshold, or NaN
        // The offset is padded forward past the first frame below the threshold. A run starting at
        // 9 and ending at frame 13 gives runEnd 14 and is kept, since 14 >= 9 + 4. If it ended at
        // frame 11, it would give runEnd 12 and be dropped.
        const std::int64_t runEnd = frame + config_.offsetPadFrames;
        s.speaking = false;
        // Only the run's own span is tested against minLength, not the merged span.
        if (runEnd >= s.unmergedStartFrame + minLength) {
          s.endFrame = runEnd;
          s.activitySum += s.unmergedActivitySum;
          s.activeFrameCount += s.unmergedActiveFrameCount;
          s.hasSegment = true;
        } else {
          // Too short: dropped; a segment it had merged onto is pending again.
          s.hasSegment = s.endFrame >= s.startFrame + minLength;
        }
      }
    }

    if (isFinalized) {
      // Segments still speaking or past holdBoundary stay pending in the scratch so the next
      // chunk's runs can merge onto them.
      if (s.hasSegment && !s.speaking && s.endFrame < holdBoundary) {
        emit(slot, s, true, emittingTo);
        s.hasSegment = false;
        s.activitySum = 0;
        s.activeFrameCount = 0;
      }
      scratches_[static_cast<std::size_t>(slot)] = s;
      continue;
    }
    // A pending segment is never open at the same time as a run, because opening a run clears
    // hasSegment; so this branch emits a closed segment.
    if (s.hasSegment) {
      emit(slot, s, false, emittingTo);
    } else if (s.speaking && addTrailingTentative) {
      // The open run is treated as if it closed just past the last frame, with the offset pad
      // added.
      const std::int64_t trailingEnd = end + config_.offsetPadFrames;
      if (trailingEnd >= s.startFrame + minLength) {
        // A merged run that is too short on its own leaves the earlier segment's end and sums as
        // they were; that earlier segment is what gets emitted.
        if (s.unmergedStartFrame + minLength <= trailingEnd) {
          s.endFrame = trailingEnd;
          s.activitySum += s.unmergedActivitySum;
          s.activeFrameCount += s.unmergedActiveFrameCount;
        }
        emit(slot, s, false, emittingTo);
      }
    }
  }
}

// The activity is the mean over the active frames, or 0 when there are none. The speaker is
// created with a fresh identity when the slot is empty, and its lock is taken while the timeline's
// lock is held.
void DiarizerTimeline::emit(int slot, const SegmentScratch& scratch, bool isFinalized, SegmentList& emittingTo) {
  const float activity =
      scratch.activeFrameCount >= 1 ? scratch.activitySum / static_cast<float>(scratch.activeFrameCount) : 0.0f;
  DiarizerSegment segment(slot, scratch.startFrame, scratch.endFrame, isFinalized, config_.frameDurationSeconds,
                          activity);
  if (config_.storeSegments) {
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), slot);
    speaker->append(segment);
  }
  emittingTo.push_back(std::move(segment));
}

// Keeps only the newest maxStoredFrames frames. With a limit of 3 and 2 slots, keep is 6, so 10
// stored values lose their first 4.
void DiarizerTimeline::trimPredictions() {
  if (!config_.maxStoredFrames) return;
  const auto keep = static_cast<std::size_t>(*config_.maxStoredFrames) * static_cast<std::size_t>(config_.numSpeakers);
  if (finalizedStore_.size() > keep) {
    finalizedStore_.erase(finalizedStore_.begin(),
                          finalizedStore_.begin() + static_cast<std::ptrdiff_t>(finalizedStore_.size() - keep));
  }
}

// Each list must hold a whole number of frames; otherwise the matching error is thrown before any
// state changes.
void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
  const auto n = static_cast<std::size_t>(config_.numSpeakers);
  if (finalized.size() % n != 0) {
    throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized.size()),
                                                                config_.numSpeakers);
  }
  if (tentative.size() % n != 0) {
    throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative.size()),
                                                                config_.numSpeakers);
  }
}

// MARK: - Snapshots, resets and slots

void DiarizerTimeline::verifySnapshot(const Snapshot& snapshot) const {
  // Only the number of scratches is checked; speaker slots and value counts in the snapshot are
  // not checked.
  if (snapshot.scratches.size() != static_cast<std::size_t>(config_.numSpeakers)) {
    throw DiarizerTimelineError::mismatchedSnapshot(static_cast<std::int64_t>(snapshot.scratches.size()),
                                                    config_.numSpeakers);
  }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
  std::lock_guard lock(mutex_);
  Snapshot snapshot;
  // Each speaker's lock is taken in turn under the timeline's lock, so the snapshot is consistent
  // across speakers.
  for (const auto& [slot, speaker] : speakers_) snapshot.speakers.emplace(slot, speaker->takeSnapshot());
  snapshot.finalizedPredictions = finalizedStore_;
  snapshot.tentativePredictions = tentative_;
  snapshot.numFinalizedFrames = numFinalizedFrames_;
  snapshot.scratches = scratches_;
  return snapshot;
}

// Only current speakers are handled. Those recorded in the snapshot are rolled back, keeping their
// identity, and also keeping their name when keepingSpeakers is set. Unrecorded ones are removed
// unless keepingSpeakers is set. Recorded slots that are now empty are not recreated.
void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
  std::lock_guard lock(mutex_);
  verifySnapshot(snapshot);
  finalizedStore_ = snapshot.finalizedPredictions;
  tentative_ = snapshot.tentativePredictions;
  numFinalizedFrames_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    const auto recorded = snapshot.speakers.find(it->first);
    if (recorded != snapshot.speakers.end()) {
      it->second->rollback(recorded->second, keepingSpeakers);
      ++it;
    } else if (!keepingSpeakers) {
      it = speakers_.erase(it);
    } else {
      ++it;
    }
  }
}

void DiarizerTimeline::resetStateUnlocked() {
  finalizedStore_.clear();
  tentative_.clear();
  numFinalizedFrames_ = 0;
  // Every slot's scratch becomes default, so no pending segment or open run survives.
  scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard lock(mutex_);
  resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
  resetStateUnlocked();
  if (!keepingSpeakers) {
    speakers_.clear();
    return;
  }
  // Kept speakers keep identity, name and slot but lose all their segments.
  for (const auto& [slot, speaker] : speakers_) speaker->reset();
}

// The predicate runs while the timeline's lock is held, so it must not call back into this
// timeline. Speakers it rejects are removed, and kept speakers are emptied.
void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate) {
  std::lock_guard lock(mutex_);
  resetStateUnlocked();
  for (auto it = speakers_.begin(); it != speakers_.end();) {
    if (predicate(*it->second)) {
      it->second->reset();
      ++it;
    } else {
      it = speakers_.erase(it);
    }
  }
}

// An explicit index is accepted only when in range, even if the slot is occupied. Without one, the
// lowest free slot is chosen; nullopt means all slots are taken.
std::optional<int> DiarizerTimeline::chooseSlotUnlocked(std::optional<int> atIndex) const {
  if (atIndex) {
    if (*atIndex < 0 || *atIndex >= config_.numSpeakers) return std::nullopt;
    return atIndex;
  }
  for (int slot = 0; slot < config_.numSpeakers; ++slot) {
    if (!speakers_.contains(slot)) return slot;
  }
  return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> named,
                                                                 std::optional<int> atIndex) {
  std::lock_guard lock(mutex_);
  const auto slot = chooseSlotUnlocked(atIndex);
  if (!slot) return nullptr;
  // An occupied slot keeps its speaker, which is renamed; passing no name clears the existing
  // name.
  auto& occupant = speakers_[*slot];
  if (occupant) {
    occupant->rename(std::move(named));
  } else {
    occupant = std::make_shared<DiarizerSpeaker>(DiarizerUUID::random(), *slot, std::move(named));
  }
  return occupant;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<int> atIndex,
                                                                 bool transferCurrentSegment) {
  // A null speaker returns before the lock is taken.
  if (!speaker) return nullptr;
  std::lock_guard lock(mutex_);
  const auto slot = chooseSlotUnlocked(atIndex);
  if (!slot) return nullptr;
  auto& scratch = scratches_[static_cast<std::size_t>(*slot)];
  const auto occupant = speakers_.find(*slot);
  // Without a transfer, the slot's open run and pending segment are discarded, so the next frames
  // start fresh. With a transfer but no open run, a pending segment stays in the scratch and is
  // later emitted to whichever speaker then holds the slot.
  if (!transferCurrentSegment) {
    scratch = SegmentScratch{};
  } else if (scratch.speaking && occupant != speakers_.end() && occupant->second != speaker) {
    // The occupant's segment under construction goes with the run to the new speaker; one
    // speaker lock at a time.
    const std::int64_t runStart = scratch.startFrame;
    // Takes the occupant's last segment, tentative first, only when it starts at or after the
    // run's segment start. The occupant's lock is released before the new speaker's lock is taken
    // by append.
    auto moved = occupant->second->popLastIf([runStart](const DiarizerSegment& last) { return last.startFrame >= runStart; });
    if (moved) speaker->append(std::move(*moved));
  }
  // The previous occupant leaves the map but is not returned.
  speakers_[*slot] = speaker;
  speaker->reassign(*slot);
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(int atIndex, bool clearCurrentSegment) {
  std::lock_guard lock(mutex_);
  if (atIndex < 0 || atIndex >= config_.numSpeakers) return nullptr;
  // The scratch is cleared even when the slot has no occupant. After removal, the next segment
  // emitted for this slot creates a new speaker when segments are stored.
  if (clearCurrentSegment) scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
  const auto occupant = speakers_.find(atIndex);
  if (occupant == speakers_.end()) return nullptr;
  auto removed = std::move(occupant->second);
  speakers_.erase(occupant);
  return removed;
}

}  // namespace quenvox
