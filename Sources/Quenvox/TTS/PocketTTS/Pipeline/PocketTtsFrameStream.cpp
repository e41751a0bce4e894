/*
 * Keeps the buffer, stored error, terminated flag and hook under one mutex, with one condition
 * variable that wakes the consumer on each frame and on termination. finish and stop both end
 * through terminate, so the stop request and the hook happen at most once.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"

#include <utility>

namespace quenvox::pockettts {

void PocketTtsFrameStream::onTermination(std::function<void()> hook) {
  std::lock_guard guard(lock_);
  hook_ = std::move(hook);
}

bool PocketTtsFrameStream::yield(Frame frame) {
  std::lock_guard guard(lock_);
  if (terminated_) return false;
  frames_.push_back(std::move(frame));
  changed_.notify_all();
  return true;
}

void PocketTtsFrameStream::finish(std::exception_ptr error) {
  std::unique_lock lock(lock_);
  // A later finish, or a finish after stop, leaves the first ending in place.
  if (terminated_) return;
  error_ = std::move(error);
  terminate(lock);
}

void PocketTtsFrameStream::stop() {
  std::unique_lock lock(lock_);
  // Cleared even after a finish, so an error not yet delivered is never thrown.
  frames_.clear();
  error_ = nullptr;
  if (terminated_) return;
  terminate(lock);
}

void PocketTtsFrameStream::terminate(std::unique_lock<std::mutex>& lock) {
  terminated_ = true;
  producerStop_.request_stop();
  auto hook = std::exchange(hook_, nullptr);
  changed_.notify_all();
  // The hook may call back into its owner, which may touch this stream.
  lock.unlock();
  if (hook) hook();
}

std::optional<PocketTtsFrameStream::Frame> PocketTtsFrameStream::next() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] { return !frames_.empty() || terminated_; });
  if (!frames_.empty()) {
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  // Cleared as it is thrown, so later calls return nothing.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::nullopt;
}

void PocketTtsFrameStream::startProducer(std::function<void(std::stop_token)> producer) {
  // The producer gets producerStop_'s token, the one terminate requests.
  producer_ = std::jthread([producer = std::move(producer), stop = producerStop_.get_token()] { producer(stop); });
}

bool PocketTtsFrameStream::isTerminated() const {
  std::lock_guard guard(lock_);
  return terminated_;
}

}  // namespace quenvox::pockettts
