#pragma once

// Audio handed from a producer thread (an audio callback) to an engine that decodes on another
// thread. append() converts outside the lock and holds it only to add the samples (audio
// already in the target format is copied in under it, with no temporary array); the engine
// takes everything queued with drainInto(). Neither side ever waits for a decode.

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Quenvox/Shared/AudioConverter.hpp"

namespace quenvox {

class StreamingAudioInbox {
 public:
  // Converts the buffer to the converter's target format and queues the samples. A
  // conversion error is thrown and nothing is queued.
  void append(const platform::AudioPCMBuffer& buffer, const AudioConverter& converter);
  void append(std::span<const float> samples);
  // Moves every queued sample to the end of `destination`.
  void drainInto(std::vector<float>& destination);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::vector<float> samples_;
};

}  // namespace quenvox
