/*
 * Tests the run loop that executes posted work and timers on the thread that runs it. Most tests
 * drive it with a manual clock. Advancing the clock with the loop passed steps through each
 * deadline on the way, so a repeating timer fires at every interval; advancing without the loop
 * leaves everything pending until runPending. Timer handles report whether they can still fire and
 * can be invalidated. Weak-target timers end once their target is gone, and a wake handler hears
 * of changes. The last test uses the system clock and a blocking run that returns on stop.
 */
#include "Platform/Concurrency/RunLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Support/ManualClock.hpp"

using namespace std::chrono_literals;
using platform::RunLoop;
using platform::TimePoint;
using testsupport::ManualClock;

namespace {

class RunLoopTest : public ::testing::Test {
 protected:
  // Shared because the loop is given the same clock, so both see one time.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  // Initialised after clock, which it reads, so member order matters here.
  const TimePoint start = clock->now();

  // Seconds since the test started, of each firing.
  std::vector<double> firings;
  std::function<void()> record() {
    // Captures this, so the returned callback must not outlive the fixture.
    return [this] { firings.push_back(std::chrono::duration<double>(clock->now() - start).count()); };
  }
};

TEST_F(RunLoopTest, PostedWorkRunsInOrderIncludingWorkPostedFromOtherThreads) {
  std::vector<std::string> ran;
  loop.post([&] { ran.push_back("a"); });
  std::thread([&] { loop.post([&] { ran.push_back("b"); }); }).join();
  loop.post([&] {
    ran.push_back("c");
    loop.post([&] { ran.emplace_back("posted while running"); });
  });
  EXPECT_TRUE(ran.empty());  // nothing runs until the loop does
  // Work posted while the queue drains runs in the same call, which gives 4 rather than 3.
  EXPECT_EQ(loop.runPending(), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "posted while running"}));
  // The queue is empty after the drain, so a second call runs nothing.
  EXPECT_EQ(loop.runPending(), 0u);
}

TEST_F(RunLoopTest, OneShotTimerFiresOnceAtItsDeadline) {
  const auto timer = loop.scheduleOnce(800ms, record());
  clock->advance(799ms, loop);
  EXPECT_TRUE(firings.empty());
  EXPECT_TRUE(timer.isValid());
  clock->advance(10s, loop);
  // Fires at its deadline, 0.8 s, not at the end of the 10 s advance.
  EXPECT_EQ(firings, (std::vector<double>{0.8}));
  EXPECT_FALSE(timer.isValid());  // spent
  EXPECT_EQ(loop.nextDeadline(), std::nullopt);
}

TEST_F(RunLoopTest, RepeatingTimerFiresEveryIntervalUntilInvalidated) {
  auto timer = loop.scheduleRepeating(1s, record());
  clock->advance(4s, loop);
  EXPECT_EQ(firings, (std::vector<double>{1, 2, 3, 4}));
  timer.invalidate();
  clock->advance(4s, loop);
  EXPECT_EQ(firings.size(), 4u);
  EXPECT_FALSE(timer.isValid());
}

TEST_F(RunLoopTest, TimersDueTogetherFireInTheOrderTheirDeadlinesWereSet) {
  std::vector<int> order;
  loop.scheduleOnce(4s, [&] { order.push_back(1); });
  loop.scheduleRepeating(2s, [&] { order.push_back(2); });
  loop.scheduleOnce(4s, [&] { order.push_back(3); });
  clock->advance(4s, loop);
  // The repeating timer's second deadline was set when it first fired, after the others.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 2}));
}

TEST_F(RunLoopTest, ALateLoopFiresARepeatingTimerOnceAndKeepsItsCadence) {
  loop.scheduleRepeating(1s, record());
  clock->advance(3500ms);  // the loop did not run meanwhile
  loop.runPending();
  // The deadlines at 1, 2 and 3 s were missed, yet the timer fires only once, at 3.5 s. The next
  // deadline stays on the 1 s grid at 4 s rather than 4.5 s.
  EXPECT_EQ(firings, (std::vector<double>{3.5}));
  clock->advance(500ms, loop);
  EXPECT_EQ(firings, (std::vector<double>{3.5, 4}));
}

