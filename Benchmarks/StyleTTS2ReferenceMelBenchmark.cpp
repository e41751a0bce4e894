// The StyleTTS2 reference mel (80 bands, FFT 2048, hop 300) of 10 s of 24 kHz audio, as a
// multiple of real time on one core ("xRealTime": seconds of audio per second of CPU time),
// with the heap allocations of one call beside those of a 1 s call: equal counts show that
// nothing is allocated per frame.

#include <benchmark/benchmark.h>

#include "Quenvox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/WavFile.hpp"

namespace {

std::int64_t allocationsOfOneCall(const quenvox::StyleTTS2MelExtractor& extractor, const std::vector<float>& audio) {
  const std::int64_t before = testsupport::allocationCount();
  const auto result = extractor.compute(audio);
  benchmark::DoNotOptimize(result.mel.data());
  return testsupport::allocationCount() - before;
}

void ReferenceMel10s(benchmark::State& state) {
  const double seconds = testsupport::benchmarkSize(10.0, 0.5);
  const quenvox::StyleTTS2MelExtractor extractor;
  const auto audio = testsupport::speechLike(static_cast<std::size_t>(seconds * 24000));
  const auto oneSecond = testsupport::speechLike(24000);
  benchmark::DoNotOptimize(extractor.compute(audio).mel.data());  // warm-up
  std::int64_t frames = 0;
  for (auto _ : state) {
    const auto result = extractor.compute(audio);
    frames = result.frames;
    benchmark::DoNotOptimize(result.mel.data());
  }
  state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["allocationsPerCall"] = static_cast<double>(allocationsOfOneCall(extractor, audio));
  state.counters["allocationsPerCall1s"] = static_cast<double>(allocationsOfOneCall(extractor, oneSecond));
}
BENCHMARK(ReferenceMel10s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
