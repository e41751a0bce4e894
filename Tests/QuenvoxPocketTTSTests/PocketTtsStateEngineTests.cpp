/*
 * Tests PocketTtsStateEngine, which keeps the flow-LM key and value caches in model state and
 * drives a two-function model. Prefill writes conditioning rows into the caches, and generate
 * produces one latent per step. stateModels writes a manifest for such a model, with its functions
 * scripted in-process so that they record their inputs in the shared StateScript. The tests check
 * prefill windows and position tracking, checks on generate inputs and outputs, half-precision
 * snapshots of the caches, and strided state buffers.
 */
#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using Engine = PocketTtsStateEngine;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

// Records calls to the scripted functions; stateModels clears it for each new model, so a test
// reads only calls made since its last stateModels.
struct StateScript {
  std::vector<std::int64_t> validLens;
  std::vector<float> lastConditioningRow;  // the first value of every row of the last call
  // Number of generate calls.
  int generateCalls = 0;
};

// A single instance, because the registered functions are capture-free lambdas that must still
// reach it.
StateScript& stateScript() {
  static StateScript script;
  return script;
}

// "pocket_state.mlmodelc" of `layers` layers; prefill reports "new_position" when asked to,
// generate returns latent = sequence + 1 and an "is_eos" unless `withEos` is false.
PocketTtsStateModels stateModels(const std::filesystem::path& folder, int layers, MLMultiArrayDataType bufferType,
                                 bool withNewPosition, bool withEos = true) {
  stateScript() = StateScript{};
  // Prefill records valid_len and the first value of each of the 256 window rows, which lie 1024
  // values apart.
  platform::FunctionBackend::registerFunction("pockettts.state.prefill", [](const platform::FunctionModelCall& call) {
    auto& script = stateScript();
    const auto rows = static_cast<std::int64_t>(call.input("valid_len")->value(0));
    script.validLens.push_back(rows);
    const auto conditioning = call.input("conditioning");
    script.lastConditioningRow.clear();
    for (std::int64_t row = 0; row < 256; ++row) script.lastConditioningRow.push_back(static_cast<float>(conditioning->value(row * 1024)));
    std::map<std::string, platform::MLFeatureValue> outputs;
    // Reports position + rows + 100, a value a counting engine could not arrive at, so a test can
    // tell that the reported value was used.
    if (call.parameter("newPosition", 0) > 0) {
      auto next = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      next->setValue(0, call.input("position")->value(0) + static_cast<double>(rows) + 100);
      outputs.emplace("new_position", platform::MLFeatureValue(next));
    }
    return outputs;
  });
  platform::FunctionBackend::registerFunction("pockettts.state.generate", [](const platform::FunctionModelCall& call) {
    ++stateScript().generateCalls;
    auto latent = MLMultiArray::make({1, 32}, MLMultiArrayDataType::float16);
    // Each latent value is sequence + 1, stored as float16.
    for (int i = 0; i < 32; ++i) latent->setValue(i, call.input("sequence")->value(i) + 1);
    std::map<std::string, platform::MLFeatureValue> outputs;
    outputs.emplace("latent_final", platform::MLFeatureValue(latent));
    // The parameter defaults to 1, so is_eos is returned unless the manifest sets "eos" to 0.
    if (call.parameter("eos", 1) > 0) {
      auto eos = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
      eos->setValue(0, -3.0);
      outputs.emplace("is_eos", platform::MLFeatureValue(eos));
    }
    return outputs;
  });
  platform::ModelManifest manifest;
  manifest.backend = platform::FunctionBackend::backendName;
  // Two state buffers per layer, each 512 rows of 16 heads by 64, which is 512 × 1024 elements.
  for (int i = 0; i < layers; ++i) {
    manifest.states.push_back(arrayFeature("k_cache" + std::to_string(i), {1, 512, 16, 64}, bufferType));
    manifest.states.push_back(arrayFeature("v_cache" + std::to_string(i), {1, 512, 16, 64}, bufferType));
  }
  // Both functions get the same parameters object, which the scripted functions read back through
  // call.parameter.
  const std::string parameters = std::string(R"("parameters":{"newPosition":)") + (withNewPosition ? "1" : "0") +
                                 R"(,"eos":)" + (withEos ? "1" : "0") + "}";
  auto prefillOutputs = std::vector<platform::MLFeatureDescription>{};
  if (withNewPosition) prefillOutputs.push_back(arrayFeature("new_position", {1}));
  manifest.functions["prefill"] = {{arrayFeature("conditioning", {1, 256, 1024}), arrayFeature("valid_len", {1}),
                                    arrayFeature("position", {1})},
                                   prefillOutputs,
                                   R"({"function":"pockettts.state.prefill",)" + parameters + "}"};
  auto generateOutputs = std::vector<platform::MLFeatureDescription>{arrayFeature("latent_final", {1, 32}, MLMultiArrayDataType::float16)};
  if (withEos) generateOutputs.push_back(arrayFeature("is_eos", {1, 1, 1}));
  manifest.functions["generate"] = {{arrayFeature("sequence", {1, 1, 32}), arrayFeature("latent_init", {1, 32}),
                                     arrayFeature("position", {1})},
                                    generateOutputs,
                                    R"({"function":"pockettts.state.generate",)" + parameters + "}"};
  const auto bundle = folder / "pocket_state.mlmodelc";
  manifest.write(bundle);
  // The bundle is loaded twice, once per function name, which gives the prefill and the generate
  // model.
  platform::MLModelConfiguration prefill, generate;
  prefill.functionName = "prefill";
  generate.functionName = "generate";
  return {platform::MLModel::load(bundle, prefill), platform::MLModel::load(bundle, generate)};
}

