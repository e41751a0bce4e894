// The rescorer's configuration, creation and word timings, and the CTC comparison of one
// candidate with the rules that raise a candidate's similarity threshold.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <regex>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Rescorer = VocabularyRescorer;
using quenvoxtests::letterCtcTokenizer;
using quenvoxtests::letterRescorer;
using quenvoxtests::rescorerBlank;
using quenvoxtests::RescorerSetup;
using testsupport::ScopedEnvironment;

constexpr float inf = std::numeric_limits<float>::infinity();

// Starts from plainConfig and sets only the short-term taper and the adaptive switch.
Rescorer::Config configWith(std::int64_t pivot, float exponent, bool adaptive = true) {
  auto config = quenvoxtests::plainConfig();
  config.useAdaptiveThresholds = adaptive;
  config.shortTermCbwTaperPivot = pivot;
  config.shortTermCbwTaperExponent = exponent;
  return config;
}

TEST(VocabularyRescorerConfig, AdaptiveWeightTapersShortTermsAndRaisesLongOnes) {
  const auto standard = configWith(1, 2.0f);
  const auto tapered = configWith(4, 2.0f);
  // With base weight 3 and pivot 1 (off), terms of three tokens or fewer keep 3. Longer terms get
  // 3·(1 + 0.3·log2(n/3)): six tokens gives 3·1.3 = 3.9, twelve gives 3·1.6 = 4.8. With pivot 4
  // and exponent 2, shorter terms get 3·(n/4)²: two tokens gives 0.75. Zero tokens gives 3/16, as
  // if n were 1. An exponent of −1 gives 3·(2/4)⁻¹ = 6, and with adaptive off every length keeps
  // 3.
  const struct {
    Rescorer::Config config;
    std::int64_t tokens;
    float weight;
  } cases[] = {
      {standard, 1, 3.0f},
      {standard, 3, 3.0f},
      {standard, 6, 3.9f},
      {standard, 12, 4.8f},
      {standard, 4, 3.0f * (1.0f + 0.3f * std::log2(4.0f / 3.0f))},
      {tapered, 2, 0.75f},
      {tapered, 0, 3.0f / 16.0f},
      {tapered, 4, 3.0f * (1.0f + 0.3f * std::log2(4.0f / 3.0f))},
      {configWith(4, -1.0f), 2, 6.0f},  // a negative exponent raises short terms
      {configWith(0, 2.0f), 1, 3.0f},   // a pivot below 2 switches the taper off
      {configWith(4, 2.0f, false), 2, 3.0f},
      {configWith(1, 2.0f, false), 12, 3.0f},
  };
  for (const auto& c : cases) {
    // The log2 cases are not exact in float, hence the tolerance.
    EXPECT_NEAR(c.config.adaptiveCbw(3.0f, c.tokens), c.weight, 1e-5f)
        << c.tokens << " tokens, pivot " << c.config.shortTermCbwTaperPivot;
  }
}

// With every variable unset, the result equals plainConfig. Set values are parsed one by one, and
// an unparsable value falls back to the unset 0.0. "OFF" turns rescue off, while an unrecognised
// word such as "maybe" leaves it on.
TEST(VocabularyRescorerConfig, EnvironmentTunesTheDefaultsOnceForTheProcess) {
  {
    ScopedEnvironment pivot("TARQ_CBW_TAPER_PIVOT", std::nullopt), exponent("TARQ_CBW_TAPER_EXP", std::nullopt),
        single("TARQ_SPOTTER_MIN_SIM", std::nullopt), multi("TARQ_SPOTTER_MIN_SIM_MULTI", std::nullopt),
        rescue("TARQ_SPOTTER_RESCUE", std::nullopt);
    EXPECT_EQ(Rescorer::Config::fromEnvironment(), quenvoxtests::plainConfig());
  }
  {
    ScopedEnvironment pivot("TARQ_CBW_TAPER_PIVOT", "4"), exponent("TARQ_CBW_TAPER_EXP", "1.5"),
        single("TARQ_SPOTTER_MIN_SIM", "0.4"), multi("TARQ_SPOTTER_MIN_SIM_MULTI", "oops"),
        rescue("TARQ_SPOTTER_RESCUE", "OFF");
    const auto config = Rescorer::Config::fromEnvironment();
    EXPECT_EQ(config.shortTermCbwTaperPivot, 4);
    EXPECT_EQ(config.shortTermCbwTaperExponent, 1.5f);
    EXPECT_EQ(config.spotterRescueMinSimilarity, 0.4f);
    EXPECT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.0f) << "unparsable counts as unset";
    EXPECT_FALSE(config.spotterRescueEnabled);
  }
  {
    ScopedEnvironment rescue("TARQ_SPOTTER_RESCUE", "maybe");
    EXPECT_TRUE(Rescorer::Config::fromEnvironment().spotterRescueEnabled) << "an unknown word leaves rescue on";
  }
  // The first defaultConfig call fixes the values. Changing the environment afterwards is ignored.
  const Rescorer::Config first = Rescorer::Config::defaultConfig();
  ScopedEnvironment rescue("TARQ_SPOTTER_RESCUE", first.spotterRescueEnabled ? "off" : "on");
  EXPECT_EQ(Rescorer::Config::defaultConfig(), first) << "read once, then fixed";
}

