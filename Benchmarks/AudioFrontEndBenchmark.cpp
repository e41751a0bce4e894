// The audio front end's hot paths, as multiples of real time on one core:
//   - the log-mel spectrogram of one 15 s model window (flat, frame-major form), with the
//     heap allocations of one call (a constant: none are made per frame);
//   - converting a 60 s 44.1 kHz stereo WAV file to 16 kHz mono.
// "xRealTime" is seconds of audio processed per second of CPU time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Quenvox/Shared/AudioConverter.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

void LogMelFlatTransposed15s(benchmark::State& state) {
  quenvox::AudioMelSpectrogram mel;
  const auto audio = testsupport::speechLike(240000);
  std::int64_t frames = 0;
  std::int64_t allocated = 0;
  for (auto _ : state) {
    const std::int64_t before = testsupport::allocationCount();
    auto result = mel.computeFlatTransposed(audio, 0.0f);
    allocated = testsupport::allocationCount() - before;
    frames = result.melLength;
    benchmark::DoNotOptimize(result.mel.data());
  }
  state.counters["xRealTime"] = benchmark::Counter(15.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["allocationsPerCall"] = static_cast<double>(allocated);
}
BENCHMARK(LogMelFlatTransposed15s)->Unit(benchmark::kMillisecond);

void ConvertWav60sStereo44kTo16kMono(benchmark::State& state) {
  testsupport::TemporaryDirectory folder;
  std::vector<float> interleaved;
  for (float sample : testsupport::speechLike(60 * 44100)) interleaved.insert(interleaved.end(), {sample, -sample * 0.5f});
  const auto path = folder.write("minute.wav", testsupport::wavFile(interleaved, 2, 44100));
  const quenvox::AudioConverter converter;
  std::size_t produced = 0;
  for (auto _ : state) {
    const auto samples = converter.resampleAudioFile(path);
    produced = samples.size();
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["xRealTime"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["samples"] = static_cast<double>(produced);
}
BENCHMARK(ConvertWav60sStereo44kTo16kMono)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
