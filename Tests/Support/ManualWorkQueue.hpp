#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "Platform/Concurrency/WorkQueue.hpp"

namespace testsupport {

// A work queue that runs nothing until the test says so, on the test's own thread: background
// work becomes a step the test orders by hand (a superseded load finishing after the newer
// one, a decode still running when the recording stops).
class ManualWorkQueue final : public platform::WorkQueue {
 public:
  void submit(std::function<void()> work) override;

  std::size_t pending() const;
  // Runs the oldest waiting work; false when none waits.
  bool runNext();
  // Runs the newest waiting work; false when none waits.
  bool runLast();
  // Runs waiting work, and the work it submits, until none is left; answers how much ran.
  std::size_t runAll();

 private:
  std::function<void()> take(bool newest);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace testsupport
