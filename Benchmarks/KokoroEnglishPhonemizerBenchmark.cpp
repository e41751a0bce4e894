// The English road of the Kokoro manager over a lexicon of 100,000 words: a 2,000-word text
// phonemized again and again on one manager, every word found in the lexicon (the neural
// model's stand-in is never asked). Reported per word, with the first text (which builds the
// phonemizer and reads the lexicon) apart; a later text must fetch, read and build nothing.

#include <benchmark/benchmark.h>

#include <chrono>

#include "Quenvox/TTS/ZoruviVov/ZoruviVovManager.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;

// Distinct lower-case words: the index in base 26 over at least five letters.
std::string englishBenchWord(std::size_t index) {
  std::string word;
  for (int place = 0; place < 5 || index > 0; ++place, index /= 26) word.push_back(static_cast<char>('a' + index % 26));
  return word;
}

struct EnglishBenchRig {
  EnglishBenchRig() {
    const auto entries = testsupport::benchmarkSize<std::size_t>(100000, 500);
    const auto words = testsupport::benchmarkSize<std::size_t>(2000, 50);
    // Plain letters need no escaping, so the document is written directly.
    std::string lexicon = R"({"caseSensitive": {"A": ["e"]}, "lower": {)";
    for (std::size_t index = 0; index < entries; ++index) {
      const auto word = englishBenchWord(index);
      lexicon += (index == 0 ? "\"" : ", \"") + word + "\": [";
      for (std::size_t letter = 0; letter < word.size(); ++letter) {
        lexicon += (letter == 0 ? "\"" : ", \"") + std::string(1, word[letter]) + "\"";
      }
      lexicon += "]";
    }
    lexicon += "}}";
    hub.hub.addFile(kokorotests::KokoroHub::repository, "us_lexicon_cache.json", lexicon);
    for (std::size_t index = 0; index < words; ++index) {
      text += englishBenchWord((index * 7919) % entries);
      text += index % 10 == 9 ? ". " : " ";
    }
    wordCount = words;
  }

  kokorotests::KokoroHub hub;
  std::shared_ptr<kokorotests::EnglishModelDouble> model = std::make_shared<kokorotests::EnglishModelDouble>();
  ZoruviVovManager manager{ZoruviVovVariant::english, std::nullopt, std::nullopt, std::nullopt, nullptr, model};
  std::string text;
  std::size_t wordCount = 0;
};

void BM_KokoroEnglishPhonemizePerWord(benchmark::State& state) {
  EnglishBenchRig rig;
  const auto firstStart = std::chrono::steady_clock::now();
  const auto first = rig.manager.phonemes(rig.text);  // builds the phonemizer, reads the lexicon
  const double firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - firstStart).count();
  rig.manager.phonemes(rig.text);  // warm-up of the kept phonemizer
  const auto requests = rig.hub.fileRequests();

  double seconds = 0;
  std::size_t words = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto phonemes = rig.manager.phonemes(rig.text);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    words += rig.wordCount;
    benchmark::DoNotOptimize(phonemes.data());
    if (phonemes != first) state.SkipWithError("a later text read differently");
  }
  const double perWordUs = seconds * 1e6 / static_cast<double>(words);
  state.counters["us_per_word"] = perWordUs;
  state.counters["first_text_ms"] = firstMs;
  state.counters["later_text_ms"] = perWordUs * static_cast<double>(rig.wordCount) / 1000.0;
  state.counters["fallback_words"] = static_cast<double>(rig.model->words().size());
  if (!rig.model->words().empty()) state.SkipWithError("a word reached the neural model");
  // A rebuild would fetch the lexicon folder's file list again; the kept phonemizer asks nothing.
  if (rig.hub.fileRequests() != requests) state.SkipWithError("a later text fetched again");
}
BENCHMARK(BM_KokoroEnglishPhonemizePerWord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
