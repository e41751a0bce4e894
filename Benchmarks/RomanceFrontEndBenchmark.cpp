// The Romance front end of the Kokoro family on running text: numbers spelled as words, then
// French (with a neural fallback double that answers at once) or Spanish phonemes, over
// lexicons of 20,000 entries. Reported per written word. The French instance is warmed up on
// the same text first, so the measured passes must ask the fallback nothing.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Quenvox/TTS/G2P/MultilingualG2PPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceNumberNormalizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Support/BenchmarkSmoke.hpp"

namespace {

using quenvox::ZoruviVovLexicon;
namespace Numbers = quenvox::RomanceNumberNormalizer;

// Answers every word at once with its letters as phonemes, counting the calls.
class InstantFallback : public quenvox::MultilingualG2PPhonemizer {
 public:
  // Nothing needs loading, so this does nothing.
  void ensureModelsAvailable() override {}
  // Returns the whole word as one phoneme string and counts the call; the French benchmark
  // compares this count before and after its timed passes.
  std::optional<std::vector<std::string>> phonemize(const std::string& word, quenvox::MultilingualG2PLanguage) override {
    ++calls;
    return std::vector<std::string>{word};
  }
  int calls = 0;
};

// The onsets and vowels are the phoneme inventories used for pseudo-word pronunciations; the
// function words and numbers are written text mixed into the sentences.
struct Language {
  std::vector<std::string> onsets;
  std::vector<std::string> vowels;
  std::vector<std::string> functionWords;
  std::vector<std::string> numbers;
};

// The function words include elisions, hyphenated and multi-word entries and an all-capitals
// abbreviation; the numbers use a space as thousands separator and before the percent sign, unlike
// the Spanish set.
const Language french{{"b", "d", "f", "l", "m", "p", "s", "t", "v", "ʁ", "ʃ", "ʒ"},
                      {"a", "e", "i", "o", "u", "ɛ", "ɔ", "ɑ̃"},
                      {"les", "de", "la", "et", "le", "des", "un", "est", "l'homme", "qu'il", "avec", "très", "tout le monde",
                       "peut-on", "parce que", "SNCF"},
                      {"12", "1 500", "3,5", "80", "71 %", "2024"}};
const Language spanish{{"b", "d", "f", "l", "m", "p", "s", "t", "k", "n", "r", "ɡ"},
                       {"a", "e", "i", "o", "u"},
                       {"de", "la", "el", "en", "que", "y", "los", "un", "con", "para", "sobre", "ONU", "PP"},
                       {"12", "1.500", "3,5", "80", "71%", "2024"}};

// Written form and phonemes of one pseudo-word of two or three syllables; the written form is
// made of Latin letters only so that the rules read it.
std::pair<std::string, std::string> romancePseudoWord(const Language& language, std::mt19937& random) {
  // The twelve letters match the twelve onsets of each language, so an onset index picks the same
  // letter every time. Eight French vowels fold onto five letters, so vowel 5 writes 'a' again,
  // and different pronunciations can share one written form.
  static const std::string letters = "bdflmpstvrcg";
  static const std::string vowelLetters = "aeiou";
  std::string written, phonemes;
  // Two or three syllables, each one onset plus one vowel.
  const int syllables = 2 + static_cast<int>(random() % 2);
  for (int s = 0; s < syllables; ++s) {
    const std::size_t onset = random() % language.onsets.size(), vowel = random() % language.vowels.size();
    written += letters[onset % letters.size()];
    written += vowelLetters[vowel % vowelLetters.size()];
    // The stress mark goes before the last syllable; two syllables give, for example, "baˈle".
    if (s + 1 == syllables) phonemes += "ˈ";
    phonemes += language.onsets[onset] + language.vowels[vowel];
  }
  return {written, phonemes};
}

struct RomanceCorpus {
  ZoruviVovLexicon lexicon;
  std::vector<std::string> sentences;
  std::size_t words = 0;
};

// Drawing repeats until there are `entries` distinct written forms; a repeated form is rejected by
// emplace, keeping its first pronunciation. With 60 two-letter syllables there are 60² + 60³ =
// 219,600 possible forms.
RomanceCorpus romanceCorpus(const Language& language, std::size_t entries, std::size_t sentences, unsigned seed) {
  std::mt19937 random(seed);
  ZoruviVovLexicon::Table lower;
  std::vector<std::string> known;
  while (lower.size() < entries) {
    auto [written, phonemes] = romancePseudoWord(language, random);
    if (lower.emplace(written, phonemes).second) known.push_back(written);
  }
  RomanceCorpus corpus;
  for (std::size_t s = 0; s < sentences; ++s) {
    std::string sentence;
    for (int w = 0; w < 15; ++w) {
      // Out of 20 picks: 4 are function words, 1 is a number, 1 is an unknown word ending in "x",
      // and 14 are lexicon words.
      const unsigned pick = random() % 20;
      std::string word;
      if (pick < 4)
        word = language.functionWords[random() % language.functionWords.size()];
      else if (pick == 4)
        word = language.numbers[random() % language.numbers.size()];
      else if (pick == 5)
        word = romancePseudoWord(language, random).first + "x";  // outside the lexicon
      else
        word = known[random() % known.size()];
      // Every word here starts with an ASCII character, so capitalising its first byte is enough.
      if (w == 0) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      sentence += word;
      // A comma after the eighth word, so each sentence has one.
      sentence += w == 7 ? ", " : " ";
      // A multi-word function word such as "tout le monde", or a number, counts as one written
      // word.
      ++corpus.words;
    }
    // Turns the last trailing space into the full stop.
    sentence.back() = '.';
    corpus.sentences.push_back(std::move(sentence));
  }
  // The pseudo-words form the only table; the other two arguments are empty.
  corpus.lexicon = ZoruviVovLexicon(std::move(lower), {}, {});
  return corpus;
}

// The two arguments are the full and the smoke-run sizes.
std::size_t romanceEntries() { return testsupport::benchmarkSize<std::size_t>(20000, 500); }
std::size_t romanceSentences() { return testsupport::benchmarkSize<std::size_t>(1000, 10); }

void BM_FrenchSentences(benchmark::State& state) {
  const RomanceCorpus corpus = romanceCorpus(french, romanceEntries(), romanceSentences(), 7);
  auto fallback = std::make_shared<InstantFallback>();
  quenvox::FrenchG2P g2p(corpus.lexicon, quenvox::FrenchG2P::multilingualFallback(fallback));
  // The untimed pass sends the same normalised text through, so every word outside the lexicon has
  // met the fallback once.
  for (const auto& sentence : corpus.sentences) g2p.phonemize(Numbers::normalize(sentence, Numbers::Language::french));
  const int askedWhileWarming = fallback->calls;
  for (auto _ : state) {
    for (const auto& sentence : corpus.sentences)
      benchmark::DoNotOptimize(g2p.phonemize(Numbers::normalize(sentence, Numbers::Language::french)));
  }
  // Any call after warm-up means the timed passes reached the fallback, so the result is marked as
  // an error.
  if (fallback->calls != askedWhileWarming) state.SkipWithError("the fallback was asked again for text it had answered");
  state.counters["words"] = static_cast<double>(corpus.words);
  // kIsRate divides by elapsed time and kInvert turns that into seconds per word, counting words
  // across all iterations.
  state.counters["per_word"] = benchmark::Counter(static_cast<double>(corpus.words) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Calls made during warm-up.
  state.counters["fallback_words"] = askedWhileWarming;
}
BENCHMARK(BM_FrenchSentences)->Unit(benchmark::kMillisecond);

void BM_SpanishSentences(benchmark::State& state) {
  // Spanish is phonemized through a static call with the lexicon and no fallback, so no warm-up is
  // needed.
  const RomanceCorpus corpus = romanceCorpus(spanish, romanceEntries(), romanceSentences(), 11);
  for (auto _ : state) {
    for (const auto& sentence : corpus.sentences)
      benchmark::DoNotOptimize(
          quenvox::SpanishG2P::phonemize(Numbers::normalize(sentence, Numbers::Language::spanish), corpus.lexicon));
  }
  state.counters["words"] = static_cast<double>(corpus.words);
  state.counters["per_word"] = benchmark::Counter(static_cast<double>(corpus.words) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpanishSentences)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
