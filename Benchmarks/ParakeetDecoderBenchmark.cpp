// The token-and-duration decoder over one scripted 15 s window (188 encoder frames, 1024
// wide) on the Parakeet model doubles: a token every fourth frame, duration jumps of two
// frames in between, so the joint runs about once per token or jump, not once per frame.
// Reported per decode call:
//   - "jointSteps" and "decoderSteps" (predictions of each model) and "tokens";
//   - "stepsPerSecond": joint and decoder predictions per second of CPU time;
//   - "allocationsPerCall": heap allocations of one call, the doubles' and the runtime's
//     included (the working arrays are made once per call; the rest is per prediction).

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/ASR/Parakeet/TdtDecoderV3.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

constexpr std::int64_t frames = 188;  // 15 s at 80 ms per frame
constexpr std::int64_t hidden = 1024;
constexpr std::int64_t blank = 8192;

void DecodeScripted15sWindow(benchmark::State& state) {
  testsupport::TemporaryDirectory folder;
  auto jointSteps = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto joint = platform::MLModel::load(testsupport::writeParakeetJoint(
      folder.path(),
      [jointSteps](std::int64_t frame, std::int64_t) {
        ++*jointSteps;
        if (frame % 4 == 0) return testsupport::JointDecision{.token = 100 + frame % 500, .durationClass = 2};
        return testsupport::JointDecision{.token = blank, .durationClass = 2};
      },
      "JointDecisionv3.mlmodelc", {.hiddenSize = hidden}));
  const auto decoder = platform::MLModel::load(testsupport::writeParakeetDecoder(folder.path()));
  const auto encoderOutput = testsupport::parakeetEncoderFrames(frames, hidden);
  const quenvox::TdtDecoderV3 prototype{quenvox::ASRConfig{}};

  std::int64_t allocated = 0, tokens = 0, steps = 0, decoderSteps = 0;
  for (auto _ : state) {
    quenvox::TdtDecoderState decoderState(2);
    quenvox::TdtDecoderV3 decode = prototype;
    const std::int64_t jointBefore = *jointSteps;
    const std::int64_t before = testsupport::allocationCount();
    const auto hypothesis =
        decode.decodeWithTimings(encoderOutput, frames, frames, *decoder, *joint, decoderState, {.isLastChunk = true});
    allocated = testsupport::allocationCount() - before;
    tokens = static_cast<std::int64_t>(hypothesis.ySequence.size());
    steps = *jointSteps - jointBefore;
    decoderSteps = tokens + 1;  // the blank that primes a fresh state, then one per token
    benchmark::DoNotOptimize(hypothesis.score);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["jointSteps"] = static_cast<double>(steps);
  state.counters["decoderSteps"] = static_cast<double>(decoderSteps);
  state.counters["stepsPerSecond"] =
      benchmark::Counter(static_cast<double>(steps + decoderSteps), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocationsPerCall"] = static_cast<double>(allocated);
}
BENCHMARK(DecodeScripted15sWindow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
