// The boosting session over the CTC model doubles: audio whose frames spell tokens of the
// letter tokenizer, transcripts that misspell what was said.

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "QuenvoxCustomVocabularyTests/RescorerFixtures.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using quenvoxtests::CtcModelDouble;

constexpr std::int64_t doubleVocabulary = 32;  // tokens 0..30 (the letter tokenizer's letters), blank 31
// Marks a frame that holds no token. It can never collide with a token id (0..30), and
// speakToDoubles writes it as sample value 0.
constexpr std::int64_t blankFrame = -1;
// The doubles' frame: a 15 s window over 188 encoder frames.
constexpr double samplesPerFrame = 240000.0 / 188.0;

// Samples are 16 kHz audio, as the division by 16000 when converting frames to seconds shows.
// There is one span per spoken word, in speaking order.
struct SpokenAudio {
  std::vector<float> samples;
  // Each span runs from the first frame of the word's first token to the end of its last token,
  // leaving out the blank frame that follows.
  std::vector<std::pair<double, double>> spans;  // seconds per spoken word
};

// Every token of each word held for three frames, a blank frame after each word, blanks
// around. A frame holding token t is audio at t + 1 (the doubles' mapping); a blank is 0.
SpokenAudio speakToDoubles(const std::vector<std::string>& words) {
  // Three leading blank frames, so the first word does not start at time zero.
  std::vector<std::int64_t> frames(3, blankFrame);
  // Half-open frame ranges [start, end) holding each word's token frames.
  std::vector<std::pair<std::size_t, std::size_t>> frameSpans;
  for (const auto& word : words) {
    const std::size_t start = frames.size();
    // Each token id is repeated three times, so a word of two tokens adds six frames.
    for (const auto token : quenvoxtests::letterCtcTokenizer().encode(word)) frames.insert(frames.end(), 3, token);
    frameSpans.emplace_back(start, frames.size());
    // The blank after each word keeps a word ending in token t apart from a next word starting
    // with t. Under the usual CTC collapse of repeats, those would otherwise read as one held
    // token.
    frames.push_back(blankFrame);
  }
  // Three trailing blank frames.
  frames.insert(frames.end(), 3, blankFrame);

  SpokenAudio audio;
  // Truncates frame × 1276.59… to a sample index. Frame 1 starts at sample 1276 and frame 2 at
  // 2553. Consecutive frames abut with no gap and are 1276 or 1277 samples long.
  const auto sampleAt = [](std::size_t frame) {
    return static_cast<std::size_t>(static_cast<double>(frame) * samplesPerFrame);
  };
  audio.samples.resize(sampleAt(frames.size()));
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // Token t is written as t + 1, so token 0 does not read as the blank value 0.
    const float value = frames[f] == blankFrame ? 0.0f : static_cast<float>(frames[f] + 1);
    std::fill(audio.samples.begin() + static_cast<std::ptrdiff_t>(sampleAt(f)),
              audio.samples.begin() + static_cast<std::ptrdiff_t>(sampleAt(f + 1)), value);
  }
  // Average frame length in seconds, taken from the truncated sample count. It is marginally below
  // 15/188 ≈ 0.0798 s, so spans line up with the samples actually written.
  const double frameSeconds = static_cast<double>(audio.samples.size()) / static_cast<double>(frames.size()) / 16000.0;
  for (const auto& [start, end] : frameSpans) {
    audio.spans.emplace_back(static_cast<double>(start) * frameSeconds, static_cast<double>(end) * frameSeconds);
  }
  return audio;
}

// Token timings of transcript words laid over the spoken words, one token per word.
std::vector<TokenTiming> timingsOver(const SpokenAudio& audio, const std::vector<std::vector<std::string>>& transcript) {
  // transcript[i] lists the words heard over spoken word i, and spreadWords places them inside
  // span i. transcript must not be longer than audio.spans, or spans[i] is read out of range.
  std::vector<TokenTiming> tokens;
  for (std::size_t i = 0; i < transcript.size(); ++i) {
    for (const auto& word : quenvoxtests::spreadWords(transcript[i], audio.spans[i].first, audio.spans[i].second)) {
      // The leading "▁" makes each word start a new word in the rescorer's word timings. Every
      // token gets id 5 and confidence 0.9.
      tokens.push_back({"▁" + word.word, 5, word.startTime, word.endTime, 0.9f});
    }
  }
  return tokens;
}

// Only the text is set. The session fills in the CTC ids, as the first test checks.
CustomVocabularyTerm term(const std::string& text) { return CustomVocabularyTerm({.text = text}); }

