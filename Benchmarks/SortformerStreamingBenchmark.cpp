// The streaming Sortformer diarizer's own cost per 0.48 s chunk (fastV2): ten minutes of
// 44.1 kHz audio arrive in 20 ms pieces and are resampled, turned into mel frames as they
// come, cut into chunks, handed to a model double that answers at once (it writes a few
// probabilities and nothing else), moved through the FIFO and the speaker cache with its
// compression, and applied to the timeline. Thread CPU time, after a warm-up minute.
//
// Counters: "perChunk" CPU seconds per chunk over the session, "shareOfChunk" that cost as a
// fraction of the chunk's 0.48 s, "minute10OverMinute1" the cost per chunk in the last minute
// over the first (in the smoke run, one minute over itself).

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <vector>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr double kRate = 44100;
constexpr std::size_t kPiece = 882;  // 20 ms
const int kMinutes = testsupport::benchmarkSize(10, 1);

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One minute of two voices taking turns every few seconds, at 44.1 kHz.
const std::vector<float>& minuteOfAudio() {
  static const std::vector<float> audio = [] {
    std::vector<float> samples(static_cast<std::size_t>(60 * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const int turn = static_cast<int>(t / 3.7) % 3;
      const double hz = turn == 0 ? 300 : turn == 1 ? 1000 : 0;
      samples[i] = hz > 0 ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * t)) : 0.0f;
    }
    return samples;
  }();
  return audio;
}

// A network that answers at once: every cache, FIFO and chunk frame gets a fixed pattern of
// speaker probabilities; the embeddings carry them.
std::filesystem::path instantModel(const std::filesystem::path& folder, const quenvox::SortformerConfig& config) {
  const auto int32 = MLMultiArrayDataType::int32;
  return testsupport::writeBundle(
      folder, "Instant.mlmodelc",
      {arrayFeature("chunk", {1, config.chunkMelFrames(), 128}), arrayFeature("chunk_lengths", {1}, int32),
       arrayFeature("spkcache", {1, config.spkcacheLen, 512}), arrayFeature("spkcache_lengths", {1}, int32),
       arrayFeature("fifo", {1, config.fifoLen, 512}), arrayFeature("fifo_lengths", {1}, int32)},
      {arrayFeature("speaker_preds_out", {1, -1, 4}), arrayFeature("chunk_pre_encoder_embs_out", {1, -1, 512}),
       arrayFeature("chunk_pre_encoder_lengths_out", {1}, int32)},
      [](const platform::FunctionModelCall& call) {
        const auto length = static_cast<std::int64_t>(call.input("chunk_lengths")->value(0));
        const auto memory = static_cast<std::int64_t>(call.input("spkcache_lengths")->value(0) +
                                                      call.input("fifo_lengths")->value(0));
        const std::int64_t frames = (length + 7) / 8;
        auto preds = MLMultiArray::make({1, memory + frames, 4}, MLMultiArrayDataType::float32);
        auto* p = static_cast<float*>(preds->dataPointer());
        for (std::int64_t f = 0; f < memory + frames; ++f) p[f * 4 + (f / 20) % 2] = 0.9f;
        auto embs = MLMultiArray::make({1, frames, 512}, MLMultiArrayDataType::float32);
        auto lengths = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        lengths->setValue(0, static_cast<double>(frames));
        return std::map<std::string, MLFeatureValue>{{"speaker_preds_out", MLFeatureValue(preds)},
                                                     {"chunk_pre_encoder_embs_out", MLFeatureValue(embs)},
                                                     {"chunk_pre_encoder_lengths_out", MLFeatureValue(lengths)}};
      });
}

// Streams one minute; returns the chunks it ran.
std::int64_t streamMinute(quenvox::SortformerDiarizer& diarizer) {
  const std::span<const float> audio = minuteOfAudio();
  const auto before = diarizer.numFramesProcessed();
  for (std::size_t at = 0; at < audio.size(); at += kPiece) {
    benchmark::DoNotOptimize(diarizer.process(audio.subspan(at, std::min(kPiece, audio.size() - at)), kRate));
  }
  return (diarizer.numFramesProcessed() - before) / 6;
}

void SortformerStreamTenMinutes(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  const auto& config = quenvox::SortformerConfig::fastV2;
  const auto models = quenvox::SortformerModels::load(config, instantModel(temp.path(), config));
  quenvox::SortformerDiarizer diarizer(config);
  diarizer.initialize(models);
  streamMinute(diarizer);  // warm-up

  double perChunk = 0, firstMinute = 0, lastMinute = 0;
  for (auto _ : state) {
    diarizer.reset();
    double total = 0;
    std::int64_t chunks = 0;
    for (int minute = 0; minute < kMinutes; ++minute) {
      const double start = threadSeconds();
      const auto ran = streamMinute(diarizer);
      const double spent = threadSeconds() - start;
      total += spent;
      chunks += ran;
      if (minute == 0) firstMinute = spent / static_cast<double>(ran);
      if (minute == kMinutes - 1) lastMinute = spent / static_cast<double>(ran);
    }
    perChunk = total / static_cast<double>(chunks);
  }
  state.counters["perChunk"] = perChunk;
  state.counters["shareOfChunk"] = perChunk / 0.48;
  state.counters["minute10OverMinute1"] = lastMinute / firstMinute;
}
BENCHMARK(SortformerStreamTenMinutes)->Unit(benchmark::kSecond)->Iterations(testsupport::benchmarkSize(3, 1));

}  // namespace

BENCHMARK_MAIN();
