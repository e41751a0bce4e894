// The streaming engines' own cost per chunk over 60 s of audio, streamed in 80 ms buffers
// (append, then decode what is complete): the 160 ms end-of-utterance engine and the English
// Nemotron engine in its 2240 ms geometry, on model doubles that answer at once (the encoders
// hand their caches back untouched). The doubles' own computing time is measured and taken
// out, so what is reported is the library: conversion and hand-over of the audio, mel
// features, cache handling, the runtime layer's checks and greedy decoding.
//
// Counters: "chunks" per 60 s stream; "libraryUsPerChunk" and "modelUsPerChunk" (microseconds
// per decoded chunk); "libraryShareOfChunk", the library's time per chunk over the audio the
// chunk moves the stream on by (80 ms for the 160 ms engine, whose windows overlap by half;
// 2240 ms for Nemotron), which must stay below 0.10 on one core. The mel benchmarks report
// "allocationsPerChunk" of the two front ends: none for the end-of-utterance one, which writes
// into its caller's memory; the Nemotron one hands out a new array per chunk (its allocations),
// its work buffers kept.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/Streaming/EouModelDoubles.hpp"
#include "Support/Streaming/NemotronModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kStreamSamples = 60 * 16000;
constexpr std::int64_t kBufferSamples = 1280;

// 60 s of low noise in 80 ms buffers of the engines' own format.
const std::vector<platform::AudioPCMBuffer>& minuteOfBuffers() {
  static const std::vector<platform::AudioPCMBuffer> buffers = [] {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<platform::AudioPCMBuffer> list;
    for (std::int64_t start = 0; start < kStreamSamples; start += kBufferSamples) {
      auto buffer = testsupport::audioBuffer(kBufferSamples);
      std::vector<float> samples(kBufferSamples);
      for (auto& sample : samples) sample = noise(random);
      buffer.setChannelFromFloat(0, samples);
      list.push_back(std::move(buffer));
    }
    return list;
  }();
  return buffers;
}

// A token every `spacing` frames, one per frame.
testsupport::JointScript everyNthFrame(std::int64_t spacing, std::int64_t blank) {
  return [spacing, blank](std::int64_t frame, std::int64_t lastToken) {
    const std::int64_t token = frame % 1000;
    return testsupport::JointDecision{.token = frame % spacing == 0 && lastToken != token ? token : blank};
  };
}

struct StreamCost {
  double library = 0, model = 0;  // seconds
  std::int64_t chunks = 0;

  void report(benchmark::State& state, double chunkAdvanceSeconds) const {
    const double perChunk = library / static_cast<double>(chunks);
    state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
    state.counters["libraryUsPerChunk"] = perChunk * 1e6;
    state.counters["modelUsPerChunk"] = model / static_cast<double>(chunks) * 1e6;
    state.counters["libraryShareOfChunk"] = perChunk / chunkAdvanceSeconds;
  }
};

// Streams the minute through the engine once per iteration (from a reset, which is not
// measured); the engine decodes `chunks` chunks of it, each moving the stream on by
// `chunkAdvanceSeconds`.
void streamMinutes(benchmark::State& state, quenvox::StreamingAsrManager& engine, std::int64_t chunks,
                   double chunkAdvanceSeconds) {
  StreamCost cost;
  for (auto _ : state) {
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
    const auto modelBefore = testsupport::parakeetModelTime();
    const auto start = Clock::now();
    for (const auto& buffer : minuteOfBuffers()) {
      engine.appendAudio(buffer);
      engine.processBufferedAudio();
    }
    benchmark::DoNotOptimize(engine.finish());
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double model = std::chrono::duration<double>(testsupport::parakeetModelTime() - modelBefore).count();
    cost.library += total - model;
    cost.model += model;
    cost.chunks += chunks;
  }
  cost.report(state, chunkAdvanceSeconds);
}

void EouStream160ms(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  testsupport::EouModelSetOptions options;
  options.encoder = {.size = quenvox::StreamingChunkSize::ms160, .loopsBackFresh = false};
  testsupport::writeEouModelSet(temp.path(), everyNthFrame(3, quenvox::StreamingEouTable::blankId), options);
  quenvox::StreamingEouAsrManager engine({.chunkSize = quenvox::StreamingChunkSize::ms160});
  engine.loadModelsFrom(temp.path());
  // Every window but the first moves 1280 samples on; finish() decodes the last overlap.
  streamMinutes(state, engine, (kStreamSamples - 2560) / 1280 + 2, 0.08);
}
BENCHMARK(EouStream160ms)->Unit(benchmark::kMillisecond);

void NemotronStream2240ms(benchmark::State& state) {
  testsupport::TemporaryDirectory temp;
  const quenvox::NemotronStreamingConfig geometry;  // the 2240 ms export
  testsupport::writeNemotronExport(temp.path(), geometry, everyNthFrame(3, geometry.blankIdx),
                                   {.outputFrames = 28, .loopsBackFresh = false});
  quenvox::StreamingNemotronAsrManager engine;
  engine.loadModelsFrom(temp.path());
  // The complete chunks of the minute, and the padded rest finish() decodes.
  const std::int64_t chunk = geometry.chunkSamples();
  streamMinutes(state, engine, kStreamSamples / chunk + (kStreamSamples % chunk ? 1 : 0), 2.24);
}
BENCHMARK(NemotronStream2240ms)->Unit(benchmark::kMillisecond);

std::vector<float> chunkOfNoise(std::size_t samples) {
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> chunk(samples);
  for (auto& sample : chunk) sample = noise(random);
  return chunk;
}

void NemotronMelPerChunk(benchmark::State& state) {
  auto extractor = quenvox::NemotronMelExtractor::standard(128);
  const auto chunk = chunkOfNoise(35840);
  benchmark::DoNotOptimize(extractor.melSpectrogram(chunk));  // work buffers sized once
  const auto before = testsupport::allocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(extractor.melSpectrogram(chunk)->dataPointer());
  state.counters["allocationsPerChunk"] =
      static_cast<double>(testsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(NemotronMelPerChunk)->Unit(benchmark::kMicrosecond);

void EouMelPerWindow(benchmark::State& state) {
  quenvox::AudioMelSpectrogram mel(quenvox::StreamingEouTable::melConfiguration);
  const auto window = chunkOfNoise(2560);
  std::vector<float> features(128 * 17);
  mel.computeFlatInto(window, 0.0f, features);
  const auto before = testsupport::allocationCount();
  for (auto _ : state) {
    mel.computeFlatInto(window, 0.0f, features);
    benchmark::DoNotOptimize(features.data());
  }
  state.counters["allocationsPerChunk"] =
      static_cast<double>(testsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(EouMelPerWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
