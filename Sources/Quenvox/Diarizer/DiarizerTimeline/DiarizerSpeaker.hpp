#pragma once

// The occupant of one speaker slot of a timeline: its identity, an optional name, its slot,
// and its finalized and tentative segments. Every operation takes the speaker's own lock (not
// re-entrant) for its whole duration and never calls another locking operation of the same
// speaker, nor into a timeline; the timeline takes it after its own lock.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSegment.hpp"
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerUUID.hpp"

namespace quenvox {

class DiarizerSpeaker {
 public:
  // A plain copy of a speaker without its identity.
  struct Snapshot {
    std::optional<std::string> name;
    int index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
  };

  DiarizerSpeaker(DiarizerUUID id, int index, std::optional<std::string> name = std::nullopt);
  // A fresh identity with the snapshot's slot, name and segments.
  explicit DiarizerSpeaker(const Snapshot& snapshot);
  virtual ~DiarizerSpeaker() = default;
  DiarizerSpeaker(const DiarizerSpeaker&) = delete;
  DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

  const DiarizerUUID& id() const { return id_; }
  // Name and slot are guarded by the same lock as the lists, so a reader racing with a
  // rename reads a whole value.
  virtual std::optional<std::string> name() const;
  virtual void setName(std::optional<std::string> name) { rename(std::move(name)); }
  virtual int index() const;
  virtual void setIndex(int index) { reassign(index); }

  // Copies of the lists; the setters replace a whole list. Changing a list through get and set
  // is two steps, not atomic against other writers: use the operations below for that.
  virtual std::vector<DiarizerSegment> finalizedSegments() const;
  virtual void setFinalizedSegments(std::vector<DiarizerSegment> segments);
  virtual std::vector<DiarizerSegment> tentativeSegments() const;
  virtual void setTentativeSegments(std::vector<DiarizerSegment> segments);

  // The name, or "Speaker " and the slot.
  virtual std::string description() const;
  virtual bool hasSegments() const;
  virtual std::int64_t segmentCount() const;
  virtual std::int64_t finalizedSegmentCount() const;
  virtual std::int64_t tentativeSegmentCount() const;
  // The last tentative segment, or when there is none the last finalized one.
  virtual std::optional<DiarizerSegment> lastSegment() const;
  virtual float speechDuration() const;
  virtual float finalizedSpeechDuration() const;
  virtual float tentativeSpeechDuration() const;
  virtual std::int64_t numSpeechFrames() const;
  virtual std::int64_t numFinalizedSpeechFrames() const;
  virtual std::int64_t numTentativeSpeechFrames() const;

  virtual void rename(std::optional<std::string> name);
  // Sets the slot number only; the speaker does not move inside a timeline.
  virtual void reassign(int toSlot);
  // Moves the tentative segments behind the finalized ones; they keep their flag.
  virtual void finalize();
  // Empties both lists; identity, name and slot stay.
  virtual void reset();
  // Slot and lists from the snapshot, and the name unless `keepingName`.
  virtual void rollback(const Snapshot& snapshot, bool keepingName = false);
  virtual Snapshot takeSnapshot() const;
  virtual void clearTentative(bool keepingCapacity = false);
  virtual void appendTentative(DiarizerSegment segment);
  virtual void appendFinalized(DiarizerSegment segment);
  // To the finalized list when the segment is finalized, else to the tentative list.
  virtual void append(DiarizerSegment segment);
  virtual std::optional<DiarizerSegment> popLastTentative();
  virtual std::optional<DiarizerSegment> popLastFinalized();
  virtual std::optional<DiarizerSegment> popLast(bool fromFinalized);
  // The last tentative segment, or when there is none the last finalized one.
  virtual std::optional<DiarizerSegment> popLast();
  // Removes what popLast() would take only when the predicate accepts it, all under one hold of
  // the lock; what the predicate throws passes through with nothing removed.
  virtual std::optional<DiarizerSegment> popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate);

 private:
  std::vector<DiarizerSegment>* lastListLocked();

  mutable std::mutex mutex_;
  const DiarizerUUID id_;
  std::optional<std::string> name_;
  int index_;
  std::vector<DiarizerSegment> finalized_;
  std::vector<DiarizerSegment> tentative_;
};

}  // namespace quenvox
