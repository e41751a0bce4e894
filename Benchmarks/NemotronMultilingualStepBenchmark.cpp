// The multilingual Nemotron decoder's own work per decode step, beside the models: choosing a
// token from 13088 float32 logits (plainly, and with a 100-term vocabulary bias whose
// candidates are refreshed after every emitted token) and gathering one encoder frame (1024
// values of "encoded" [1, 1024, 14], across its frames, and 640 of "encoder_proj" [1, 14,
// 640]) into the step buffers through the arrays' strides.
//
// The chunk benchmarks run the work of one 1.12 s chunk: 14 frames, each gathered, with 5
// emitted tokens, so 19 token choices (14 blanks that end the frames and 5 emissions), the
// biased one beside the same chunk without a bias, each warmed up first. Counters:
// "usPerStep" (microseconds per token choice, gathers included in the chunk figures),
// "usPerChunk", "shareOfChunk" (the chunk's work over its 1.12 s of audio: must stay below
// 0.001, i.e. under 1 ms on one core), "overPlain" (biased chunk over plain chunk, same run),
// and "allocationsPerStep" (token choices and gathers; must be 0) beside
// "allocationsPerEmission" (the emitted token's timing appended to the stream's list).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualKernels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;
namespace kernels = NemotronMultilingualKernels;

constexpr std::int64_t kVocabulary = 13087;  // the blank is 13087: 13088 logits
constexpr std::int64_t kFrames = 14;
constexpr double kChunkSeconds = 1.12;
constexpr std::array<std::int64_t, 5> kEmissionFrames{2, 5, 8, 11, 13};

std::string letters(std::int64_t index, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text.insert(text.begin(), static_cast<char>('a' + index % 26));
    index /= 26;
  }
  return text;
}

// A SentencePiece-like vocabulary: every word start "▁xy", every two- and three-letter
// continuation "xy", "xyz", as far as 13087 pieces go.
std::map<std::int64_t, std::string> syllablePieces() {
  std::map<std::int64_t, std::string> pieces;
  std::int64_t id = 0;
  for (std::int64_t i = 0; i < 676; ++i) pieces[id++] = "\u2581" + letters(i, 2);
  for (std::int64_t i = 0; i < 676; ++i) pieces[id++] = letters(i, 2);
  for (std::int64_t i = 0; id < kVocabulary; ++i) pieces[id++] = letters(i, 3);
  return pieces;
}

std::int64_t wordStart(const std::string& twoLetters) { return (twoLetters[0] - 'a') * 26 + (twoLetters[1] - 'a'); }
std::int64_t continuation(const std::string& twoLetters) { return 676 + wordStart(twoLetters); }

// A loaded manager with the syllable vocabulary, and 100 terms of four syllables each.
struct Bench {
  Bench() {
    testsupport::writeMultilingualExport(folder.path(), NemotronMultilingualStreamingConfig{},
                                         {.models = {"decoder", "joint"}, .pieces = syllablePieces()});
    manager.loadModels(folder.path());
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> syllable(0, 675);
    for (int i = 0; i < 100; ++i) {
      std::string text;
      for (int s = 0; s < 4; ++s) text += letters(syllable(random), 2);
      terms.emplace_back(CustomVocabularyTerm::Fields{.text = text});
    }
    // Scores: noise, the blank on top; an emission's token on top instead.
    std::normal_distribution<float> noise(0.0f, 1.0f);
    blankStep = MLMultiArray::make({1, 1, 1, kVocabulary + 1}, MLMultiArrayDataType::float32);
    auto* scores = static_cast<float*>(blankStep->dataPointer());
    for (std::int64_t i = 0; i <= kVocabulary; ++i) scores[i] = noise(random);
    scores[kVocabulary] = 12.0f;
    // The chunk's five emissions: the four syllables of the first term, then another word.
    const std::string& word = terms.front().text();
    emitted = {wordStart(word.substr(0, 2)), continuation(word.substr(2, 2)), continuation(word.substr(4, 2)),
               continuation(word.substr(6, 2)), wordStart("qu")};
    for (const auto token : emitted) {
      auto step = MLMultiArray::make({1, 1, 1, kVocabulary + 1}, MLMultiArrayDataType::float32);
      std::copy(scores, scores + kVocabulary + 1, static_cast<float*>(step->dataPointer()));
      static_cast<float*>(step->dataPointer())[token] = 14.0f;
      emissionSteps.push_back(std::move(step));
    }
    encoded = MLMultiArray::make({1, 1024, kFrames}, MLMultiArrayDataType::float32);
    encoderProj = MLMultiArray::make({1, kFrames, 640}, MLMultiArrayDataType::float32);
    const auto buffers = manager.stepBuffers();
    encoderStep = buffers.encoderStepBuf;
    projectedStep = buffers.encoderProjStepBuf;
  }

  // Heap use of a chunk, when counted: token choices and gathers apart from the emissions.
  struct Allocations {
    std::int64_t steps = 0, stepAllocations = 0, emissions = 0, emissionAllocations = 0;
  };

