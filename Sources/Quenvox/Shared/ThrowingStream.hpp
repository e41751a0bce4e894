#pragma once

// An unbounded stream of values from one producer to its consumers that ends normally or
// with an error (a thrown exception). Values are never dropped; next() blocks until a value
// arrives or the stream ends. Copies of a stream share it.
//
// The stream terminates when the producer finishes it or when the last copy of the consumer's
// handle goes away; a termination handler set on the producer side then runs once, on the
// thread that terminated it (so the producer can stop yielding into a stream nobody reads).

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quenvox {

template <class T>
class ThrowingStream {
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> values;
    bool finished = false;
    std::exception_ptr error;
    std::function<void()> onTermination;
    bool terminated = false;

    // Runs the handler once, outside the lock.
    void terminate() {
      std::function<void()> handler;
      {
        std::lock_guard guard(lock);
        if (terminated) return;
        terminated = true;
        handler = std::move(onTermination);
      }
      if (handler) handler();
    }
  };

  // Held by every copy of the consumer's handle; the last one to go terminates the stream.
  struct ConsumerHandle {
    std::shared_ptr<State> state;
    ~ConsumerHandle() {
      if (state) state->terminate();
    }
  };

 public:
  // The producer side. Values sent after the end are ignored.
  class Continuation {
   public:
    void yield(T value) const {
      {
        std::lock_guard guard(state_->lock);
        if (state_->finished) return;
        state_->values.push_back(std::move(value));
      }
      state_->changed.notify_all();
    }
    // Ends the stream normally, or with `error` when it is set.
    void finish(std::exception_ptr error = nullptr) const {
      {
        std::lock_guard guard(state_->lock);
        if (state_->finished) return;
        state_->finished = true;
        state_->error = std::move(error);
      }
      state_->changed.notify_all();
      state_->terminate();
    }
    // Runs `handler` once when the stream terminates; at once when it already has.
    void onTermination(std::function<void()> handler) const {
      {
        std::lock_guard guard(state_->lock);
        if (!state_->terminated) {
          state_->onTermination = std::move(handler);
          return;
        }
      }
      handler();
    }
    // Whether two producers feed the same stream.
    bool operator==(const Continuation& other) const { return state_ == other.state_; }

   private:
    friend class ThrowingStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // A new stream and its producer.
  static std::pair<ThrowingStream, Continuation> make() {
    auto state = std::make_shared<State>();
    return {ThrowingStream(state), Continuation(state)};
  }

  // The next value; nothing once the stream ended normally and every value was taken. Throws
  // the stream's error once the values before it were taken.
  std::optional<T> next() const {
    State& state = *handle_->state;
    std::unique_lock guard(state.lock);
    state.changed.wait(guard, [&] { return !state.values.empty() || state.finished; });
    if (!state.values.empty()) {
      T value = std::move(state.values.front());
      state.values.pop_front();
      return value;
    }
    if (state.error) std::rethrow_exception(state.error);
    return std::nullopt;
  }

  // Whether two handles are the same stream.
  bool operator==(const ThrowingStream& other) const { return handle_->state == other.handle_->state; }

 private:
  explicit ThrowingStream(std::shared_ptr<State> state)
      : handle_(new ConsumerHandle{std::move(state)}) {}
  std::shared_ptr<ConsumerHandle> handle_;
};

}  // namespace quenvox
