/*
 * Runs the synthesizer's flow and vocoder stages directly against scripted model doubles loaded
 * from a written model folder. The tests replay the same SplitMix64 seed to predict every random
 * draw: the flow's Gaussian noise, then the vocoder's phases and noise, in that order. They check
 * which mel frames reach the vocoder, that the prompt's frames are never read, the leading silence
 * and fade-in of the samples, and that a short vocoder output is returned at its own length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ChatterboxFixtures.hpp"
#include "ChatterboxModelDoubles.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using chatterboxtest::ModelScript;
using quenvox::ChatterboxSynthesizer;
using quenvox::SplitMix64;

// The flow and vocoder doubles over a voice of three prompt tokens, driven directly.
struct FlowBench {
  // Members are initialised before this body runs, so config, script and the temporary folder
  // already exist when the folder is written and loaded.
  explicit FlowBench(int promptTokens = 3) {
    chatterboxtest::writeModelFolder(temp.path() / "chatterbox-multilingual", config, script, promptTokens);
    models = std::make_shared<const quenvox::ChatterboxModels>(quenvox::ChatterboxModels::load(temp.path(), nullptr, config));
  }

  quenvox::ChatterboxConfig config = chatterboxtest::quickConfig();
  std::shared_ptr<ModelScript> script = std::make_shared<ModelScript>();
  testsupport::TemporaryDirectory temp;
  std::shared_ptr<const quenvox::ChatterboxModels> models;
};

TEST(ChatterboxFlowStage, OneTokenFromNoiseToFadedSamples) {
  FlowBench bench;
  const ChatterboxSynthesizer synthesizer(bench.models);
  const std::vector<std::int32_t> tokens{300};
  SplitMix64 rng(5);
  const auto mel = synthesizer.runFlow(tokens, rng);
  const auto& seen = bench.script->seen;
  const int frames = 200, p = 3;
  // The flow sees the prompt's three tokens plus the one generated token.
  EXPECT_EQ(seen.tokenLen, p + 1);
  EXPECT_EQ(seen.promptLen, p);
  // Noise in the first 2p + 2 frames of every channel, channel by channel, nothing after.
  SplitMix64 expected(5);
  for (int channel = 0; channel < 80; ++channel) {
    for (int frame = 0; frame < frames; ++frame) {
      // The noise is laid out channel by channel, 200 frames each.
      const float value = seen.z[static_cast<std::size_t>(channel * frames + frame)];
      // Four tokens give 2 x 4 = 8 noisy frames per channel.
      if (frame < 2 * p + 2) {
        ASSERT_EQ(value, expected.nextGaussian()) << channel << "/" << frame;
      } else {
        ASSERT_EQ(value, 0.0f) << channel << "/" << frame;
      }
    }
  }
  // Equal state shows the flow drew exactly 80 x 8 Gaussians and nothing more.
  EXPECT_EQ(rng.state, expected.state);

  const auto samples = synthesizer.runVocoder(*mel, 2, rng);
  // The vocoder sees the generated frames from frame 0, the prompt's frames never.
  const float* flowMel = static_cast<const float*>(mel->dataPointer());
  for (int channel = 0; channel < 80; channel += 13) {
    for (int k = 0; k < frames; ++k) {
      // The vocoder's input starts at frame 2p of the flow output, just past the prompt frames,
      // and only the two requested frames carry values.
      const float wanted = k < 2 ? flowMel[channel * frames + 2 * p + k] : 0.0f;
      ASSERT_EQ(seen.vocoderMel[static_cast<std::size_t>(channel * frames + k)], wanted) << channel << "/" << k;
    }
  }
  // Eight phases after the flow's draws, then the noise.
  ASSERT_EQ(seen.phases.size(), 9u);
  EXPECT_EQ(seen.phases[0], 0.0f);
  for (int h = 1; h < 9; ++h) {
    const float u = static_cast<float>(expected.nextDouble());
    // Each phase maps a draw in [0, 1) to 2u times pi minus pi.
    EXPECT_EQ(seen.phases[static_cast<std::size_t>(h)], (u + u) * 3.1415925f - 3.1415925f);
    EXPECT_GE(seen.phases[static_cast<std::size_t>(h)], -3.1415927f);
    EXPECT_LE(seen.phases[static_cast<std::size_t>(h)], 3.1415927f);
  }
  for (const float value : seen.noiseHead) EXPECT_EQ(value, expected.nextGaussian());

  // Two frames give 960 samples, 480 per frame.
  ASSERT_EQ(samples.size(), 960u);
  // The first 480 samples are silent.
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(samples[i], 0.0f) << i;
  // The double's sample: 1 + the frame's first-channel value + noise / 1000; the fade rises from 0 to 1.
  EXPECT_EQ(samples[480], 0.0f);
  EXPECT_GT(samples[720], 0.3f);
  EXPECT_LT(samples[720], 0.7f * samples[959]);
  EXPECT_NEAR(samples[959], 1.0f + seen.vocoderMel[1], 0.01f);
}

TEST(ChatterboxFlowStage, ShortVocoderOutputIsNotPadded) {
  FlowBench bench;
  const ChatterboxSynthesizer synthesizer(bench.models);
  const std::vector<std::int32_t> tokens{300, 301};
  // The double returns 700 or 300 samples, and the result keeps that length.
  for (const std::int64_t returned : {700, 300}) {
    bench.script->audioSamples = returned;
    SplitMix64 rng(1);
    const auto samples = synthesizer.runVocoder(*synthesizer.runFlow(tokens, rng), 4, rng);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(returned));
    for (std::size_t i = 0; i < std::min<std::size_t>(480, samples.size()); ++i) ASSERT_EQ(samples[i], 0.0f);
    if (returned > 480) {
      // Sample 699 is 219 samples into the fade, whose cosine runs over 480 samples from 0 to 1.
      const float c = std::cos((219.0f * 3.1415925f) / -479.0f + 3.1415925f);
      EXPECT_NEAR(samples[699], (1.0f + bench.script->seen.vocoderMel[1]) * (c + 1.0f) * 0.5f, 0.01f);
    }
  }
}

TEST(ChatterboxFlowStage, PromptFramesOfTheFlowOutputNeverReachTheAudio) {
  FlowBench bench;
  const ChatterboxSynthesizer synthesizer(bench.models);
  const std::vector<std::int32_t> tokens{300, 301};
  SplitMix64 rng(9);
  const auto mel = synthesizer.runFlow(tokens, rng);
  // A copy of the generator after the flow lets the vocoder run twice from the same state.
  const SplitMix64 afterFlow = rng;
  auto first = synthesizer.runVocoder(*mel, 4, rng);
  auto* values = static_cast<float*>(mel->dataPointer());
  for (int channel = 0; channel < 80; ++channel) {
    // Overwrites the first 2p = 6 frames of each channel, the prompt's part of the flow output.
    for (int frame = 0; frame < 6; ++frame) values[channel * 200 + frame] = 99.0f;
  }
  SplitMix64 again = afterFlow;
  EXPECT_EQ(synthesizer.runVocoder(*mel, 4, again), first);
}

}  // namespace
