// The whole short road of the Parakeet recogniser: 15 s of audio (one window) through the
// transcription manager and the model doubles (preprocessor, encoder, decoder, joint), with a
// token every fourth encoder frame. Reported per window:
//   - "libraryMs": wall time minus the time spent inside the doubles' own computations, that
//     is everything the library does around the model calls (manager, pipeline, decoder,
//     runtime checks); it must stay under 2 ms;
//   - "modelMs": the doubles' own time;
//   - "allocations": heap allocations of one window, the doubles' and the runtime's included.
// The baseline runs the same model calls by hand with inputs made once (preprocessor,
// encoder, then the decoder over the encoder output), so the difference of the two
// "allocations" figures is what the manager itself allocates per window after prewarm.

#include <benchmark/benchmark.h>

#include <chrono>

#include "Support/AllocationCounting.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace table = quenvox::ParakeetModelTable;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t blank = 8192;
constexpr std::int64_t windowSamples = 240000;

std::vector<float> speech() {
  std::vector<float> samples(windowSamples);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? 0.1f : -0.1f;
  return samples;
}

// A v3 model set of doubles whose joint emits a token every fourth frame and jumps two frames
// over the blanks in between.
quenvox::AsrModels modelSet(const testsupport::TemporaryDirectory& folder) {
  const auto set = folder.path() / "parakeet-tdt-0.6b-v3";
  testsupport::writeParakeetModelSet(set, quenvox::AsrModelVersion::v3, quenvox::ParakeetEncoderPrecision::int8,
                                     [](std::int64_t frame, std::int64_t) {
                                       if (frame % 4 == 0) {
                                         return testsupport::JointDecision{.token = 100 + frame % 500,
                                                                           .durationClass = 2};
                                       }
                                       return testsupport::JointDecision{.token = blank, .durationClass = 2};
                                     });
  return quenvox::AsrModels::loadLocal(set, quenvox::AsrModelVersion::v3);
}

// Runs `window` once per iteration and reports the per-window figures.
template <class Window>
void measure(benchmark::State& state, Window&& window) {
  window();  // the first window after prewarm is not special, but keep one-off set-up out
  std::int64_t allocations = 0;
  double wall = 0, model = 0;
  for (auto _ : state) {
    const auto modelBefore = testsupport::parakeetModelTime();
    const auto allocationsBefore = testsupport::allocationCount();
    const auto start = Clock::now();
    window();
    wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    model += std::chrono::duration<double, std::milli>(testsupport::parakeetModelTime() - modelBefore).count();
    allocations += testsupport::allocationCount() - allocationsBefore;
  }
  const auto perWindow = [&](double total) { return total / static_cast<double>(state.iterations()); };
  state.counters["libraryMs"] = perWindow(wall - model);
  state.counters["modelMs"] = perWindow(model);
  state.counters["allocations"] = perWindow(static_cast<double>(allocations));
}

void ShortRoadThroughTheManager(benchmark::State& state) {
  const testsupport::TemporaryDirectory folder;
  quenvox::AsrManager manager(quenvox::ASRConfig{}, modelSet(folder));
  const auto samples = speech();
  std::size_t tokens = 0;
  measure(state, [&] {
    quenvox::TdtDecoderState decoderState(2);
    const auto result = manager.transcribe(samples, decoderState);
    tokens = result.tokenTimings->size();
    benchmark::DoNotOptimize(result.confidence);
  });
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(ShortRoadThroughTheManager)->Unit(benchmark::kMillisecond);

void BareModelCallsBaseline(benchmark::State& state) {
  using platform::MLFeatureValue;
  const testsupport::TemporaryDirectory folder;
  const auto models = modelSet(folder);
  const auto samples = speech();
  auto audio = platform::MLMultiArray::make({1, windowSamples}, platform::MLMultiArrayDataType::float32);
  std::copy(samples.begin(), samples.end(), static_cast<float*>(audio->dataPointer()));
  auto length = platform::MLMultiArray::make({1}, platform::MLMultiArrayDataType::int32);
  length->setValue(0, windowSamples);
  const platform::MLDictionaryFeatureProvider input(
      {{table::audioSignal, MLFeatureValue(audio)}, {table::audioLength, MLFeatureValue(length)}});
  const quenvox::TdtDecoderV3 prototype{quenvox::ASRConfig{}};
  measure(state, [&] {
    const auto mel = models.preprocessor->prediction(input);
    const auto encoded = models.encoder->prediction(*mel);
    quenvox::TdtDecoderState decoderState(2);
    quenvox::TdtDecoderV3 decoder = prototype;
    const auto frames = encoded->featureValue(table::encoderOutput)->multiArrayValue();
    const auto count = static_cast<std::int64_t>(encoded->featureValue(table::encoderLength)->multiArrayValue()->value(0));
    const auto hypothesis = decoder.decodeWithTimings(frames, count, count, *models.decoder, *models.joint,
                                                      decoderState, {.isLastChunk = true});
    benchmark::DoNotOptimize(hypothesis.score);
  });
}
BENCHMARK(BareModelCallsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
