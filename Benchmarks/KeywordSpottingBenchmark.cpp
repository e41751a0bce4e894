// CTC keyword spotting, the search that runs for every vocabulary term over the whole
// log-probability matrix of the audio:
//   - 100 terms of 2 to 6 tokens spotted in the matrix of 60 s of audio (750 frames x 1025
//     columns of random log-probabilities, the blank last), reported as term-frames per
//     second, with the heap allocations of one call (a few per term and per detection, none
//     per frame or cell) and the copy of the matrix into the result;
//   - the linear candidate scan of one transcript word and its neighbours against the same
//     100 terms, which costs one character edit distance per pairing.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/CandidateMatching.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Support/AllocationCounting.hpp"

namespace {

constexpr std::int64_t frames = 750;     // 60 s at 0.08 s a frame
constexpr std::int64_t columns = 1025;   // 1024 tokens and the blank
constexpr std::int64_t termCount = 100;

// Each frame a log-softmax of random logits, like a CTC head's output.
quenvox::CtcLogProbMatrix randomLogProbs(std::mt19937& random) {
  std::normal_distribution<float> logit(0.0f, 3.0f);
  std::vector<float> values(static_cast<std::size_t>(frames * columns));
  for (auto& value : values) value = logit(random);
  return quenvox::CtcKeywordSpotter::applyLogSoftmax(quenvox::CtcLogProbMatrix(frames, columns, std::move(values)),
                                                     columns - 1, 1.0f, 0.0f);
}

quenvox::CustomVocabularyContext randomVocabulary(std::mt19937& random) {
  std::uniform_int_distribution<std::int64_t> token(0, columns - 2), length(2, 6);
  std::uniform_int_distribution<int> letter('a', 'z');
  quenvox::CustomVocabularyContext vocabulary;
  for (std::int64_t i = 0; i < termCount; ++i) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(length(random)));
    for (auto& id : ids) id = token(random);
    std::string text;
    for (std::int64_t c = 0; c < 4 + i % 8; ++c) text.push_back(static_cast<char>(letter(random)));
    vocabulary.terms.emplace_back(quenvox::CustomVocabularyTerm::Fields{.text = text, .ctcTokenIds = ids});
  }
  return vocabulary;
}

void Spot100TermsIn60s(benchmark::State& state) {
  std::mt19937 random(7);
  const auto logProbs = randomLogProbs(random);
  const auto vocabulary = randomVocabulary(random);
  const quenvox::CtcKeywordSpotter spotter(quenvox::CtcModels{}, columns - 1);
  std::int64_t allocated = 0;
  std::size_t detections = 0;
  for (auto _ : state) {
    const std::int64_t before = testsupport::allocationCount();
    // A minimum score that random frames seldom reach, so that the figure is the search's
    // and not the copying of detections.
    auto result = spotter.spotKeywordsFromLogProbs(logProbs, 0.08, vocabulary, -4.0f);
    allocated = testsupport::allocationCount() - before;
    detections = result.detections.size();
    benchmark::DoNotOptimize(result.detections.data());
  }
  state.counters["termFramesPerSecond"] =
      benchmark::Counter(static_cast<double>(termCount * frames), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocationsPerCall"] = static_cast<double>(allocated);
  state.counters["detections"] = static_cast<double>(detections);
}
BENCHMARK(Spot100TermsIn60s)->Unit(benchmark::kMillisecond);

void CandidateScan100Terms(benchmark::State& state) {
  std::mt19937 random(11);
  const auto vocabulary = randomVocabulary(random);
  const quenvox::CandidateQuery query{"kubernetis", {"cluster", "nodes"}, 0.5f, std::nullopt};
  for (auto _ : state) {
    auto matches = quenvox::findCandidateTermsForWord(query, vocabulary.terms);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["termsPerSecond"] =
      benchmark::Counter(static_cast<double>(termCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(CandidateScan100Terms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
