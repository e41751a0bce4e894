/*
 * Checks PunctuationCommitLayer, which splits recognised text into committed text ending after the
 * last sentence mark and a ghost tail. It reports every change through an update callback, and it
 * commits the ghost on manual commit, on end of utterance, or after a quiet debounce time. A
 * ManualClock drives the debounce timer: tests wait until the timer is sleeping on the clock, then
 * advance it. UpdateLog collects callbacks under a mutex so the test thread can wait for updates
 * sent from the timer's thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quenvox/ASR/Shared/PunctuationCommitLayer.hpp"
#include "Support/ManualClock.hpp"

namespace quenvox {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> kMarks = {".", "?", "!"};
// The same debounce time in two forms: seconds for the constructor and a duration for the clock.
constexpr double kTimeout = 1.5;
constexpr auto kTimeoutDuration = 1500ms;

// Every update the callback received, with a wait for the ones a timer sends.
class UpdateLog {
 public:
  void attach(PunctuationCommitLayer& layer) {
    // The callback can run on the timer's thread, hence the lock. notify_all wakes any waitFor
    // call.
    layer.setUpdateCallback([this](const CommitLayerUpdate& update) {
      std::lock_guard guard(lock_);
      updates_.push_back(update);
      arrived_.notify_all();
    });
  }
  std::vector<CommitLayerUpdate> waitFor(std::size_t count) {
    std::unique_lock lock(lock_);
    // Gives up after 10 s and returns whatever has arrived, so a missing update shows up as a
    // failed size check instead of a hang.
    arrived_.wait_for(lock, 10s, [&] { return updates_.size() >= count; });
    return updates_;
  }
  std::vector<CommitLayerUpdate> updates() {
    std::lock_guard guard(lock_);
    return updates_;
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<CommitLayerUpdate> updates_;
};

struct LayerFixture : testing::Test {
  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  UpdateLog log;

  std::unique_ptr<PunctuationCommitLayer> makeLayer(bool commitOnTimeout = true) {
    auto layer = std::make_unique<PunctuationCommitLayer>(kTimeout, kMarks, commitOnTimeout, clock);
    log.attach(*layer);
    return layer;
  }
  // Lets the timer started at `start` run out.
  void runOutTimerStartedAt(platform::TimePoint start) {
    // Waiting for the timer to sleep until its deadline keeps the clock from moving before the
    // timer has started.
    clock->waitForSleeperUntil(start + kTimeoutDuration);
    // Advancing by the remainder lands exactly on the deadline, even if the clock has already
    // moved since start.
    clock->advance(start + kTimeoutDuration - clock->now());
  }
};

TEST_F(LayerFixture, APartialTextCommitsThroughItsLastSentenceMark) {
  struct Case {
    const char* text;
    const char* committed;
    const char* ghost;
    std::optional<std::string> mark;
  };
  const Case cases[] = {
      {"Hello world. How are", "Hello world. ", "How are", "."},
      {"Hi.", "Hi. ", "", "."},  // nothing follows the mark: one space is added
      {"Wait!\n\nNext", "Wait!\n\n", "Next", "!"},
      {"Is it? Yes. Then", "Is it? Yes. ", "Then", "."},
      // A mark inside a word or number is no sentence end.
      {"3.5 apples", "", "3.5 apples", std::nullopt},
      {"It costs 3.5 dollars. Ok", "It costs 3.5 dollars. ", "Ok", "."},
      {"see e.g", "", "see e.g", std::nullopt},
      {"no mark here", "", "no mark here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    UpdateLog caseLog;
    // commitOnTimeout is false, so no timer update can add to this case's log.
    PunctuationCommitLayer layer(kTimeout, kMarks, false, clock);
    caseLog.attach(layer);
    const auto update = layer.processPartialText(c.text);
    EXPECT_EQ(update.committedText, c.committed);
    EXPECT_EQ(update.ghostText, c.ghost);
    EXPECT_EQ(update.totalText, std::string(c.committed) + c.ghost);
    EXPECT_EQ(update.lastCommitReason,
              c.mark ? std::optional(CommitReason::punctuation(*c.mark)) : std::optional<CommitReason>());
    EXPECT_EQ(update.timestamp, clock->now());
    // Each processPartialText call sends exactly one update, and it equals the returned one.
    EXPECT_EQ(caseLog.updates(), std::vector{update});
  }
}

TEST_F(LayerFixture, MarksAreWholeCharactersOfAnyScript) {
  PunctuationCommitLayer layer(kTimeout, {"。", "?"}, false, clock);
  // A mark may span several bytes, as "。" does.
  EXPECT_EQ(layer.processPartialText("你好。 世界").committedText, "你好。 ");
  EXPECT_EQ(layer.processPartialText("结束。").lastCommitReason, CommitReason::punctuation("。"));
}

TEST_F(LayerFixture, EachPartialTextIsTakenAsNewText) {
  auto layer = makeLayer(false);
  layer->processPartialText("One. Two");
  const auto update = layer->processPartialText("One. Two. Three");
  // The second text is not compared with the first. "One. " was already committed, and "One. Two.
  // " is appended after it.
  EXPECT_EQ(update.committedText, "One. One. Two. ");
  EXPECT_EQ(update.ghostText, "Three");
}

TEST_F(LayerFixture, EndOfUtteranceAndManualCommitTakeTheGhost) {
  auto layer = makeLayer(false);
  layer->processPartialText("Hello. world");
  const auto manual = layer->manualCommit();
  EXPECT_EQ(manual.committedText, "Hello. world");  // the committed text already ends in white space
  EXPECT_EQ(manual.ghostText, "");
  EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());

  layer->processPartialText("again");
  const auto endOfUtterance = layer->processEOU();
  // A space joins "again" to committed text that ends in a letter.
  EXPECT_EQ(endOfUtterance.committedText, "Hello. world again");
  EXPECT_EQ(endOfUtterance.totalText, "Hello. world again");
  EXPECT_EQ(endOfUtterance.lastCommitReason, CommitReason::endOfUtterance());

  // Nothing to commit: still an update with the reason.
  const auto empty = layer->processEOU();
  EXPECT_EQ(empty.totalText, "Hello. world again");
  EXPECT_EQ(empty.lastCommitReason, CommitReason::endOfUtterance());
  // Five updates: two partial texts, the manual commit and both end-of-utterance calls.
  EXPECT_EQ(log.updates().size(), 5u);
}

TEST_F(LayerFixture, ResetClearsBothTextsAndReportsAnEmptyUpdate) {
  auto layer = makeLayer(false);
  layer->processPartialText("Done. and more");
  layer->reset();
  const auto last = log.updates().back();
  // The reset update is an empty update that carries only the current time.
  EXPECT_EQ(last, (CommitLayerUpdate{.timestamp = clock->now()}));
  EXPECT_EQ(layer->manualCommit().totalText, "");
}

TEST_F(LayerFixture, AQuietTimeCommitsTheGhost) {
  auto layer = makeLayer();
  layer->processPartialText("Done.");
  auto start = clock->now();
  layer->processPartialText("no mark here");
  runOutTimerStartedAt(start);
  // The two partial-text updates, then the timeout commit.
  auto updates = log.waitFor(3);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2].committedText, "Done. no mark here");
  EXPECT_EQ(updates[2].ghostText, "");
  EXPECT_EQ(updates[2].lastCommitReason, CommitReason::debounceTimeout());

  // A second quiet commit adds one space in front, the committed text ending in a letter.
  start = clock->now();
  layer->processPartialText("more");
  runOutTimerStartedAt(start);
  updates = log.waitFor(5);
  ASSERT_EQ(updates.size(), 5u);
  EXPECT_EQ(updates[4].totalText, "Done. no mark here more");
}

TEST_F(LayerFixture, ASupersededTimerNeverCommits) {
  auto layer = makeLayer();
  const auto first = clock->now();
  layer->processPartialText("one");
  clock->waitForSleeperUntil(first + kTimeoutDuration);
  clock->advance(kTimeoutDuration / 2);
  const auto second = clock->now();
  // The new text restarts the timer and replaces the ghost "one". That is why only "two" is
  // committed in the end.
  layer->processPartialText("two");
  clock->waitForSleeperUntil(second + kTimeoutDuration);
  clock->advance(kTimeoutDuration / 2);  // the first timer's time is up
  clock->advance(kTimeoutDuration / 2);  // and the second's
  const auto updates = log.waitFor(3);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2].committedText, "two");
  EXPECT_EQ(updates[2].lastCommitReason, CommitReason::debounceTimeout());
}

TEST_F(LayerFixture, ATimerThatMayNotCommitOrHasNothingToCommitSendsNothing) {
  for (const bool commitOnTimeout : {false, true}) {
    SCOPED_TRACE(commitOnTimeout);
    UpdateLog caseLog;
    PunctuationCommitLayer layer(kTimeout, kMarks, commitOnTimeout, clock);
    caseLog.attach(layer);
    auto start = clock->now();
    // The two cases: timeout commits switched off but with a ghost to commit, or switched on with
    // nothing to commit.
    layer.processPartialText(commitOnTimeout ? "" : "words");
    runOutTimerStartedAt(start);
    // Time for a timer that wrongly commits to do so before the next text supersedes it.
    std::this_thread::sleep_for(20ms);
    start = clock->now();
    layer.processPartialText("x");
    // Once the second timer is sleeping, the first timer's run is over. Exactly two updates mean
    // it sent nothing.
    clock->waitForSleeperUntil(start + kTimeoutDuration);
    EXPECT_EQ(caseLog.updates().size(), 2u);
    EXPECT_EQ(layer.manualCommit().committedText, "x");
  }
}

TEST_F(LayerFixture, TheDebounceTimeMustBeAFiniteNonNegativeNumberOfSeconds) {
  // Negative, NaN, infinite and very large values are all refused. Zero is allowed.
  for (const double timeout : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
    EXPECT_THROW(PunctuationCommitLayer(timeout, kMarks, true, clock), std::invalid_argument) << timeout;
  }
  EXPECT_NO_THROW(PunctuationCommitLayer(0, kMarks, true, clock));
}

}  // namespace
}  // namespace quenvox
