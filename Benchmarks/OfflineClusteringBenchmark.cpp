// The offline diarizer's clustering stage alone (agglomerative clustering, VBx, speaker-count
// bounds, assignment, reconstruction) on the embeddings of one hour of audio: 1800 windows of
// 10 s every 2 s, three local speakers each (5400 embeddings of 256 values with their 128-value
// projections), four true speakers. "audioRatio" is the stage's CPU time as a share of the
// audio's duration (the goal: below 1 %). "peakBytesPerEmbedding" is the heap peak of one run
// divided by the embedding count, for half and whole hours: equal values mean linear growth.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BenchmarkSmoke.hpp"

namespace {

constexpr std::int64_t kFrames = 589;
constexpr int kLocalSpeakers = 3;
constexpr int kTrueSpeakers = 4;

// `windows` windows whose three local speakers are true speakers (w + s) % 4, each active in
// its third of the window, with noisy embeddings around one direction per true speaker.
quenvox::PreparedDiarization preparedHour(std::int64_t windows) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  std::vector<std::vector<float>> directions(kTrueSpeakers, std::vector<float>(256));
  for (auto& direction : directions) {
    for (auto& value : direction) value = noise(random) / 0.15f;
  }
  quenvox::PreparedDiarization prepared;
  prepared.audioSource = std::make_shared<quenvox::ArrayAudioSampleSource>(std::vector<float>{});
  auto& segmentation = prepared.segmentation;
  segmentation.numChunks = windows;
  segmentation.numFrames = kFrames;
  segmentation.numSpeakers = kLocalSpeakers;
  segmentation.frameDuration = 10.0 / static_cast<double>(kFrames);
  for (std::int64_t w = 0; w < windows; ++w) {
    segmentation.chunkOffsets.push_back(2.0 * static_cast<double>(w));
    std::vector<std::vector<float>> frames(kFrames, std::vector<float>(kLocalSpeakers, 0.0f));
    for (int s = 0; s < kLocalSpeakers; ++s) {
      const std::int64_t first = s * kFrames / kLocalSpeakers, last = (s + 1) * kFrames / kLocalSpeakers;
      for (std::int64_t f = first; f < last; ++f) frames[static_cast<std::size_t>(f)][static_cast<std::size_t>(s)] = 1.0f;
      quenvox::TimedEmbedding embedding;
      embedding.chunkIndex = w;
      embedding.speakerIndex = s;
      embedding.startFrame = first;
      embedding.endFrame = last - 1;
      embedding.startTime = 2.0 * static_cast<double>(w) + segmentation.frameDuration * static_cast<double>(first);
      embedding.endTime = 2.0 * static_cast<double>(w) + segmentation.frameDuration * static_cast<double>(last);
      const auto& direction = directions[static_cast<std::size_t>((w + s) % kTrueSpeakers)];
      embedding.embedding256.resize(256);
      for (std::size_t d = 0; d < 256; ++d) embedding.embedding256[d] = direction[d] + noise(random);
      embedding.rho128.resize(128);
      for (std::size_t d = 0; d < 128; ++d) {
        embedding.rho128[d] = static_cast<double>(embedding.embedding256[2 * d] + embedding.embedding256[2 * d + 1]);
      }
      prepared.timedEmbeddings.push_back(std::move(embedding));
    }
    segmentation.speakerWeights.push_back(std::move(frames));
  }
  return prepared;
}

// The stage reads only the psi vector of the model set; no model runs.
quenvox::OfflineDiarizerManager clusteringOnlyManager() {
  quenvox::OfflineDiarizerManager manager(quenvox::OfflineDiarizerConfig::defaultConfig());
  manager.initialize({.segmentationModel = nullptr,
                      .fbankModel = nullptr,
                      .embeddingModel = nullptr,
                      .pldaRhoModel = nullptr,
                      .pldaPsi = std::vector<double>(128, 1.0),
                      .compilationDuration = 0});
  return manager;
}

void OfflineClusteringStage(benchmark::State& state) {
  const std::int64_t windows = testsupport::benchmarkSize<std::int64_t>(state.range(0), 30);
  const auto prepared = preparedHour(windows);
  const auto manager = clusteringOnlyManager();
  std::size_t segments = 0, speakers = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    const testsupport::AllocationPeak measured;
    const auto result = manager.cluster(prepared);
    peak = measured.bytes();
    segments = result.segments.size();
    speakers = result.speakerDatabase ? result.speakerDatabase->size() : 0;
    benchmark::DoNotOptimize(result.segments.data());
  }
  const double audioSeconds = 2.0 * static_cast<double>(windows - 1) + 10.0;
  state.counters["audioRatio"] =
      benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["embeddings"] = static_cast<double>(prepared.timedEmbeddings.size());
  state.counters["peakBytesPerEmbedding"] = static_cast<double>(peak) / static_cast<double>(prepared.timedEmbeddings.size());
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(OfflineClusteringStage)->Arg(900)->Arg(1800)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
