// The NeuTTS token loop's own cost: 500 generated tokens over 200,000 scores each with top-k
// 50, through a decode double that answers at once (it hands back a score array made in
// advance). "perToken" is the time per generated token; the bare loop of the same 500 model
// calls, measured beside it, is what the runtime layer costs, so the difference is the
// library's sampling, score reading and step inputs.

#include <benchmark/benchmark.h>

#include <random>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLState.hpp"
#include "Quenvox/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr std::int64_t kScores = 200000;
const int kTokens = testsupport::benchmarkSize(500, 20);

struct DecodeBench {
  testsupport::TemporaryDirectory folder;
  quenvox::NeuTtsModels models;
  std::vector<float> firstScores;

  DecodeBench() {
    std::mt19937 generator(7);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    auto scores = platform::MLMultiArray::make({1, kScores}, MLMultiArrayDataType::float16);
    firstScores.resize(kScores);
    for (std::int64_t i = 0; i < kScores; ++i) {
      firstScores[static_cast<std::size_t>(i)] = normal(generator);
      scores->setValue(i, firstScores[static_cast<std::size_t>(i)]);
    }
    models.config = {.layerCount = 1, .kvHeads = 1, .maxContext = kTokens + 1, .headDim = 1, .minNewTokens = kTokens + 1};
    const auto bundle = testsupport::writeBundle(
        folder.path(), "Decode.mlmodelc",
        {arrayFeature("input_ids", {1, 1}, MLMultiArrayDataType::int32), arrayFeature("cur_len", {1}, MLMultiArrayDataType::int32)},
        {arrayFeature("logits", {1, kScores}, MLMultiArrayDataType::float16)},
        [scores](const platform::FunctionModelCall&) {
          return std::map<std::string, platform::MLFeatureValue>{{"logits", platform::MLFeatureValue(scores)}};
        },
        {},
        {arrayFeature("kv_k_0", {1, 1, kTokens + 1, 1}, MLMultiArrayDataType::float16),
         arrayFeature("kv_v_0", {1, 1, kTokens + 1, 1}, MLMultiArrayDataType::float16)});
    models.decode = platform::MLModel::load(bundle);
  }
};

DecodeBench& bench() {
  static DecodeBench instance;
  return instance;
}

void NeuTtsDecodeLoop(benchmark::State& state) {
  auto& b = bench();
  const quenvox::NeuTtsSynthesizer synthesizer(b.models);
  std::size_t generated = 0;
  for (auto _ : state) {
    const auto modelState = b.models.decode->makeState();
    const auto tokens = synthesizer.decodeTokens(b.firstScores, 0, -1, *modelState, 1.0f, 50, 42);
    generated = tokens.size();
    benchmark::DoNotOptimize(tokens.data());
  }
  state.counters["tokens"] = static_cast<double>(generated);
  state.counters["perToken"] = benchmark::Counter(static_cast<double>(generated),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(NeuTtsDecodeLoop)->Unit(benchmark::kMillisecond);

// The same model calls alone: what the runtime layer and the double cost per token.
void NeuTtsBareDecodeCalls(benchmark::State& state) {
  auto& b = bench();
  const auto ids = platform::MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  const auto position = platform::MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  const platform::MLDictionaryFeatureProvider provider(
      {{"input_ids", platform::MLFeatureValue(ids)}, {"cur_len", platform::MLFeatureValue(position)}});
  for (auto _ : state) {
    const auto modelState = b.models.decode->makeState();
    for (int step = 0; step < kTokens; ++step) {
      static_cast<std::int32_t*>(position->dataPointer())[0] = step;
      benchmark::DoNotOptimize(b.models.decode->prediction(provider, *modelState));
    }
  }
  state.counters["perToken"] = benchmark::Counter(static_cast<double>(kTokens),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(NeuTtsBareDecodeCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
