// The LuxTTS English converter with the generated lexicon: 1,000 English sentences dense with
// numbers, abbreviations and homographs converted to phonemes, reported in microseconds per
// word; and the lexicon's load (inflate and parse of the whole TSV, then the auxiliary file),
// which should stay under one second on one core.

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "Quenvox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Support/BenchmarkSmoke.hpp"

namespace {

using namespace quenvox;

const std::vector<std::string> luxSentenceTemplates = {
    "Dr. Smith will read the 3rd record on Main St. at 10:30 before the 2019 review.",
    "I have read 1,250 pages, and she records $4.50 for 3/4 of the lead pipes.",
    "The NASA team won't close the 21st gate, but Mr. Brown uses 50% of the wind power.",
    "They had lived in 1905 near the river, so we record it, etc., for the 100th time.",
};

const std::vector<std::string>& luxSentences() {
  static const std::vector<std::string> sentences = [] {
    const std::size_t count = testsupport::benchmarkSize<std::size_t>(1000, 20);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(luxSentenceTemplates[i % luxSentenceTemplates.size()]);
    return out;
  }();
  return sentences;
}

std::size_t luxWordCount() {
  std::size_t words = 0;
  for (const auto& sentence : luxSentences()) {
    std::istringstream stream(sentence);
    std::string word;
    while (stream >> word) ++words;
  }
  return words;
}

const LuxTtsG2p& luxConverter() {
  static const LuxTtsG2p g2p = LuxTtsG2p::bundled();
  return g2p;
}

void BM_LuxTtsLexiconLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LuxTtsG2p::bundled());
  state.counters["entries"] = static_cast<double>(luxConverter().lexicon().tables().entries.size());
}
BENCHMARK(BM_LuxTtsLexiconLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LuxTtsPhonemizeSentences(benchmark::State& state) {
  const LuxTtsG2p& g2p = luxConverter();
  for (const auto& sentence : luxSentences()) benchmark::DoNotOptimize(g2p.phonemize(sentence));  // warm-up
  for (auto _ : state) {
    for (const auto& sentence : luxSentences()) benchmark::DoNotOptimize(g2p.phonemize(sentence));
  }
  // Seconds per word (shown with a unit prefix: "u" is microseconds).
  state.counters["per_word"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(luxWordCount()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LuxTtsPhonemizeSentences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
