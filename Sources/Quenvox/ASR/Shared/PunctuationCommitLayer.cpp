/*
 * Keeps committedText_ and ghostText_ under mutex_. Each public call first invalidates any pending
 * debounce, then changes the texts and builds an update. It hands the update to the callback only
 * after releasing the lock. A single lazily started timer thread waits for an armed timer, sleeps
 * out the debounce time, and then commits the ghost. It does so only if that timer was not
 * cancelled and no newer call has bumped debounceGeneration_ in the meantime.
 */
#include "Quenvox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {

namespace {

platform::Duration timerDuration(double seconds) {
  // The nanoseconds must fit the clock's signed 64-bit count.
  if (!std::isfinite(seconds) || seconds < 0 || seconds * 1e9 >= 9.2e18) {
    throw std::invalid_argument("Debounce timeout must be a finite number of seconds, 0 or more");
  }
  return std::chrono::duration_cast<platform::Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}

bool isWhitespace(std::string_view character) {
  // An empty character never counts as white space.
  return !character.empty() && platform::UnicodeText::isWhitespace(platform::UnicodeText::firstScalar(character));
}

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, std::shared_ptr<const platform::Clock> clock)
    : debounceTimeout_(timerDuration(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      clock_(std::move(clock)) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  {
    std::lock_guard guard(mutex_);
    invalidateDebounce();
  }
  // The thread only exists if some partial text without a mark started a timer.
  if (timerThread_.joinable()) {
    timerThread_.request_stop();
    timerThread_.join();
  }
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
  std::unique_lock lock(mutex_);
  invalidateDebounce();

  const std::vector<std::string_view> characters = platform::UnicodeText::characters(text);
  // The last mark that ends a stretch: white space or the end of the text follows it, so a
  // decimal point ("3.5") or an inner dot ("e.g") is not a sentence end.
  std::optional<std::size_t> markIndex;
  // Scanning from the end finds the last qualifying mark. In "It is 3.5 now. Then", the dot after
  // "now" is chosen, while the dot in 3.5 is skipped because a digit follows it.
  for (std::size_t i = characters.size(); i-- > 0;) {
    // Marks are matched as whole user-perceived characters, so a mark made of several scalars
    // matches only as one character.
    if (!punctuationMarks_.contains(std::string(characters[i]))) continue;
    if (i + 1 == characters.size() || isWhitespace(characters[i + 1])) {
      markIndex = i;
      break;
    }
  }

  if (!markIndex) {
    // The previous ghost is replaced, not extended; committed text is untouched.
    ghostText_ = std::string(text);
    startDebounceTimer();
    CommitLayerUpdate update = makeUpdate(std::nullopt);
    publish(update, lock);
    return update;
  }

  std::size_t next = *markIndex + 1;
  while (next < characters.size() && isWhitespace(characters[next])) ++next;
  // Byte offset of a character view inside `text`, or the text's length one past the last
  // character; this relies on the views pointing into `text`.
  const auto offsetOf = [&](std::size_t index) {
    return index < characters.size() ? static_cast<std::size_t>(characters[index].data() - text.data()) : text.size();
  };
  const std::size_t afterMark = offsetOf(*markIndex + 1);
  const std::size_t ghostStart = offsetOf(next);
  committedText_ += text.substr(0, afterMark);
  // "Hi. there" commits "Hi." plus " " and leaves "there" as the ghost. A text that ends in its
  // mark, such as "Hi.", commits "Hi." plus one added space and leaves an empty ghost.
  committedText_ += ghostStart > afterMark ? text.substr(afterMark, ghostStart - afterMark) : std::string_view(" ");
  ghostText_ = std::string(text.substr(ghostStart));
  CommitLayerUpdate update = makeUpdate(CommitReason::punctuation(std::string(characters[*markIndex])));
  publish(update, lock);
  return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitAll(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitAll(CommitReason::manualCommit()); }

// The published update has no reason; no timer is restarted.
void PunctuationCommitLayer::reset() {
  std::unique_lock lock(mutex_);
  invalidateDebounce();
  committedText_.clear();
  ghostText_.clear();
  publish(makeUpdate(std::nullopt), lock);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard guard(mutex_);
  // Takes effect for the next publish; a publish already under way called the callback copy it
  // made earlier.
  updateCallback_ = std::move(callback);
}

CommitLayerUpdate PunctuationCommitLayer::commitAll(CommitReason reason) {
  std::unique_lock lock(mutex_);
  invalidateDebounce();
  commitGhostText();
  CommitLayerUpdate update = makeUpdate(std::move(reason));
  publish(update, lock);
  return update;
}

void PunctuationCommitLayer::invalidateDebounce() {
  // Cancelling wakes a timer that is already sleeping. Clearing armed_ drops a timer the loop has
  // not picked up yet. The generation bump makes a timer that finished sleeping skip its commit.
  if (debounceTask_) debounceTask_->cancel();
  debounceTask_.reset();
  armed_.reset();
  ++debounceGeneration_;
}

void PunctuationCommitLayer::startDebounceTimer() {
  invalidateDebounce();
  debounceTask_.emplace();
  // Pairs the token with the generation as it stands after the bump done by invalidateDebounce.
  armed_ = ArmedTimer{debounceGeneration_, debounceTask_->token()};
  if (!timerThread_.joinable()) {
    timerThread_ = std::jthread([this](std::stop_token stop) { timerLoop(std::move(stop)); });
  }
  // Wakes the loop waiting for armed_ to be set.
  timerArmed_.notify_all();
}

bool PunctuationCommitLayer::commitGhostText() {
  if (ghostText_.empty()) return false;
  // Example: committed "Hi" and ghost "there" become "Hi there". After a punctuation commit the
  // committed text already ends in a space, so none is added.
  if (!committedText_.empty() && !isWhitespace(platform::UnicodeText::lastCharacter(committedText_))) committedText_ += ' ';
  committedText_ += ghostText_;
  ghostText_.clear();
  return true;
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
  CommitLayerUpdate update{.committedText = committedText_,
                           .ghostText = ghostText_,
                           .lastCommitReason = std::move(reason),
                           .timestamp = clock_->now()};
  update.totalText = ghostText_.empty() ? committedText_ : committedText_ + ghostText_;
  return update;
}

void PunctuationCommitLayer::publish(const CommitLayerUpdate& update, std::unique_lock<std::mutex>& lock) {
  // The callback is copied while the lock is held and called after it is released, so it may call
  // back into the layer. The lock stays released on return.
  const UpdateCallback callback = updateCallback_;
  lock.unlock();
  if (callback) callback(update);
}

void PunctuationCommitLayer::timerLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The wait returns false once stop is requested, which ends the loop; otherwise it returns when
  // a timer is armed.
  while (timerArmed_.wait(lock, stop, [this] { return armed_.has_value(); })) {
    const ArmedTimer timer = *armed_;
    // Taking the timer out means each arming is slept once. A new arming during the sleep stays in
    // armed_ for the next pass.
    armed_.reset();
    lock.unlock();
    // A cancelled sleep ends early; the checks below then find the timer superseded.
    clock_->sleepFor(debounceTimeout_, timer.token);
    lock.lock();
    // Only a timer that is still current and uncancelled, with commitOnTimeout_ set, can commit.
    if (timer.token.isCancelled() || !commitOnTimeout_ || timer.generation != debounceGeneration_) continue;
    if (!commitGhostText()) continue;
    publish(makeUpdate(CommitReason::debounceTimeout()), lock);
    // publish left the lock released, and the wait at the loop head needs it held.
    lock.lock();
  }
}

}  // namespace quenvox
