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

 private:
  void terminate(std::unique_lock<std::mutex>& lock);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Frame> frames_;
  std::exception_ptr error_;
  bool terminated_ = false;
  std::function<void()> hook_;
};

}  // namespace quenvox::pockettts
