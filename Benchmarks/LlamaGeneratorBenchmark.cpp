// The llama text generator on a GGUF model of about 100 million f32 parameters (random
// weights: width 1024, 16 query and 4 key/value heads, feed-forward 4096, 8 blocks), run as
// the generator always runs it: a 4096-token context, greedy sampling, the generator's own
// thread count (all processors but two, 1 to 8). Its control tokens never win, so that every
// generation runs to its token limit.
//   "promptTokensPerSecond": a 512-token prompt decoded as one batch (no reply asked for);
//   "generatedTokensPerSecond": 128 new tokens after a three-token prompt, one decode each.
// Both runs clear the context's memory first, as every generation does.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "DorvikLlama/LlamaTextGenerator.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyLlamaModel.hpp"

namespace {

const int kPromptTokens = testsupport::benchmarkSize(512, 8);
const int kGeneratedTokens = testsupport::benchmarkSize(128, 4);

// The model is written and loaded once for both benchmarks.
dorvik::LlamaTextGenerator& generator() {
  static testsupport::TemporaryDirectory folder;
  static const auto generator = [] {
    const auto file = folder.path() / "model-100m-random.gguf";
    testsupport::benchmarkSize(
        testsupport::TinyLlamaModel{
            .width = 1024, .heads = 16, .kvHeads = 4, .feedForward = 4096, .layers = 8, .neverEnds = true},
        testsupport::TinyLlamaModel{.neverEnds = true})
        .write(file);
    auto loaded = std::make_unique<dorvik::LlamaTextGenerator>(file);
    loaded->load();
    return loaded;
  }();
  return *generator;
}

// The beginning of text and `count` - 1 words the model has single tokens for.
std::vector<dorvik::PromptSegment> promptOfTokens(int count) {
  std::string text = "hello";
  for (int i = 2; i < count; ++i) text += " hello";
  return {{text, false}};
}

void LlamaPromptDecode512Tokens(benchmark::State& state) {
  auto& llama = generator();
  const auto prompt = promptOfTokens(kPromptTokens);
  for (auto _ : state) benchmark::DoNotOptimize(llama.generate(prompt, 0));
  state.counters["promptTokensPerSecond"] =
      benchmark::Counter(kPromptTokens, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = llama.threads();
}
BENCHMARK(LlamaPromptDecode512Tokens)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(testsupport::benchmarkSize(2.0, 0.001));

void LlamaGenerate128Tokens(benchmark::State& state) {
  auto& llama = generator();
  const auto prompt = promptOfTokens(3);
  // Greedy decoding repeats itself: a reply one token shorter differs only when the last of
  // the 128 tokens was really generated, not cut short by the end of the model's turn.
  if (llama.generate(prompt, kGeneratedTokens) == llama.generate(prompt, kGeneratedTokens - 1)) {
    state.SkipWithError("the model ended its turn before 128 tokens");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(llama.generate(prompt, kGeneratedTokens));
  state.counters["generatedTokensPerSecond"] =
      benchmark::Counter(kGeneratedTokens, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = llama.threads();
}
BENCHMARK(LlamaGenerate128Tokens)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(testsupport::benchmarkSize(2.0, 0.001));

}  // namespace

BENCHMARK_MAIN();
