// The end-to-end diarizers' own cost per chunk over 10 minutes of streamed 16 kHz audio (8 kHz
// for LS-EEND), handed over in 100 ms pieces, on model doubles that answer at once with arrays
// made in advance (what they still cost is timed inside them and taken out).
//
// Nemotron3Fast32SplitStream: the split-graph "fast32-split" configuration: incremental mel,
// the 36 x 1024 by 1024 x 512 projection, packing with the attention bias and output mask, the
// runtime layer's checks and output copies, and the speaker-cache update with its compression
// (the scripted speakers change every few seconds, so the cache compresses as it fills).
// LSEENDStream: a model of the published geometry (10 frames of 100 ms a chunk, 23 mel bands,
// 256 units in 4 heads, 4 encoder and 2 decoder layers): block mel, running normalisation,
// the state advancing through bound outputs, and one timeline update per call.
//
// Counters: "libraryMsPerChunk", "libraryShareOfCore" (over the chunk's core: 2.56 s for
// fast32-split, 1 s for LS-EEND; must stay below 0.02), "chunks", and "inputArraysReused" (1
// when every model call saw the same input arrays: none is allocated per call) and, for Nemotron 3,
// "cacheCompressed" (1 when the speaker cache was compressed on the way).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

const std::int64_t kSeconds = testsupport::benchmarkSize<std::int64_t>(600, 20);

// Noise whose loudness swells: every mel band carries energy.
std::vector<float> noise(std::int64_t samples) {
  std::vector<float> audio(static_cast<std::size_t>(samples));
  std::uint32_t state = 99;
  for (auto& sample : audio) {
    state = state * 1664525u + 1013904223u;
    sample = (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.5f;
  }
  return audio;
}

// What a double costs and which input arrays it saw.
struct DoubleLedger {
  std::atomic<std::int64_t> nanoseconds{0};
  std::atomic<std::int64_t> calls{0};
  std::mutex lock;
  std::set<const void*> inputs;

  void record(const platform::FunctionModelCall& call, const std::string& input, Clock::time_point start) {
    {
      const std::lock_guard guard(lock);
      inputs.insert(call.input(input)->dataPointer());
    }
    ++calls;
    nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  }
  void clear() {
    nanoseconds = 0;
    calls = 0;
    inputs.clear();
  }
  // The library's own time in `pass`, in nanoseconds: the pass's wall time less what the
  // doubles cost in it (the ledger starts afresh).
  double libraryNanoseconds(const std::function<void()>& pass) {
    clear();
    const auto start = Clock::now();
    pass();
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return elapsed - static_cast<double>(nanoseconds.load());
  }
};

std::shared_ptr<MLMultiArray> filled(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(array->dataPointer());
  for (std::int64_t i = 0; i < array->count(); ++i) values[i] = value(i);
  return array;
}

void report(benchmark::State& state, double libraryNanoseconds, std::int64_t chunks, double coreSeconds,
            bool reused) {
  const double perChunk = chunks > 0 ? libraryNanoseconds / static_cast<double>(chunks) : 0;
  state.counters["libraryMsPerChunk"] = perChunk / 1e6;
  state.counters["libraryShareOfCore"] = perChunk / 1e9 / coreSeconds;
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["inputArraysReused"] = reused ? 1 : 0;
}

void Nemotron3Fast32SplitStream(benchmark::State& state) {
  using namespace quenvox::nemotron3;
  const auto config = *Nemotron3Config::preset("fast32-split");
  const std::int64_t P = config.packedFrames(), N = config.numSpeakers, U = config.upsampleFactor;
  testsupport::TemporaryDirectory folder;
  const auto ledger = std::make_shared<DoubleLedger>();
  // Speakers take turns every 40 rows, two at a time now and then: the cache compresses.
  const auto speakerOf = [N](std::int64_t row, std::int64_t s) {
    return s == (row / 40) % N || (row % 97 < 10 && s == (row / 40 + 3) % N) ? 0.9f : 0.05f;
  };
  const auto preds = filled({1, P, N}, [&](std::int64_t i) { return speakerOf(i / N, i % N); });
  const auto hires = filled({1, P * U, N}, [&](std::int64_t i) { return speakerOf(i / N / U, i % N); });
  testsupport::writeBundle(
      folder.path(), config.modelFileName,
      {testsupport::arrayFeature("packed", {1, P, config.preEncoderDims}),
       testsupport::arrayFeature("attn_bias", {1, 1, 1, P}), testsupport::arrayFeature("output_mask", {1, P, 1})},
      {testsupport::arrayFeature("speaker_preds", {1, P, N}), testsupport::arrayFeature("speaker_preds_10ms", {1, P * U, N})},
      [=](const platform::FunctionModelCall& call) {
        const auto start = Clock::now();
        std::map<std::string, MLFeatureValue> outputs{{"speaker_preds", MLFeatureValue(preds)},
                                                     {"speaker_preds_10ms", MLFeatureValue(hires)}};
        ledger->record(call, "packed", start);
        return outputs;
      });
  std::string silence(512 * 4, '\0'), projection(1024 * 512 * 4, '\0');
  std::vector<float> weights(1024 * 512);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 13) * 0.001f;
  std::memcpy(projection.data(), weights.data(), projection.size());
  testsupport::writeFile(folder.path() / "learnable_sil_emb.bin", silence);
  testsupport::writeFile(folder.path() / "pre_encode_proj_t.bin", projection);
  Nemotron3Diarizer diarizer(config, Nemotron3Models::load(config, folder.path(), platform::MLComputeUnits::cpuOnly));
  const auto audio = noise(kSeconds * 16000);
  const std::span<const float> samples(audio);

  double library = 0;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    diarizer.reset();
    std::int64_t produced = 0;
    library = ledger->libraryNanoseconds([&] {
      for (std::size_t at = 0; at < samples.size(); at += 1600) {
        diarizer.appendAudio(samples.subspan(at, std::min<std::size_t>(1600, samples.size() - at)));
        produced += static_cast<std::int64_t>(diarizer.processBufferedAudio().size());
      }
      produced += static_cast<std::int64_t>(diarizer.finishStream().size());
    });
    chunks = produced;
    benchmark::DoNotOptimize(diarizer.state().spkcacheLength);
  }
  report(state, library, chunks, config.chunkSeconds(), ledger->inputs.size() == 1);
  state.counters["cacheCompressed"] = diarizer.state().spkcacheCompressed ? 1 : 0;
}
BENCHMARK(Nemotron3Fast32SplitStream)->Unit(benchmark::kMillisecond)->Iterations(testsupport::benchmarkSize(3, 1));