// Builds a snapshot whose layers hold seqLen × 1024 key values of 0.5 followed by seqLen × 1024
// value values of -2.0, paired with seqLen + 1; for seqLen 3 the fp16 snapshot's position is 4.
PocketTtsVoiceCacheSnapshot stateVoice(int layers, std::int64_t seqLen) {
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = seqLen;
  for (int i = 0; i < layers; ++i) {
    std::vector<float> cache(static_cast<std::size_t>(seqLen * 2048), 0.5f);
    std::fill(cache.begin() + seqLen * 1024, cache.end(), -2.0f);
    snapshot.layers.push_back({cache, seqLen + 1});
  }
  return snapshot;
}

TEST(PocketTtsStateEngine, PrefillsInWindowsAndGeneratesFrames) {
  testsupport::TemporaryDirectory folder;
  Engine engine(stateModels(folder.path(), 2, MLMultiArrayDataType::float16, false), 2);
  // An empty prefill makes no model call.
  engine.prefill({}, 0);
  EXPECT_TRUE(stateScript().validLens.empty());
  std::vector<float> rows(300 * 1024);
  // Each row holds its own index, so the recorded first values show which rows reached a window.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / 1024);
  engine.prefill(rows, 300);
  // 300 rows are sent as one full window of 256 and then 44.
  EXPECT_EQ(stateScript().validLens, (std::vector<std::int64_t>{256, 44}));
  EXPECT_FLOAT_EQ(stateScript().lastConditioningRow[0], 256.0f);
  EXPECT_FLOAT_EQ(stateScript().lastConditioningRow[43], 299.0f);
  // Rows past valid_len in the last window are zero.
  EXPECT_FLOAT_EQ(stateScript().lastConditioningRow[44], 0.0f);
  EXPECT_FLOAT_EQ(engine.position(), 300.0f);

  const auto frame = engine.generateFrame(std::vector<float>(32, 1.5f), std::vector<float>(32));
  EXPECT_EQ(frame.latent, std::vector<float>(32, 2.5f));  // widened from half precision
  EXPECT_FLOAT_EQ(frame.eosLogit, -3.0f);
  // Each generated frame advances the position by one.
  EXPECT_FLOAT_EQ(engine.position(), 301.0f);

  const auto text = [](const std::function<void()>& call) {
    return testsupport::expectError<PocketTTSError>(call, &PocketTTSError::text).value_or("<none>");
  };
  // At position 301, 212 more rows would reach 513, past the 512 cache rows. The refusal comes
  // before any prefill call, as the unchanged count of two shows.
  EXPECT_FALSE(text([&] { engine.prefill(rows, 212); }).empty());
  EXPECT_EQ(stateScript().validLens.size(), 2u);
  // Sequence and noise must each hold 32 values.
  EXPECT_EQ(text([&] { engine.generateFrame(std::vector<float>(31), std::vector<float>(32)); }),
            "PocketTTS state engine sequence holds 31 values, expected 32");
  EXPECT_EQ(text([&] { engine.generateFrame(std::vector<float>(32), std::vector<float>(3)); }),
            "PocketTTS state engine noise holds 3 values, expected 32");

  // With new_position reported, the engine takes 0 + 1 + 100 = 101 instead of counting 1.
  Engine reporting(stateModels(folder.path(), 1, MLMultiArrayDataType::float16, true), 1);
  reporting.prefill(std::vector<float>(1024), 1);
  EXPECT_FLOAT_EQ(reporting.position(), 101.0f);

  // Without is_eos, generateFrame throws a StateError naming the missing output, and the position
  // stays at 0.
  Engine silent(stateModels(folder.path(), 1, MLMultiArrayDataType::float16, false, false), 1);
  EXPECT_EQ(testsupport::expectError<Engine::StateError>(
                [&] { silent.generateFrame(std::vector<float>(32), std::vector<float>(32)); }, &Engine::StateError::name),
            "is_eos");
  EXPECT_FLOAT_EQ(silent.position(), 0.0f);
}

