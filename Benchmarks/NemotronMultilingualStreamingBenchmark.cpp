// The multilingual Nemotron recogniser's own cost per 1.12 s chunk over a minute of audio,
// streamed in 80 ms buffers through the session, in the export's geometry (128 mel bands, 14
// frames of 1024 values, 13088 scores per step, the 24-layer caches), on model doubles that
// answer at once: the decode route B3+B1, and speculative blank decoding in windows of 8
// drained by B3+B1. The next chunk is not encoded ahead here, so everything runs on one core.
//
// What the doubles compute is timed and taken out; what is left is the library: conversion and
// hand-over of the audio, mel with its carried frames, the encoder input, the runtime layer's
// checks, the step gathers, token choice, timings and the callback's text. Counters:
// "libraryUsPerChunk", "modelUsPerChunk", "libraryShareOfChunk" (the library's time over the
// chunk's 1.12 s: must stay below 0.02), "stepsPerChunk" (step-model predictions), and
// "libraryAllocationsPerChunk": allocations beyond those of the same predictions made directly
// on the same doubles, a baseline measured in the same run. "libraryAllocationsPerStep" is that
// figure's growth per decode step, between the speech stream and a silent one with fewer
// steps: 0 when a decode step allocates nothing of the library's own.
//
// MultilingualEncodedAhead: 22 s of recorded audio handed over whole and finished (so that every
// chunk's next one is complete), the encoder double taking 20 ms and each decode step 1 ms, 20
// steps a chunk; "aheadOverSequential" is the wall time per chunk with the next chunk encoded while the
// current one decodes, over the same with QUENVOX_DISABLE_TRIPLE_STAGE set, each side warmed up:
// must stay at or below 0.6.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualInputs.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTable.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using Manager = StreamingNemotronMultilingualAsrManager;
using Role = NemotronMultilingualModelRole;
using Clock = std::chrono::steady_clock;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace table = NemotronMultilingualTable;

constexpr double kChunkSeconds = 1.12;
constexpr std::int64_t kBufferSamples = 1280;
const std::vector<std::string> kModels{"encoder", "decoder", "decoder_joint_noencproj", "joint_noencproj_batched"};

// The frames (numbered from 1) emitting one token each: every third, or none.
testsupport::JointScript everyNthFrame(std::int64_t spacing) {
  return [spacing](std::int64_t frame, std::int64_t lastToken) {
    const std::int64_t token = frame % 13000;
    return testsupport::JointDecision{.token = spacing > 0 && frame % spacing == 0 && lastToken != token ? token : 13087};
  };
}

void setVariable(const char* name, bool set) {
  if (set) {
    ::setenv(name, "1", 1);
  } else {
    ::unsetenv(name);
  }
}

// A loaded manager over the doubles of the 1120 ms export, counting the predictions of each
// model (the hook allocates nothing) and running a hook of the benchmark's own before them.
struct Recogniser {
  Recogniser(std::set<std::string> models, testsupport::JointScript script,
             std::function<void(const std::string&)> delay = nullptr,
             NemotronMultilingualStreamingConfig geometry = NemotronMultilingualStreamingConfig{}) {
    for (const auto& model : kModels) calls[model] = 0;
    testsupport::writeMultilingualExport(folder.path(), geometry,
                                         {.models = std::move(models),
                                          .encoderFrames = 14,
                                          .batchedProjShape = {1, 8, 640},
                                          .script = std::move(script),
                                          .beforePrediction = [this, delay](const std::string& model) {
                                            ++calls.find(model)->second;
                                            if (delay) delay(model);
                                          }});
    manager.loadModels(folder.path());
  }

  // Streams `seconds` of steady audio in 80 ms buffers, then finishes; returns the chunks
  // decoded and the allocations made while streaming (finish() left out: once per utterance).
  std::pair<std::int64_t, std::int64_t> stream(std::int64_t seconds) {
    for (auto& [model, count] : calls) count = 0;
    const auto before = testsupport::allocationCount();
    for (std::int64_t start = 0; start < seconds * 16000; start += kBufferSamples) manager.process(buffer);
    const auto allocations = testsupport::allocationCount() - before;
    streamedCalls = calls;
    benchmark::DoNotOptimize(manager.finish());
    return {manager.lastDecodeStats().processedChunks, allocations};
  }
  // The same audio as a recording handed over whole and finished: every chunk but the first
  // finds its encoder output ready.
  std::int64_t recording(std::int64_t seconds) {
    for (auto& [model, count] : calls) count = 0;
    manager.appendAudio(testsupport::audioBuffer(seconds * 16000, 0.05f));
    benchmark::DoNotOptimize(manager.finish());
    return manager.lastDecodeStats().processedChunks;
  }