void LSEENDStream(benchmark::State& state) {
  using namespace quenvox;
  const LSEENDMetadata m{.chunkSize = 10, .frameDurationSeconds = 0.1f, .maxSpeakers = 4, .sampleRate = 8000,
                         .maxNspks = 5, .hopLength = 80, .winLength = 200, .nMels = 23, .contextSize = 7,
                         .subsampling = 10, .convDelay = 9, .nUnits = 256, .nHeads = 4, .encNLayers = 4,
                         .decNLayers = 2, .convKernelSize = 15};
  const std::int64_t head = m.headDim();
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> states{
      {"enc_kv", {m.encNLayers, 1, m.nHeads, head, head}},       {"enc_scale", {m.encNLayers, 1}},
      {"enc_conv_cache", {m.encNLayers, 1, m.convKernelSize, m.nUnits}}, {"cnn_window", {1, m.nUnits, 2 * m.convDelay}},
      {"dec_kv", {m.decNLayers, m.maxNspks, m.nHeads, head, head}}, {"dec_scale", {m.decNLayers, 1}}};
  std::vector<platform::MLFeatureDescription> inputs{testsupport::arrayFeature("features", {1, m.melFrames(), m.nMels}),
                                                     testsupport::arrayFeature("valid_mask", {m.chunkSize})};
  std::vector<platform::MLFeatureDescription> outputs{testsupport::arrayFeature("probs", {1, m.chunkSize, m.maxSpeakers})};
  std::map<std::string, MLFeatureValue> answer;
  answer.emplace("probs", MLFeatureValue(filled({1, m.chunkSize, m.maxSpeakers},
                                                [&](std::int64_t i) { return i % m.maxSpeakers == (i / 37) % 4 ? 0.9f : 0.1f; })));
  for (const auto& [name, shape] : states) {
    inputs.push_back(testsupport::arrayFeature(name, shape));
    outputs.push_back(testsupport::arrayFeature(name + "_new", shape));
    answer.emplace(name + "_new", MLFeatureValue(filled(shape, [](std::int64_t i) { return static_cast<float>(i % 7) * 0.01f; })));
  }
  testsupport::TemporaryDirectory folder;
  const auto ledger = std::make_shared<DoubleLedger>();
  const auto bundle = testsupport::writeBundle(folder.path(), "ls_eend.mlmodelc", inputs, outputs,
                                               [=](const platform::FunctionModelCall& call) {
                                                 const auto start = Clock::now();
                                                 auto result = answer;
                                                 ledger->record(call, "features", start);
                                                 return result;
                                               });
  testsupport::setCreatorDefinedMetadata(bundle, {{"config", m.encode()}});
  LSEENDDiarizer diarizer(std::make_shared<LSEENDModel>(bundle, platform::MLComputeUnits::cpuOnly));
  const auto audio = noise(kSeconds * 8000);
  const std::span<const float> samples(audio);

  double library = 0;
  std::int64_t chunks = 0;
  for (auto _ : state) {
    diarizer.reset();
    library = ledger->libraryNanoseconds([&] {
      for (std::size_t at = 0; at < samples.size(); at += 800) {
        diarizer.process(samples.subspan(at, std::min<std::size_t>(800, samples.size() - at)), std::nullopt);
      }
      diarizer.finalizeSession();
    });
    chunks = ledger->calls.load();
  }
  report(state, library, chunks, static_cast<double>(m.chunkSize) * m.frameDurationSeconds, ledger->inputs.size() == 1);
}
BENCHMARK(LSEENDStream)->Unit(benchmark::kMillisecond)->Iterations(testsupport::benchmarkSize(3, 1));

}  // namespace

BENCHMARK_MAIN();
