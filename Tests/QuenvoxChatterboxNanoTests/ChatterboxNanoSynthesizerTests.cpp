/*
 * Tests ChatterboxNanoSynthesizer end to end over the model doubles. It covers the prefill layout,
 * the text budget of the prefill window, the handling of the start and stop tokens, the penalty
 * around the start token, the capacity's speech-token budget, absent or misshaped outputs, and
 * seeding. NanoBench writes a model folder for one capacity into a temporary directory, loads it,
 * and exposes the shared NanoScript whose seen record shows what each model was fed. A test that
 * rewrites bundles must call reload so the synthesizer uses them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChatterboxNanoModelDoubles.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using chatterboxnanotest::NanoScript;
using chatterboxnanotest::nanoScriptOf;
using quenvox::ChatterboxError;
using quenvox::ChatterboxNanoSynthesizer;
using Capacity = quenvox::ChatterboxNanoOutputCapacity;

constexpr int condRows = chatterboxnanotest::nanoCondRows;

// A loaded Nano model set of one capacity over the doubles, answering as `script` says.
struct NanoBench {
  // promptTokens sets the voice's prompt length, 3 by default, which the flow tokens and budgets
  // below count.
  explicit NanoBench(std::shared_ptr<NanoScript> script, Capacity capacity = Capacity::standard, int promptTokens = 3)
      : script(std::move(script)), capacity(capacity) {
    chatterboxnanotest::writeNanoModelFolder(repo(), config, this->script, promptTokens, {capacity});
    reload();
  }

  std::filesystem::path repo() const { return temp.path() / "chatterbox-nano"; }
  // Builds a fresh model set from the files on disk, so bundles rewritten after construction take
  // effect.
  void reload() {
    models = std::make_shared<const quenvox::ChatterboxNanoModels>(
        quenvox::ChatterboxNanoModels::load(temp.path(), capacity, nullptr, config));
  }
  // The family's sampling defaults.
  ChatterboxNanoSynthesizer::Result speak(const std::string& text, std::uint64_t seed = 7) const {
    // Temperature 0.8, top-k 1000, top-p 0.95, penalty 1.2, and seed 7 unless given.
    return ChatterboxNanoSynthesizer(models).synthesize(text, 0.8f, 1000, 0.95f, 1.2f, seed);
  }
  std::string failure(const std::string& text) const {
    // Returns "(returned)" when synthesis succeeds, so an absent failure shows up in the
    // comparison.
    return testsupport::expectError<ChatterboxError>([&] { speak(text); }, &ChatterboxError::localizedDescription)
        .value_or("(returned)");
  }
  // Row `row` of either table: row + column / 16.
  static std::vector<float> tableRow(int row) {
    std::vector<float> values;
    for (int c = 0; c < 8; ++c) values.push_back(static_cast<float>(row) + static_cast<float>(c) / 16.0f);
    return values;
  }

  testsupport::TemporaryDirectory temp;
  std::shared_ptr<NanoScript> script;
  Capacity capacity;
  quenvox::ChatterboxNanoConfig config = chatterboxnanotest::smallNanoConfig();
  std::shared_ptr<const quenvox::ChatterboxNanoModels> models;
};

std::vector<float> rowOf(const std::vector<float>& values, int row) {
  // Row slices assume width 8, the hidden size of smallNanoConfig.
  return {values.begin() + row * 8, values.begin() + row * 8 + 8};
}

TEST(ChatterboxNanoSynthesizer, PrefillHoldsConditioningTextAndTheSpeechStartRow) {
  NanoBench bench(nanoScriptOf({100}));
  bench.speak("hi");  // "Hi." -> bytes 72, 105, 46; no start or stop text token
  const auto& seen = bench.script->seen;
  // L is 10 conditioning rows, 3 text ids and 1 speech start row, so 14.
  const int L = condRows + 3 + 1;
  ASSERT_EQ(seen.inputLen, L);
  // The prefill input spans the whole 512-row window, 8 wide, with zeros past row L.
  ASSERT_EQ(seen.prefillEmbeds.size(), 512u * 8u);
  const auto& voice = *bench.models->voice;
  for (int r = 0; r < condRows; ++r) {
    EXPECT_EQ(rowOf(seen.prefillEmbeds, r), std::vector<float>(voice.condEmb.row(r), voice.condEmb.row(r) + 8)) << r;
  }
  EXPECT_EQ(rowOf(seen.prefillEmbeds, condRows), NanoBench::tableRow(72));
  EXPECT_EQ(rowOf(seen.prefillEmbeds, condRows + 1), NanoBench::tableRow(105));
  EXPECT_EQ(rowOf(seen.prefillEmbeds, condRows + 2), NanoBench::tableRow(46));
  // The last used row is speech_emb row 6561, the speech start.
  EXPECT_EQ(rowOf(seen.prefillEmbeds, L - 1), NanoBench::tableRow(6561));
  for (int r = L; r < 512; ++r) ASSERT_EQ(rowOf(seen.prefillEmbeds, r), std::vector<float>(8, 0.0f)) << r;
}

TEST(ChatterboxNanoSynthesizer, TextBudgetOfThePrefillWindow) {
  NanoBench bench(nanoScriptOf({100}));
  // k letters normalise to a capital, k - 1 letters and a full stop: k + 1 ids.
  const auto letters = [](int k) { return std::string(static_cast<std::size_t>(k), 'b'); };
  // 500 letters give 501 ids, and 10 + 501 + 1 = 512 fills the window exactly.
  EXPECT_NO_THROW(bench.speak(letters(511 - condRows - 1)));
  EXPECT_EQ(bench.script->seen.inputLen, 512);
  // Resetting the record lets the next check tell whether a prefill ran.
  bench.script->seen.inputLen = -1;
  // 501 letters give 502 ids, one more than the 501 that fit beside 10 conditioning rows and the
  // start row.
  EXPECT_EQ(bench.failure(letters(512 - condRows - 1)),
            ChatterboxError::textTooLong(512 - condRows, 511 - condRows).localizedDescription());
  EXPECT_EQ(bench.script->seen.inputLen, -1) << "no model ran";
}

TEST(ChatterboxNanoSynthesizer, StartTokenIsFedButNeverSpokenAndSilenceEndsTheSpeech) {
  // Prefill favours 100, then the decode steps favour 6561, 101 and the stop.
  NanoBench bench(nanoScriptOf({100, 6561, 101, 6562}));
  const auto result = bench.speak("hello");
  const auto& seen = bench.script->seen;
  const int L = seen.inputLen;
  EXPECT_TRUE(seen.stateSeeded);
  // Three decode calls, one per fed token, each at the next position after the L prefill rows.
  EXPECT_EQ(seen.curLens, (std::vector<int>{L, L + 1, L + 2}));
  ASSERT_EQ(seen.stepEmbeds.size(), 3u);
  // A 6561 sampled mid-run is fed back to the model like any other token.
  EXPECT_EQ(seen.stepEmbeds[0], NanoBench::tableRow(100));
  EXPECT_EQ(seen.stepEmbeds[1], NanoBench::tableRow(6561));
  EXPECT_EQ(seen.stepEmbeds[2], NanoBench::tableRow(101));
  // Four tokens are sampled, the stop included; only 100 and 101 are spoken, and with three
  // trailing entries that makes 5.
  EXPECT_EQ(result.decodeSteps, 4);
  EXPECT_EQ(result.speechTokenCount, 5);
  // Flow tokens: the voice's prompt 100, 101, 102, the speech 100, 101, three 4299, then 0 in
  // unused slots; tokenLen 8 counts up to the last 4299.
  EXPECT_EQ(std::vector<std::int32_t>(seen.flowTokens.begin(), seen.flowTokens.begin() + 9),
            (std::vector<std::int32_t>{100, 101, 102, 100, 101, 4299, 4299, 4299, 0}));
  EXPECT_EQ(seen.tokenLen, 8);
  EXPECT_EQ(seen.promptLen, 3);
  // 960 samples per speech token, 5 tokens.
  ASSERT_EQ(result.samples.size(), 5u * 960u);
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(result.samples[i], 0.0f) << i;
  EXPECT_GT(result.samples.back(), 0.5f);
}

TEST(ChatterboxNanoSynthesizer, OnlyTheFirstSamplingPenalisesTheStartToken) {
  // Every step offers 6561 at 100 and a fresh token at 90; a penalty of 2 halves 6561's logit
  // whenever it counts as generated.
  auto script = std::make_shared<NanoScript>();
  // Steps 0 to 2 offer 6561 at 100 and 200 + step at 90; step 3 offers only the stop.
  script->logitsAt = [](int step) -> std::vector<std::pair<int, float>> {
    if (step >= 3) return {{6562, 100}};
    return {{6561, 100}, {200 + step, 90}};
  };
  NanoBench bench(script);
  // Temperature 1, no top-k, topP 1 and penalty 2, so the logits decide each step by gaps of 40,
  // 10 and 40.
  const auto result = ChatterboxNanoSynthesizer(bench.models).synthesize("hello", 1, 0, 1, 2, 7);
  const auto& seen = bench.script->seen;
  ASSERT_EQ(seen.stepEmbeds.size(), 3u);
  EXPECT_EQ(seen.stepEmbeds[0], NanoBench::tableRow(200)) << "the start token counts as generated at first";
  EXPECT_EQ(seen.stepEmbeds[1], NanoBench::tableRow(6561)) << "then only sampled tokens count";
  EXPECT_EQ(seen.stepEmbeds[2], NanoBench::tableRow(202)) << "a sampled 6561 is penalised";
  // 200 and 202 are spoken and the sampled 6561 is dropped: 2 + 3 = 5.
  EXPECT_EQ(result.speechTokenCount, 5);
  // Indices 3 and 4 come right after the three prompt tokens.
  EXPECT_EQ(seen.flowTokens[3], 200);
  EXPECT_EQ(seen.flowTokens[4], 202);
}

TEST(ChatterboxNanoSynthesizer, NothingToSpeak) {
  // An immediate stop, or only start tokens before the stop: either leaves nothing to speak.
  for (const auto& tokens : std::vector<std::vector<int>>{{6562}, {6561, 6561, 6562}}) {
    NanoBench bench(nanoScriptOf(tokens));
    EXPECT_EQ(bench.failure("a"), "Chatterbox synthesis failed: no speech tokens generated");
    // The first token comes from the prefill, so there is one decode call fewer than sampled
    // tokens.
    EXPECT_EQ(bench.script->seen.curLens.size(), tokens.size() - 1);
    // The failure comes before the flow model runs.
    EXPECT_EQ(bench.script->seen.flowCalls, 0);
  }
}

TEST(ChatterboxNanoSynthesizer, TheCapacityBudgetsTheSpeechTokens) {
  // The model never offers the stop: the budget (flow slots - 3 prompt tokens - 3 silence
  // tokens) ends the call at the first token over it, before the flow stage; a stop right at
  // the budget fills the flow model's slots exactly.
  struct Row {
    Capacity capacity;
    int budget;
  };
  for (const auto& row : std::vector<Row>{{Capacity::standard, 494}, {Capacity::extended, 994}}) {
    SCOPED_TRACE(std::string(rawValue(row.capacity)));
    auto endless = std::make_shared<NanoScript>();
    // step % 6000 stays below 6561 and 6562, so neither the start nor the stop is ever favoured.
    endless->tokenAt = [](int step) { return step % 6000; };
    NanoBench over(endless, row.capacity);
    // 494 is the 500 standard flow slots less 3 prompt and 3 trailing tokens, and 994 comes from
    // 1000 for extended; the token after the budget fails as budget + 1.
    EXPECT_EQ(over.failure("a"), ChatterboxError::generationTooLong(row.budget + 1, row.budget).localizedDescription());
    // The prefill gives the first token, so budget decode calls produce budget + 1 tokens.
    EXPECT_EQ(over.script->seen.curLens.size(), static_cast<std::size_t>(row.budget));
    EXPECT_EQ(over.script->seen.flowCalls, 0);

    auto stopping = std::make_shared<NanoScript>();
    const int budget = row.budget;
    stopping->tokenAt = [budget](int step) { return step < budget ? step % 6000 : 6562; };
    NanoBench fits(stopping, row.capacity);
    const auto result = fits.speak("a");
    // budget tokens plus 3 trailing ones; tokenLen adds the 3 prompt tokens, so 494 + 6 = 500 for
    // standard.
    EXPECT_EQ(result.speechTokenCount, budget + 3);
    EXPECT_EQ(fits.script->seen.tokenLen, budget + 6);
    EXPECT_EQ(fits.script->seen.flowTokens.back(), 4299) << "every slot filled";
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(budget + 3) * 960u);
  }
}

TEST(ChatterboxNanoSynthesizer, MissingOutputsAreNamed) {
  const struct {
    void (*configure)(NanoScript&);
    std::string message;
  } cases[] = {
      {[](NanoScript& s) { s.prefillWithoutKv = true; }, "prefill outputs missing"},
      {[](NanoScript& s) { s.decodeWithoutLogits = true; }, "decode outputs missing"},
      {[](NanoScript& s) { s.flowWithoutMel = true; }, "flow output missing"},
      {[](NanoScript& s) { s.vocoderWithoutAudio = true; }, "vocoder output missing"},
  };
  // Each case removes one model output from an otherwise working run, and the error names that
  // stage.
  for (const auto& test : cases) {
    auto script = nanoScriptOf({100, 101});
    test.configure(*script);
    NanoBench bench(script);
    EXPECT_EQ(bench.failure("hello"), "Chatterbox synthesis failed: " + test.message);
  }
}

TEST(ChatterboxNanoSynthesizer, OutputsOfAnotherGeometryAreRefused) {
  // Bundles of another geometry in place of the doubles the tables were made for.
  const struct {
    void (*change)(quenvox::ChatterboxNanoConfig&);
    std::string message;
  } cases[] = {
      {[](quenvox::ChatterboxNanoConfig& c) { c.outputVocabSize = 6600; }, "logits hold 6600 values, expected 6563"},
      {[](quenvox::ChatterboxNanoConfig& c) { c.outputVocabSize = 6000; }, "logits hold 6000 values, expected 6563"},
      {[](quenvox::ChatterboxNanoConfig& c) { c.layerCount = 1; },
       "key/value caches of 6144 and 6144 values cannot seed 2 layers of 6144"},
  };
  // 6563 is the small config's outputVocabSize; with one layer the prefill caches hold one layer's
  // 6144 values where two layers need twice that.
  for (const auto& test : cases) {
    NanoBench bench(nanoScriptOf({100, 101}));
    auto other = bench.config;
    test.change(other);
    // Only the model bundles are rewritten; the tables and voice stay those of the small config.
    chatterboxnanotest::writeNanoModelDoubles(bench.repo(), other, bench.capacity, bench.script);
    // Without reload the synthesizer would keep using the bundles loaded before.
    bench.reload();
    EXPECT_EQ(bench.failure("hello"), "Chatterbox synthesis failed: " + test.message);
  }
}

TEST(ChatterboxNanoSynthesizer, EqualSeedsGiveEqualSamples) {
  NanoBench bench(nanoScriptOf({100, 101, 102}));
  // The script fixes the tokens, so a different seed may change only the samples, not the token
  // count.
  const auto first = bench.speak("Good morning.", 11);
  const auto again = bench.speak("Good morning.", 11);
  const auto other = bench.speak("Good morning.", 12);
  EXPECT_EQ(first.samples, again.samples);
  EXPECT_NE(first.samples, other.samples);
  EXPECT_EQ(first.speechTokenCount, other.speechTokenCount);
}

}  // namespace
