// The voice-activity detector's own cost over one hour of 16 kHz audio, through a model double
// that answers at once (it reads one sample and hands back arrays made in advance), so what
// is measured is the library: window normalisation, the pooled input arrays, the runtime
// layer's checks of inputs and outputs, reading the outputs, and segmentation or streaming.
// One iteration is one hour of audio, so "Time" and "CPU" are the cost per hour;
// "cpuPerAudioSecond" is CPU seconds per second of audio (with an SI prefix: 12u = 12 us).

#include <benchmark/benchmark.h>

#include <vector>

#include "QuenvoxVADTests/VadModelDoubles.hpp"
#include "Quenvox/VAD/VadManager.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

const std::int64_t kHourSamples = testsupport::benchmarkSize<std::int64_t>(3600, 60) * 16000;

// An hour of scripted windows: 3 s of speech, then 1 s of silence, over and over.
const std::vector<float>& hourOfAudio() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples(kHourSamples);
    for (std::int64_t i = 0; i < kHourSamples; ++i) samples[static_cast<std::size_t>(i)] = (i / 16000) % 4 == 3 ? 0.05f : 0.95f;
    return samples;
  }();
  return audio;
}

void reportPerHour(benchmark::State& state) {
  state.counters["cpuPerAudioSecond"] =
      benchmark::Counter(static_cast<double>(kHourSamples) / 16000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void VadSegmentOneHour(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  quenvox::VadManager vad(quenvox::VadConfig{}, vadtest::loadVadDouble(temp.path(), {.answersAtOnce = true}));
  const auto& audio = hourOfAudio();
  std::size_t segments = 0;
  for (auto _ : state) {
    const auto result = vad.segmentSpeech(audio);
    segments = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  reportPerHour(state);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(VadSegmentOneHour)->Unit(benchmark::kMillisecond);

void VadStreamOneHour(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  quenvox::VadManager vad(quenvox::VadConfig{}, vadtest::loadVadDouble(temp.path(), {.answersAtOnce = true}));
  const std::span<const float> audio = hourOfAudio();
  std::int64_t events = 0;
  for (auto _ : state) {
    auto stream = quenvox::VadManager::makeStreamState();
    events = 0;
    for (std::size_t start = 0; start < audio.size(); start += 4096) {
      auto result = vad.processStreamingChunk(audio.subspan(start, std::min<std::size_t>(4096, audio.size() - start)), stream);
      events += result.event ? 1 : 0;
      stream = std::move(result.state);
    }
  }
  reportPerHour(state);
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(VadStreamOneHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
