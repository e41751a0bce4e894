#pragma once

#include <span>

#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"

namespace quenvox {

// Samples the caller holds, read in place (nothing is copied): the caller keeps them alive and
// unchanged for as long as the source is used. For a long transcription of samples already in
// memory, which would otherwise copy them all before the first chunk.
class SpanAudioSampleSource final : public AudioSampleSource {
 public:
  explicit SpanAudioSampleSource(std::span<const float> samples) : samples_(samples) {}

  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    copySampleRun(samples_.data(), sampleCount(), destination, offset, count);
  }

 private:
  std::span<const float> samples_;
};

}  // namespace quenvox
