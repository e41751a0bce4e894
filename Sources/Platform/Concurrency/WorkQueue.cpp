#include "Platform/Concurrency/WorkQueue.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct ThreadWorkQueue::State {
  using Threads = std::list<std::thread>;

  std::mutex mutex;
  std::condition_variable changed;
  Threads threads;                            // running or finished, not yet joined
  std::vector<Threads::iterator> finished;    // done with their work, ready to join

  // Takes the finished threads out of the list, to be joined outside the lock.
  Threads takeFinished() {
    Threads done;
    for (const auto at : finished) done.splice(done.end(), threads, at);
    finished.clear();
    return done;
  }
};

namespace {

void joinAll(std::list<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

}  // namespace

ThreadWorkQueue::ThreadWorkQueue() : state_(std::make_unique<State>()) {}

ThreadWorkQueue::~ThreadWorkQueue() {
  std::unique_lock lock(state_->mutex);
  // Work may submit more work while it ends; wait until every thread there is has finished.
  state_->changed.wait(lock, [&] { return state_->finished.size() == state_->threads.size(); });
  auto done = state_->takeFinished();
  lock.unlock();
  joinAll(done);
}

void ThreadWorkQueue::submit(std::function<void()> work) {
  State::Threads done;
  {
    std::lock_guard lock(state_->mutex);
    done = state_->takeFinished();
    const auto at = state_->threads.emplace(state_->threads.end());
    State* state = state_.get();
    // Assigned under the lock, which the thread takes before it reports itself finished.
    *at = std::thread([state, at, work = std::move(work)]() mutable {
      work();
      work = nullptr;  // what the work held goes before the thread counts as finished
      std::lock_guard finishing(state->mutex);
      state->finished.push_back(at);
      state->changed.notify_all();
    });
  }
  joinAll(done);
}

}  // namespace platform
