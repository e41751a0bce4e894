#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Audio/CaptureFormat.hpp"

namespace platform {

class AudioError;

// Capture from one input device, bound when the capture was opened (AudioSystem). It
// delivers the device's own format; converting it is the caller's business. Made, started and
// stopped on one thread; buffers arrive on a capture thread.
class AudioCapture {
 public:
  using BufferHandler = std::function<void(const AudioBufferView&)>;
  using FailureHandler = std::function<void(const AudioError&)>;

  // Stops the capture first.
  virtual ~AudioCapture() = default;

  // The format buffers will come in; not usable (CaptureFormat::isUsable) when the device
  // offers no input.
  virtual CaptureFormat inputFormat() const = 0;

  // Starts handing buffers of about `framesPerBuffer` frames to `handler` on a capture
  // thread, until stop(). Throws AudioError (startFailed) when capture cannot start; then
  // nothing runs. Starting a running capture replaces its handlers. When the device goes
  // away while capturing, delivery ends and `onFailure` is called once on the capture thread
  // with AudioError (captureLost).
  virtual void start(std::size_t framesPerBuffer, BufferHandler handler, FailureHandler onFailure) = 0;

  // Stops delivering. When it returns, the handler is not running and will not be called
  // again. Stopping a stopped capture does nothing. Never call it from the handler.
  virtual void stop() = 0;
};

}  // namespace platform
