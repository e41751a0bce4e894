#pragma once

// Transcription managers over frame-coded model sets: audio whose frames carry ground-truth
// tokens, decoded by doubles that answer with them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox::longaudiotest {

using Truth = std::vector<std::optional<std::int64_t>>;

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
