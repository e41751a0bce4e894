#pragma once

// Transcription managers over frame-coded model sets: audio whose frames carry ground-truth
// tokens, decoded by doubles that answer with them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox::longaudiotest {

using Truth = std::vector<std::optional<std::int64_t>>;

// Samples in memory that count their reads and fail every read at or past `failFrom`.
class WatchedSource final : public AudioSampleSource {
 public:
  explicit WatchedSource(std::vector<float> samples, std::int64_t failFrom = INT64_MAX)
      : samples_(std::move(samples)), failFrom_(failFrom) {}
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    ++reads;
    if (offset >= failFrom_) throw std::runtime_error("the disk went away");
    copySampleRun(samples_.data(), sampleCount(), destination, offset, count);
  }
  mutable std::atomic<int> reads{0};

 private:
  std::vector<float> samples_;
  std::int64_t failFrom_;
};

inline constexpr std::int64_t framesPerMinute = 750;  // 80 ms each

class LongAudioTest : public ::testing::Test {
 protected:
  AsrModels models(AsrModelVersion version, testsupport::FrameCodedModelOptions options = {}) {
    const auto folder = root.path() / ("set" + std::to_string(sets++));
    testsupport::writeFrameCodedParakeetModelSet(folder, version, std::move(options));
    return AsrModels::loadLocal(folder, version);
  }
  std::unique_ptr<AsrManager> manager(AsrModelVersion version, ASRConfigFields config = {},
                                      testsupport::FrameCodedModelOptions options = {}) {
    return std::make_unique<AsrManager>(ASRConfig(std::move(config)), models(version, std::move(options)));
  }
  // The ids of a result's token timings, in order.
  static std::vector<std::int64_t> ids(const ASRResult& result) {
    std::vector<std::int64_t> tokens;
    for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) tokens.push_back(timing.tokenId);
    return tokens;
  }
  static Truth speech(std::int64_t frames, AsrModelVersion version, std::uint32_t seed = 1) {
    return testsupport::codedSpeech(frames, blankId(version), seed);
  }

  testsupport::TemporaryDirectory root;
  int sets = 0;
};

}  // namespace quenvox::longaudiotest
