#pragma once

// Work that must not hold up the thread that asks for it (model loading, hashing, speech
// recognition): handed to a queue that runs it on another thread. The work reports back on
// its own, typically by posting to the main run loop.

#include <functional>
#include <memory>

namespace platform {

class WorkQueue {
 public:
  virtual ~WorkQueue() = default;

  // Runs `work` later on a thread other than the caller's. Work must not throw. Any thread.
  virtual void submit(std::function<void()> work) = 0;
};

// Each piece of work on a thread of its own, started at once, so that a long decode never
// waits behind another one or behind a model load. The queue waits for all its work to end
// when it goes away.
class ThreadWorkQueue final : public WorkQueue {
 public:
  ThreadWorkQueue();
  ~ThreadWorkQueue() override;
  ThreadWorkQueue(const ThreadWorkQueue&) = delete;
  ThreadWorkQueue& operator=(const ThreadWorkQueue&) = delete;

  void submit(std::function<void()> work) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
