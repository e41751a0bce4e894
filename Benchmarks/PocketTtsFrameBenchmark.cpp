// PocketTTS synthesis of 10 s of speech (125 frames of 80 ms, one chunk) on the gpu placement,
// through model doubles of a 6-layer pack that answer at once with prepared outputs. The
// library's own cost per frame (noise, array handling, cache hand-over, Mimi state) is the time
// from one frame's delivery to the next, averaged over ten warmed-up syntheses; the chunk's
// setup before the first frame is not part of it. The flow-LM double checks that
// every step receives the very cache arrays the previous step returned, so no cache array is
// copied per frame ("cache_copies" must stay 0).
//
// The session figure feeds one session 20 short texts with a cloned voice and times the frames
// as its consumer receives them; "voice_conditionings" counts the conditioning calls that carry
// the voice, which a session makes exactly once.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/SentencePieceModelBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;

constexpr int benchLayers = 6;

struct BenchState {
  std::int64_t cacheCopies = 0;
  std::int64_t voiceConditionings = 0;
  std::vector<const void*> lastCaches = std::vector<const void*>(benchLayers, nullptr);
};

BenchState& benchState() {
  static BenchState state;
  return state;
}

std::shared_ptr<MLMultiArray> benchArray(std::vector<std::int64_t> shape, float value) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  std::fill_n(static_cast<float*>(array->dataPointer()), array->count(), value);
  return array;
}

std::vector<platform::MLFeatureDescription> benchCacheFeatures(bool inputs) {
  std::vector<platform::MLFeatureDescription> features;
  for (int i = 0; i < benchLayers; ++i) {
    features.push_back(arrayFeature((inputs ? "cache" : "new_cache_" + std::to_string(2 * i + 1) + "_") + (inputs ? std::to_string(i) : "o"),
                                    {2, 1, 512, 16, 64}));
    features.push_back(arrayFeature((inputs ? "position" : "pos_out_") + std::to_string(i), {1}));
  }
  return features;
}

// Cache outputs are the inputs, handed back; positions advance by `rows`.
void benchAdvance(const platform::FunctionModelCall& call, std::int64_t rows, std::map<std::string, MLFeatureValue>& out,
                  bool track) {
  for (int i = 0; i < benchLayers; ++i) {
    auto cache = call.input("cache" + std::to_string(i));
    if (track) {
      auto& last = benchState().lastCaches[static_cast<std::size_t>(i)];
      if (last && last != cache->dataPointer()) ++benchState().cacheCopies;
      last = cache->dataPointer();
    }
    out.emplace("new_cache_" + std::to_string(2 * i + 1) + "_o", MLFeatureValue(cache));
    auto position = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    static_cast<float*>(position->dataPointer())[0] =
        static_cast<float*>(call.input("position" + std::to_string(i))->dataPointer())[0] + static_cast<float>(rows);
    out.emplace("pos_out_" + std::to_string(i), MLFeatureValue(position));
  }
}

