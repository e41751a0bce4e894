// The online diarizer's own cost over 10 minutes of 16 kHz audio, through model doubles that
// answer at once (they hand back arrays made in advance), so what is measured is the library:
// the chunk buffer and the segmentation input, the powerset conversion, the masks, the
// embedding inputs, the checks and the assignment against a speaker database that grows to 20
// speakers, and the timed segments. One iteration diarizes the whole 10 minutes (60 chunks)
// on a fresh manager; "cpuPerChunk" is the CPU seconds per 10 s chunk (with an SI prefix:
// 900u = 0.9 ms), "allocationsPerChunk" the heap allocations per chunk.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Core/DiarizerManager.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr int kVoices = 20;
const std::int64_t kChunks = testsupport::benchmarkSize<std::int64_t>(60, 2);

// Every chunk: local speaker 0 in frames 10-190, 1 in 180-380 (overlapping 0 in 180-190),
// 2 in 390-570, as one-hot powerset scores.
std::shared_ptr<MLMultiArray> benchmarkSegments() {
  auto scores = MLMultiArray::make({1, 589, 7}, MLMultiArrayDataType::float32);
  auto* data = static_cast<float*>(scores->dataPointer());
  for (std::int64_t f = 0; f < 589; ++f) {
    int powerset = 0;
    if (f >= 180 && f < 190) powerset = 4;
    else if (f >= 10 && f < 190) powerset = 1;
    else if (f >= 190 && f < 380) powerset = 2;
    else if (f >= 390 && f < 570) powerset = 3;
    data[f * 7 + powerset] = 1.0F;
  }
  return scores;
}

// Voice v's embedding: norm 5 along an axis of its own.
std::array<std::shared_ptr<MLMultiArray>, kVoices> benchmarkEmbeddings() {
  std::array<std::shared_ptr<MLMultiArray>, kVoices> embeddings;
  for (int v = 0; v < kVoices; ++v) {
    embeddings[v] = MLMultiArray::make({3, 256}, MLMultiArrayDataType::float32);
    static_cast<float*>(embeddings[v]->dataPointer())[v * 12 + 1] = 5.0F;
  }
  return embeddings;
}

quenvox::DiarizerModels benchmarkModels(const std::filesystem::path& folder) {
  const auto segments = benchmarkSegments();
  const auto embeddings = benchmarkEmbeddings();
  auto calls = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto segmentation = testsupport::writeBundle(
      folder, "pyannote_segmentation.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, 160000})},
      {testsupport::arrayFeature("segments", {1, 589, 7})},
      [segments](const platform::FunctionModelCall&) -> std::map<std::string, platform::MLFeatureValue> {
        return {{"segments", platform::MLFeatureValue(segments)}};
      });
  // The local speakers of successive chunks take the voices in a stride that visits all 20.
  const auto embedding = testsupport::writeBundle(
      folder, "wespeaker_v2.mlmodelc",
      {testsupport::arrayFeature("waveform", {3, 160000}), testsupport::arrayFeature("mask", {3, -1})},
      {testsupport::arrayFeature("embedding", {3, 256})},
      [embeddings, calls](const platform::FunctionModelCall&) -> std::map<std::string, platform::MLFeatureValue> {
        const auto call = (*calls)++;
        return {{"embedding", platform::MLFeatureValue(embeddings[static_cast<std::size_t>((call * 7) % kVoices)])}};
      });
  return quenvox::DiarizerModels::load(segmentation, embedding);
}

void OnlineDiarizerTenMinutes(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  const auto models = benchmarkModels(temp.path());
  const std::vector<float> audio(static_cast<std::size_t>(kChunks * 160000), 0.1F);
  std::int64_t allocations = 0;
  std::size_t segments = 0;
  std::int64_t speakers = 0;
  for (auto _ : state) {
    quenvox::DiarizerManager manager;
    manager.initialize(models);
    const auto before = testsupport::allocationCount();
    const auto result = manager.performCompleteDiarization(audio);
    allocations += testsupport::allocationCount() - before;
    segments = result.segments.size();
    speakers = manager.speakerManager().speakerCount();
    benchmark::DoNotOptimize(result.segments.data());
  }
  const double chunks = static_cast<double>(kChunks);
  state.counters["cpuPerChunk"] =
      benchmark::Counter(chunks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocationsPerChunk"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations()) / chunks;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["speakers"] = static_cast<double>(speakers);
  if (!testsupport::benchmarkSmoke() && speakers != kVoices) state.SkipWithError("the database did not reach 20 speakers");
}
BENCHMARK(OnlineDiarizerTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