class VocabularyBoostingSessionTest : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so the XDG_DATA_HOME override is in place when
  // the cache directory is looked up. The letter tokenizer is written there before every test.
  VocabularyBoostingSessionTest() {
    quenvoxtests::writeTokenizer(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
                                 quenvoxtests::letterTokenizer());
  }

  // Each call loads doubles into a fresh folder (models0, models1, …). It also replaces calls, so
  // calls always counts the runs of the most recently built session's model.
  CtcModels models(CtcModelDouble spec = {}) {
    spec.vocabularySize = doubleVocabulary;
    spec.unlikelyLogit = -20;  // so that only what the audio says is spotted
    auto loaded = quenvoxtests::loadDoubles(temp.path() / ("models" + std::to_string(next++)), spec);
    calls = loaded.calls;
    return std::move(loaded.models);
  }
  // Each session gets its own freshly loaded models and the ITN default rescorer configuration.
  VocabularyBoostingSession session(std::vector<CustomVocabularyTerm> terms, CtcModelDouble spec = {}) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    return VocabularyBoostingSession(std::move(vocabulary), models(spec), VocabularyBoostingSession::itnDefaultConfig());
  }

  // Declared first so it is destroyed last; data and the model folders live under its path.
  testsupport::TemporaryDirectory temp;
  testsupport::ScopedEnvironment data{"XDG_DATA_HOME", (temp.path() / "data").string()};
  testsupport::ScopedLogCapture log;
  std::shared_ptr<quenvoxtests::CtcModelCalls> calls;
  int next = 0;
};

// "Okonkwo" is spoken, but the transcript splits it into "okon quo". The two transcript words
// share the first spoken span, so the replacement covers both and keeps "said".
TEST_F(VocabularyBoostingSessionTest, AMisheardTermIsReplacedWhereTheAudioSaysIt) {
  const auto boosting = session({term("Okonkwo")});
  // The term came without ids, so the session tokenized it itself.
  EXPECT_TRUE(log->logged("Tokenized 1 vocabulary term(s) with the CTC tokenizer"));
  ASSERT_EQ(boosting.vocabulary().terms.size(), 1u);
  EXPECT_EQ(boosting.vocabulary().terms[0].ctcTokenIds(), quenvoxtests::letterCtcTokenizer().encode("Okonkwo"));

  const auto audio = speakToDoubles({"okonkwo", "said"});
  const auto answer = boosting.rescore("okon quo said", timingsOver(audio, {{"okon", "quo"}, {"said"}}), audio.samples);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "Okonkwo said");
  EXPECT_TRUE(answer->wasModified);
  ASSERT_EQ(answer->replacements.size(), 1u);
  // The replaced words are reported joined by a space.
  EXPECT_EQ(answer->replacements[0].originalWord, "okon quo");
  EXPECT_EQ(answer->replacements[0].replacementWord, "Okonkwo");
  EXPECT_EQ(answer->detectedTerms, (std::vector<std::string>{"Okonkwo"}));
  EXPECT_TRUE(log->logged("Vocabulary rescoring applied 1 replacement(s)"));
  EXPECT_TRUE(log->logged("  'okon quo' → 'Okonkwo'"));
}

// Terms are listed as Said, Okonkwo, but the audio says okonkwo first. The report follows speaking
// order and uses each term's own spelling, "Said".
TEST_F(VocabularyBoostingSessionTest, DetectedTermsAreReportedInTimeOrderEvenWhenNothingIsReplaced) {
  const auto boosting = session({term("Said"), term("Okonkwo")});
  const auto audio = speakToDoubles({"okonkwo", "said"});
  const auto answer = boosting.rescore("Okonkwo said", timingsOver(audio, {{"Okonkwo"}, {"said"}}), audio.samples);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "Okonkwo said");
  EXPECT_FALSE(answer->wasModified);
  EXPECT_EQ(answer->detectedTerms, (std::vector<std::string>{"Okonkwo", "Said"}));
}

// A missing timing list or missing samples returns nothing before the model runs. With both
// present, the model runs once, and finding nothing still yields no answer.
TEST_F(VocabularyBoostingSessionTest, NothingToReportGivesNoAnswer) {
  const auto boosting = session({term("Okonkwo")});
  const auto audio = speakToDoubles({"banana"});
  const auto timings = timingsOver(audio, {{"banana"}});
  EXPECT_FALSE(boosting.rescore("banana", {}, audio.samples));
  EXPECT_FALSE(boosting.rescore("banana", timings, {}));
  EXPECT_EQ(calls->melPredictions(), 0u) << "the model does not run without timings or samples";
  EXPECT_FALSE(boosting.rescore("banana", timings, audio.samples)) << "no detection, no replacement";
  EXPECT_EQ(calls->melPredictions(), 1u);
}

