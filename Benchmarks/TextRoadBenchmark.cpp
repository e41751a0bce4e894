// The text road of one dictation: a 2,000-character transcript cleaned, run through a
// 500-rule vocabulary and parsed, and the parts of it, with the plain single-expression
// vocabulary as the baseline of the fast matcher.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "DorvikCore/CommandParser.hpp"
#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/SpanTracker.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "DorvikCore/TranscriptPipeline.hpp"
#include "DorvikCore/Vocabulary.hpp"
#include "DorvikCoreTests/VocabularyReference.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace {

using namespace dorvik;

// Made-up words from syllables, so that vocabulary terms and ordinary words do not collide
// by accident and the transcript holds a known number of terms.
std::string madeUpWord(std::mt19937& rng) {
  static const char* syllables[] = {"ka", "ru", "ben", "tes", "lo", "vi", "zar", "qui", "nex", "tor", "pha", "dri"};
  std::string word;
  for (unsigned i = 0, n = 2 + rng() % 3; i < n; ++i) word += syllables[rng() % 12];
  return word;
}

struct Fixture {
  Vocabulary vocabulary;
  std::string transcript;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    std::mt19937 rng(42);
    std::vector<std::string> spoken;
    std::string file = "# Words written your way\n";
    for (int i = 0; i < 500; ++i) {
      const std::string a = madeUpWord(rng), b = madeUpWord(rng);
      if (i % 3 == 0) {
        file += a + "\n";
        spoken.push_back(a);
      } else {
        file += a + " " + b + " | " + b + "-" + a + " => " + a + b + "\n";
        spoken.push_back(a + " " + b);
      }
    }
    static const char* words[] = {"the", "meeting", "is", "moved", "to", "Thursday", "and", "we", "will",
                                  "review", "deployment", "plan", "with", "team", "before", "lunch", "so",
                                  "please", "bring", "notes,", "questions.", "Thanks"};
    std::string transcript = "[BLANK_AUDIO] ";
    for (int i = 0; transcript.size() < 2000; ++i) {
      transcript += i % 15 == 7 ? spoken[rng() % spoken.size()] : words[rng() % 22];
      transcript += i % 40 == 39 ? "\n" : " ";
    }
    transcript.resize(2000);
    return Fixture{Vocabulary::parse(file).vocabulary, transcript};
  }();
  return f;
}

void BM_TextRoad(benchmark::State& state) {
  const Fixture& f = fixture();
  const PhraseTables languages = CommandPhrasebook::active("en");
  for (auto _ : state) {
    const std::optional<std::string> cleaned = TextNormaliser::clean(f.transcript);
    const Utterance utterance = CommandParser::parse(f.vocabulary.apply(*cleaned), languages);
    benchmark::DoNotOptimize(utterance);
  }
}
BENCHMARK(BM_TextRoad)->Unit(benchmark::kMicrosecond);

void BM_Clean(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TextNormaliser::clean(fixture().transcript));
}
BENCHMARK(BM_Clean)->Unit(benchmark::kMicrosecond);

void BM_ApplyVocabulary(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.vocabulary.apply(f.transcript));
}
BENCHMARK(BM_ApplyVocabulary)->Unit(benchmark::kMicrosecond);

// Baseline: one expression of all 500 spoken forms, compiled once.
void BM_ApplyVocabularyAsSingleExpression(benchmark::State& state) {
  const Fixture& f = fixture();
  const testing::SingleExpressionVocabulary reference(f.vocabulary);
  for (auto _ : state) benchmark::DoNotOptimize(reference.apply(f.transcript));
}
BENCHMARK(BM_ApplyVocabularyAsSingleExpression)->Unit(benchmark::kMicrosecond);

// Baseline: the same expression built for every transcript.
void BM_ApplyVocabularyAsSingleExpressionBuiltPerCall(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(testing::SingleExpressionVocabulary(f.vocabulary).apply(f.transcript));
}
BENCHMARK(BM_ApplyVocabularyAsSingleExpressionBuiltPerCall)->Unit(benchmark::kMicrosecond);

void BM_ParseVocabulary(benchmark::State& state) {
  std::string file;
  for (const Vocabulary::Rule& rule : fixture().vocabulary.rules()) file += rule.spoken.front() + " => " + rule.written + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(Vocabulary::parse(file));
}
BENCHMARK(BM_ParseVocabulary)->Unit(benchmark::kMicrosecond);

void BM_ParseCommand(benchmark::State& state) {
  const PhraseTables languages = CommandPhrasebook::active("fr");
  const std::string transcript = fixture().transcript;
  for (auto _ : state) benchmark::DoNotOptimize(CommandParser::parse(transcript, languages));
}
BENCHMARK(BM_ParseCommand)->Unit(benchmark::kMicrosecond);

// Rendering a prepared 2,000-character dictation for the focused application: spoken breaks,
// formatting after the text before the caret, joining, and terminal safety. Measured against
// BM_Clean, the first pass over a transcript of the same length.
void render(benchmark::State& state, const char* bundleID) {
  const TranscriptPipeline pipeline(Vocabulary(), true, true, true, "en");
  std::mt19937 rng(7);
  static const char* words[] = {"the", "meeting", "is", "moved", "to", "Thursday", "and", "we", "will", "review",
                                "deployment", "plan", "with", "team", "before", "lunch", "so", "please", "notes,",
                                "questions.", "new line", "new paragraph", "caf\xC3\xA9", "\xF0\x9F\x98\x80"};
  std::string text = "The";
  while (platform::UnicodeText::characterCount(text) < 2000) text += std::string(" ") + words[rng() % 24];
  text += " done.";
  const std::optional<std::string> application(bundleID);
  const AppCategory category = AppCategory::of(application);
  const std::optional<std::string> before = "We said so.";
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.render(text, category, application, before));
  state.counters["characters"] = static_cast<double>(platform::UnicodeText::characterCount(text));
}
BENCHMARK_CAPTURE(render, prose, "com.apple.TextEdit")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, chat, "com.tinyspeck.slackmacgap")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, code, "com.apple.dt.Xcode")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, terminal, "com.googlecode.iterm2")->Unit(benchmark::kMicrosecond);

// Planning a spoken edit against the last dictation: a sentence-long span of 300 characters
// with an emoji and a combining mark, the command parsed by the road.
void planEdit(benchmark::State& state, const char* language, const char* spoken) {
  const PhraseTables languages = CommandPhrasebook::active(language);
  std::string text;
  while (text.size() < 300) text += "We moved 2 meetings to Thursday \xF0\x9F\x98\x80 and the caf\x65\xCC\x81 ksi\xC4\x85\xC5\xBCki review. ";
  SpanTracker tracker;
  tracker.recordInsertion(Span{FieldIdentity{1, 2}, 40, text, InsertionMethod::accessibility, true});
  const EditCommand command = *CommandParser::parse(spoken, languages).command();
  for (auto _ : state) benchmark::DoNotOptimize(tracker.plan(command, FieldIdentity{1, 2}, languages));
}
BENCHMARK_CAPTURE(planEdit, changeNumberWord, "en", "change two meetings to three meetings")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(planEdit, changeByStem, "pl", "zmie\xC5\x84 ksi\xC4\x85\xC5\xBCka na zeszyt")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(planEdit, changeNotFound, "pl", "zmie\xC5\x84 black to white na grey")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(planEdit, deleteLastSentence, "en", "delete the last sentence")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(planEdit, capitalise, "en", "capitalise that")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
