#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"


namespace quenvox {

void StreamingAudioInbox::append(const platform::AudioPCMBuffer& buffer, const AudioConverter& converter) {
  if (buffer.format() == converter.targetFormat()) {
    // Nothing to convert: a copy into the queue, which keeps its capacity between drains.
    std::lock_guard guard(lock_);
    converter.appendBuffer(buffer, samples_);
    return;
  }
  append(converter.resampleBuffer(buffer));
}

void StreamingAudioInbox::append(std::span<const float> samples) {
  std::lock_guard guard(lock_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

void StreamingAudioInbox::drainInto(std::vector<float>& destination) {
  std::lock_guard guard(lock_);
  destination.insert(destination.end(), samples_.begin(), samples_.end());
  samples_.clear();  // keeps the capacity, so the producer rarely allocates under the lock
}

void StreamingAudioInbox::clear() {
  std::lock_guard guard(lock_);
  samples_.clear();
}

std::size_t StreamingAudioInbox::size() const {
  std::lock_guard guard(lock_);
  return samples_.size();
}

}  // namespace quenvox
