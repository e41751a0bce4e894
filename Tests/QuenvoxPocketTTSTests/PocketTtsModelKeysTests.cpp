/*
 * Checks how the output and input names of a loaded model are mapped to roles. PocketTtsLayerKeys
 * sorts cache and position names by the numbers in them, finds a flowLM's or conditioner's keys
 * from its outputs, and gives fixed neural-engine names from a layer count alone.
 * PocketTtsMimiKeys pairs each state input of the Mimi decoder with an output, by name first and
 * then by shape. keysModel writes a bundle whose callback returns no values, so these tests rely
 * only on the declared feature descriptions.
 */
#include <gtest/gtest.h>

#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using testsupport::arrayFeature;
using Kind = PocketTtsLayerKeys::ModelKind;

std::shared_ptr<platform::MLModel> keysModel(const std::filesystem::path& folder,
                                             std::vector<platform::MLFeatureDescription> inputs,
                                             std::vector<platform::MLFeatureDescription> outputs) {
  // When the caller gives no inputs, a single "latent" [1, 32] input is used.
  if (inputs.empty()) inputs.push_back(arrayFeature("latent", {1, 32}));
  const auto bundle = testsupport::writeBundle(folder, "m.mlmodelc", std::move(inputs), std::move(outputs),
                                               [](const platform::FunctionModelCall&) {
                                                 return std::map<std::string, platform::MLFeatureValue>{};
                                               });
  return platform::MLModel::load(bundle);
}

// Cache outputs are numbered 2*i+1, so 6 caches become new_cache_1_x through new_cache_11_x.
// Positions are pos_0 upward, hidden [1,1,1024] and stop [1,1,1] are optional, and a trailing
// "ignored" [3] output must not be taken for any role.
std::vector<platform::MLFeatureDescription> layerOutputs(int caches, int positions, bool transformer, bool eos) {
  std::vector<platform::MLFeatureDescription> outputs;
  for (int i = 0; i < caches; ++i) outputs.push_back(arrayFeature("new_cache_" + std::to_string(2 * i + 1) + "_x", {2, 1, 512, 16, 64}));
  for (int i = 0; i < positions; ++i) outputs.push_back(arrayFeature("pos_" + std::to_string(i), {1}));
  if (transformer) outputs.push_back(arrayFeature("hidden", {1, 1, 1024}));
  if (eos) outputs.push_back(arrayFeature("stop", {1, 1, 1}));
  outputs.push_back(arrayFeature("ignored", {3}));
  return outputs;
}

TEST(PocketTtsLayerKeys, OrdersNamesByTheirNumbers) {
  std::vector<std::string> caches{"new_cache_5_a", "new_cache_1_b", "new_cache_3", "new_cache_0_z", "new_cache_1_a",
                                  "new_cache_47_q"};
  // Sorts by the value cacheLayerIndex returns; equal indices keep name order (1_a before 1_b),
  // and new_cache_3, with no suffix, sorts last despite its small number.
  PocketTtsLayerKeys::sortByNumber(caches, &PocketTtsLayerKeys::cacheLayerIndex);
  EXPECT_EQ(caches, (std::vector<std::string>{"new_cache_0_z", "new_cache_1_a", "new_cache_1_b", "new_cache_5_a",
                                              "new_cache_47_q", "new_cache_3"}));
  // Cache number 47 maps to layer index 23.
  EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex("new_cache_47_q"), 23);
  std::vector<std::string> positions{"p2", "p10", "pb", "p1"};
  // Sorting is numeric, so p2 comes before p10, and pb, which has no trailing number, goes last.
  PocketTtsLayerKeys::sortByNumber(positions, &PocketTtsLayerKeys::trailingNumber);
  EXPECT_EQ(positions, (std::vector<std::string>{"p1", "p2", "p10", "pb"}));
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x\xD9\xA3"), std::nullopt);  // Arabic-Indic three: numeric, not ASCII
  // Twenty nines exceed the range of a 64-bit integer, so the overflowing number gives nullopt
  // instead of wrapping.
  EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x99999999999999999999"), std::nullopt);
}

