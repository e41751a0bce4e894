/*
 * Checks the seeded random generator and the model steps of PocketTtsSynthesizer against test
 * doubles. Seeding is checked against fixed state words, and draws are checked for
 * reproducibility, bounds and the number of draws used. Gaussian noise is scaled by temperature.
 * The flow decoder adds seeded noise to the transformer output and accepts float16 input. The Mimi
 * decoder carries state across calls and can start from init files. readFloatArray reads a prefix
 * of an array, widening float16 values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using Synth = PocketTtsSynthesizer;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

TEST(SeededRNG, SeedsThroughSplitMixAndDrawsReproducibly) {
  const SeededRNG zero(0);
  // The four state words for seed 0 are fixed reference values, so any change to the seeding shows
  // up here.
  EXPECT_EQ(zero.state, (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                                      0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));
  SeededRNG a(42), b(42), c(43);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a.next(), b.next());
  EXPECT_NE(a.next(), c.next());

  SeededRNG bounded(7), reference(7);
  // A bound of 1 can only return 0, yet it still consumes one draw, so bounded then equals a twin
  // that made one plain draw.
  EXPECT_EQ(bounded.next(1u), 0u);
  reference.next();
  EXPECT_EQ(bounded, reference);  // one draw consumed
  for (int i = 0; i < 1000; ++i) {
    // A bounded draw lies in [0, bound), and a uniform in [0, 1].
    EXPECT_LT(bounded.next(10u), 10u);
    const float u = bounded.uniform();
    EXPECT_GE(u, 0.0f);
    EXPECT_LE(u, 1.0f);
  }
}

TEST(SeededRNG, NoiseIsFiniteScaledByTemperatureAndConsumesTwoUniformsEach) {
  SeededRNG rng(1);
  double sum = 0, squares = 0;
  const auto noise = rng.gaussianNoise(20000, 0.7f);
  for (const float value : noise) {
    ASSERT_TRUE(std::isfinite(value));
    sum += value;
    squares += static_cast<double>(value) * value;
  }
  const double mean = sum / 20000;
  EXPECT_NEAR(mean, 0.0, 0.03);
  // The measured spread matches sqrt(0.7) ≈ 0.837, so the temperature scales the variance, not the
  // standard deviation.
  EXPECT_NEAR(std::sqrt(squares / 20000 - mean * mean), std::sqrt(0.7), 0.03);

  SeededRNG cold(5), draws(5);
  // Temperature 0 yields exact zeros, but each value still uses two uniforms: 32 values advance
  // the state by 64 draws.
  EXPECT_EQ(cold.gaussianNoise(32, 0.0f), std::vector<float>(32, 0.0f));
  for (int i = 0; i < 64; ++i) draws.uniform();
  EXPECT_EQ(cold, draws);
}

TEST(PocketTtsFlowDecoder, DecodesWithSeededNoiseAndWidensHalfPrecision) {
  for (const bool half : {false, true}) {
    testsupport::TemporaryDirectory folder;
    writeModelDoubles(folder.path(), half);
    const auto flow = platform::MLModel::load(folder.path() / "flow_decoder_fused.mlmodelc");
    auto transformer = MLMultiArray::make({1, 1, 1024}, half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    transformer->setValue(0, 3.0);
    SeededRNG rng(9), twin(9);
    // The transformer output is 3.0 at index 0 and 0 elsewhere, and the test expects every one of
    // the 32 latent values to be 3 plus the twin's noise.
    const auto latent = Synth::flowDecode(transformer, 0.7f, *flow, rng);
    const auto expectedNoise = twin.gaussianNoise(32, 0.7f);
    ASSERT_EQ(latent.size(), 32u);
    // float16 input is widened before use, and its rounding is why that pass gets the looser 2e-2
    // tolerance.
    for (std::size_t i = 0; i < 32; ++i) EXPECT_NEAR(latent[i], 3.0f + expectedNoise[i], half ? 2e-2 : 1e-6) << i;
    // Matching the twin shows decoding drew exactly the noise for 32 values, with no extra draws.
    EXPECT_EQ(rng, twin);
  }
  testsupport::TemporaryDirectory folder;
  writeModelDoubles(folder.path());
  const auto flow = platform::MLModel::load(folder.path() / "flow_decoder_fused.mlmodelc");
  SeededRNG rng(1);
  // The transformer output must hold at least 1024 values, so 512 is refused with both counts
  // named.
  EXPECT_EQ(pocketErrorText([&] { Synth::flowDecode(MLMultiArray::make({1, 1, 512}, MLMultiArrayDataType::float32), 0.7f, *flow, rng); }),
            "PocketTTS model output holds 512 values, expected at least 1024");
  // A negative temperature gives an error. Only the presence of error text is checked.
  EXPECT_FALSE(pocketErrorText([&] {
                 Synth::flowDecode(MLMultiArray::make({1, 1, 1024}, MLMultiArrayDataType::float32), -1.0f, *flow, rng);
               }).empty());

  // A decoder whose one output has another name is still read.
  const auto renamed = testsupport::writeBundle(
      folder.path(), "renamed.mlmodelc",
      {testsupport::arrayFeature("transformer_out", {1, 1024}), testsupport::arrayFeature("latent_init", {1, 32})},
      {testsupport::arrayFeature("var_99", {1, 32})}, [](const platform::FunctionModelCall&) {
        std::map<std::string, platform::MLFeatureValue> outputs;
        outputs.emplace("var_99", platform::MLFeatureValue(MLMultiArray::make({1, 32}, MLMultiArrayDataType::float32)));
        return outputs;
      });
  // The decoder's only output is named var_99, and it is still read. With temperature 0 and an
  // all-zero input, the latent comes out as zeros.
  EXPECT_EQ(Synth::flowDecode(MLMultiArray::make({1, 1, 1024}, MLMultiArrayDataType::float32), 0.0f,
                              *platform::MLModel::load(renamed), rng),
            std::vector<float>(32, 0.0f));
}

TEST(PocketTtsMimiDecoder, CarriesItsStateAndStartsFromInitFiles) {
  testsupport::TemporaryDirectory folder;
  writeModelDoubles(folder.path());
  const auto mimi = platform::MLModel::load(folder.path() / "mimi_decoder.mlmodelc");
  // Each pair maps a state input to the output that replaces it. The offset's output has another
  // name, while conv0_prev keeps its own.
  const auto keys = PocketTtsMimiKeys::discover(*mimi);
  EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"attn0_offset", "var_offset_7"},
                                                                          {"conv0_prev", "conv0_prev"}}));
  // No init folder: zeros.
  auto state = Synth::loadMimiInitialState(folder.path(), keys);
  EXPECT_EQ(state.tensors.at("attn0_offset")->value(0), 0.0);
  const std::vector<float> latent(32, 0.0f);
  // Both calls use the same state object. The second reads the counter the first wrote back, which
  // moved it from 0 to 1.
  const auto first = Synth::runMimiDecoder(latent, state, *mimi, keys);
  const auto second = Synth::runMimiDecoder(latent, state, *mimi, keys);
  ASSERT_EQ(first.size(), 1920u);
  EXPECT_EQ(first[0], 0.0f);
  EXPECT_EQ(second[0], 1.0f);  // the carried frame counter moved on

  testsupport::writeFile(folder.path() / "constants_bin/mimi_init_state/attn0_offset.bin", floatBytes({5.0f}));
  testsupport::writeFile(folder.path() / "constants_bin/mimi_init_state/conv0_prev.bin", floatBytes({1, 2, 3}));
  auto seeded = Synth::loadMimiInitialState(folder.path(), keys);
  EXPECT_EQ(seeded.tensors.at("attn0_offset")->value(0), 5.0);
  // conv0_prev needs more than the 3 floats written, so the file is skipped and zeros are kept,
  // while the 1-float offset file is used.
  EXPECT_EQ(seeded.tensors.at("conv0_prev")->value(0), 0.0);  // one float short: ignored

  Synth::MimiState missing;
  // An empty state is refused before the model is called, naming the first missing tensor.
  EXPECT_EQ(pocketErrorText([&] { Synth::runMimiDecoder(latent, missing, *mimi, keys); }),
            "Mimi state missing tensor 'attn0_offset'");
  // Only the two successful decoder runs reached the model.
  EXPECT_EQ(packScript().mimiCalls, 2);

  auto half = MLMultiArray::make({1, 1, 4}, MLMultiArrayDataType::float16);
  half->setValue(2, 0.5);
  // Asking for 3 values returns the first three, widened from float16. A count of 0 gives an empty
  // vector, and 5 is more than the 4 the array holds, which gives an error.
  EXPECT_EQ(Synth::readFloatArray(*half, 3), (std::vector<float>{0, 0, 0.5f}));
  EXPECT_TRUE(Synth::readFloatArray(*half, 0).empty());
  EXPECT_FALSE(pocketErrorText([&] { Synth::readFloatArray(*half, 5); }).empty());
}

}  // namespace
