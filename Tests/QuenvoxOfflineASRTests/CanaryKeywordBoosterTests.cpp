/*
 * Tests the keyword booster that spots vocabulary terms in audio and rewrites a transcript with
 * them. A scripted spotter stands in for the CTC model. The fixture builds a fresh spotter and
 * booster for each `boost` call and gives the spotter fixed detections. The spotter keeps what it
 * was asked, so each test checks both the request (vocabulary with CTC ids, score floor) and the
 * result of text, detected terms and applied terms. The last test runs `load` against CTC model
 * doubles in a temporary data home, with the hub offline.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Canary/CanaryKeywordBooster.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Detection = CtcKeywordSpotter::KeywordDetection;

// Answers the scripted detections and keeps the vocabulary it was asked about.
class ScriptedKeywordSpotting : public KeywordSpotting {
 public:
  explicit ScriptedKeywordSpotting(std::vector<Detection> detections) : detections_(std::move(detections)) {}
  std::vector<Detection> spot(const std::vector<float>&, const CustomVocabularyContext& vocabulary,
                              float minScore) const override {
    // Records the latest request. The fields are mutable because `spot` is const, and each fixture
    // call makes a new spotter, so they only ever describe one call.
    asked_ = vocabulary;
    minScore_ = minScore;
    return detections_;
  }
  mutable CustomVocabularyContext asked_;
  mutable float minScore_ = 0;

 private:
  std::vector<Detection> detections_;
};

// Builds a detection whose term carries only its text. startTime is in seconds and decides where
// an inserted term goes (see InsertionByStartTime).
Detection boosterDetection(const std::string& text, float score, double startTime = 0) {
  Detection detection{CustomVocabularyTerm({.text = text})};
  detection.score = score;
  detection.startTime = startTime;
  return detection;
}

// The fields feed the booster's constructor in this order. The tests show the rules: a detection
// needs score >= minScore, and a replacement needs minSimilarity <= similarity < maxSimilarity.
// Insertion on a miss also needs score >= insertScoreFloor.
struct BoosterSettings {
  float minScore = -5;
  float minSimilarity = 0.75f;
  float maxSimilarity = 0.97f;
  bool insertOnMiss = false;
  float insertScoreFloor = -3;
};

class CanaryKeywordBoosterTest : public testing::Test {
 protected:
  CanaryKeywordBooster::Result boost(const std::string& transcript, std::vector<Detection> detections,
                                     BoosterSettings settings = {}, std::size_t samples = 48000) {
    // A new spotter per call, so afterwards `spotter` holds only this call's request.
    spotter = std::make_shared<ScriptedKeywordSpotting>(std::move(detections));
    const CanaryKeywordBooster booster(spotter, tokenizer, settings.minScore, settings.minSimilarity,
                                       settings.maxSimilarity, settings.insertOnMiss, settings.insertScoreFloor);
    // The audio is silent. With the default 48000 samples, the insertion test treats it as 3 s,
    // which is 16 kHz.
    return booster.boost(transcript, std::vector<float>(samples, 0.0f), vocabulary);
  }

  testsupport::TemporaryDirectory temp;
  // Runs during construction after `temp` exists, which the member order guarantees. The letter
  // tokenizer written here supplies `encode` for terms that lack CTC ids.
  std::shared_ptr<const CtcTokenizer> tokenizer = [this] {
    quenvoxtests::writeTokenizer(temp.path(), quenvoxtests::letterTokenizer());
    return std::make_shared<const CtcTokenizer>(CtcTokenizer::load(temp.path()));
  }();
  // "ab" has no CTC ids, so the booster must fill them from the tokenizer; "Cd" brings {9, 9},
  // which must pass through unchanged.
  CustomVocabularyContext vocabulary{
      .terms = {CustomVocabularyTerm({.text = "ab"}), CustomVocabularyTerm({.text = "Cd", .ctcTokenIds = {{9, 9}}})}};
  std::shared_ptr<ScriptedKeywordSpotting> spotter;
};

TEST_F(CanaryKeywordBoosterTest, SpotsWithCtcIdsOnEveryTerm) {
  boost("x", {});
  ASSERT_EQ(spotter->asked_.terms.size(), 2u);
  EXPECT_EQ(spotter->asked_.terms[0].ctcTokenIds(), tokenizer->encode("ab"));
  EXPECT_EQ(spotter->asked_.terms[1].ctcTokenIds(), (std::vector<std::int64_t>{9, 9}));
  // The booster forwards its minScore to the spotter unchanged.
  EXPECT_EQ(spotter->minScore_, -5.0f);
}

TEST_F(CanaryKeywordBoosterTest, WithoutDetectionsTheTranscriptStaysByteForByte) {
  // -5.5 is below the default minScore of -5, so the detection is dropped and not even the spacing
  // is touched.
  const auto result = boost("  two  words ", {boosterDetection("Kubernetes", -5.5f)});
  EXPECT_EQ(result, (CanaryKeywordBooster::Result{"  two  words ", {}, {}}));
}

TEST_F(CanaryKeywordBoosterTest, PresentTermsAreLeftButTheTextIsRespaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"  hello   world ", "world"},
      {"we concatenate files", "cat"},  // inside a longer word counts as present
  };
  for (const auto& [transcript, term] : cases) {
    // Score -1 passes. A term already in the text is detected but not applied, and a touched
    // transcript comes back with single spaces and trimmed ends.
    const auto result = boost(transcript, {boosterDetection(term, -1)});
    EXPECT_TRUE(result.applied.empty());
    EXPECT_EQ(result.detected, std::vector<std::string>{term});
    EXPECT_EQ(result.text, transcript == "  hello   world " ? "hello world" : transcript);
  }
}

TEST_F(CanaryKeywordBoosterTest, BestDetectionPerTermAndOrderOfApplication) {
  // One entry per lower-cased text: the higher score, the first on equal scores.
  auto result = boost("the nasa team", {boosterDetection("NASA", -2), boosterDetection("Nasa", -1),
                                         boosterDetection("nAsa", -1)});
  // "Nasa" (-1) beats "NASA" (-2). "nAsa" ties at -1 but comes later, so only one entry survives,
  // in its own spelling.
  EXPECT_EQ(result.detected, std::vector<std::string>{"Nasa"});

  // The two-word term goes first whatever the scores; both replace the most similar words.
  result = boost("call jon smith and bob", {boosterDetection("Rob", -0.5f), boosterDetection("John Smith", -4)},
                 {.minSimilarity = 0.6f});
  // With minSimilarity 0.6, "bob" against "rob" is 1 - 1/3 ≈ 0.67, which is enough. The multi-word
  // term is applied before the higher-scored single word.
  EXPECT_EQ(result.applied, (std::vector<std::string>{"John Smith", "Rob"}));
  EXPECT_EQ(result.text, "call John Smith and Rob");
  EXPECT_EQ(result.detected, (std::vector<std::string>{"John Smith", "Rob"}));
}

TEST_F(CanaryKeywordBoosterTest, ThresholdsAtTheirBounds) {
  // "jon," against "john": the comma is not compared, similarity 1 - 1/4 = 0.75.
  struct Case {
    float score;
    BoosterSettings settings;
    std::string text;
  };
  const Case cases[] = {
      {-5.0f, {.minScore = -5}, "hello John there"},                             // score at minScore counts
      {-5.01f, {.minScore = -5}, "hello  jon, there"},  // below: nothing detected, the text untouched
      {-1, {.minSimilarity = 0.75f}, "hello John there"},                        // at minSimilarity: replaced
      {-1, {.minSimilarity = 0.76f}, "hello jon, there"},                        // below: kept
      {-1, {.minSimilarity = 0.76f, .insertOnMiss = true, .insertScoreFloor = -1}, "John hello jon, there"},
      {-1, {.minSimilarity = 0.76f, .insertOnMiss = true, .insertScoreFloor = -0.9f}, "hello jon, there"},
      // At maxSimilarity the words already say the term: neither replaced nor inserted.
      {-1, {.minSimilarity = 0.5f, .maxSimilarity = 0.75f, .insertOnMiss = true}, "hello jon, there"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boost("hello  jon, there", {boosterDetection("John", c.score, 0)}, c.settings).text, c.text)
        << c.score << " " << c.settings.minSimilarity;
  }
}

TEST_F(CanaryKeywordBoosterTest, InsertionByStartTime) {
  // A minSimilarity of 0.99 leaves no word similar enough to "Zyx", so every case goes to
  // insertion.
  const BoosterSettings inserting{.minSimilarity = 0.99f, .insertOnMiss = true};
  // Three words over 3 s make one word per second. 1.5 s gives 1.5, which rounds to 2, so the term
  // lands after "two"; 0.4 rounds to 0. Times before 0 or past the end land at the ends.
  const std::pair<double, std::string> cases[] = {
      {0.0, "Zyx one two three"}, {-1.0, "Zyx one two three"},  {1.5, "one two Zyx three"},
      {3.0, "one two three Zyx"}, {9.0, "one two three Zyx"},   {0.4, "Zyx one two three"},
      {0.5, "one Zyx two three"},  // 0.5 of 3 s: 0.5 words rounds away from zero
  };
  for (const auto& [start, text] : cases) {
    EXPECT_EQ(boost("one two three", {boosterDetection("Zyx", -1, start)}, inserting).text, text) << start;
  }
  // An empty transcript gets no insertion: the term is detected but not applied.
  const auto empty = boost("", {boosterDetection("Zyx", -1)}, inserting);
  EXPECT_EQ(empty, (CanaryKeywordBooster::Result{"", {"Zyx"}, {}}));
}

TEST(CanaryKeywordBoosterNormalizeTest, DropsPunctuationKeepsSymbols) {
  // Lower-cases the text and removes the apostrophe, hyphen, guillemets and exclamation mark, but
  // keeps "$" and "+".
  EXPECT_EQ(CanaryKeywordBooster::normalize("Don't-Stop $5+ \u00ABNow\u00BB!"), "dontstop $5+ now");
}

}  // namespace
}  // namespace quenvox

namespace quenvox {
namespace {

namespace fs = std::filesystem;

// The real spotter over the CTC model doubles (audio held at 1.0 says CTC token 0), loaded from
// the model cache as `load` finds it, with the hub offline.
TEST(CanaryKeywordBoosterLoadTest, LoadsTheCtcModelsAndTokenizerFromTheCache) {
  testsupport::TemporaryDirectory temp;
  // The model cache is resolved under XDG_DATA_HOME, so `load` finds the models written into the
  // temporary directory. Offline mode keeps the hub from fetching anything.
  const testsupport::ScopedEnvironment data{"XDG_DATA_HOME", temp.path().string()};
  const testsupport::ScopedSetting offline{ModelHub::offlineMode, ModelHub::setOfflineMode, true};
  const auto folder = temp.path() / "Quenvox" / "Models" / "parakeet-ctc-110m-coreml";
  // The vocabulary has ctcBlankId + 1 entries, so the blank id is its last valid index.
  quenvoxtests::writeCtcModels(folder, {.vocabularySize = CanaryKeywordBooster::ctcBlankId + 1});
  quenvoxtests::writeCtcVocabulary(folder, CanaryKeywordBooster::ctcBlankId + 1);
  quenvoxtests::writeTokenizer(folder, quenvoxtests::letterTokenizer());

  const auto booster = CanaryKeywordBooster::load(-5, 0.6f, false, -5);
  const CustomVocabularyContext vocabulary{
      .terms = {CustomVocabularyTerm({.text = "Quenvox", .ctcTokenIds = {{0}}})}};
  // 0.5 s of silence, then 1 s held at 1.0. The doubles read that as token 0, the id given for
  // "Quenvox".
  auto audio = quenvoxtests::heldAudio(0.5, 0.0f);
  quenvoxtests::append(audio, 1.0, 1.0f);
  const auto result = booster.boost("say quenvocks now", audio, vocabulary);
  EXPECT_EQ(result.detected, std::vector<std::string>{"Quenvox"});
  EXPECT_EQ(result.applied, std::vector<std::string>{"Quenvox"});
  EXPECT_EQ(result.text, "say Quenvox now");  // "quenvocks" is 1 - 3/9 alike

  // Without tokenizer.json, `load` fails with the tokenizer's error instead of returning a
  // booster.
  fs::remove(folder / "tokenizer.json");
  EXPECT_THROW(CanaryKeywordBooster::load(-5, 0.6f, false, -5), CtcTokenizer::Error);
}

}  // namespace
}  // namespace quenvox
