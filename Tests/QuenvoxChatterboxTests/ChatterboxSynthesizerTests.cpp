/*
 * Tests run ChatterboxSynthesizer end to end over model doubles whose answers come from a shared
 * ModelScript. Each test writes a model folder, loads ChatterboxModels from it and synthesizes. It
 * then checks the result and the inputs the doubles recorded in `script->seen`. The checks cover
 * language checks made before any model runs, the prefill and decode budgets, and the layout of
 * the prefill and per-step embeddings. They also cover stopping, the watchdog, the messages for
 * missing or undersized outputs, and seed determinism.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "ChatterboxFixtures.hpp"
#include "ChatterboxModelDoubles.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxModels.hpp"
#include "Quenvox/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using chatterboxtest::ModelScript;
using quenvox::ChatterboxError;
using quenvox::ChatterboxSynthesizer;
using testsupport::expectError;

// A loaded model set over the doubles, answering as `script` says.
struct SynthesisBench {
  explicit SynthesisBench(std::shared_ptr<ModelScript> script, quenvox::ChatterboxConfig config = chatterboxtest::quickConfig(),
                          int promptTokens = 3)
      : script(std::move(script)), config(config) {
    // `this->script` is needed here because the parameter of the same name has already been moved
    // into the member. The doubles get the same ModelScript the test later reads back through
    // `bench.script`.
    chatterboxtest::writeModelFolder(temp.path() / "chatterbox-multilingual", config, this->script, promptTokens);
    // `load` is given the temporary folder itself; the files live in its chatterbox-multilingual
    // subfolder.
    models = std::make_shared<const quenvox::ChatterboxModels>(quenvox::ChatterboxModels::load(temp.path(), nullptr, config));
  }

  // Each call builds a fresh synthesizer over the same shared models and fixes the other sampling
  // arguments, so only text, language and seed vary between calls.
  ChatterboxSynthesizer::Result speak(const std::string& text, const std::string& language = "en",
                                      std::uint64_t seed = 7) const {
    return ChatterboxSynthesizer(models).synthesize(text, language, 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, seed);
  }
  // Yields the localized message of the thrown ChatterboxError, or "(returned)" when speaking
  // succeeds, so a comparison against an expected message fails visibly either way.
  std::string failure(const std::string& text, const std::string& language = "en") const {
    return expectError<ChatterboxError>([&] { speak(text, language); }, &ChatterboxError::localizedDescription)
        .value_or("(returned)");
  }

  testsupport::TemporaryDirectory temp;
  std::shared_ptr<ModelScript> script;
  quenvox::ChatterboxConfig config;
  std::shared_ptr<const quenvox::ChatterboxModels> models;
};

// Past the end of `tokens` the double offers 6562, the token that StopAtOnceMeansNothingToSpeak
// shows ends generation at once.
std::shared_ptr<ModelScript> scriptOf(std::vector<int> tokens) {
  auto script = std::make_shared<ModelScript>();
  script->tokenAt = [tokens](int step) {
    return step < static_cast<int>(tokens.size()) ? tokens[static_cast<std::size_t>(step)] : 6562;
  };
  return script;
}

// A word of `letters` b's: puncNorm adds a full stop, so the tokenizer gives the language tag,
// the letters and the stop, and the text ids two more.
std::string synthesisWord(int letters) { return std::string(static_cast<std::size_t>(letters), 'b'); }

TEST(ChatterboxSynthesizer, LanguageCodesAreCheckedBeforeAnyModelRuns) {
  // 100, 200, 200: the repeated token forces the stop next.
  SynthesisBench bench(scriptOf({100, 200, 200}));
  EXPECT_EQ(bench.failure("hello", "xx"), ChatterboxError::unsupportedLanguage("xx").localizedDescription());
  // An inputLen still at -1 shows that no model input was recorded before "xx" was refused.
  EXPECT_EQ(bench.script->seen.inputLen, -1);
  const auto upper = bench.speak("hello", "EN");
  const auto lower = bench.speak("hello", "en");
  // Language codes are matched without regard to case: "EN" and "en" give identical samples.
  EXPECT_EQ(upper.samples, lower.samples);
  EXPECT_EQ(upper.speechTokenCount, 3);
  // 100, 200 and 200 are spoken, and the stop prediction that follows makes the fourth step.
  EXPECT_EQ(upper.decodeSteps, 4);
}

TEST(ChatterboxSynthesizer, TextBudgetOfThePrefillWindow) {
  SynthesisBench bench(scriptOf({100, 200, 200}));
  // 216 letters: 220 text ids and L = 34 + 220 + 2 = 256.
  EXPECT_NO_THROW(bench.speak(synthesisWord(216)));
  EXPECT_EQ(bench.script->seen.inputLen, 256);
  // One more letter gives 221 text ids, one past the 220 the window of 256 leaves after 34
  // conditioning rows and 2 speech-start rows.
  EXPECT_EQ(bench.failure(synthesisWord(217)), ChatterboxError::textTooLong(221, 220).localizedDescription());
}

TEST(ChatterboxSynthesizer, PrefillEmbedsHoldConditioningTextAndSpeechStart) {
  SynthesisBench bench(scriptOf({100, 200, 200}));
  bench.speak("ab");  // tokenizer: [en], a, b, "." -> text ids 255, 64, 10, 11, 41, 0
  const auto& seen = bench.script->seen;
  const auto& tables = *bench.models->tables;
  const auto& voice = *bench.models->voice;
  const int hidden = 8, window = 256, condRows = 34;
  const std::vector<std::int64_t> ids{255, 64, 10, 11, 41, 0};
  const int L = condRows + 6 + 2;
  ASSERT_EQ(seen.inputLen, L);
  ASSERT_EQ(seen.prefillEmbeds.size(), static_cast<std::size_t>(2 * window * hidden));
  // Layout is [row][position][hidden]. For example, row 1, position 5, i 0 reads index (1·256 +
  // 5)·8 = 2088.
  const auto at = [&](int row, int position, int i) { return seen.prefillEmbeds[(row * window + position) * hidden + i]; };
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < hidden; ++i) {
      EXPECT_EQ(at(row, 5, i), voice.condEmb.row(5)[i]);
      for (std::size_t j = 0; j < ids.size(); ++j) {
        const float position = tables.textPos.row(static_cast<std::int64_t>(j))[i];
        // Row 0 adds the text embedding to the position; row 1 carries the text position alone.
        EXPECT_EQ(at(row, condRows + static_cast<int>(j), i),
                  row == 0 ? tables.textEmb.row(ids[j])[i] + position : position);
      }
      // The speech-start token 6561 at speech position 0 fills the last two prefill slots, and
      // everything after L stays zero.
      const float start = tables.speechEmb.row(6561)[i] + tables.speechPos.row(0)[i];
      EXPECT_EQ(at(row, L - 2, i), start);
      EXPECT_EQ(at(row, L - 1, i), start);
      EXPECT_EQ(at(row, L, i), 0.0f);
      EXPECT_EQ(at(row, window - 1, i), 0.0f);
    }
  }
}

TEST(ChatterboxSynthesizer, DecodeLoopFeedsEveryTokenButSpeaksOnlyAcousticOnes) {
  // 6561 and 7000 are fed back but never spoken; 101 twice forces the stop.
  SynthesisBench bench(scriptOf({100, 6561, 7000, 101, 101}));
  const auto result = bench.speak("hello");
  const auto& seen = bench.script->seen;
  const int L = seen.inputLen;
  EXPECT_TRUE(seen.stateSeeded);
  // Each decode call extends the cached length by one, starting from the prefill length L.
  EXPECT_EQ(seen.curLens, (std::vector<int>{L, L + 1, L + 2, L + 3, L + 4}));
  EXPECT_EQ(result.decodeSteps, 6);
  EXPECT_EQ(result.speechTokenCount, 3);
  EXPECT_EQ(std::vector<std::int32_t>(seen.flowTokens.begin(), seen.flowTokens.begin() + 7),
            (std::vector<std::int32_t>{100, 101, 102, 100, 101, 101, 0}));
  EXPECT_EQ(seen.tokenLen, 6);
  EXPECT_EQ(seen.promptLen, 3);
  // Step k carries the fed token at speech position k + 1, the same in both rows.
  const auto& tables = *bench.models->tables;
  const std::vector<int> fed{100, 6561, 7000, 101, 101};
  for (std::size_t k = 0; k < fed.size(); ++k) {
    for (int i = 0; i < 8; ++i) {
      const float expected = tables.speechEmb.row(fed[k])[i] + tables.speechPos.row(static_cast<std::int64_t>(k) + 1)[i];
      EXPECT_EQ(seen.stepEmbeds[k][static_cast<std::size_t>(i)], expected) << k;
      EXPECT_EQ(seen.stepEmbeds[k][static_cast<std::size_t>(8 + i)], expected) << k;
    }
  }
  // tokenLen 6 (3 prompt plus 3 spoken) times 480 samples per flow token.
  EXPECT_EQ(result.samples.size(), 6u * 480u);
}

TEST(ChatterboxSynthesizer, StopAtOnceMeansNothingToSpeak) {
  SynthesisBench bench(scriptOf({6562}));
  // "a" leaves five text columns, too few for the stop to be suppressed.
  EXPECT_EQ(bench.failure("a"), "Chatterbox synthesis failed: no speech tokens generated");
  // With no speech tokens the flow model is never called.
  EXPECT_EQ(bench.script->seen.flowCalls, 0);
}

// Each spoken token differs from the last, so only the stop at step `spoken` ends generation.
TEST(ChatterboxSynthesizer, SpeechBudgetOfTheFlowBucket) {
  // The published buckets: 500 token slots, of which the voice's prompt takes 3.
  const auto stopAfter = [](int spoken) {
    auto script = std::make_shared<ModelScript>();
    script->tokenAt = [spoken](int step) { return step < spoken ? 100 + step : 6562; };
    script->peakAt = [](int) { return 0; };
    return script;
  };
  SynthesisBench fits(stopAfter(497), chatterboxtest::smallConfig());
  EXPECT_EQ(fits.speak("a").speechTokenCount, 497);
  SynthesisBench over(stopAfter(498), chatterboxtest::smallConfig());
  // 498 tokens exceed the 497 left after the prompt, and the error is raised before the flow model
  // runs.
  EXPECT_EQ(over.failure("a"), ChatterboxError::generationTooLong(498, 497).localizedDescription());
  EXPECT_EQ(over.script->seen.flowCalls, 0);
}

TEST(ChatterboxSynthesizer, DecodeBudgetEndsAtTheContext) {
  auto script = std::make_shared<ModelScript>();
  // step % 6000 never repeats a token twice in a row and never offers 6562, so only the budget
  // ends the loop.
  script->tokenAt = [](int step) { return step % 6000; };
  script->peakAt = [](int) { return 0; };
  SynthesisBench bench(script);
  // L = 34 + 5 + 2 = 41: min(1000, 1023 - 41) = 982 tokens, 981 of them from decode predictions.
  EXPECT_EQ(bench.failure("a"), ChatterboxError::generationTooLong(982, 97).localizedDescription());
  EXPECT_EQ(bench.script->seen.curLens.size(), 981u);
  // The last decode call sees 41 + 980 cached positions, one per prediction after the prefill.
  EXPECT_EQ(bench.script->seen.curLens.back(), 41 + 980);
}

TEST(ChatterboxSynthesizer, WatchdogEndsARunawayGeneration) {
  // The model never offers the stop. "hello" has 7 text columns (255, [en], "hel", l, o, ".", 0);
  // the alignment walks to the end and then dwells there, or jumps back to the first columns.
  const struct {
    std::string name;
    std::function<int(int)> peakAt;
  } cases[] = {
      {"dwells on the last column", [](int step) { return std::min(step, 6); }},
      {"jumps back to early text", [](int step) { return step <= 6 ? step : 1; }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto script = std::make_shared<ModelScript>();
    script->tokenAt = [](int step) { return 100 + step; };
    script->peakAt = test.peakAt;
    SynthesisBench bench(script);
    const auto result = bench.speak("hello");
    // Both alignment patterns are cut off after at least 10 and fewer than 16 steps.
    EXPECT_GE(result.decodeSteps, 10);
    EXPECT_LT(result.decodeSteps, 16);
    // Every step but the last yields a spoken token.
    EXPECT_EQ(result.speechTokenCount, result.decodeSteps - 1);
  }
}

TEST(ChatterboxSynthesizer, MissingOutputsAreNamed) {
  const struct {
    void (*configure)(ModelScript&);
    std::string message;
  } cases[] = {
      {[](ModelScript& s) { s.prefillWithoutKv = true; }, "prefill outputs missing"},
      {[](ModelScript& s) { s.decodeWithoutAlign = true; }, "decode outputs missing"},
      {[](ModelScript& s) { s.flowWithoutMel = true; }, "flow output missing"},
      {[](ModelScript& s) { s.vocoderWithoutAudio = true; }, "vocoder output missing"},
  };
  for (const auto& test : cases) {
    // Each flag makes one double omit its output, and the message names the stage whose output is
    // absent.
    auto script = scriptOf({100, 200, 200});
    test.configure(*script);
    SynthesisBench bench(script);
    EXPECT_EQ(bench.failure("hello"), "Chatterbox synthesis failed: " + test.message);
  }
}

TEST(ChatterboxSynthesizer, OutputsSmallerThanTheGeometryAreRefused) {
  // Bundles of another geometry in place of the doubles the tables were made for.
  const struct {
    void (*shrink)(quenvox::ChatterboxConfig&);
    std::string message;
  } cases[] = {
      {[](quenvox::ChatterboxConfig& c) { c.outputVocabSize = 6000; }, "logits hold 12000 values, expected 2 x 8194"},
      {[](quenvox::ChatterboxConfig& c) { c.layerCount = 1; },
       "key/value caches of 8192 and 8192 values cannot seed 2 layers of 8192"},
      {[](quenvox::ChatterboxConfig& c) { c.maxContext = 512; },
       "key/value caches of 8192 and 8192 values cannot seed 2 layers of 8192"},
  };
  for (const auto& test : cases) {
    SynthesisBench bench(scriptOf({100, 200, 200}));
    auto other = bench.config;
    test.shrink(other);
    // The doubles are rewritten for a smaller geometry while the tables stay sized for
    // bench.config. Loading still succeeds, and only synthesis notices.
    chatterboxtest::writeModelDoubles(bench.temp.path() / "chatterbox-multilingual", other, bench.script);
    bench.models = std::make_shared<const quenvox::ChatterboxModels>(
        quenvox::ChatterboxModels::load(bench.temp.path(), nullptr, bench.config));
    // For outputVocabSize 6000 the logits hold 2 × 6000 = 12000 values against the expected 2 ×
    // 8194.
    EXPECT_EQ(bench.failure("hello"), "Chatterbox synthesis failed: " + test.message);
  }
}

TEST(ChatterboxSynthesizer, EqualSeedsGiveEqualSamples) {
  SynthesisBench bench(scriptOf({100, 200, 200}));
  const auto first = bench.speak("Bonjour.", "fr", 11);
  const auto again = bench.speak("Bonjour.", "fr", 11);
  const auto other = bench.speak("Bonjour.", "fr", 12);
  EXPECT_EQ(first.samples, again.samples);
  EXPECT_NE(first.samples, other.samples);
  // The token count matches across seeds because the script fixes the tokens; the seed changes
  // only the samples.
  EXPECT_EQ(first.speechTokenCount, other.speechTokenCount);
}

}  // namespace
