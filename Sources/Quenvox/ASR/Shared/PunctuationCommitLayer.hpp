#pragma once

// Splits a live transcript into committed text, which no longer changes, and a tentative tail
// (the ghost) that the next hypothesis may still rewrite. Text is committed up to the last
// sentence mark of each partial text, at an end of utterance, by hand, or (optionally) when no
// partial text arrived for the debounce time. Works on text alone.
//
// Calls run one at a time; the update callback runs outside the layer's lock (on the calling
// thread, or on the layer's timer thread for a debounce commit) and may call the layer again.
// It must not destroy the layer.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Quenvox/ASR/Shared/CommitLayerUpdate.hpp"

namespace quenvox {

class PunctuationCommitLayer {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // `punctuationMarks` are single user-perceived characters in UTF-8 (".", "?", "。"). Throws
  // std::invalid_argument for a debounce time that is negative, not finite or beyond what a
  // timer can wait.
  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                         std::shared_ptr<const platform::Clock> clock = std::make_shared<platform::SystemClock>());
  ~PunctuationCommitLayer();
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  // Takes the newest uncommitted hypothesis. Commits through the last mark that white space or
  // the end of the text follows (so "3.5" is never split), keeping the white space after it
  // (one space when there is none); otherwise the whole text becomes the ghost and the
  // debounce timer starts. Each call's text is taken as new text.
  CommitLayerUpdate processPartialText(std::string_view text);
  // Commit the ghost (one space first when the committed text does not end in white space).
  CommitLayerUpdate processEOU();
  CommitLayerUpdate manualCommit();
  // Clears both texts and reports an empty update.
  void reset();
  void setUpdateCallback(UpdateCallback callback);

 private:
  struct ArmedTimer {
    std::uint64_t generation;
    platform::CancellationToken token;
  };

  void invalidateDebounce();
  void startDebounceTimer();
  // True when there was ghost text to commit.
  bool commitGhostText();
  CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
  CommitLayerUpdate commitAll(CommitReason reason);
  void publish(const CommitLayerUpdate& update, std::unique_lock<std::mutex>& lock);
  void timerLoop(std::stop_token stop);

  const platform::Duration debounceTimeout_;
  const std::set<std::string> punctuationMarks_;
  const bool commitOnTimeout_;
  const std::shared_ptr<const platform::Clock> clock_;

  std::mutex mutex_;
  std::condition_variable_any timerArmed_;
  std::string committedText_;
  std::string ghostText_;
  std::optional<platform::CancellationSource> debounceTask_;
  std::optional<ArmedTimer> armed_;
  std::uint64_t debounceGeneration_ = 0;
  UpdateCallback updateCallback_;
  // The one thread that sleeps out debounce timers, started with the first timer.
  std::jthread timerThread_;
};

}  // namespace quenvox