TEST(PocketTtsLayerKeys, DiscoversAndRefusesByShape) {
  testsupport::TemporaryDirectory folder;
  // A flowLM with 6 layers needs 6 caches, 6 positions, a transformer output and an eos output;
  // cache keys come out in number order.
  const auto keys = PocketTtsLayerKeys::discover(*keysModel(folder.path(), {}, layerOutputs(6, 6, true, true)),
                                                 Kind::flowLM, 6, "flowlm_step");
  EXPECT_EQ(keys.cacheKeys.front(), "new_cache_1_x");
  EXPECT_EQ(keys.cacheKeys.back(), "new_cache_11_x");
  EXPECT_EQ(keys.positionKeys.back(), "pos_5");
  EXPECT_EQ(keys.transformerOut, "hidden");
  EXPECT_EQ(keys.eosLogit, "stop");
  // This discovery path fills only cacheKeys and leaves the separate value-cache list unset.
  EXPECT_FALSE(keys.vCacheKeys);

  // The same layout without the "stop" output, which a flowLM requires.
  const auto noEos = keysModel(folder.path(), {}, layerOutputs(6, 6, true, false));
  EXPECT_EQ(testsupport::expectError<PocketTtsLayerKeys::DiscoveryError>(
                [&] { PocketTtsLayerKeys::discover(*noEos, Kind::flowLM, 6, "flowlm_step"); },
                &PocketTtsLayerKeys::DiscoveryError::localizedDescription),
            "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
  // As a conditioner, the same model is accepted: the transformer and eos outputs are not required
  // and stay unset.
  const auto asConditioner = PocketTtsLayerKeys::discover(*noEos, Kind::conditioner, 6, "cond_prefill");
  EXPECT_FALSE(asConditioner.transformerOut);
  EXPECT_FALSE(asConditioner.eosLogit);

  EXPECT_EQ(testsupport::expectError<PocketTtsLayerKeys::DiscoveryError>(
                [&] {
                  // Cache and position counts must agree: 24 caches against 23 positions is
                  // refused.
                  PocketTtsLayerKeys::discover(*keysModel(folder.path(), {}, layerOutputs(24, 23, true, true)),
                                               Kind::flowLM, 24, "flowlm_step");
                },
                &PocketTtsLayerKeys::DiscoveryError::localizedDescription),
            "PocketTTS layer-key discovery on flowlm_step: 24 cache outputs but 23 position outputs");
  EXPECT_EQ(testsupport::expectError<PocketTtsLayerKeys::DiscoveryError>(
                [&] {
                  // The cache count must equal the expected layer count: 6 was asked for but 24
                  // were found.
                  PocketTtsLayerKeys::discover(*keysModel(folder.path(), {}, layerOutputs(24, 24, false, false)),
                                               Kind::conditioner, 6, "cond_prefill");
                },
                &PocketTtsLayerKeys::DiscoveryError::localizedDescription),
            "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 24");
}

TEST(PocketTtsLayerKeys, NeuralEngineNamesAreFixed) {
  // Names are built from the layer count alone, with separate k and v caches and a position for
  // each layer.
  const auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(keys.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_EQ(keys.transformerOut, "transformer_out");
  EXPECT_EQ(keys.eosLogit, "is_eos");
  // Zero layers gives empty lists, and the conditioner kind gets no transformer output.
  const auto empty = PocketTtsLayerKeys::aneKeys(0, Kind::conditioner);
  EXPECT_TRUE(empty.cacheKeys.empty());
  EXPECT_FALSE(empty.transformerOut);
}

TEST(PocketTtsMimiKeys, PairsStateInputsByNameThenByShapeAndNumber) {
  testsupport::TemporaryDirectory folder;
  // latent is the data input; the other inputs are state. attn0_cache and attn1_cache share shape
  // [2,8] with var_5 and var_12, while conv0_prev has the same name as an output but a different
  // shape.
  const auto model = keysModel(
      folder.path(),
      {arrayFeature("latent", {1, 32}), arrayFeature("attn0_cache", {2, 8}), arrayFeature("attn1_cache", {2, 8}),
       arrayFeature("conv0_prev", {1, 4}), arrayFeature("extra_state", {5})},
      {arrayFeature("audio_out", {1, 1, 1920}), arrayFeature("var_12", {2, 8}), arrayFeature("var_5", {2, 8}),
       arrayFeature("conv0_prev", {9})});
  const auto keys = PocketTtsMimiKeys::discover(*model);
  EXPECT_EQ(keys.audioOutput, "audio_out");
  // conv0_prev pairs by name even though its shapes differ. The attention caches pair by shape in
  // numeric order: var_5 goes to attn0 and var_12 to attn1 because 5 < 12. extra_state has no
  // partner, so it is left out of the mapping.
  EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{
                                   {"attn0_cache", "var_5"}, {"attn1_cache", "var_12"}, {"conv0_prev", "conv0_prev"}}));
  // stateShapes records all four state inputs, including the unpaired extra_state.
  EXPECT_EQ(keys.stateShapes.size(), 4u);
  EXPECT_EQ(keys.stateShapes.at("extra_state"), std::vector<std::int64_t>{5});

  // attn0_offset has shape [1], and no output has that shape (var_1 is [2]), so discovery fails
  // and names the input.
  const auto unmatched = keysModel(folder.path(), {arrayFeature("latent", {1, 32}), arrayFeature("attn0_offset", {1})},
                                   {arrayFeature("audio_out", {1, 1, 1920}), arrayFeature("var_1", {2})});
  EXPECT_EQ(testsupport::expectError<PocketTtsMimiKeys::DiscoveryError>(
                [&] { PocketTtsMimiKeys::discover(*unmatched); },
                &PocketTtsMimiKeys::DiscoveryError::localizedDescription),
            "PocketTTS Mimi decoder: no output of shape [1] for state input 'attn0_offset'");
  // A model with no state inputs gives an empty mapping and no error.
  const auto stateless = keysModel(folder.path(), {}, {arrayFeature("audio_out", {1, 1, 1920})});
  EXPECT_TRUE(PocketTtsMimiKeys::discover(*stateless).stateMapping.empty());
  // An audio_out of shape [1, 1920] is not accepted as the audio output; the [1, 1, 1920] layout
  // above is.
  const auto silent = keysModel(folder.path(), {}, {arrayFeature("audio_out", {1, 1920})});
  EXPECT_EQ(testsupport::expectError<PocketTtsMimiKeys::DiscoveryError>([&] { PocketTtsMimiKeys::discover(*silent); },
                                                                        &PocketTtsMimiKeys::DiscoveryError::kind),
            PocketTtsMimiKeys::DiscoveryError::Kind::missingAudioOutput);
}

}  // namespace
