/*
 * Implements the speaker's accessors and list operations, each holding the speaker's mutex for the
 * whole call. The shared state is the name, the slot and the two segment lists. Reads return
 * copies. Removals move the last segment out of whichever list holds one, trying the tentative
 * list first. The anonymous helpers and lastListLocked take no lock and are called only from
 * inside locked methods.
 */
#include "Quenvox/Diarizer/DiarizerTimeline/DiarizerSpeaker.hpp"

namespace quenvox {
namespace {

// Sums each segment's frame duration times its length, so segments with different frame durations
// still add up in seconds.
float speakerDurationOf(const std::vector<DiarizerSegment>& segments) {
  float total = 0;
  for (const auto& segment : segments) total += segment.duration();
  return total;
}

// Counts frames over the whole span of each segment, not only the frames that were active.
std::int64_t speakerFramesOf(const std::vector<DiarizerSegment>& segments) {
  std::int64_t total = 0;
  for (const auto& segment : segments) total += segment.length();
  return total;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(DiarizerUUID id, int index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// Only the identity is new. A later rollback from the same snapshot keeps this identity.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(DiarizerUUID::random()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

int DiarizerSpeaker::index() const {
  std::lock_guard lock(mutex_);
  return index_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(mutex_);
  finalized_ = std::move(segments);
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard lock(mutex_);
  return tentative_;
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard lock(mutex_);
  tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
  std::lock_guard lock(mutex_);
  // An empty name still counts as a name; only an absent one falls back to the slot number.
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard lock(mutex_);
  return !finalized_.empty() || !tentative_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(tentative_.size() + finalized_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(finalized_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(tentative_.size());
}

std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard lock(mutex_);
  if (!tentative_.empty()) return tentative_.back();
  if (!finalized_.empty()) return finalized_.back();
  return std::nullopt;
}

float DiarizerSpeaker::speechDuration() const {
  std::lock_guard lock(mutex_);
  return speakerDurationOf(tentative_) + speakerDurationOf(finalized_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard lock(mutex_);
  return speakerDurationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard lock(mutex_);
  return speakerDurationOf(tentative_);
}

std::int64_t DiarizerSpeaker::numSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return speakerFramesOf(tentative_) + speakerFramesOf(finalized_);
}

std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return speakerFramesOf(finalized_);
}

std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
  std::lock_guard lock(mutex_);
  return speakerFramesOf(tentative_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void DiarizerSpeaker::reassign(int toSlot) {
  std::lock_guard lock(mutex_);
  index_ = toSlot;
}

// Moved segments keep isFinalized false. The finalized list can therefore hold segments whose flag
// says tentative, and append would route such a segment to the tentative list.
void DiarizerSpeaker::finalize() {
  std::lock_guard lock(mutex_);
  finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
  tentative_.clear();
}

void DiarizerSpeaker::reset() {
  std::lock_guard lock(mutex_);
  finalized_.clear();
  tentative_.clear();
}

// The identity never changes. With keepingName, the current name survives even when the snapshot's
// name differs.
void DiarizerSpeaker::rollback(const Snapshot& snapshot, bool keepingName) {
  std::lock_guard lock(mutex_);
  index_ = snapshot.index;
  finalized_ = snapshot.finalizedSegments;
  tentative_ = snapshot.tentativeSegments;
  if (!keepingName) name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{.name = name_, .index = index_, .finalizedSegments = finalized_, .tentativeSegments = tentative_};
}

// Without keepingCapacity, swapping with an empty vector releases the list's storage; clear alone
// keeps the storage for refilling.
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
  std::lock_guard lock(mutex_);
  if (keepingCapacity) {
    tentative_.clear();
  } else {
    std::vector<DiarizerSegment>().swap(tentative_);
  }
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  tentative_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  finalized_.push_back(std::move(segment));
}

// Routing follows the segment's own flag, whereas appendTentative and appendFinalized take the
// target list as given.
void DiarizerSpeaker::append(DiarizerSegment segment) {
  std::lock_guard lock(mutex_);
  (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() { return popLast(false); }

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() { return popLast(true); }

// Moves the segment out before pop_back destroys the moved-from element; an empty list gives
// nullopt.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
  std::lock_guard lock(mutex_);
  auto& list = fromFinalized ? finalized_ : tentative_;
  if (list.empty()) return std::nullopt;
  DiarizerSegment segment = std::move(list.back());
  list.pop_back();
  return segment;
}

// Returns a pointer into this speaker's lists that stays valid only while the caller keeps holding
// mutex_; this helper takes no lock itself.
std::vector<DiarizerSegment>* DiarizerSpeaker::lastListLocked() {
  if (!tentative_.empty()) return &tentative_;
  if (!finalized_.empty()) return &finalized_;
  return nullptr;
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard lock(mutex_);
  auto* list = lastListLocked();
  if (!list) return std::nullopt;
  DiarizerSegment segment = std::move(list->back());
  list->pop_back();
  return segment;
}

// The predicate runs with this speaker's lock held, so it must not call any of this speaker's
// locking methods.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
  std::lock_guard lock(mutex_);
  auto* list = lastListLocked();
  if (!list || !predicate(list->back())) return std::nullopt;
  DiarizerSegment segment = std::move(list->back());
  list->pop_back();
  return segment;
}

}  // namespace quenvox
