#pragma once

// A transcription manager over a Parakeet model set of doubles: the front end records each
// pass in a probe, and the joint answers a script (by default the blank everywhere).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox::parakeettest {

// Emits each mapped token at its encoder frame (80 ms each) with the given probability, the
// blank elsewhere; every answer moves one frame on.
inline testsupport::JointScript tokensAt(std::map<std::int64_t, std::int64_t> tokens, std::int64_t blank,
                                         float probability = 0.9f) {
  return [tokens = std::move(tokens), blank, probability](std::int64_t frame, std::int64_t lastToken) {
    const auto found = tokens.find(frame);
    if (found != tokens.end() && found->second != lastToken) {
      return testsupport::JointDecision{.token = found->second, .probability = probability};
    }
    return testsupport::JointDecision{.token = blank};
  };
}

// `count` samples of a steady tone, loud enough for empty-decode recovery.
inline std::vector<float> audible(std::size_t count, float amplitude = 0.1f) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 ? amplitude : -amplitude;
  return samples;
}

class ParakeetManagerTest : public ::testing::Test {
 protected:
  // The version's model set written to a folder of its own and loaded.
  AsrModels models(AsrModelVersion version, testsupport::JointScript script = nullptr) {
    const auto folder = root.path() / ("set" + std::to_string(sets++));
    testsupport::writeParakeetModelSet(folder, version, ParakeetEncoderPrecision::int8, std::move(script), probe);
    return AsrModels::loadLocal(folder, version);
  }
  std::unique_ptr<AsrManager> manager(AsrModelVersion version, testsupport::JointScript script = nullptr,
                                      ASRConfig config = {}) {
    return std::make_unique<AsrManager>(std::move(config), models(version, std::move(script)));
  }

  testsupport::TemporaryDirectory root;
  std::shared_ptr<testsupport::FrontEndProbe> probe = std::make_shared<testsupport::FrontEndProbe>();
  int sets = 0;
};

}  // namespace quenvox::parakeettest
