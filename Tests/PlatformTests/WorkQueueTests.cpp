/*
 * Checks three things about ThreadWorkQueue: each submitted piece starts at once on a thread other
 * than the caller's, destroying the queue waits for all pending work including pieces submitted
 * from inside other pieces, and a piece's captured state is freed soon after it runs.
 */
#include "Platform/Concurrency/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Holds work until released, so that several pieces are shown to run at the same time.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // Counting and notifying before blocking is what lets waitForWaiters see each arrival.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitForWaiters(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(ThreadWorkQueue, EachPieceRunsAtOnceOnAThreadOfItsOwn) {
  Gate gate;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  {
    platform::ThreadWorkQueue queue;
    for (int i = 0; i < 3; ++i) {
      queue.submit([&] {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        gate.wait();  // none finishes before all three have started
      });
    }
    // Blocks until all three pieces are inside gate.wait at once; a queue that ran them one after
    // another would hang here.
    gate.waitForWaiters(3);
    gate.open();
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(ThreadWorkQueue, GoingAwayWaitsForAllWorkAndTheWorkItSubmits) {
  std::atomic<int> done = 0;
  {
    platform::ThreadWorkQueue queue;
    queue.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      queue.submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
      });
      ++done;
    });
  }
  // Both counts, the second one coming after two 20 ms sleeps, show that destruction waited for
  // the nested submission.
  EXPECT_EQ(done, 2);
}

TEST(ThreadWorkQueue, WhatTheWorkHeldIsReleasedWhenItEnds) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  platform::ThreadWorkQueue queue;
  std::atomic<bool> ran = false;
  queue.submit([held = std::move(held), &ran] { ran = *held == 7; });
  // Polls up to 500 times at 2 ms, about one second, because the capture is freed on the worker
  // thread after the piece returns.
  for (int i = 0; i < 500 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