TEST(PocketTtsStateEngine, SnapshotsMoveHalfPrecisionBuffers) {
  testsupport::TemporaryDirectory folder;
  Engine engine(stateModels(folder.path(), 2, MLMultiArrayDataType::float16, false), 2);
  // Converts a two-layer snapshot of seqLen 3 to half precision; the engine's buffers are longer
  // than 3 × 1024, and the rest is zero.
  const auto voice = Engine::fp16Snapshot(stateVoice(2, 3), 2);
  EXPECT_FLOAT_EQ(voice.position, 4.0f);
  EXPECT_EQ(voice.kBuffers[1][3 * 1024 - 1], platform::Float16::fromFloat(0.5f));
  // The first element past the voice rows is zero padding.
  EXPECT_EQ(voice.kBuffers[1][3 * 1024], 0);
  EXPECT_EQ(voice.vBuffers[0][0], platform::Float16::fromFloat(-2.0f));
  engine.reset(voice);
  // reset followed by captureSnapshot round-trips the buffers and the position exactly.
  EXPECT_EQ(engine.captureSnapshot(), voice);
  engine.resetToZero();
  const auto zero = engine.captureSnapshot();
  // resetToZero clears every element and the position.
  EXPECT_EQ(zero.kBuffers[0], std::vector<std::uint16_t>(Engine::bufferElements, 0));
  EXPECT_FLOAT_EQ(zero.position, 0.0f);

  const auto text = [](const std::function<void()>& call) {
    return testsupport::expectError<PocketTTSError>(call, &PocketTTSError::text).value_or("<none>");
  };
  // The layer count must match the model's, and seqLen may not exceed 512.
  EXPECT_EQ(text([] { Engine::fp16Snapshot(stateVoice(6, 1), 24); }), "voice snapshot layer count 6 != model layer count 24");
  EXPECT_EQ(text([] { Engine::fp16Snapshot(stateVoice(1, 513), 1); }), "voice snapshot seqLen 513 exceeds capacity 512");
  // seqLen 512 fills the buffer, so its last element is still voice data.
  EXPECT_EQ(Engine::fp16Snapshot(stateVoice(1, 512), 1).kBuffers[0].back(), platform::Float16::fromFloat(0.5f));
  // An empty snapshot has no buffers for the model's states.
  EXPECT_EQ(testsupport::expectError<Engine::StateError>([&] { engine.reset(Engine::Fp16Snapshot{}); },
                                                         &Engine::StateError::kind),
            Engine::StateError::Kind::stateBufferMismatch);

  // Float32 state buffers are refused, and the error names the first buffer checked.
  Engine wide(stateModels(folder.path(), 1, MLMultiArrayDataType::float32, false), 1);
  EXPECT_EQ(testsupport::expectError<Engine::StateError>([&] { wide.resetToZero(); }, &Engine::StateError::name), "k_cache0");
}

TEST(PocketTtsStateEngine, StridedFourDimensionalBuffersHoldTheSameContents) {
  testsupport::TemporaryDirectory folder;
  const auto models = stateModels(folder.path(), 1, MLMultiArrayDataType::float16, false);
  // Wraps zero-filled half-precision memory of `span` elements in an array with the given shape
  // and strides; the deleter frees the memory together with the array.
  const auto strided = [](std::vector<std::int64_t> shape, std::vector<std::int64_t> strides, std::int64_t span) {
    auto* memory = new std::uint16_t[static_cast<std::size_t>(span)]();
    return std::make_shared<MLMultiArray>(memory, std::move(shape), MLMultiArrayDataType::float16, std::move(strides),
                                          [](void* bytes) { delete[] static_cast<std::uint16_t*>(bytes); });
  };
  // Padded heads: 80 elements per row of 64.
  std::map<std::string, std::shared_ptr<MLMultiArray>> buffers{
      {"k_cache0", strided({1, 512, 16, 64}, {512 * 16 * 80, 16 * 80, 80, 1}, 512 * 16 * 80)},
      {"v_cache0", MLMultiArray::make({1, 512, 16, 64}, MLMultiArrayDataType::float16)}};
  // The engine uses this injected state in place of one made by the model.
  Engine engine(models, 1, std::make_shared<platform::MLState>(nullptr, buffers));
  auto voice = Engine::fp16Snapshot(stateVoice(1, 2), 1);
  // Every 97th key value gets a distinct value, so a wrong offset in the strided copy would show
  // in the round trip.
  for (std::size_t i = 0; i < voice.kBuffers[0].size(); i += 97) voice.kBuffers[0][i] = static_cast<std::uint16_t>(i % 30000);
  engine.reset(voice);
  EXPECT_EQ(engine.captureSnapshot(), voice);

  // A one-dimensional key buffer with stride 2 has as many elements but not the four-dimensional
  // layout, so reset refuses it.
  std::map<std::string, std::shared_ptr<MLMultiArray>> flat{
      {"k_cache0", strided({512 * 1024}, {2}, 512 * 1024 * 2)},
      {"v_cache0", MLMultiArray::make({1, 512, 16, 64}, MLMultiArrayDataType::float16)}};
  Engine refused(models, 1, std::make_shared<platform::MLState>(nullptr, flat));
  EXPECT_EQ(testsupport::expectError<Engine::StateError>([&] { refused.reset(voice); }, &Engine::StateError::kind),
            Engine::StateError::Kind::unsupportedStateLayout);
}

}  // namespace
