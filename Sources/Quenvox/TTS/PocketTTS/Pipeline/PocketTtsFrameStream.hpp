#pragma once

// An unbounded stream of audio frames between one producer and one consumer on different
// threads. The producer never waits; the consumer blocks until a frame or the end arrives.
// The stream terminates once, either finished by the producer (with or without an error) or
// stopped by the consumer, and then runs its termination hook on the terminating thread.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

class PocketTtsFrameStream {
 public:
  using Frame = PocketTtsSynthesizer::AudioFrame;

  // Set before frames flow; replaced hooks are not run.
  void onTermination(std::function<void()> hook);

  // False (and the frame dropped) once the stream has terminated.
  bool yield(Frame frame);
  void finish(std::exception_ptr error = nullptr);

  // The next frame, or nothing at the end; an end with an error throws it after the frames
  // delivered before it.
  std::optional<Frame> next();
  // The consumer goes away: buffered frames are dropped and later ones refused.
  void stop();

  bool isTerminated() const;

  // Runs the producer on a thread the stream owns; its stop token is set when the stream
  // terminates, and releasing the stream stops and joins it.
  void startProducer(std::function<void(std::stop_token)> producer);

 private:
  void terminate(std::unique_lock<std::mutex>& lock);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  std::exception_ptr error_;
  bool terminated_ = false;
  std::function<void()> hook_;
  std::stop_source producerStop_;
  // Last, so it is joined before the buffer it writes to goes.
  std::jthread producer_;
};

}  // namespace quenvox::pockettts