TEST_F(RunLoopTest, ATimerInvalidatedByEarlierWorkOrByItselfDoesNotFireAgain) {
  platform::Timer second;
  int firstFired = 0, secondFired = 0;
  loop.scheduleOnce(1s, [&] {
    ++firstFired;
    second.invalidate();
  });
  // Scheduled after the first timer for the same second, so the first fires before it and
  // invalidates it.
  second = loop.scheduleOnce(1s, [&] { ++secondFired; });
  platform::Timer self;
  int selfFired = 0;
  self = loop.scheduleRepeating(250ms, [&] {
    // Invalidating from inside its own callback stops it; at 250 ms over 2 s it would otherwise
    // fire eight times.
    if (++selfFired == 2) self.invalidate();
  });
  clock->advance(2s, loop);
  EXPECT_EQ(firstFired, 1);
  EXPECT_EQ(secondFired, 0);
  EXPECT_EQ(selfFired, 2);
}

TEST_F(RunLoopTest, WeakTargetsAreNotKeptAliveAndTheirTimersEnd) {
  struct Panel {
    int hides = 0;
  };
  auto panel = std::make_shared<Panel>();
  const auto tick = loop.scheduleRepeating(1s, std::weak_ptr<Panel>(panel), [](Panel& p) { ++p.hides; });
  const auto hide = loop.scheduleOnce(800ms, std::weak_ptr<Panel>(panel), [](Panel& p) { ++p.hides; });
  clock->advance(1s, loop);
  EXPECT_EQ(panel->hides, 2);
  // The timers hold only weak references, so the test's pointer stays the sole owner.
  EXPECT_EQ(panel.use_count(), 1);

  panel.reset();
  clock->advance(1s, loop);
  // The repeating timer ends when it next falls due and finds its target gone; the one-shot was
  // already spent at 800 ms.
  EXPECT_FALSE(tick.isValid());
  EXPECT_FALSE(hide.isValid());
  EXPECT_EQ(loop.nextDeadline(), std::nullopt);
}

TEST_F(RunLoopTest, ARepeatingTimerNeedsAPositiveInterval) {
  EXPECT_THROW(loop.scheduleRepeating(0s, [] {}), std::invalid_argument);
  EXPECT_THROW(loop.scheduleRepeating(-1s, [] {}), std::invalid_argument);
  // A one-shot timer in the past is simply due.
  int fired = 0;
  loop.scheduleOnce(-5s, [&] { ++fired; });
  loop.runPending();
  EXPECT_EQ(fired, 1);
}

TEST_F(RunLoopTest, TheWakeHandlerHearsOfEveryPostScheduleAndStopOutsideTheLock) {
  int wakes = 0;
  // The handler may use the loop (a driver asks for the next deadline), so the lock is free.
  loop.setWakeHandler([&] {
    ++wakes;
    (void)loop.nextDeadline();
  });
  loop.post([] {});
  loop.scheduleOnce(1s, [] {});
  loop.stop();
  // One wake each for the post, the schedule and the stop.
  EXPECT_EQ(wakes, 3);
  loop.setWakeHandler(nullptr);
  loop.post([] {});
  EXPECT_EQ(wakes, 3);
}

TEST(RunLoopOnTheSystemClock, RunWaitsForTimersAndWorkFromOtherThreadsUntilStopped) {
  RunLoop loop;
  std::vector<std::string> ran;
  std::jthread poster;  // joined before the loop goes away
  loop.scheduleOnce(20ms, [&] {
    ran.push_back("timer");
    poster = std::jthread([&] {
      loop.post([&] {
        ran.push_back("posted");
        // stop makes run return after this work.
        loop.stop();
      });
    });
  });
  const auto begin = std::chrono::steady_clock::now();
  loop.run();
  // run blocked at least until the 20 ms timer was due.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 20ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"timer", "posted"}));
}

}  // namespace