TEST(VocabularyRescorerTypes, RawValuesAreTheCaseNames) {
  // Each enum case survives a round trip through its raw string, and that string is the case's
  // name.
  for (const auto origin : allCandidateOrigins()) EXPECT_EQ(candidateOriginFromRawValue(rawValue(origin)), origin);
  for (const auto outcome : allLegacyApplicationOutcomes()) {
    EXPECT_EQ(legacyApplicationOutcomeFromRawValue(rawValue(outcome)), outcome);
  }
  EXPECT_EQ(rawValue(Rescorer::CandidateOrigin::termCentricSingleWord), "termCentricSingleWord");
  EXPECT_EQ(rawValue(Rescorer::LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
  // Exactly four candidate origins are listed. Strings that are not a case name, such as
  // "WordCentric" or "rejected", give no value.
  EXPECT_EQ(allCandidateOrigins().size(), 4u);
  EXPECT_FALSE(candidateOriginFromRawValue("WordCentric"));
  EXPECT_FALSE(legacyApplicationOutcomeFromRawValue("rejected"));
}

TEST(VocabularyRescorerCreation, LoadsTheTokenizerOfTheFolderWithTheDefaultSwitches) {
  // The spotter has no loaded models; only rescorerBlank is given as its blank.
  const CtcKeywordSpotter spotter(CtcModels{}, rescorerBlank);
  // create reads the tokenizer from the folder given. It leaves debug mode and the BK tree off,
  // with a BK tree max distance of 3.
  const auto rescorer =
      Rescorer::create(spotter, {}, quenvoxtests::plainConfig(), quenvoxtests::letterTokenizerFolder());
  ASSERT_TRUE(rescorer.ctcTokenizer());
  EXPECT_EQ(rescorer.ctcTokenizer()->encode("ab"), letterCtcTokenizer().encode("ab"));
  EXPECT_FALSE(rescorer.debugMode());
  EXPECT_FALSE(rescorer.useBKTree());
  EXPECT_FALSE(rescorer.bkTree());
  EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
  EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");

  // A folder without a tokenizer makes create throw tokenizerNotFound.
  testsupport::TemporaryDirectory empty;
  const auto failure = testsupport::expectError<CtcTokenizer::Error>(
      [&] { Rescorer::create(spotter, {}, quenvoxtests::plainConfig(), empty.path()); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
}

TEST(VocabularyRescorerWordTimings, WordsKeepTheirTokenRangesWhenNothingIsSkippedInside) {
  using Range = Rescorer::IndexRange;
  // Words begin at a "▁" token, with the marker stripped, and ranges are half-open token indices.
  // A <blank> inside a word keeps its text and times but drops its range. Trailing pads and blanks
  // are not words, a lone marker yields no word, and a whitespace-only word is dropped. Skipped
  // tokens between words leave both ranges intact.
  const struct {
    const char* name;
    std::vector<std::tuple<std::string, double, double>> tokens;
    std::vector<Rescorer::WordTiming> words;
  } cases[] = {
      {"two words",
       {{"▁Hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {"▁world", 0.5, 0.9}},
       {{"Hello", 0.0, 0.4, Range{0, 2}}, {"world", 0.5, 0.9, Range{2, 3}}}},
      {"blank inside", {{"▁Hel", 0.0, 0.2}, {"<blank>", 0.2, 0.2}, {"lo", 0.2, 0.4}}, {{"Hello", 0.0, 0.4, std::nullopt}}},
      {"trailing pads", {{"▁Hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {"<pad>", 0.4, 0.6}, {"<blank>", 0.6, 0.8}},
       {{"Hello", 0.0, 0.4, Range{0, 2}}}},
      {"unmarked start", {{"Hel", 0.0, 0.2}, {"lo", 0.2, 0.4}}, {{"Hello", 0.0, 0.4, Range{0, 2}}}},
      {"lone marker", {{"▁", 0.0, 0.1}, {"abc", 0.1, 0.3}}, {{"abc", 0.1, 0.3, Range{1, 2}}}},
      {"blank word dropped", {{"▁ \t", 0.0, 0.1}, {"▁ok", 0.1, 0.3}}, {{"ok", 0.1, 0.3, Range{1, 2}}}},
      {"skip between words", {{"▁a", 0.0, 0.1}, {"<blank>", 0.1, 0.2}, {"▁b", 0.2, 0.3}},
       {{"a", 0.0, 0.1, Range{0, 1}}, {"b", 0.2, 0.3, Range{2, 3}}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<TokenTiming> tokens;
    // Every token gets id 0 and confidence 1.0; only text and times matter here.
    for (const auto& [text, start, end] : c.tokens) tokens.push_back({text, 0, start, end, 1.0f});
    EXPECT_EQ(Rescorer::buildWordTimings(tokens), c.words) << c.name;
  }
}

// --- One candidate's comparison.

class CtcMatchEvaluation : public ::testing::Test {
 protected:
  // The term spoken alone, and a candidate whose words cover it.
  Rescorer::CTCMatchCandidate candidateOver(const quenvoxtests::Utterance& utterance, const std::string& phrase,
                                            const std::string& term) {
    // spanLength counts words as spaces plus one, so "okon quo" is 2. The times cover only the
    // first spoken word.
    return {.origin = Rescorer::CandidateOrigin::termCentricSingleWord,
            .originalPhrase = phrase,
            .vocabTerm = term,
            .matchedAlias = std::nullopt,
            .vocabTokens = letterCtcTokenizer().encode(term),
            .similarity = 0.7f,
            .spanLength = static_cast<std::int64_t>(std::count(phrase.begin(), phrase.end(), ' ') + 1),
            .spanIndices = {0},
            .tokenRange = std::nullopt,
            .spanStartTime = utterance.spans.front().first,
            .spanEndTime = utterance.spans.front().second};
  }
  // Fixes the frame duration (0.08 s) and the boost weight (3.0) unless a test overrides them.
  Rescorer::CTCMatchResult evaluate(const Rescorer& rescorer, const Rescorer::CTCMatchCandidate& candidate,
                                    const CtcLogProbMatrix& logProbs, float cbw = 3.0f, double frameDuration = 0.08) {
    return rescorer.evaluateCTCMatch(candidate, logProbs, frameDuration, cbw, 0.5);
  }
};

// Both raw scores are present. The boosted term score is raw plus effectiveBoost, and the original
// keeps its raw score. The reason prints two decimals and tags "(multi-word)" because the phrase
// has two words.
TEST_F(CtcMatchEvaluation, TheBoostedTermBeatsWordsTheAudioDoesNotSay) {
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  const auto rescorer = letterRescorer({});
  const auto result = evaluate(rescorer, candidateOver(spoken, "okon quo", "Okonkwo"), spoken.logProbs);
  EXPECT_TRUE(result.shouldReplace);
  EXPECT_TRUE(result.comparisonWasPerformed);
  ASSERT_TRUE(result.rawVocabularyCTCScore && result.rawOriginalCTCScore && result.effectiveBoost);
  EXPECT_EQ(result.boostedVocabScore, *result.rawVocabularyCTCScore + *result.effectiveBoost);
  EXPECT_EQ(result.originalScore, *result.rawOriginalCTCScore);
  EXPECT_LT(result.originalScore, *result.rawVocabularyCTCScore);
  EXPECT_EQ(result.replacement, "Okonkwo");
  EXPECT_TRUE(std::regex_match(result.reason,
                               std::regex(R"(CTC-vs-CTC \(multi-word\): 'Okonkwo'=-?\d+\.\d\d > 'okon quo'=-\d+\.\d\d)")))
      << result.reason;
}

TEST_F(CtcMatchEvaluation, ReasonNumbersIgnoreTheProcessLocale) {
  // Any locale-aware formatting would print a comma as the decimal point.
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The locale takes ownership of the new facet. The previous global locale is restored before the
  // assertions, so later tests see it again.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  const auto result = evaluate(letterRescorer({}), candidateOver(spoken, "okonqo", "Okonkwo"), spoken.logProbs);
  std::locale::global(previous);
  EXPECT_TRUE(std::regex_match(result.reason, std::regex(R"(CTC-vs-CTC: 'Okonkwo'=-?\d+\.\d\d > 'okonqo'=-\d+\.\d\d)")))
      << result.reason;
}

TEST_F(CtcMatchEvaluation, EqualScoresKeepTheOriginal) {
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  // Adaptive thresholds are off, so the weight passed in is the boost used, unchanged.
  const auto rescorer = letterRescorer({}, RescorerSetup().with(configWith(1, 2.0f, false)));
  const auto candidate = candidateOver(spoken, "okonqo", "Okonkwo");
  // With weight 0 the two raw scores are measured, and their gap becomes the tie weight.
  const auto raw = evaluate(rescorer, candidate, spoken.logProbs, 0.0f);
  // Scores are sums of -0.5 and -8, so the weight that closes the gap is exact.
  const float gap = *raw.rawOriginalCTCScore - *raw.rawVocabularyCTCScore;
  const auto tie = evaluate(rescorer, candidate, spoken.logProbs, gap);
  EXPECT_EQ(tie.boostedVocabScore, tie.originalScore);
  // Only a strictly greater boosted score replaces, so a tie keeps the original. Half a point more
  // tips it.
  EXPECT_FALSE(tie.shouldReplace);
  EXPECT_NE(tie.reason.find(" <= 'okonqo'="), std::string::npos) << tie.reason;
  EXPECT_TRUE(evaluate(rescorer, candidate, spoken.logProbs, gap + 0.5f).shouldReplace);
}

TEST_F(CtcMatchEvaluation, TermHeardWithoutItsMarkerIsScoredWithTheMarkerlessTokens) {
  // Frames saying the term's letters without the word-start marker, as inside a compound.
  std::vector<std::int64_t> frames{rescorerBlank};
  for (const auto token : letterCtcTokenizer().encodeWithoutBoundary("okonkwo")) frames.insert(frames.end(), 2, token);
  frames.push_back(rescorerBlank);
  const auto logProbs = quenvoxtests::framesSaying(frames);
  const quenvoxtests::Utterance spoken{logProbs, {{0.0, 0.08 * static_cast<double>(frames.size())}}};
  testsupport::ScopedLogCapture log;
  const auto rescorer = letterRescorer({}, RescorerSetup().debug());
  const auto result = evaluate(rescorer, candidateOver(spoken, "okonqo", "Okonkwo"), logProbs);
  const auto markerless = letterCtcTokenizer().encodeWithoutBoundary("Okonkwo");
  // The two encodings must differ, or the markerless path would not be exercised.
  ASSERT_NE(markerless, letterCtcTokenizer().encode("Okonkwo"));
  // The boost is sized by the markerless token count, and debug mode logs that path as
  // "(no-boundary)".
  EXPECT_EQ(result.effectiveBoost, rescorer.config().adaptiveCbw(3.0f, static_cast<std::int64_t>(markerless.size())));
  EXPECT_TRUE(log->logged("(no-boundary)"));

  // Stored tokens that are the markerless ones already are spotted once, as they are.
  testsupport::ScopedLogCapture second;
  auto stored = candidateOver(spoken, "okonqo", "Okonkwo");
  stored.vocabTokens = markerless;
  // Tokens that are already markerless are scored as stored and logged "(boundary)". The result is
  // the same.
  EXPECT_EQ(evaluate(rescorer, stored, logProbs), result);
  EXPECT_TRUE(second->logged("(boundary)"));
}

TEST_F(CtcMatchEvaluation, WithoutEvidenceNothingIsCompared) {
  // Without a tokenizer the original phrase cannot be scored. Its score is −inf with no raw value
  // or boost, while the term still gets a raw score and keeps its replacement text.
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  const auto withoutTokenizer = letterRescorer({}, RescorerSetup().withoutTokenizer());
  const auto none = evaluate(withoutTokenizer, candidateOver(spoken, "okonqo", "Okonkwo"), spoken.logProbs);
  EXPECT_FALSE(none.shouldReplace);
  EXPECT_FALSE(none.comparisonWasPerformed);
  EXPECT_EQ(none.originalScore, -inf);
  ASSERT_TRUE(none.rawVocabularyCTCScore);
  EXPECT_EQ(none.boostedVocabScore, *none.rawVocabularyCTCScore) << "the term score without a boost";
  EXPECT_FALSE(none.rawOriginalCTCScore || none.effectiveBoost);
  EXPECT_EQ(none.reason, "No tokenizer available");
  EXPECT_EQ(none.replacement, "Okonkwo");
}

TEST_F(CtcMatchEvaluation, TimesThatNameNoFramesReplaceNothing) {
  const auto spoken = quenvoxtests::speak({"okonkwo"});
  const auto rescorer = letterRescorer({});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double huge = std::numeric_limits<double>::infinity();
  // A frame duration that is zero, negative or NaN, or a start or end that is not finite, is
  // rejected before any scoring.
  const struct {
    const char* name;
    double frameDuration, start, end;
  } cases[] = {
      {"zero frame duration", 0.0, 0.16, 1.5},
      {"NaN frame duration", nan, 0.16, 1.5},
      {"negative frame duration", -0.08, 0.16, 1.5},
      {"infinite start", 0.08, -huge, 1.5},
      {"NaN end", 0.08, 0.16, nan},
  };
  for (const auto& c : cases) {
    auto candidate = candidateOver(spoken, "okonqo", "Okonkwo");
    candidate.spanStartTime = c.start;
    candidate.spanEndTime = c.end;
    const auto result = evaluate(rescorer, candidate, spoken.logProbs, 3.0f, c.frameDuration);
    EXPECT_FALSE(result.shouldReplace) << c.name;
    EXPECT_FALSE(result.comparisonWasPerformed) << c.name;
    EXPECT_EQ(result.reason, "Invalid frame timing") << c.name;
  }
  // Finite but enormous times only clip the window.
  auto far = candidateOver(spoken, "okonqo", "Okonkwo");
  far.spanStartTime = 1e300;
  far.spanEndTime = 1e301;
  // The frame index lands far beyond the last frame and is clipped to an empty window. The
  // comparison runs, but −inf is not strictly above −inf.
  const auto clipped = evaluate(rescorer, far, spoken.logProbs, 3.0f, 1e-300);
  EXPECT_TRUE(clipped.comparisonWasPerformed);
  EXPECT_FALSE(clipped.shouldReplace) << "an empty window scores -inf on both sides";
}

// The capital of the phrase's first letter is carried onto the replacement. "New yorke" with "new
// york" gives "New york", changing only the first letter. A capitalised term stays capitalised,
// and lowercase on both sides stays lowercase.
TEST_F(CtcMatchEvaluation, CapitalOfTheFirstWordIsCarriedOver) {
  const auto spoken = quenvoxtests::speak({"new", "york"});
  const auto rescorer = letterRescorer({});
  const struct {
    const char* phrase;
    const char* term;
    const char* replacement;
  } cases[] = {
      {"new yorke", "New York", "New York"},
      {"New yorke", "new york", "New york"},
      {"nu york", "new york", "new york"},
  };
  for (const auto& c : cases) {
    auto candidate = candidateOver(spoken, c.phrase, c.term);
    // Stretches the window to the end of "york" so both spoken words are scored.
    candidate.spanEndTime = spoken.spans.back().second;
    EXPECT_EQ(evaluate(rescorer, candidate, spoken.logProbs).replacement, c.replacement) << c.phrase;
  }
}

// --- Threshold rules.

TEST(VocabularyRescorerRules, StopwordsBlockSingleWordsAndRaiseSpans) {
  const auto rescorer = letterRescorer({});
  EXPECT_EQ(Rescorer::stopwords().size(), 122u);
  EXPECT_EQ(Rescorer::multiWordStopwords().size(), 83u);
  // Single-word stopwords ("the", "go") are skipped, and other single words keep their threshold.
  // "go home" keeps 0.6, while "out of" lifts 0.6 to 0.85. A threshold already above that (0.9) is
  // left as is.
  const struct {
    std::vector<std::string> words;
    float current;
    bool skip;
    float threshold;
  } cases[] = {
      {{"the"}, 0.5f, true, 0.5f},
      {{"go"}, 0.5f, true, 0.5f},
      {{"paris"}, 0.5f, false, 0.5f},
      {{"go", "home"}, 0.6f, false, 0.6f},
      {{"out", "of"}, 0.6f, false, 0.85f},
      {{"out", "of"}, 0.9f, false, 0.9f},
  };
  for (const auto& c : cases) {
    const auto decision = rescorer.checkStopwordRules(c.words.front(), static_cast<std::int64_t>(c.words.size()),
                                                      c.words, "Term", c.current);
    EXPECT_EQ(decision.shouldSkip, c.skip) << c.words.front();
    EXPECT_EQ(decision.adjustedMinSimilarity, c.threshold) << c.words.front();
  }
}

TEST(VocabularyRescorerRules, ShortWordsAgainstLongTermsNeedEightTenths) {
  const auto rescorer = letterRescorer({});
  // Word length over term length sets the rule. "ab"/"abcdef" (0.33) and "ape"/"Apex Pointer"
  // (0.25) rise to 0.8, while 0.85 stays 0.85. A ratio of 0.75 and a five-character word keep
  // their minimum. The NaN of 0/0 and the infinity of 2/0 also leave it unchanged.
  const struct {
    const char* word;
    const char* term;
    float minimum, expected;
  } cases[] = {
      {"abc", "abcd", 0.6f, 0.6f},            // ratio 0.75
      {"ab", "abcdef", 0.6f, 0.8f},
      {"ab", "abcdef", 0.85f, 0.85f},
      {"ape", "Apex Pointer", 0.5f, 0.8f},
      {"abcde", "abcdefghijkl", 0.5f, 0.5f},  // five characters
      {"", "", 0.5f, 0.5f},                   // not a number
      {"ab", "", 0.5f, 0.5f},                 // infinite
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rescorer.checkLengthRatioRules(c.word, c.term, 0.9f, c.minimum), c.expected) << c.word << "/" << c.term;
  }
}

TEST(VocabularyRescorerRules, ComparisonTextsWithoutFiniteScoresAreRewritten) {
  // Reasons without a score are kept whatever the flags say. A reason quoting an −inf score is
  // replaced according to the flags: passed when performed and passed, rejected when performed and
  // not passed, and unavailable when not performed.
  const struct {
    const char* reason;
    bool performed, passed;
    const char* expected;
  } cases[] = {
      {"No tokenizer available", false, false, "No tokenizer available"},
      {"Empty tokens for original phrase", true, true, "Empty tokens for original phrase"},
      {"CTC-vs-CTC: 'A'=-1.00 > 'a'=-inf", true, true,
       "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
      {"CTC-vs-CTC: 'A'=-inf <= 'a'=-2.00", true, false,
       "CTC comparison rejected: one or more finite diagnostic scores were unavailable"},
      {"CTC-vs-CTC: 'A'=-inf <= 'a'=-2.00", false, false,
       "CTC comparison unavailable: required finite score evidence was missing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rescorer::nonNumericComparisonReason(c.reason, c.performed, c.passed), c.expected) << c.reason;
  }
}

}  // namespace
}  // namespace quenvox
