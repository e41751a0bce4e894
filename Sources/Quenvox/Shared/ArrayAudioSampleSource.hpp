#pragma once

#include <vector>

#include "Quenvox/Shared/AudioSampleSource.hpp"

namespace quenvox {

// Samples held in memory.
class ArrayAudioSampleSource final : public AudioSampleSource {
 public:
  explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

  const std::vector<float>& samples() const { return samples_; }
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

 private:
  std::vector<float> samples_;
};

// The copy rule shared by every source over a contiguous run of samples.
void copySampleRun(const float* samples, std::int64_t sampleCount, float* destination, std::int64_t offset,
                   std::int64_t count);

}  // namespace quenvox
