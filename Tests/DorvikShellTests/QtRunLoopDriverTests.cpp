// The main run loop driven from Qt's event loop: posted work, from any thread, and timers run
// on the main thread while Qt's own events go on being handled.

#include "Dorvik/Qt/QtRunLoopDriver.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "DorvikShellTests/OffscreenApplication.hpp"
#include "Platform/Concurrency/RunLoop.hpp"

using namespace std::chrono_literals;

namespace {

TEST(QtRunLoopDriver, WorkFromOtherThreadsAndTimersRunOnTheMainThreadBesideQtsOwnEvents) {
  shelltest::startOffscreenApplication();
  platform::RunLoop loop;
  std::vector<std::string> ran;
  const auto mainThread = std::this_thread::get_id();
  bool allOnMain = true;
  const auto note = [&](const char* what) {
    allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
    ran.emplace_back(what);
  };

  loop.post([&] { note("posted before the driver"); });
  dorvik::QtRunLoopDriver driver(loop);
  const auto start = std::chrono::steady_clock::now();
  double timerAfter = 0;
  loop.scheduleOnce(80ms, [&] {
    timerAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    note("timer");
  });
  QTimer::singleShot(20, [&] { note("qt timer"); });
  std::jthread worker([&] {
    std::this_thread::sleep_for(40ms);
    loop.post([&] { note("from a worker"); });
  });
  int ticks = 0;
  auto repeating = loop.scheduleRepeating(30ms, [&] {
    if (++ticks == 5) {
      loop.post([] { QCoreApplication::quit(); });
    }
  });
  // A loop that never drains must not hang the test.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  ASSERT_EQ(QCoreApplication::exec(), 0);
  repeating.invalidate();

  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted before the driver", "qt timer", "from a worker", "timer"}));
  EXPECT_GE(timerAfter, 0.08);
  EXPECT_LT(timerAfter, 1.0);
  EXPECT_EQ(ticks, 5);
}

// Loop work that handles Qt's events (as the clipboard does while it waits for the X server)
// must not find other loop work run in its middle.
TEST(QtRunLoopDriver, WorkThatHandlesQtsEventsRunsNoOtherLoopWorkInsideIt) {
  shelltest::startOffscreenApplication();
  platform::RunLoop loop;
  dorvik::QtRunLoopDriver driver(loop);
  std::vector<std::string> ran;
  loop.post([&] {
    ran.emplace_back("work begins");
    loop.post([&] { ran.emplace_back("posted meanwhile"); });
    auto due = loop.scheduleOnce(0ms, [&] { ran.emplace_back("timer due meanwhile"); });
    const auto until = std::chrono::steady_clock::now() + 50ms;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
    ran.emplace_back("work ends");
  });
  loop.post([] { QCoreApplication::quit(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
  ASSERT_EQ(QCoreApplication::exec(), 0);

  EXPECT_EQ(ran, (std::vector<std::string>{"work begins", "work ends", "posted meanwhile", "timer due meanwhile"}));
}

}  // namespace
