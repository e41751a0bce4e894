// Long audio through the Parakeet recogniser: 10 minutes of frame-coded speech (a ground-truth
// token every other frame or so, with pauses) on model doubles that keep a core busy for a
// fixed time per call (100 us, the stand-in for model compute).
//
// LongAudioOnWorkers/<n> transcribes the audio with n chunk workers. Every iteration first
// transcribes it with one worker (the baseline), then with n; reported:
//   - "speedup": the one-worker time over the n-worker time, summed over the iterations;
//   - "loadAvg": the machine's one-minute load average when the benchmark began (the
//     figures mean most on idle cores: n workers want n free cores).
// PlanningAndMerging does the chunker's work without any model: the speech end, the
// silence-aligned starts, the id tables, the merge of the chunk token lists, the timestamp
// clamp, the seam-duplicate collapse and the speech threshold of the seam repair; reported as
// "shareOfAudio", its time over the audio's duration (it must stay under 1 %).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quenvox::AsrModelVersion;

const std::int64_t audioFrames = testsupport::benchmarkSize(7500, 750);  // 10 minutes of 80 ms frames
constexpr std::int64_t frameSamples = 1280;
const double audioSeconds = static_cast<double>(audioFrames) * 0.08;

struct Fixture {
  Fixture() {
    testsupport::writeFrameCodedParakeetModelSet(folder.path(), AsrModelVersion::v2,
                                                 {.callTime = std::chrono::microseconds(100)});
    models = quenvox::AsrModels::loadLocal(folder.path(), AsrModelVersion::v2);
    truth = testsupport::codedSpeech(audioFrames, quenvox::blankId(AsrModelVersion::v2), 11);
    audio = testsupport::frameCodedAudio(truth);
  }
  testsupport::TemporaryDirectory folder;
  std::optional<quenvox::AsrModels> models;
  std::vector<std::optional<std::int64_t>> truth;
  std::vector<float> audio;
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

double loadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Seconds to transcribe the audio once with `workers` workers.
double transcribe(std::int64_t workers) {
  const auto& data = fixture();
  quenvox::AsrManager manager(quenvox::ASRConfig({.parallelChunkConcurrency = workers}), *data.models);
  quenvox::TdtDecoderState state(2);
  const auto start = Clock::now();
  const auto result = manager.transcribe(data.audio, state);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.tokenTimings->size() != testsupport::codedTokens(data.truth).size()) std::abort();  // wrong tokens
  return seconds;
}

void LongAudioOnWorkers(benchmark::State& state) {
  const std::int64_t workers = state.range(0);
  state.counters["loadAvg"] = loadAverage();
  double baseline = 0, measured = 0;
  for (auto _ : state) {
    const double single = workers == 1 ? 0 : transcribe(1);
    const double parallel = transcribe(workers);
    baseline += workers == 1 ? parallel : single;
    measured += parallel;
    state.SetIterationTime(parallel);
  }
  state.counters["speedup"] = baseline / measured;
}
BENCHMARK(LongAudioOnWorkers)->Arg(1)->Arg(2)->Arg(4)->Iterations(testsupport::benchmarkSize(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);

void PlanningAndMerging(benchmark::State& state) {
  const auto& data = fixture();
  const quenvox::ChunkProcessor chunker{
      .sampleSource = std::make_shared<const quenvox::ArrayAudioSampleSource>(data.audio),
      .totalSamples = static_cast<std::int64_t>(data.audio.size())};
  const auto vocabulary = data.models->vocabulary;
  // The token lists the chunks of the silence-aligned layout decode to.
  const auto layout = chunker.chunkLayout(false, AsrModelVersion::v3);
  std::vector<quenvox::ChunkProcessor::TimedTokens> chunks;
  for (const auto& start : chunker.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, false)) {
    quenvox::ChunkProcessor::TimedTokens tokens;
    for (std::int64_t f = start.start / frameSamples; f < (start.start + layout.chunkSamples) / frameSamples && f < audioFrames; ++f) {
      if (const auto& token = data.truth[static_cast<std::size_t>(f)]; token && *token > 0) tokens.push_back({*token, f, 0.9f, 1});
    }
    chunks.push_back(std::move(tokens));
  }

  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(chunker.speechEndSamples());
    benchmark::DoNotOptimize(chunker.silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples, true));
    const auto safeIds = quenvox::ChunkProcessor::spliceSafeTokenIds(vocabulary);
    auto merged = quenvox::ChunkProcessor::enforceMonotonicTimestamps(
        chunker.mergeAll(chunks, safeIds, quenvox::ChunkProcessor::caseVariantCanonicalIds(vocabulary)));
    merged = chunker.collapseSeamWordDuplicates(merged, vocabulary);
    benchmark::DoNotOptimize(chunker.adaptiveSpeechRmsThreshold());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (merged.size() != testsupport::codedTokens(data.truth).size()) std::abort();  // a wrong merge
  }
  state.counters["shareOfAudio"] = seconds / static_cast<double>(state.iterations()) / audioSeconds;
}
BENCHMARK(PlanningAndMerging)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
