// The Japanese front end of the Kokoro family on 10,000 characters of mixed kanji, kana and
// digits, over a dictionary of 100,000 generated words and a word list of joins; reported in
// microseconds per character ("g2p_us_per_char").
//
// Baseline, in the same run: the lattice tokenizer alone over the same text once normalised,
// the segmentation every reading stands on. "ratio" is the median over the pairs of the whole
// road's time over the tokenizer's, so it shows what normalising, reading, merging, romanising
// and spacing add. Both sides run once to warm up, then in pairs whose order alternates.
// Beside it: the time to open the dictionary and word list ("open_ms"), and the allocations of
// one system-lexicon lookup at every character of the text ("allocations_per_lookup"): the
// lexicon is read in place, so a lookup allocates its result lists and nothing that grows with
// the dictionary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseG2P.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BenchmarkTiming.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

const std::size_t dictionaryWords = testsupport::benchmarkSize<std::size_t>(100000, 2000);
const std::size_t textCharacters = testsupport::benchmarkSize<std::size_t>(10000, 200);
const int pairs = testsupport::benchmarkSize(7, 1);

std::size_t scalarCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

struct JapaneseBenchRig {
  JapaneseBenchRig() {
    const auto words = kokorotests::generatedJapaneseWords(dictionaryWords);
    std::mt19937 random(5);
    const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
    std::string wordList;
    std::string previous;
    while (characters < textCharacters) {
      std::string piece;
      const std::size_t kind = pick(10);
      if (kind == 0) {
        piece = std::to_string(1 + pick(999999));
      } else if (kind == 1) {
        piece = pick(2) == 0 ? "、" : "。";
      } else {
        piece = words[pick(words.size())].key;
        // Every twentieth pair of neighbouring words is listed as one word.
        if (!previous.empty() && pick(20) == 0) wordList += previous + piece + "\n";
        previous = piece;
      }
      text += piece;
      characters += scalarCount(piece);
    }
    for (std::size_t index = 0; index < words.size(); index += 50) wordList += words[index].key + "\n";
    kokorotests::writeJapaneseFrontEnd(folder.path(), words, wordList);
  }

  testsupport::TemporaryDirectory folder;
  std::string text;
  std::size_t characters = 0;
};

void JapaneseG2PAgainstItsTokenizer(benchmark::State& state) {
  const JapaneseBenchRig rig;
  std::optional<quenvox::JapaneseG2P> g2p;
  const double openSeconds = testsupport::secondsOf([&] { g2p.emplace(rig.folder.path()); });
  const std::string normalized = quenvox::JapaneseCutlet::normalize(rig.text);
  std::string phonemes;
  std::size_t words = 0;
  const auto road = [&] { return testsupport::secondsOf([&] { phonemes = g2p->phonemize(rig.text); }); };
  const auto tokenizer = [&] {
    return testsupport::secondsOf([&] { words = g2p->tokenizer().tokenize(normalized).size(); });
  };

  std::vector<double> roadSeconds, tokenizerSeconds, ratios;
  for (auto _ : state) {
    road();
    tokenizer();
    for (int pair = 0; pair < pairs; ++pair) {
      const bool roadFirst = pair % 2 == 0;
      const double first = roadFirst ? road() : tokenizer();
      const double second = roadFirst ? tokenizer() : road();
      roadSeconds.push_back(roadFirst ? first : second);
      tokenizerSeconds.push_back(roadFirst ? second : first);
      ratios.push_back(roadSeconds.back() / tokenizerSeconds.back());
    }
  }
  if (phonemes.empty() || words == 0) state.SkipWithError("the text read as nothing");

  // One lookup at every character, counted apart from the timing.
  const auto& lexicon = g2p->tokenizer().dictionary().system();
  std::size_t lookups = 0, matches = 0;
  const auto before = testsupport::allocationCount();
  for (std::size_t offset = 0; offset < normalized.size(); ++offset) {
    if ((static_cast<unsigned char>(normalized[offset]) & 0xC0) == 0x80) continue;
    matches += lexicon.entries(normalized, offset).size();
    ++lookups;
  }
  const auto allocations = testsupport::allocationCount() - before;

  const double perCharacter = 1e6 / static_cast<double>(rig.characters);
  state.counters["characters"] = static_cast<double>(rig.characters);
  state.counters["dictionary_words"] = static_cast<double>(dictionaryWords);
  state.counters["g2p_us_per_char"] = testsupport::median(roadSeconds) * perCharacter;
  state.counters["tokenizer_us_per_char"] = testsupport::median(tokenizerSeconds) * perCharacter;
  state.counters["ratio"] = testsupport::median(ratios);
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["open_ms"] = openSeconds * 1000;
  state.counters["allocations_per_lookup"] = static_cast<double>(allocations) / static_cast<double>(lookups);
  state.counters["entries_per_lookup"] = static_cast<double>(matches) / static_cast<double>(lookups);
}
// One iteration holds the warm-up and every pair.
BENCHMARK(JapaneseG2PAgainstItsTokenizer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
