// The Kokoro synthesizer's own cost over a 300-phoneme string (302 ids with the framing ids)
// through stage doubles whose outputs are sized like a 10 s utterance: 400 acoustic frames at
// 600 samples a frame (240,000 samples at 24 kHz); bert_dur [1, 302, 768], d [1, 302, 640],
// t_en [1, 512, 302], en [1, 640, 400], asr [1, 512, 400], F0 and N [1, 800], x_source_0 and
// x_source_1 [1, 22, 48000], x_pre [1, 20, 12000], audio [1, 240000]. The library's cost is the
// whole call less the time inside the seven predictions (the doubles' own work): input arrays,
// precision conversions, re-packing and durations. Reported per second of audio and as a
// share of the audio's duration, which must stay under 1% on one core.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovSynthesizer.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;

struct KokoroBenchRig {
  KokoroBenchRig() {
    const std::int64_t tokens = testsupport::benchmarkSize<std::int64_t>(302, 12);
    const std::int64_t frames = testsupport::benchmarkSize<std::int64_t>(400, 16);
    script->geometry = {.bertChannels = 768, .dChannels = 640, .tEnChannels = 512, .enChannels = 640,
                        .asrChannels = 512, .f0PerFrame = 2, .sourceChannels = 22, .sourcePerFrame = 120,
                        .xPreChannels = 20, .samplesPerFrame = 600};
    // `frames` spread over the tokens: the first ones two frames, the rest one.
    script->durations = [frames](std::int64_t count) {
      std::vector<float> values(static_cast<std::size_t>(count), 1.0f);
      for (std::int64_t i = 0; i < frames - count; ++i) values[static_cast<std::size_t>(i)] = 2.0f;
      return values;
    };
    kokorotests::writeStageDoubles(folder.path(), script);
    for (const auto stage : allZoruviVovStages) {
      models[stage] = platform::MLModel::load(folder.path() / std::string(bundleName(stage)));
    }
    ids.assign(static_cast<std::size_t>(tokens), 5);
    ids.front() = ids.back() = 0;
  }

  ZoruviVovSynthesisResult run() const {
    return ZoruviVovSynthesizer::synthesize(ids, style, style, 1.0f,
                                            [this](ZoruviVovStage stage) { return models.at(stage); });
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<kokorotests::StageScript> script = std::make_shared<kokorotests::StageScript>();
  std::map<ZoruviVovStage, std::shared_ptr<platform::MLModel>> models;
  std::vector<std::int32_t> ids;
  std::vector<float> style = std::vector<float>(128, 0.5f);
};

void BM_KokoroSynthesizerOwnCost(benchmark::State& state) {
  const KokoroBenchRig rig;
  rig.run();  // warm-up: first allocations and page faults
  double libraryMs = 0;
  double audioSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = rig.run();
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    libraryMs += wallMs - result.timings.totalMs();
    audioSeconds += result.durationSeconds();
  }
  state.counters["library_ms_per_audio_s"] = libraryMs / audioSeconds;
  state.counters["library_share_of_audio_pct"] = libraryMs / (audioSeconds * 1000.0) * 100.0;
  if (!testsupport::benchmarkSmoke() && libraryMs / (audioSeconds * 1000.0) >= 0.01) {
    state.SkipWithError("the synthesizer's own cost reached 1% of the audio's duration");
  }
}
BENCHMARK(BM_KokoroSynthesizerOwnCost)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