  std::int64_t steps() const {
    std::int64_t total = 0;
    for (const auto& [model, count] : calls) total += model == "encoder" ? 0 : count;
    return total;
  }

  testsupport::TemporaryDirectory folder;
  std::map<std::string, std::int64_t> calls;
  std::map<std::string, std::int64_t> streamedCalls;  // before finish()
  Manager manager;
  const platform::AudioPCMBuffer buffer = testsupport::audioBuffer(kBufferSamples, 0.05f);
};

// The allocations of one direct prediction of each model, on inputs of the shapes the manager
// gives and with its prediction options: what the doubles and the runtime allocate.
std::map<std::string, double> allocationsPerPrediction(const Manager& manager) {
  const auto config = manager.config();
  const auto models = manager.models();
  const auto state = manager.streamState();
  const auto floats = [](std::vector<std::int64_t> shape) { return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32); };
  const auto token = StreamingArrays::tokenArray(static_cast<std::int32_t>(config.blankIdx));
  const auto length = StreamingArrays::lengthArray(1);
  const auto projected = floats({1, 1, 640});
  const auto decoderStep = floats({1, 640, 1});
  const auto window = floats({1, 8, 640});
  const auto mel = floats({1, config.melFeatures, config.totalMelFrames});
  const auto melLength = StreamingArrays::lengthArray(static_cast<std::int32_t>(config.totalMelFrames));
  const auto prompt = StreamingArrays::lengthArray(101);
  const auto options = [&](Role role) { return manager.predictionOptions(role).value_or(platform::MLPredictionOptions{}); };
  const std::map<std::string, std::pair<Role, NemotronMultilingualInputs>> predictions{
      {"encoder",
       {Role::encoder, {{table::mel, mel}, {table::melLength, melLength}, {table::cacheChannel, state.cacheChannel},
                        {table::cacheTime, state.cacheTime}, {table::cacheLen, state.cacheLen}, {table::promptId, prompt}}}},
      {"decoder",
       {Role::decoder, {{table::token, token}, {table::tokenLength, length}, {table::hiddenIn, state.hState},
                        {table::cellIn, state.cState}}}},
      {"decoder_joint_noencproj",
       {Role::decoderJointNoEncProj, {{table::token, token}, {table::tokenLength, length}, {table::hiddenIn, state.hState},
                                      {table::cellIn, state.cState}, {table::encoderProj, projected}}}},
      {"joint_noencproj_batched",
       {Role::jointNoEncProjBatched, {{table::encoderProj, window}, {table::decoderStep, decoderStep}}}},
  };
  std::map<std::string, double> perPrediction;
  for (const auto& [name, prediction] : predictions) {
    const auto& model = models.model(prediction.first);
    if (!model) continue;
    const auto bound = options(prediction.first);
    benchmark::DoNotOptimize(model->prediction(prediction.second, bound));  // warmed
    constexpr int kRuns = 8;
    const auto before = testsupport::allocationCount();
    for (int run = 0; run < kRuns; ++run) benchmark::DoNotOptimize(model->prediction(prediction.second, bound));
    perPrediction[name] = static_cast<double>(testsupport::allocationCount() - before) / kRuns;
  }
  return perPrediction;
}

struct Measured {
  double library = 0, model = 0;  // seconds
  double libraryAllocations = 0;
  std::int64_t chunks = 0, steps = 0;
};

Measured measure(Recogniser& recogniser, std::int64_t seconds, const std::map<std::string, double>& baseline) {
  recogniser.manager.reset();
  const auto modelBefore = testsupport::parakeetModelTime();
  const auto start = Clock::now();
  const auto [chunks, streamed] = recogniser.stream(seconds);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const double model = std::chrono::duration<double>(testsupport::parakeetModelTime() - modelBefore).count();
  const auto allocations = static_cast<double>(streamed);
  double modelAllocations = 0;
  for (const auto& [name, count] : recogniser.streamedCalls) {
    if (count > 0) modelAllocations += static_cast<double>(count) * baseline.at(name);
  }
  return {total - model, model, allocations - modelAllocations, chunks, recogniser.steps()};
}

