// Rescoring a finished transcript against a custom vocabulary with a prepared CTC matrix: the
// term-centric search over 100 terms (a tenth of them two words long) of a transcript of about
// 2.5 words a second in which every eighth word is a misspelt term, each candidate judged by
// the windowed CTC comparison. Run for 30 s, 60 s and 120 s of speech in the same process:
// the cost per word stays flat, so the time grows linearly with the transcript.

#include <benchmark/benchmark.h>

#include <random>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::VocabularyRescorer;

constexpr std::int64_t columns = 1025;  // 1024 tokens and the blank
constexpr double frameDuration = 0.08;
constexpr double wordSeconds = 0.4;
constexpr std::size_t termCount = 100;

std::string pronounceable(std::mt19937& random, std::size_t letters) {
  static const std::string consonants = "bdfgklmnprstvz", vowels = "aeiou";
  std::string word;
  for (std::size_t i = 0; i < letters; ++i) {
    const auto& from = i % 2 ? vowels : consonants;
    word.push_back(from[random() % from.size()]);
  }
  return word;
}

struct Fixture {
  Fixture();
  testsupport::TemporaryDirectory folder;
  std::optional<VocabularyRescorer> rescorer;
  std::vector<std::string> termTexts;
};

// A rescorer over 100 terms with the letter tokenizer.
Fixture::Fixture() {
  auto& f = *this;
  {
    quenvoxtests::writeTokenizer(f.folder.path(), quenvoxtests::letterTokenizer());
    const auto tokenizer = quenvox::CtcTokenizer::load(f.folder.path());
    std::mt19937 random(17);
    quenvox::CustomVocabularyContext vocabulary;
    for (std::size_t i = 0; i < termCount; ++i) {
      std::string text = pronounceable(random, 5 + i % 6);
      if (i % 10 == 0) text.append(" ").append(pronounceable(random, 4));
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
      f.termTexts.push_back(text);
      vocabulary.terms.emplace_back(quenvox::CustomVocabularyTerm::Fields{.text = text, .ctcTokenIds = tokenizer.encode(text)});
    }
    f.rescorer.emplace(quenvox::CtcKeywordSpotter(quenvox::CtcModels{}, columns - 1), std::move(vocabulary), tokenizer,
                       VocabularyRescorer::Config::defaultConfig());
  }
}

Fixture& fixture() {
  static Fixture made;
  return made;
}

struct Transcript {
  std::string text;
  std::vector<quenvox::TokenTiming> tokens;
  quenvox::CtcLogProbMatrix logProbs;
};

Transcript transcriptOf(double seconds) {
  static const std::vector<std::string> common{
      "the",   "meeting", "with",  "about", "project", "today",  "and",   "we",     "should", "send",
      "notes", "to",      "later", "after", "lunch",   "review", "plans", "budget", "team",   "call"};
  std::mt19937 random(23);
  Transcript transcript;
  const auto words = static_cast<std::size_t>(seconds / wordSeconds);
  for (std::size_t i = 0; i < words; ++i) {
    std::string word = common[random() % common.size()];
    if (i % 8 == 7) {  // a term heard slightly wrong
      const auto& term = fixture().termTexts[random() % termCount];
      word = term.substr(0, term.find(' '));
      word[0] = static_cast<char>(word[0] - 'A' + 'a');
      word[word.size() / 2] = word[word.size() / 2] == 'e' ? 'a' : 'e';
    }
    if (i > 0) transcript.text.push_back(' ');
    transcript.text += word;
    std::string piece = "▁";
    piece += word;
    transcript.tokens.push_back({std::move(piece), 1, static_cast<double>(i) * wordSeconds,
                                 static_cast<double>(i + 1) * wordSeconds, 0.9f});
  }
  // Each frame a log-softmax of random logits, like a CTC head's output.
  const auto frames = static_cast<std::int64_t>(seconds / frameDuration);
  std::normal_distribution<float> logit(0.0f, 3.0f);
  std::vector<float> values(static_cast<std::size_t>(frames * columns));
  for (auto& value : values) value = logit(random);
  transcript.logProbs = quenvox::CtcKeywordSpotter::applyLogSoftmax(
      quenvox::CtcLogProbMatrix(frames, columns, std::move(values)), columns - 1, 1.0f, 0.0f);
  return transcript;
}

void RescoreTranscript100Terms(benchmark::State& state) {
  const auto transcript = transcriptOf(static_cast<double>(state.range(0)));
  const auto& rescorer = *fixture().rescorer;
  std::size_t replacements = 0;
  for (auto _ : state) {
    auto output = rescorer.ctcTokenRescore(transcript.text, transcript.tokens, transcript.logProbs, frameDuration, 4.5f,
                                           0.5, 0.55f);
    replacements = output.replacements.size();
    benchmark::DoNotOptimize(output.text.data());
  }
  state.counters["words"] = static_cast<double>(transcript.tokens.size());
  state.counters["replacements"] = static_cast<double>(replacements);
  state.counters["secondsPerWord"] = benchmark::Counter(static_cast<double>(transcript.tokens.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(RescoreTranscript100Terms)->Apply([](benchmark::internal::Benchmark* b) {
  for (const int seconds : {30, 60, 120}) {
    if (seconds == 30 || !testsupport::benchmarkSmoke()) b->Arg(seconds);
  }
})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
