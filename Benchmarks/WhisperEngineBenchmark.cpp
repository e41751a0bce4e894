// The Whisper engine on ten seconds of audio with a model of the base size (random weights:
// 1500 encoder positions, width 512, 8 heads, 6 encoder and 6 decoder blocks, 448 decoder
// positions, f16 matrices), decoded as the engine always decodes: greedy, one segment, on
// the engine's own thread count (all processors but two, 1 to 8).
//   "realTimeFactor": seconds of wall time per second of audio (below 1 is faster than
//   real time).
// Random weights rarely produce the end-of-text token, so a decode runs long (thousands of
// bytes of placeholder tokens) and may be repeated at higher temperatures when the library's
// quality checks fail: the figure is a worst case for this model size, not a typical
// dictation, and the baseline later changes are measured against.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "DorvikWhisper/WhisperTranscriber.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TinyWhisperModel.hpp"
#include "Support/WavFile.hpp"

namespace {

const double kSeconds = testsupport::benchmarkSize(10.0, 1.0);

void WhisperBaseSizeTranscribes10s(benchmark::State& state) {
  testsupport::TemporaryDirectory folder;
  const auto file = folder.path() / "ggml-base-random.bin";
  testsupport::benchmarkSize(testsupport::TinyWhisperModel::baseSize(), testsupport::TinyWhisperModel{}).write(file);
  dorvik::WhisperTranscriber engine(file, "en");
  const auto audio = testsupport::speechLike(static_cast<std::size_t>(kSeconds * 16000));

  std::size_t characters = 0;
  for (auto _ : state) {
    const auto text = engine.transcribe(audio, std::vector<std::string>{});
    characters = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["realTimeFactor"] =
      benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = engine.threads();
  state.counters["transcriptBytes"] = static_cast<double>(characters);
}
BENCHMARK(WhisperBaseSizeTranscribes10s)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(testsupport::benchmarkSize(3, 1));

}  // namespace

BENCHMARK_MAIN();