  // One chunk of decoding work: 14 frames gathered, a token emitted at frames 2, 5, 8, 11 and
  // 13, every frame ended by a blank. Returns the token choices made (19).
  std::int64_t chunk(Allocations* allocations = nullptr) {
    const auto tokenizer = manager.tokenizer();
    std::int64_t steps = 0;
    std::size_t next = 0;
    std::int64_t mark = testsupport::allocationCount();
    const auto count = [&](std::int64_t& into) {
      if (!allocations) return;
      const auto now = testsupport::allocationCount();
      into += now - mark;
      mark = now;
    };
    for (std::int64_t t = 0; t < kFrames; ++t) {
      kernels::fillEncoderStep(*encoderStep, *encoded, t);
      kernels::fillEncoderProjStep(*projectedStep, *encoderProj, t);
      if (next < kEmissionFrames.size() && t == kEmissionFrames[next]) {
        benchmark::DoNotOptimize(manager.selectToken(*emissionSteps[next]));
        ++steps;
        if (allocations) count(allocations->stepAllocations);
        manager.appendTokenTiming(emitted[next++], t, tokenizer.get());
        if (allocations) count(allocations->emissionAllocations);
      }
      benchmark::DoNotOptimize(manager.selectToken(*blankStep));
      ++steps;
      if (allocations) count(allocations->stepAllocations);
    }
    if (allocations) {
      allocations->steps += steps;
      allocations->emissions += static_cast<std::int64_t>(next);
    }
    return steps;
  }

  testsupport::TemporaryDirectory folder;
  StreamingNemotronMultilingualAsrManager manager;
  std::vector<CustomVocabularyTerm> terms;
  std::vector<std::int64_t> emitted;
  std::shared_ptr<MLMultiArray> blankStep, encoded, encoderProj, encoderStep, projectedStep;
  std::vector<std::shared_ptr<MLMultiArray>> emissionSteps;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void SelectTokenPlain(benchmark::State& state) {
  auto& b = bench();
  b.manager.setCustomVocabulary({});
  for (auto _ : state) benchmark::DoNotOptimize(b.manager.selectToken(*b.blankStep));
}
BENCHMARK(SelectTokenPlain)->Unit(benchmark::kMicrosecond);

// A blank step: the candidates of the last emission, cached.
void SelectTokenBiasedBlankStep(benchmark::State& state) {
  auto& b = bench();
  b.manager.setCustomVocabulary(b.terms);
  for (auto _ : state) benchmark::DoNotOptimize(b.manager.selectToken(*b.blankStep));
}
BENCHMARK(SelectTokenBiasedBlankStep)->Unit(benchmark::kMicrosecond);

// The step after an emission: the candidates are computed again from the new tail.
void SelectTokenBiasedAfterEmission(benchmark::State& state) {
  auto& b = bench();
  b.manager.setCustomVocabulary(b.terms);
  const auto tokenizer = b.manager.tokenizer();
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.manager.appendTokenTiming(b.emitted[next++ % b.emitted.size()], 0, tokenizer.get());
    state.ResumeTiming();
    benchmark::DoNotOptimize(b.manager.selectToken(*b.blankStep));
  }
}
BENCHMARK(SelectTokenBiasedAfterEmission)->Unit(benchmark::kMicrosecond);

void GatherEncoderFrame(benchmark::State& state) {
  auto& b = bench();
  std::int64_t t = 0;
  for (auto _ : state) kernels::fillEncoderStep(*b.encoderStep, *b.encoded, t++ % kFrames);
}
BENCHMARK(GatherEncoderFrame)->Unit(benchmark::kMicrosecond);

void GatherProjectedFrame(benchmark::State& state) {
  auto& b = bench();
  std::int64_t t = 0;
  for (auto _ : state) kernels::fillEncoderProjStep(*b.projectedStep, *b.encoderProj, t++ % kFrames);
}
BENCHMARK(GatherProjectedFrame)->Unit(benchmark::kMicrosecond);

// Seconds per chunk of the chunk's work, after a warm-up chunk.
double secondsPerChunk(Bench& b, int chunks) {
  b.chunk();
  const auto start = Clock::now();
  for (int i = 0; i < chunks; ++i) b.chunk();
  return std::chrono::duration<double>(Clock::now() - start).count() / chunks;
}

void ChunkOfSteps(benchmark::State& state) {
  auto& b = bench();
  const auto vocabulary = state.range(0) != 0 ? b.terms : std::vector<CustomVocabularyTerm>{};
  b.manager.setCustomVocabulary(vocabulary);
  std::int64_t steps = 0;
  for (auto _ : state) steps += b.chunk();

  // The same chunk without a bias, measured beside it: each side warmed up first.
  const double seconds = secondsPerChunk(b, 2000);
  b.manager.setCustomVocabulary({});
  const double plainSeconds = secondsPerChunk(b, 2000);
  b.manager.setCustomVocabulary(vocabulary);
  state.counters["usPerChunk"] = seconds * 1e6;
  state.counters["usPerStep"] = seconds * 1e6 * static_cast<double>(state.iterations()) / static_cast<double>(steps);
  state.counters["shareOfChunk"] = seconds / kChunkSeconds;
  state.counters["overPlain"] = seconds / plainSeconds;

  Bench::Allocations allocations;
  for (int chunk = 0; chunk < 200; ++chunk) b.chunk(&allocations);
  state.counters["allocationsPerStep"] =
      static_cast<double>(allocations.stepAllocations) / static_cast<double>(allocations.steps);
  state.counters["allocationsPerEmission"] =
      static_cast<double>(allocations.emissionAllocations) / static_cast<double>(allocations.emissions);
}
BENCHMARK(ChunkOfSteps)->Arg(0)->Arg(1)->ArgName("biased")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
