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
#include "Platform/Concurrency/PlatformWait.hpp"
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

// Code that waits for the platform handles Qt's events (the clipboard waiting for the X
// server): loop work and timers that come meanwhile run after the wait, in order, whether the
// wait began in loop work or in a Qt event of its own (a menu action run from its signal).
TEST(QtRunLoopDriver, WorkThatComesWhileCodeWaitsForThePlatformRunsAfterTheWait) {
  shelltest::startOffscreenApplication();
  for (const bool inLoopWork : {true, false}) {
    SCOPED_TRACE(inLoopWork ? "the wait began in loop work" : "the wait began in a Qt event");
    platform::RunLoop loop;
    dorvik::QtRunLoopDriver driver(loop);
    std::vector<std::string> ran;
    const auto waitForThePlatform = [&] {
      ran.emplace_back("wait begins");
      {
        const platform::PlatformWait waiting;
        std::jthread([&] { loop.post([&] { ran.emplace_back("posted from a worker"); }); }).join();
        loop.post([&] { ran.emplace_back("posted meanwhile"); });
        auto due = loop.scheduleOnce(0ms, [&] { ran.emplace_back("timer due meanwhile"); });
        const auto until = std::chrono::steady_clock::now() + 50ms;
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents();
      }
      ran.emplace_back("wait ends");
      loop.post([] { QCoreApplication::quit(); });
    };
    if (inLoopWork) {
      loop.post(waitForThePlatform);
    } else {
      QTimer::singleShot(0, waitForThePlatform);
    }
    QTimer watchdog;  // a wait that never ends must not hang the test, nor outlive it
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(5000);
    ASSERT_EQ(QCoreApplication::exec(), 0);

    EXPECT_EQ(ran, (std::vector<std::string>{"wait begins", "wait ends", "posted from a worker", "posted meanwhile",
                                             "timer due meanwhile"}));
  }
}

}  // namespace
