// The voice-activity detector's own cost over one hour of 16 kHz audio, through a model double
// that answers at once (it reads one sample and hands back arrays made in advance), so what
// is measured is the library: window normalisation, the pooled input arrays, the runtime
// layer's checks of inputs and outputs, reading the outputs, and segmentation or streaming.
// One iteration is one hour of audio, so "Time" and "CPU" are the cost per hour;
// "cpuPerAudioSecond" is CPU seconds per second of audio (with an SI prefix: 12u = 12 us).

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/VAD/VadManager.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr std::int64_t kHourSamples = 3600 * 16000;

// The model answers the window's first sample as its probability; its state outputs are made
// once and handed back every time (the manager copies them out before the next window).
std::shared_ptr<platform::MLModel> instantModel(const std::filesystem::path& folder) {
  auto hidden = MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32);
  auto cell = MLMultiArray::make({1, 128}, MLMultiArrayDataType::float32);
  auto probability = MLMultiArray::make({1, 1}, MLMultiArrayDataType::float32);
  const auto bundle = testsupport::writeBundle(
      folder, std::string(quenvox::ModelNames::VAD::sileroVadFile),
      {arrayFeature("audio_input", {1, 4160}), arrayFeature("hidden_state", {1, 128}), arrayFeature("cell_state", {1, 128})},
      {arrayFeature("vad_output", {1, 1}), arrayFeature("new_hidden_state", {1, 128}),
       arrayFeature("new_cell_state", {1, 128})},
      [=](const platform::FunctionModelCall& call) {
        static_cast<float*>(probability->dataPointer())[0] =
            static_cast<const float*>(call.input("audio_input")->dataPointer())[64];
        return std::map<std::string, MLFeatureValue>{{"vad_output", MLFeatureValue(probability)},
                                                     {"new_hidden_state", MLFeatureValue(hidden)},
                                                     {"new_cell_state", MLFeatureValue(cell)}};
      });
  return platform::MLModel::load(bundle);
}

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
      benchmark::Counter(3600.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void VadSegmentOneHour(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  quenvox::VadManager vad(quenvox::VadConfig{}, instantModel(temp.path()));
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
  quenvox::VadManager vad(quenvox::VadConfig{}, instantModel(temp.path()));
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
