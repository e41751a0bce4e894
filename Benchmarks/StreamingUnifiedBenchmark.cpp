// The streaming unified engine of the 320 ms variant (70 frames of context, 2 decoded, 2 of
// look-ahead) over model doubles that answer at once, one 160 ms chunk per iteration in the
// steady state (the window slides). Each chunk computes the mel frames new to the
// 94720-sample window (and the few at its edges), normalises the window's frames per band and
// runs the encoder on them, then decodes the two new frames (a token every other frame).
// Reported per chunk:
//   - "libraryMs": wall time minus the doubles' own computations: what the library does per
//     chunk; "chunkShare" is that over the chunk's 160 ms and must stay under 0.1;
//   - "modelMs": the doubles' own time;
//   - "allocations": heap allocations of processBufferedAudio(), the runtime's and the
//     doubles' included, and "handOverAllocations" those of appendAudio() (the conversion of
//     the caller's buffer).
// The baseline makes the same model calls by hand with the window's features made once (the
// encoder, then the decoder over the two frames): the difference of the "allocations" figures
// is what the engine itself allocates per chunk (none after the first).

#include <benchmark/benchmark.h>

#include <chrono>

#include "Quenvox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/Parakeet/UnifiedModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr quenvox::UnifiedConfig config{.chunkFrames = 2, .rightFrames = 2};
constexpr double chunkMs = 160.0;

std::filesystem::path modelSet(const testsupport::TemporaryDirectory& folder) {
  testsupport::writeUnifiedModelSet(
      folder.path(),
      [](std::int64_t frame, std::int64_t lastToken) {
        if (frame % 2 == 0 && lastToken != frame) return testsupport::JointDecision{.token = frame};
        return testsupport::JointDecision{.token = config.blankIdx};
      },
      {.config = config});
  return folder.path();
}

platform::AudioPCMBuffer chunkBuffer() {
  const auto samples = testsupport::speechLike(static_cast<std::size_t>(config.chunkSamples()));
  const auto format = platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
  auto buffer = platform::AudioPCMBuffer::make(*format, static_cast<std::uint32_t>(samples.size()));
  buffer->setChannelFromFloat(0, samples);
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*buffer);
}

struct Totals {
  double wall = 0, model = 0;
  std::int64_t allocations = 0, handOver = 0;
};

void report(benchmark::State& state, const Totals& totals) {
  const auto perChunk = [&](double total) { return total / static_cast<double>(state.iterations()); };
  const double library = perChunk(totals.wall - totals.model);
  state.counters["libraryMs"] = library;
  state.counters["chunkShare"] = library / chunkMs;
  state.counters["modelMs"] = perChunk(totals.model);
  state.counters["allocations"] = perChunk(static_cast<double>(totals.allocations));
  state.counters["handOverAllocations"] = perChunk(static_cast<double>(totals.handOver));
}

void StreamingUnified320msPerChunk(benchmark::State& state) {
  const testsupport::TemporaryDirectory folder;
  quenvox::StreamingUnifiedAsrManager manager(std::nullopt, config, quenvox::UnifiedEncoderPrecision::int8);
  manager.loadModels(modelSet(folder));
  const auto buffer = chunkBuffer();
  // 16 s first, so that the window slides and every buffer has reached its working size.
  for (int i = 0; i < 100; ++i) {
    manager.appendAudio(buffer);
    manager.processBufferedAudio();
  }
  Totals totals;
  for (auto _ : state) {
    const auto modelBefore = testsupport::parakeetModelTime();
    const auto start = Clock::now();
    const auto beforeAppend = testsupport::allocationCount();
    manager.appendAudio(buffer);
    const auto beforeDecode = testsupport::allocationCount();
    manager.processBufferedAudio();
    totals.allocations += testsupport::allocationCount() - beforeDecode;
    totals.handOver += beforeDecode - beforeAppend;
    totals.wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    totals.model += std::chrono::duration<double, std::milli>(testsupport::parakeetModelTime() - modelBefore).count();
  }
  report(state, totals);
  benchmark::DoNotOptimize(manager.getPartialTranscript().size());
}
BENCHMARK(StreamingUnified320msPerChunk)->Unit(benchmark::kMillisecond)->MinTime(testsupport::benchmarkSize(2.0, 0.001));

void BareModelCallsBaseline(benchmark::State& state) {
  const testsupport::TemporaryDirectory folder;
  const auto set = modelSet(folder);
  auto models = quenvox::UnifiedModels::load(
      set, quenvox::ModelNames::ParakeetUnified::streamingEncoderFile(quenvox::UnifiedEncoderPrecision::int8,
                                                                       config.contextSuffix()),
      quenvox::UnifiedEncoderPrecision::int8, quenvox::UnifiedModels::defaultConfiguration(), config,
      config.windowSamples(), quenvox::AppLogger("Benchmark"));
  const auto window = testsupport::speechLike(static_cast<std::size_t>(config.windowSamples()));
  const auto features = models.melExtractor->features(window, config.windowSamples());
  std::vector<quenvox::UnifiedRnntDecoder::Emission> emissions;
  std::int64_t offset = 0;
  const auto decodeOnce = [&] {
    const auto encoded = models.encode(features);
    models.rnntDecoder->decode(*encoded.frames, 70, 72, offset, emissions);
    offset += 2;
  };
  for (int i = 0; i < 100; ++i) decodeOnce();
  Totals totals;
  for (auto _ : state) {
    const auto modelBefore = testsupport::parakeetModelTime();
    const auto start = Clock::now();
    const auto before = testsupport::allocationCount();
    decodeOnce();
    totals.allocations += testsupport::allocationCount() - before;
    totals.wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    totals.model += std::chrono::duration<double, std::milli>(testsupport::parakeetModelTime() - modelBefore).count();
  }
  report(state, totals);
}
BENCHMARK(BareModelCallsBaseline)->Unit(benchmark::kMillisecond)->MinTime(testsupport::benchmarkSize(2.0, 0.001));

}  // namespace

BENCHMARK_MAIN();
