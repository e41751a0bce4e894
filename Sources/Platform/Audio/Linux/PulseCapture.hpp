#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Audio/AudioCapture.hpp"
#include "Platform/Audio/AudioDevice.hpp"

struct pa_stream;

namespace platform {

class PulseConnection;

// A source of the sound server as a capture needs it.
struct PulseSource {
  AudioDeviceID index = 0;
  std::string name;
  CaptureFormat format;     // the source's own rate and channel count
  std::string channelMap;   // the source's channel positions, as the server prints them
};

// Records one source at its own rate and channel count, as 32-bit float samples. Buffers and
// the failure arrive on the connection's loop thread. The stream may not move to another
// source: when its source goes away, the capture ends with captureLost.
class PulseCapture final : public AudioCapture {
 public:
  static constexpr std::chrono::seconds startTimeout{5};

  // Without a source (no default input), the format is not usable and start() throws.
  PulseCapture(std::shared_ptr<PulseConnection> connection, std::optional<PulseSource> source);
  ~PulseCapture() override;

  CaptureFormat inputFormat() const override;
  void start(std::size_t framesPerBuffer, BufferHandler handler, FailureHandler onFailure) override;
  void stop() override;

 private:
  static void stateChanged(pa_stream* stream, void* capture);
  static void readable(pa_stream* stream, std::size_t bytes, void* capture);
  // With the loop's lock held.
  void disconnect();

  std::shared_ptr<PulseConnection> connection_;
  std::optional<PulseSource> source_;
  // Touched with the loop's lock held only.
  pa_stream* stream_ = nullptr;
  BufferHandler handler_;
  FailureHandler onFailure_;
  bool running_ = false;  // connected and delivering
  std::vector<unsigned char> partialFrame_;  // bytes of a frame split between two reads
  std::vector<float> frames_;
};

}  // namespace platform