void writeBenchPack(const std::filesystem::path& root) {
  auto condInputs = benchCacheFeatures(true);
  condInputs.push_back(arrayFeature("conditioning", {1, -1, 1024}));
  auto validLen = arrayFeature("valid_len", {1});
  validLen.isOptional = true;
  condInputs.push_back(validLen);
  testsupport::writeBundle(root, "cond_prefill.mlmodelc", condInputs, benchCacheFeatures(false),
                           [](const platform::FunctionModelCall& call) {
                             std::int64_t rows = 1;
                             if (call.prediction.inputs.featureValue("valid_len")) {
                               rows = static_cast<std::int64_t>(call.input("valid_len")->value(0));
                             }
                             // The voice starts with bos_before_voice (0.1); text rows hold 0.2.
                             if (call.input("conditioning")->value(0) < 0.15) ++benchState().voiceConditionings;
                             std::map<std::string, MLFeatureValue> out;
                             benchAdvance(call, rows, out, false);
                             return out;
                           });
  auto stepInputs = benchCacheFeatures(true);
  stepInputs.push_back(arrayFeature("sequence", {1, 1, 32}));
  stepInputs.push_back(arrayFeature("bos_emb", {32}));
  auto stepOutputs = benchCacheFeatures(false);
  stepOutputs.push_back(arrayFeature("hidden", {1, 1, 1024}));
  stepOutputs.push_back(arrayFeature("stop", {1, 1, 1}));
  const auto hidden = benchArray({1, 1, 1024}, 0.5f);
  const auto speak = benchArray({1, 1, 1}, -10.0f);
  testsupport::writeBundle(root, "flowlm_step.mlmodelc", stepInputs, stepOutputs,
                           [hidden, speak](const platform::FunctionModelCall& call) {
                             std::map<std::string, MLFeatureValue> out;
                             benchAdvance(call, 1, out, true);
                             out.emplace("hidden", MLFeatureValue(hidden));
                             out.emplace("stop", MLFeatureValue(speak));
                             return out;
                           });
  const auto latent = benchArray({1, 32}, 0.25f);
  testsupport::writeBundle(root, "flow_decoder_fused.mlmodelc",
                           {arrayFeature("transformer_out", {1, 1024}), arrayFeature("latent_init", {1, 32})},
                           {arrayFeature("latent_final", {1, 32})}, [latent](const platform::FunctionModelCall&) {
                             return std::map<std::string, MLFeatureValue>{{"latent_final", MLFeatureValue(latent)}};
                           });
  const auto audio = benchArray({1, 1, 1920}, 0.1f);
  testsupport::writeBundle(root, "mimi_decoder.mlmodelc",
                           {arrayFeature("latent", {1, 32}), arrayFeature("attn0_cache", {2, 1, 8, 250, 64}),
                            arrayFeature("conv0_prev", {1, 512, 6})},
                           {arrayFeature("audio", {1, 1, 1920}), arrayFeature("var_1", {2, 1, 8, 250, 64}),
                            arrayFeature("var_2", {1, 512, 6})},
                           [audio](const platform::FunctionModelCall& call) {
                             return std::map<std::string, MLFeatureValue>{
                                 {"audio", MLFeatureValue(audio)},
                                 {"var_1", MLFeatureValue(call.input("attn0_cache"))},
                                 {"var_2", MLFeatureValue(call.input("conv0_prev"))}};
                           });
  const auto folder = root / "constants_bin";
  const auto floats = [](std::size_t count, float value) {
    std::string bytes(count * 4, '\0');
    for (std::size_t i = 0; i < count; ++i) std::memcpy(bytes.data() + i * 4, &value, 4);
    return bytes;
  };
  testsupport::writeFile(folder / "bos_emb.bin", floats(32, 0.1f));
  testsupport::writeFile(folder / "bos_before_voice.bin", floats(1024, 0.1f));
  testsupport::writeFile(folder / "text_embed_table.bin", floats(400 * 1024, 0.2f));
  testsupport::SentencePieceModelBuilder model;
  model.piece("\xE2\x96\x81", -1);
  for (char c = 0x21; c < 0x7F; ++c) model.piece(std::string(1, c), -2);
  testsupport::writeFile(folder / "tokenizer.model", model.bytes());
}

struct BenchPack {
  testsupport::TemporaryDirectory cache;
  PocketTtsModelStore store{PocketTtsLanguage::english, cache.path()};
  PocketTtsVoiceData voice;

  BenchPack() {
    writeBenchPack(PocketTtsResourceDownloader::languageRoot(PocketTtsLanguage::english, cache.path()));
    store.loadIfNeeded();
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 4;
    for (int i = 0; i < benchLayers; ++i) snapshot.layers.push_back({std::vector<float>(4 * 2048, 0.3f), 4});
    voice = PocketTtsVoiceData{{}, 0, snapshot};
  }
};

BenchPack& benchPack() {
  static BenchPack pack;
  return pack;
}

