/*
 * Tests the cancellation primitives and the clocks and gate that honour them. A cancellation
 * source hands out tokens that expose a std::stop_token. The manual test clock either parks
 * sleepers until time is advanced or moves time forward itself, while the system clock sleeps for
 * real. The operation gate admits one pass holder at a time. Each test drives these from helper
 * threads or async tasks and checks what a finished or cancelled wait returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/OperationGate.hpp"
#include "Support/ManualClock.hpp"

using namespace std::chrono_literals;
using platform::CancellationSource;
using platform::CancellationToken;

namespace {

TEST(CancellationToken, CancelReachesEveryTokenAndItsCallbacks) {
  // A default-constructed token is never cancelled and never throws.
  EXPECT_FALSE(CancellationToken().isCancelled());
  EXPECT_NO_THROW(CancellationToken().throwIfCancelled());

  CancellationSource source;
  const auto token = source.token();
  int called = 0;
  std::stop_callback callback(token.stopToken(), [&] { ++called; });
  EXPECT_FALSE(token.isCancelled());
  source.cancel();
  // A second cancel has no further effect; the callback still ran just once.
  source.cancel();
  EXPECT_TRUE(token.isCancelled());
  // Tokens taken after the cancel are already cancelled.
  EXPECT_TRUE(source.token().isCancelled());
  EXPECT_EQ(called, 1);
  EXPECT_THROW(token.throwIfCancelled(), platform::CancellationError);
}

TEST(ManualClock, SleepersWakeWhenTimeIsAdvancedPastTheirDeadlineOrWhenCancelled) {
  testsupport::ManualClock clock;
  EXPECT_EQ(platform::seconds(clock.now()), 1000.0);  // the uptime it starts at
  auto slept = std::async(std::launch::async, [&] { return clock.sleepFor(4s, CancellationToken()); });
  // Waiting until the task is really asleep keeps the advances from landing before its deadline is
  // set.
  clock.waitForSleepers(1);
  clock.advance(3s);
  // After 3 of the 4 seconds it is still asleep, so the 20 ms wait times out.
  EXPECT_EQ(slept.wait_for(20ms), std::future_status::timeout);
  clock.advance(1s);
  // A sleep that reaches its deadline answers true; a cancelled one answers false.
  EXPECT_TRUE(slept.get());

  CancellationSource source;
  auto cancelled = std::async(std::launch::async, [&] { return clock.sleepFor(1s, source.token()); });
  clock.waitForSleepers(1);
  source.cancel();
  EXPECT_FALSE(cancelled.get());
}

TEST(ManualClock, SleepsThatAdvanceTimeReturnAtOnceAndAreRecorded) {
  testsupport::ManualClock clock(testsupport::ManualClock::Sleeping::advancesTime);
  EXPECT_TRUE(clock.sleepFor(2s, CancellationToken()));
  EXPECT_TRUE(clock.sleepFor(500ms, CancellationToken()));
  // Each sleep advances the clock itself: 1000 + 2 + 0.5 = 1002.5.
  EXPECT_EQ(platform::seconds(clock.now()), 1002.5);
  CancellationSource source;
  source.cancel();
  // A token that is already cancelled ends the sleep at once without moving time, yet the
  // requested 4 s is still recorded.
  EXPECT_FALSE(clock.sleepFor(4s, source.token()));
  EXPECT_EQ(platform::seconds(clock.now()), 1002.5);
  EXPECT_EQ(clock.pauses(), (std::vector<platform::Duration>{2s, 500ms, 4s}));
}

TEST(SystemClock, SleepEndsEarlyWhenCancelled) {
  const platform::SystemClock clock;
  EXPECT_TRUE(clock.sleepFor(1ms, CancellationToken()));

  CancellationSource source;
  const auto begin = std::chrono::steady_clock::now();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(10ms);
    source.cancel();
  });
  // Cancelled after about 10 ms, the 60 s sleep answers false; the 30 s bound only catches a sleep
  // that ignores cancellation.
  EXPECT_FALSE(clock.sleepFor(60s, source.token()));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
}

}  // namespace

namespace {

TEST(OperationGate, LetsOneThroughAndCancelsAWaitingCaller) {
  platform::OperationGate gate;
  // The pass sits in an optional so reset can give it back partway through the test.
  std::optional<platform::OperationGate::Pass> held(gate.enter());

  // A waiter enters only once the pass is given back.
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    const auto pass = gate.enter();
    entered = true;
  });
  // The 20 ms pause gives the waiter time to block; entered still false only suggests it is
  // waiting.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered);

  // Another waiter gives up when its token is cancelled, and never enters.
  CancellationSource source;
  auto cancelled = std::async(std::launch::async, [&] {
    try {
      // A waiter whose token is cancelled leaves enter by throwing CancellationError instead of
      // receiving a pass.
      const auto pass = gate.enter(source.token());
      return false;
    } catch (const platform::CancellationError&) {
      return true;
    }
  });
  std::this_thread::sleep_for(20ms);
  source.cancel();
  EXPECT_TRUE(cancelled.get());
  EXPECT_FALSE(entered);

  // Giving back the pass admits the first waiter, whose pass is released again when its lambda
  // ends.
  held.reset();
  waiter.join();
  EXPECT_TRUE(entered);
  EXPECT_THROW(gate.enter(source.token()), platform::CancellationError);  // already cancelled
  // No pass is held any more, so entering without a token succeeds.
  EXPECT_NO_THROW(gate.enter());
}

}  // namespace
