/*
 * Checks the shared ASR value types: the ASRConfig and TdtConfig defaults and the floors ASRConfig
 * applies, ASRResult's rtfx and withRescoring, and the JSON form of ASRResult and WordTiming. It
 * also checks how buildWordTimings joins token timings into words and the descriptions ASRError
 * shows. JSON goes through ordered_json, so key order can be checked as well as values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Quenvox/ASR/Shared/ASRConfig.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/ASRResult.hpp"
#include "Quenvox/ASR/Shared/WordTiming.hpp"

namespace quenvox {
namespace {

using nlohmann::ordered_json;

TEST(ASRConfigTest, DefaultsAreTheRecognisersSettings) {
  const ASRConfig& config = ASRConfig::defaultConfig;
  EXPECT_EQ(config.sampleRate, 16000);
  EXPECT_EQ(config.tdtConfig, TdtConfig::defaultConfig);
  EXPECT_EQ(config.encoderHiddenSize, 1024);
  EXPECT_EQ(config.parallelChunkConcurrency, 4);
  EXPECT_TRUE(config.streamingEnabled);
  EXPECT_EQ(config.streamingThreshold, 480000);
  EXPECT_FALSE(config.melChunkContextOverride.has_value());
  // With no override set, melChunkContext() still reports true.
  EXPECT_TRUE(config.melChunkContext());
  EXPECT_FALSE(config.dualDecodeArbitration);
  EXPECT_TRUE(config.seamGapRepair);
  EXPECT_EQ(config.seamGapRepairMinGapSeconds, 1.5);
}

TEST(ASRConfigTest, BuildingAppliesTheTwoFloorsAndKeepsEverythingElse) {
  const struct {
    std::int64_t concurrency;
    std::int64_t storedConcurrency;
    double minGap;
    double storedMinGap;
  } cases[] = {
      {0, 1, 0.2, 0.5}, {1, 1, 2.0, 2.0}, {-3, 1, 0.5, 0.5}, {2, 2, -1, 0.5},
      {7, 7, std::numeric_limits<double>::quiet_NaN(), 0.5},
  };
  for (const auto& c : cases) {
    // Only blankId is given in tdtConfig. The remaining TdtConfig fields keep their defaults, as
    // the maxSymbolsPerStep check shows.
    const ASRConfig config({.tdtConfig = {.blankId = 1024},
                            .parallelChunkConcurrency = c.concurrency,
                            .melChunkContextOverride = false,
                            .seamGapRepairMinGapSeconds = c.minGap});
    EXPECT_EQ(config.parallelChunkConcurrency, c.storedConcurrency) << c.concurrency;
    EXPECT_EQ(config.seamGapRepairMinGapSeconds, c.storedMinGap) << c.minGap;
    EXPECT_EQ(config.tdtConfig.blankId, 1024);
    EXPECT_EQ(config.tdtConfig.maxSymbolsPerStep, 10);
    EXPECT_EQ(config.sampleRate, 16000);
    // An override of false wins over the default.
    EXPECT_FALSE(config.melChunkContext());
  }
}

TEST(TdtConfigTest, DefaultHoldsTheSevenDecoderSettings) {
  const TdtConfig& config = TdtConfig::defaultConfig;
  EXPECT_TRUE(config.includeTokenDuration);
  EXPECT_EQ(config.maxSymbolsPerStep, 10);
  EXPECT_EQ(config.durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(config.blankId, 8192);
  EXPECT_EQ(config.boundarySearchFrames, 20);
  EXPECT_EQ(config.maxTokensPerChunk, 150);
  EXPECT_EQ(config.consecutiveBlankLimit, 5);
}

TEST(ASRResultTest, RtfxDividesDurationByProcessingTimeAndIsNeverInfiniteOrNaN) {
  // 10 seconds of audio processed in 0.5 seconds gives 20.
  EXPECT_FLOAT_EQ((ASRResult{.duration = 10, .processingTime = 0.5}.rtfx()), 20.0f);
  // A transcription faster than the clock's resolution, or of nothing at all.
  EXPECT_EQ((ASRResult{.duration = 1, .processingTime = 0}.rtfx()), 0.0f);
  EXPECT_EQ((ASRResult{.duration = 0, .processingTime = 0}.rtfx()), 0.0f);
  // 1e300 / 1 is too large for a float, and the result is 0 instead of infinity.
  EXPECT_EQ((ASRResult{.duration = 1e300, .processingTime = 1}.rtfx()), 0.0f);
}

TEST(ASRResultTest, WithRescoringReplacesTheTextAndTermsOnly) {
  const ASRResult original{.text = "hello word",
                           .confidence = 0.9f,
                           .duration = 2,
                           .processingTime = 0.1,
                           .tokenTimings = std::vector<TokenTiming>{{"▁hello", 5, 0, 0.4, 0.9f}},
                           .ctcDetectedTerms = std::vector<std::string>{"old"}};
  // Passing nullopt as the third argument leaves ctcAppliedTerms empty. Timings, confidence and
  // duration are carried over unchanged.
  const auto rescored = original.withRescoring("hello world", std::vector<std::string>{"world"}, std::nullopt);
  EXPECT_EQ(rescored.text, "hello world");
  EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"world"});
  EXPECT_FALSE(rescored.ctcAppliedTerms.has_value());
  EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
  EXPECT_EQ(rescored.confidence, original.confidence);
  EXPECT_EQ(rescored.duration, original.duration);
}

TEST(ASRResultJSONTest, WritesEveryKeyInDeclarationOrderAndReadsItBack) {
  const ASRResult result{.text = "Hi",
                         .confidence = 0.9f,
                         .duration = 1.5,
                         .processingTime = 0.25,
                         .tokenTimings = std::vector<TokenTiming>{{" Hi", 17, 0.08, 0.16, 0.7f}},
                         .performanceMetrics = ASRPerformanceMetrics{.encoderTime = 0.5},
                         .ctcDetectedTerms = std::vector<std::string>{"Hi"},
                         .ctcAppliedTerms = std::vector<std::string>{}};
  const ordered_json json = result;
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // Keys follow declaration order, and an empty ctcAppliedTerms array is still written.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "duration", "processingTime", "tokenTimings",
                                            "performanceMetrics", "ctcDetectedTerms", "ctcAppliedTerms"}));
  EXPECT_EQ(json["tokenTimings"][0].dump(),
            R"({"token":" Hi","tokenId":17,"startTime":0.08,"endTime":0.16,"confidence":0.7})");
  EXPECT_EQ(json["confidence"].dump(), "0.9");  // the float's own digits, not the widened double's
  EXPECT_EQ(json.get<ASRResult>(), result);
}

TEST(ASRResultJSONTest, AbsentFieldsAreLeftOutAndReadAsAbsent) {
  const ASRResult bare{.text = "x", .confidence = 1, .duration = 2, .processingTime = 3};
  const ordered_json json = bare;
  // Optional fields that are absent are left out, and whole numbers are written as doubles.
  EXPECT_EQ(json.dump(), R"({"text":"x","confidence":1.0,"duration":2.0,"processingTime":3.0})");
  EXPECT_EQ(json.get<ASRResult>(), bare);

  // Unknown keys are ignored, a null tokenTimings is read as absent, and integer numbers are
  // accepted for double fields.
  auto withExtras = ordered_json::parse(R"({"text":"x","confidence":1,"duration":2,"processingTime":3,
                                            "unknown":[1,2],"tokenTimings":null})");
  EXPECT_EQ(withExtras.get<ASRResult>(), bare);
}

TEST(ASRResultJSONTest, AMissingOrMistypedRequiredKeyFailsTheRead) {
  // In order: processingTime missing, confidence a string, a token timing missing most of its
  // keys, ctcAppliedTerms not an array, and a top-level array.
  const char* documents[] = {
      R"({"text":"x","confidence":1,"duration":2})",
      R"({"text":"x","confidence":"high","duration":2,"processingTime":3})",
      R"({"text":"x","confidence":1,"duration":2,"processingTime":3,"tokenTimings":[{"token":"a"}]})",
      R"({"text":"x","confidence":1,"duration":2,"processingTime":3,"ctcAppliedTerms":"one"})",
      R"([1,2,3])",
  };
  for (const char* document : documents) {
    EXPECT_THROW(ordered_json::parse(document).get<ASRResult>(), nlohmann::json::exception) << document;
  }
}

TEST(WordTimingJSONTest, RoundTripsWithItsThreeKeys) {
  const WordTiming word{"hello", 0.5, 0.75};
  const ordered_json json = word;
  EXPECT_EQ(json.dump(), R"({"word":"hello","startTime":0.5,"endTime":0.75})");
  EXPECT_EQ(json.get<WordTiming>(), word);
  // Without endTime the read fails.
  EXPECT_THROW(ordered_json::parse(R"({"word":"a","startTime":1})").get<WordTiming>(), nlohmann::json::exception);
}

TEST(BuildWordTimingsTest, JoinsTokensIntoWords) {
  struct Token {
    const char* text;
    double start, end;
  };
  const struct {
    const char* name;
    std::vector<Token> tokens;
    std::vector<WordTiming> words;
  } cases[] = {
      {"empty", {}, {}},
      {"marked pieces", {{"▁Hel", 0, 1}, {"lo", 1, 2}, {"▁world", 3, 4}}, {{"Hello", 0, 2}, {"world", 3, 4}}},
      {"a lone mark loses its times", {{"▁", 0, 1}, {"lo", 2, 3}, {"w", 4, 5}}, {{"low", 2, 5}}},
      {"first token unmarked", {{"He", 0, 1}, {"llo", 1, 2}}, {{"Hello", 0, 2}}},
      {"space starts a word", {{" the", 0, 1}, {"▁cat", 2, 3}}, {{"the", 0, 1}, {"cat", 2, 3}}},
      {"blank and pad skipped", {{"▁Hel", 0, 1}, {"<blank>", 1, 2}, {"<pad>", 2, 3}, {"", 3, 4}, {"lo", 4, 5}},
       {{"Hello", 0, 5}}},
      {"blank-only word dropped", {{"▁ \t", 0, 1}, {"▁ok", 2, 3}}, {{"ok", 2, 3}}},
      {"line breaks are not trimmed", {{"▁a\n", 0, 1}}, {{"a\n", 0, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<TokenTiming> tokens;
    // The token id and confidence are fixed, because only text and times affect the words.
    for (const auto& token : c.tokens) tokens.push_back({token.text, 0, token.start, token.end, 1});
    EXPECT_EQ(buildWordTimings(tokens), c.words) << c.name;
  }
}

TEST(ASRErrorTest, DescriptionsReadAsShownToPeople) {
  const std::runtime_error noFile("No such file");
  const struct {
    ASRError error;
    const char* description;
  } cases[] = {
      {ASRError::processingFailed("Invalid decoder output"), "ASR processing failed: Invalid decoder output"},
      {ASRError::unsupportedPlatform("Needs a newer system"), "Needs a newer system"},
      {ASRError::streamingConversionFailed(noFile), "Streaming audio conversion failed: No such file"},
      {ASRError::fileAccessFailed("/tmp/a.wav", noFile), "Failed to access audio file at /tmp/a.wav: No such file"},
      {ASRError::encoderInstantiationFailed("E5"), "Encoder ANE program failed to instantiate: E5"},
      {ASRError::notInitialized(), "AsrManager not initialized. Call initialize() first."},
      {ASRError::invalidAudioData(), "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
      {ASRError::modelLoadFailed(), "Failed to load Parakeet CoreML models."},
      {ASRError::modelCompilationFailed(), "CoreML model compilation failed after recovery attempts."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // what() returns the same text as localizedDescription().
    EXPECT_STREQ(c.error.what(), c.description);
  }
}

}  // namespace
}  // namespace quenvox