void MultilingualMinute(benchmark::State& state, std::set<std::string> models) {
  setVariable(table::tripleStageVariable, true);
  const std::int64_t seconds = testsupport::benchmarkSize<std::int64_t>(60, 3);
  Recogniser speech(models, everyNthFrame(3));
  Recogniser silent(models, everyNthFrame(0));
  const auto baseline = allocationsPerPrediction(speech.manager);
  measure(speech, seconds, baseline);  // warm-up
  measure(silent, seconds, baseline);
  Measured total, quiet;
  for (auto _ : state) {
    const auto one = measure(speech, seconds, baseline);
    const auto other = measure(silent, seconds, baseline);
    total.library += one.library;
    total.model += one.model;
    total.libraryAllocations += one.libraryAllocations;
    total.chunks += one.chunks;
    total.steps += one.steps;
    quiet.libraryAllocations += other.libraryAllocations;
    quiet.chunks += other.chunks;
    quiet.steps += other.steps;
  }
  setVariable(table::tripleStageVariable, false);
  const auto chunks = static_cast<double>(total.chunks);
  state.counters["chunks"] = chunks / static_cast<double>(state.iterations());
  state.counters["libraryUsPerChunk"] = total.library / chunks * 1e6;
  state.counters["modelUsPerChunk"] = total.model / chunks * 1e6;
  state.counters["libraryShareOfChunk"] = total.library / chunks / kChunkSeconds;
  state.counters["stepsPerChunk"] = static_cast<double>(total.steps) / chunks;
  state.counters["libraryAllocationsPerChunk"] = total.libraryAllocations / chunks;
  state.counters["libraryAllocationsPerStep"] =
      (total.libraryAllocations - quiet.libraryAllocations) / static_cast<double>(total.steps - quiet.steps);
}
BENCHMARK_CAPTURE(MultilingualMinute, routeB3B1, std::set<std::string>{"decoder_joint_noencproj"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(MultilingualMinute, speculative,
                  std::set<std::string>{"decoder", "decoder_joint_noencproj", "joint_noencproj_batched"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// 14 frames and 6 tokens a chunk: 20 decode steps of 1 ms, an encoder pass of 20 ms.
void MultilingualEncodedAhead(benchmark::State& state) {
  using namespace std::chrono_literals;
  const std::int64_t seconds = testsupport::benchmarkSize<std::int64_t>(22, 3);
  const auto sixOfFourteen = [](std::int64_t frame, std::int64_t lastToken) {
    const std::int64_t token = frame % 13000;
    return testsupport::JointDecision{.token = frame % 14 % 2 == 1 && frame % 14 < 12 && lastToken != token ? token : 13087};
  };
  // The export's geometry with small caches: the doubles' own work on the 24-layer caches would
  // add to the 20 ms of the encoder.
  NemotronMultilingualStreamingConfig geometry;
  geometry.cacheChannelShape = {1, 2, 4, 8};
  geometry.cacheTimeShape = {1, 2, 8, 3};
  Recogniser recogniser(
      {"decoder_joint_noencproj"}, sixOfFourteen,
      [](const std::string& model) { std::this_thread::sleep_for(model == "encoder" ? 20ms : 1ms); }, geometry);
  const auto wallPerChunk = [&](bool ahead) {
    setVariable(table::tripleStageVariable, !ahead);
    recogniser.manager.reset();
    const auto start = Clock::now();
    const auto chunks = recogniser.recording(seconds);
    return std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(chunks);
  };
  wallPerChunk(true);  // each side warmed up
  wallPerChunk(false);
  double ahead = 0, sequential = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    ahead += wallPerChunk(true);
    sequential += wallPerChunk(false);
    steps = recogniser.steps();
  }
  setVariable(table::tripleStageVariable, false);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["aheadMsPerChunk"] = ahead / iterations * 1e3;
  state.counters["sequentialMsPerChunk"] = sequential / iterations * 1e3;
  state.counters["aheadOverSequential"] = ahead / sequential;
  state.counters["stepsPerChunk"] =
      static_cast<double>(steps) / static_cast<double>(recogniser.manager.lastDecodeStats().processedChunks);
}
BENCHMARK(MultilingualEncodedAhead)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
