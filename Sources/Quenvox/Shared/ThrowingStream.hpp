#pragma once

// An unbounded stream of values from one producer to its consumers that ends normally or
// with an error (a thrown exception). Values are never dropped; next() blocks until a value
// arrives or the stream ends. Copies of a stream share it.

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace quenvox {

template <class T>
class ThrowingStream {
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<T> values;
    bool finished = false;
    std::exception_ptr error;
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
    }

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
    std::unique_lock guard(state_->lock);
    state_->changed.wait(guard, [&] { return !state_->values.empty() || state_->finished; });
    if (!state_->values.empty()) {
      T value = std::move(state_->values.front());
      state_->values.pop_front();
      return value;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
  }

  // Whether two handles are the same stream.
  bool operator==(const ThrowingStream& other) const { return state_ == other.state_; }

 private:
  explicit ThrowingStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quenvox
