#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Audio/AudioSystem.hpp"

namespace dorvik {

class SpeechSampleConverter;

// Captures the microphone for one dictation at a time, as 16 kHz mono 32-bit float samples
// whatever the input delivers. begin(), end() and the readers run on the main thread;
// captured buffers arrive on the capture thread and are converted there.
class Recorder {
 public:
  static constexpr std::size_t framesPerBuffer = 4096;

  explicit Recorder(platform::AudioSystem& audio);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts capturing into an emptied sample buffer from `device`, or from the system default
  // input when none is given. The capture of the previous recording is kept when it is bound
  // to the same input. Throws RecorderError, or AudioError when capture cannot start; the
  // recorder then stays idle.
  void begin(std::optional<platform::AudioDeviceID> device);
  // Stops capturing and answers every sample of the recording, including those the converter
  // still held. The samples stay readable until the next begin().
  std::vector<float> end();
  // Whether the input went away during the recording that ended last: its samples stop
  // where the input was lost. The next begin() clears it.
  bool inputLost() const { return inputLost_; }

  // The samples so far, read while capture goes on.
  std::size_t sampleCount() const;
  std::vector<float> snapshot() const;

 private:
  bool needsNewCapture(const std::optional<platform::AudioDeviceID>& device) const;
  void openCapture(const std::optional<platform::AudioDeviceID>& device);
  // One captured buffer, on the capture thread.
  void append(const platform::AudioBufferView& buffer);

  platform::AudioSystem& audio_;
  std::unique_ptr<platform::AudioCapture> engine_;
  std::optional<platform::AudioDeviceID> engineDevice_;  // the device asked for; absent: the default input
  std::optional<platform::AudioDeviceID> engineDefault_;  // the default input when that capture was opened
  bool capturing_ = false;
  std::atomic<bool> inputLost_ = false;  // set on the capture thread
  // Made anew at each begin; used by the capture thread while capturing, by end() after.
  std::unique_ptr<SpeechSampleConverter> converter_;
  std::vector<float> converted_;  // the capture thread's scratch

  mutable std::mutex lock_;  // guards samples_ only
  std::vector<float> samples_;
};

}  // namespace dorvik