// A model whose output form is none makes rescoring fail. The failure is logged and gives no
// answer, while a cancelled token surfaces as CancellationError.
TEST_F(VocabularyBoostingSessionTest, AFailingModelGivesNoAnswerButCancellationReachesTheCaller) {
  const auto boosting = session({term("Okonkwo")}, {.output = quenvoxtests::CtcOutputForm::none});
  const auto audio = speakToDoubles({"okonkwo"});
  EXPECT_FALSE(boosting.rescore("okonqo", timingsOver(audio, {{"okonqo"}}), audio.samples));
  EXPECT_TRUE(log->logged("Vocabulary rescoring failed: "));

  // Cancelled before rescore is called, so the working session must throw rather than answer.
  platform::CancellationSource source;
  source.cancel();
  const auto working = session({term("Okonkwo")});
  EXPECT_TRUE(testsupport::expectError<platform::CancellationError>(
      [&] { working.rescore("okonqo", timingsOver(audio, {{"okonqo"}}), audio.samples, source.token()); }));
}

// An empty id list counts as missing and is tokenized, so the term survives. An empty vocabulary
// is logged as a no-op, yet rescore still runs the model.
TEST_F(VocabularyBoostingSessionTest, EmptyIdsAreFilledInAndAnEmptyVocabularyAnswersNothing) {
  const auto boosting = session({CustomVocabularyTerm({.text = "Okonkwo", .ctcTokenIds = std::vector<std::int64_t>{}})});
  EXPECT_EQ(boosting.vocabulary().terms.size(), 1u) << "an empty id list is filled in";

  const auto empty = session({});
  EXPECT_TRUE(log->logged("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
  const auto audio = speakToDoubles({"okonkwo"});
  EXPECT_FALSE(empty.rescore("okonqo", timingsOver(audio, {{"okonqo"}}), audio.samples));
  // session({}) reset calls, so this counts only the empty session's model run.
  EXPECT_EQ(calls->melPredictions(), 1u) << "the model still runs";
}

// Terms that already carry ids skip tokenization. Construction still fails once tokenizer.json is
// removed, because the rescorer loads the tokenizer on its own.
TEST_F(VocabularyBoostingSessionTest, TermsWithIdsNeedNoTokenizerButTheRescorerDoes) {
  testsupport::ScopedLogCapture quiet;
  const auto ids = quenvoxtests::letterCtcTokenizer().encode("Okonkwo");
  session({CustomVocabularyTerm({.text = "Okonkwo", .ctcTokenIds = ids})});
  EXPECT_FALSE(quiet->logged("Tokenized ")) << "every term had ids";

  // Removes the tokenizer file the fixture constructor wrote.
  std::filesystem::remove(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json");
  const auto failure = testsupport::expectError<CtcTokenizer::Error>(
      [&] { session({CustomVocabularyTerm({.text = "Okonkwo", .ctcTokenIds = ids})}); });
  ASSERT_TRUE(failure) << "the rescorer loads the tokenizer itself";
  EXPECT_EQ(failure->kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
}

// Detections are ordered by start time, and later repeats of a text are dropped. This includes
// "OKONKWO" at 1.2 s after "Okonkwo" at 0.4 s, and the earliest spelling is kept. For equal starts
// (0.4 s) the expected order matches input order.
TEST(VocabularyBoostingSession, DetectedTermTextsAreUniqueAndInOrderOfFirstAppearance) {
  const auto detection = [](const std::string& text, double start) {
    // Across detections only the term text and the start time vary; each ends 0.3 s after it
    // starts.
    return CtcKeywordSpotter::KeywordDetection{term(text), -1.0f, 100, 0, 1, start, start + 0.3};
  };
  EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                {detection("OKONKWO", 1.2), detection("Okonkwo", 0.4), detection("Paris", 0.4), detection("Paris", 2.0)}),
            (std::vector<std::string>{"Okonkwo", "Paris"}));
  EXPECT_TRUE(VocabularyBoostingSession::detectedTermTexts({}).empty());
}

// The ITN default equals defaultConfig except for the two rescue similarities, 0.3 and 0.5.
TEST(VocabularyBoostingSession, TheUnifiedDefaultDiffersInTheRescueSimilaritiesOnly) {
  const auto& itn = VocabularyBoostingSession::itnDefaultConfig();
  EXPECT_EQ(itn.spotterRescueMinSimilarity, 0.3f);
  EXPECT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5f);
  auto expected = VocabularyRescorer::Config::defaultConfig();
  expected.spotterRescueMinSimilarity = 0.3f;
  expected.spotterRescueMultiWordMinSimilarity = 0.5f;
  EXPECT_EQ(itn, expected);
  // Flipping the rescue switch after the first read does not change the result, so the value is
  // read once and then kept.
  testsupport::ScopedEnvironment rescue("TARQ_SPOTTER_RESCUE", itn.spotterRescueEnabled ? "off" : "on");
  EXPECT_EQ(VocabularyBoostingSession::itnDefaultConfig(), expected) << "fixed once read";
}

}  // namespace
}  // namespace quenvox