// Eight words: a frame budget of (8 + 2) x 12.5 = 125 frames.
const std::string benchText = "one two three four five six seven eight";

struct BenchTiming {
  std::int64_t frames = 0;
  double betweenFrames = 0;  // seconds from the first frame's delivery to the last one's
};

// One 125-frame synthesis; frames are timed from delivery to delivery, so the chunk's setup
// (voice cache, text prefill, Mimi state) stays out of the per-frame figure.
BenchTiming benchRun() {
  std::fill(benchState().lastCaches.begin(), benchState().lastCaches.end(), nullptr);
  BenchTiming timing;
  std::chrono::steady_clock::time_point first;
  PocketTtsSynthesizer::generateFrames(benchPack().store, benchText, benchPack().voice, {.seed = 7},
                                       [&](const PocketTtsSynthesizer::AudioFrame&) {
                                         const auto now = std::chrono::steady_clock::now();
                                         if (timing.frames++ == 0) first = now;
                                         timing.betweenFrames = std::chrono::duration<double>(now - first).count();
                                       });
  return timing;
}

// Runs `run` `repeats` times in the benchmark's one iteration and reports the frames of a run,
// the mean time between frames over all runs and its share of a frame's 80 ms; false, with the
// benchmark skipped, when a run did not make `expectedFrames`.
bool reportCostPerFrame(benchmark::State& state, int repeats, std::int64_t expectedFrames,
                        const std::function<BenchTiming()>& run) {
  double seconds = 0;
  std::int64_t frames = 0, intervals = 0;
  for (auto _ : state) {
    for (int i = 0; i < repeats; ++i) {
      const auto timing = run();
      frames = timing.frames;
      seconds += timing.betweenFrames;
      intervals += timing.frames - 1;
    }
  }
  if (frames != expectedFrames) {
    state.SkipWithError("unexpected frame count");
    return false;
  }
  const double perFrame = seconds / static_cast<double>(intervals);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["ms_per_frame"] = perFrame * 1e3;
  state.counters["share_of_80ms"] = perFrame / 0.080;
  return true;
}

void BM_PocketTtsCostPerFrame(benchmark::State& state) {
  quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::warning);
  benchRun();  // warm-up
  benchState().cacheCopies = 0;
  if (!reportCostPerFrame(state, testsupport::benchmarkSize(10, 1), 125, benchRun)) return;
  state.counters["cache_copies"] = static_cast<double>(benchState().cacheCopies);
  if (benchState().cacheCopies != 0) state.SkipWithError("a cache array was copied between frames");
}
BENCHMARK(BM_PocketTtsCostPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20 texts of two words: 50 frames each without an end of speech.
BenchTiming benchSessionRun() {
  const PocketTtsVoiceData cloned{std::vector<float>(8 * 1024, 0.3f), 8, std::nullopt};
  const auto session = PocketTtsSession::make(benchPack().store, cloned, 0.7f, 7, PocketTtsLanguage::english);
  for (int i = 0; i < 20; ++i) session->enqueue("Hello there.");
  session->finish();
  BenchTiming timing;
  std::chrono::steady_clock::time_point first;
  while (session->frames()->next()) {
    const auto now = std::chrono::steady_clock::now();
    if (timing.frames++ == 0) first = now;
    timing.betweenFrames = std::chrono::duration<double>(now - first).count();
  }
  return timing;
}

void BM_PocketTtsSessionCostPerFrame(benchmark::State& state) {
  quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::warning);
  benchSessionRun();  // warm-up
  const auto run = [] {
    benchState().voiceConditionings = 0;
    return benchSessionRun();
  };
  if (!reportCostPerFrame(state, testsupport::benchmarkSize(3, 1), 20 * 50, run)) return;
  state.counters["voice_conditionings"] = static_cast<double>(benchState().voiceConditionings);
  if (benchState().voiceConditionings != 1) state.SkipWithError("the voice was conditioned more than once");
}
BENCHMARK(BM_PocketTtsSessionCostPerFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
