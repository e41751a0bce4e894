// Longest-match searches over data with one very long key, each against the same work over
// ordinary data measured in the same run:
//
// - SentencePiece: 20,000 characters of English through a model of ordinary pieces plus one
//   piece of 8,000 letters, against the model without it (goal: under 1 s). Beside it, the
//   hardest text for that model: 20,000 letters "a", every one of which starts a match that
//   runs on to the long piece's end ("all_a_s").
// - Mandarin: 1,999 times 中 through the Mandarin front end, once with a custom lexicon word
//   of 2,000 times 中 and once with a phrase of 2,000 times 中 in the pinyin dictionary,
//   against the same without the long word (goal: under 0.1 s each). Every position of the
//   text starts a match that runs on to the text's end.
//
// Each side runs once to warm up, then in pairs whose order alternates; "ratio" is the median
// over the pairs of the long-key side's time over the ordinary side's. A side that misses its
// goal tenfold in the warm-up is reported at once, without the pairs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quenvox/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BenchmarkTiming.hpp"
#include "Support/LongKeyFixtures.hpp"

namespace {

using quenvox::MandarinCustomLexicon;
using quenvox::MandarinG2P;
using quenvox::MandarinPinyinDict;
using quenvox::pockettts::SentencePieceTokenizer;

const std::size_t longPiece = testsupport::benchmarkSize<std::size_t>(8000, 100);
const std::size_t englishCharacters = testsupport::benchmarkSize<std::size_t>(20000, 300);
const std::size_t longWord = testsupport::benchmarkSize<std::size_t>(2000, 50);
const int pairs = testsupport::benchmarkSize(7, 1);

void reportMissedGoal(benchmark::State& state, const std::string& name, const char* what, double seconds,
                      double goalSeconds) {
  char message[160];
  std::snprintf(message, sizeof message, "%s: %s %.3g s, the goal is under %.3g s", name.c_str(), what, seconds,
                goalSeconds);
  state.SkipWithError(message);
}

// Runs both sides as described above and sets the counters "<name>_s", "ordinary_s" and "ratio";
// an error when the long-key side's median is not under `goalSeconds` (not checked in the
// smoke run, whose sizes are too small to say anything). False after an error.
bool measureAgainstOrdinary(benchmark::State& state, const std::string& name, double goalSeconds,
                            const std::function<void()>& longKey, const std::function<void()>& ordinary) {
  std::vector<double> longKeySeconds, ordinarySeconds, ratios;
  for (auto _ : state) {
    const double warmUp = testsupport::secondsOf(longKey);
    testsupport::secondsOf(ordinary);
    if (!testsupport::benchmarkSmoke() && warmUp > 10 * goalSeconds) {
      state.counters[name + "_s"] = warmUp;
      reportMissedGoal(state, name, "one pass took", warmUp, goalSeconds);
      return false;
    }
    for (int pair = 0; pair < pairs; ++pair) {
      const bool longFirst = pair % 2 == 0;
      const double first = testsupport::secondsOf(longFirst ? longKey : ordinary);
      const double second = testsupport::secondsOf(longFirst ? ordinary : longKey);
      longKeySeconds.push_back(longFirst ? first : second);
      ordinarySeconds.push_back(longFirst ? second : first);
      ratios.push_back(longKeySeconds.back() / ordinarySeconds.back());
    }
  }
  const double measured = testsupport::median(longKeySeconds);
  state.counters[name + "_s"] = measured;
  state.counters["ordinary_s"] = testsupport::median(ordinarySeconds);
  state.counters["ratio"] = testsupport::median(ratios);
  state.counters["goal_s"] = goalSeconds;
  if (!testsupport::benchmarkSmoke() && measured >= goalSeconds) {
    reportMissedGoal(state, name, "took", measured, goalSeconds);
    return false;
  }
  return true;
}

void SentencePieceWithALongPiece(benchmark::State& state) {
  const SentencePieceTokenizer withLongPiece(testsupport::longPieceSentencePieceModel(longPiece));
  const SentencePieceTokenizer ordinary(testsupport::ordinarySentencePieceModel().bytes());
  const std::string text = testsupport::ordinaryEnglishText(englishCharacters);
  std::size_t ids = 0;
  if (!measureAgainstOrdinary(
          state, "long_piece", 1.0, [&] { ids = withLongPiece.encode(text).size(); },
          [&] { benchmark::DoNotOptimize(ordinary.encode(text)); })) {
    return;
  }
  if (ids == 0) state.SkipWithError("the text encoded to nothing");
  const std::string allA(englishCharacters, 'a');
  std::vector<double> allASeconds;
  for (int pass = 0; pass < 3; ++pass) {
    allASeconds.push_back(testsupport::secondsOf([&] { benchmark::DoNotOptimize(withLongPiece.encode(allA)); }));
  }
  state.counters["all_a_s"] = testsupport::median(allASeconds);
  state.counters["characters"] = static_cast<double>(englishCharacters);
}
// One iteration holds the warm-up and every pair.
BENCHMARK(SentencePieceWithALongPiece)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 中 zhōng, 国 guó, 人 rén, 你 nǐ, 好 hǎo, over the given phrases file.
std::shared_ptr<const MandarinPinyinDict> mandarinDictionary(const std::string& phrasesFile) {
  MandarinPinyinDict::Singles singles{{0x4E2D, {"zh\u014Dng"}}, {0x56FD, {"gu\u00F3"}}, {0x4EBA, {"r\u00E9n"}},
                                      {0x4F60, {"n\u01D0"}},     {0x597D, {"h\u01CEo"}}};
  return std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::parsePhrases(phrasesFile), std::move(singles));
}

// One 中 fewer than the long word, so that no position matches it whole, through the front
// end with the long word against one without it; `name` names the long word's kind.
void measureMandarin(benchmark::State& state, const std::string& name, const MandarinG2P& withLongWord,
                     const MandarinG2P& ordinary) {
  const std::string text = testsupport::repeatedHanzi(longWord - 1);
  std::string phonemes;
  measureAgainstOrdinary(
      state, name, 0.1, [&] { phonemes = withLongWord.phonemize(text); },
      [&] { benchmark::DoNotOptimize(ordinary.phonemize(text)); });
  if (phonemes.empty()) state.SkipWithError("the text read as nothing");
  state.counters["hanzi"] = static_cast<double>(longWord - 1);
}

void MandarinWithALongLexiconWord(benchmark::State& state) {
  const auto dictionary = mandarinDictionary(testsupport::ordinaryMandarinPhrases());
  measureMandarin(state, "long_word",
                  MandarinG2P(dictionary, MandarinCustomLexicon::parse(testsupport::longWordMandarinLexicon(longWord))),
                  MandarinG2P(dictionary, MandarinCustomLexicon::parse(testsupport::ordinaryMandarinLexicon())));
}
BENCHMARK(MandarinWithALongLexiconWord)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void MandarinWithALongPhrase(benchmark::State& state) {
  const auto withLongPhrase = mandarinDictionary(testsupport::longPhraseMandarinPhrases(longWord));
  measureMandarin(state, "long_phrase", MandarinG2P(withLongPhrase, MandarinCustomLexicon()),
                  MandarinG2P(mandarinDictionary(testsupport::ordinaryMandarinPhrases()), MandarinCustomLexicon()));
}
BENCHMARK(MandarinWithALongPhrase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
