// The multilingual Chatterbox decode loop's own cost per sampled token: a synthesis of 300
// speech tokens over model doubles that answer at once (8194 logits per guidance row, the
// alignment rows of a three-map attention), timed from the seeded state to the stop token,
// minus the same 300 decode predictions made by hand. What remains is the library's work per
// token: reading the outputs, the guidance mix, the alignment row and watchdog, the sampler
// and the step inputs. Counter "usPerToken" must stay below 500 on one core; "modelUsPerToken"
// is the doubles' own share, "steps" the tokens sampled.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "QuenvoxChatterboxTests/ChatterboxFixtures.hpp"
#include "QuenvoxChatterboxTests/ChatterboxModelDoubles.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct DecodeBench {
  explicit DecodeBench(int tokens) : tokens(tokens) {
    // 300 distinct speech tokens, then the stop; the alignment stays on the first column, so
    // the watchdog neither forces nor (five text columns) suppresses the stop.
    script->tokenAt = [tokens](int step) { return step < tokens ? 100 + step : 6562; };
    script->peakAt = [](int) { return 0; };
    chatterboxtest::writeModelFolder(folder.path() / "chatterbox-multilingual", config, script);
    models = std::make_shared<const quenvox::ChatterboxModels>(quenvox::ChatterboxModels::load(folder.path(), nullptr, config));
  }

  // The decode predictions of one synthesis made by hand, in seconds.
  double modelSeconds() const {
    const auto state = models->decode->makeState();
    auto embeds = platform::MLMultiArray::make({2, 1, config.hiddenSize}, platform::MLMultiArrayDataType::float32);
    auto curLen = platform::MLMultiArray::make({1}, platform::MLMultiArrayDataType::int32);
    const platform::MLDictionaryFeatureProvider inputs(
        {{quenvox::ChatterboxFeatures::inputsEmbeds, platform::MLFeatureValue(embeds)},
         {quenvox::ChatterboxFeatures::curLen, platform::MLFeatureValue(curLen)}});
    const int start = script->seen.inputLen;
    const auto begin = Clock::now();
    for (int k = 0; k < tokens; ++k) {
      *static_cast<std::int32_t*>(curLen->dataPointer()) = start + k;
      benchmark::DoNotOptimize(models->decode->prediction(inputs, *state));
    }
    return std::chrono::duration<double>(Clock::now() - begin).count();
  }

  int tokens;
  quenvox::ChatterboxConfig config = chatterboxtest::smallConfig();
  std::shared_ptr<chatterboxtest::ModelScript> script = std::make_shared<chatterboxtest::ModelScript>();
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<const quenvox::ChatterboxModels> models;
};

void DecodeLoopPerToken(benchmark::State& state) {
  DecodeBench bench(testsupport::benchmarkSize(300, 20));
  const quenvox::ChatterboxSynthesizer synthesizer(bench.models);
  const auto speak = [&] { return synthesizer.synthesize("a", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); };
  speak();  // warm-up
  double loopSeconds = 0, modelSeconds = 0;
  int steps = 0;
  for (auto _ : state) {
    const auto result = speak();
    loopSeconds += result.decodeSeconds;
    steps += result.decodeSteps;
    modelSeconds += bench.modelSeconds();
  }
  const double perToken = 1e6 / std::max(steps, 1);
  state.counters["usPerToken"] = (loopSeconds - modelSeconds) * perToken;
  state.counters["modelUsPerToken"] = modelSeconds * perToken;
  state.counters["steps"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
}
BENCHMARK(DecodeLoopPerToken)->Unit(benchmark::kMillisecond)->Iterations(testsupport::benchmarkSize(5, 1));

}  // namespace

BENCHMARK_MAIN();
