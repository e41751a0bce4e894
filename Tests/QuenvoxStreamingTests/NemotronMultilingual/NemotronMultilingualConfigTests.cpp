// The multilingual export's "metadata.json": fall-backs in key order, keys of the wrong type,
// values refused before they size anything, and the prompt id of a language code.

#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Config = NemotronMultilingualStreamingConfig;

// Each test gets a fresh fixture, so every test writes its JSON into its own temporary folder and
// no metadata.json is left over from an earlier test.
class MultilingualMetadataTest : public ::testing::Test {
 protected:
  // Writes the text as metadata.json and parses it with fromMetadata, so every case goes through
  // the same file read that a real export takes.
  Config read(const std::string& json) const { return Config::fromMetadata(folder_.write("metadata.json", json)); }
  // Gives the message of the ASRError the read throws, so refusal cases can compare the whole
  // text, prefix included.
  std::optional<std::string> refusal(const std::string& json) const {
    return testsupport::expectError<ASRError>([&] { read(json); }, &ASRError::message);
  }

  testsupport::TemporaryDirectory folder_;
};

// The defaults describe the 1120 ms export: 1120 ms at 16000 samples per second is 17920 samples
// per chunk.
TEST_F(MultilingualMetadataTest, AnEmptyObjectGivesThe1120msExport) {
  const Config config = read("{}");
  EXPECT_EQ(config, Config{});
  EXPECT_EQ(config.promptDictionary, (std::map<std::string, std::int64_t>{{"auto", 101}}));
  EXPECT_TRUE(config.langTagTokenIds.empty());
  EXPECT_EQ(config.chunkSamples(), 17920);
  EXPECT_EQ(config.cacheChannelShape, (std::vector<std::int64_t>{1, 24, 56, 1024}));
  EXPECT_EQ(config.cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
}

// sample_rate has no field in the expected value, because it is only checked against 16000; the
// unknown "comment" key is skipped without error.
TEST_F(MultilingualMetadataTest, EveryKeyIsReadAndUnknownKeysAreIgnored) {
  const Config config = read(R"({"sample_rate": 16000, "mel_features": 80, "chunk_mel_frames": 56, "chunk_ms": 600,
      "pre_encode_cache": 7, "total_mel_frames": 63, "vocab_size": 4000, "blank_idx": 4000, "encoder_dim": 512,
      "decoder_hidden": 320, "decoder_layers": 1, "cache_channel_shape": [1, 12, 40, 512],
      "cache_time_shape": [1, 12, 512, 4], "num_prompts": 64, "default_prompt_id": 60,
      "prompt_dictionary": {"auto": 60, "de": 7}, "lang_tag_token_ids": [3990, 3991, 3990], "comment": "x"})");
  const Config expected{.melFeatures = 80,
                        .chunkMelFrames = 56,
                        .chunkMs = 600,
                        .preEncodeCache = 7,
                        .totalMelFrames = 63,
                        .vocabSize = 4000,
                        .blankIdx = 4000,
                        .encoderDim = 512,
                        .decoderHidden = 320,
                        .decoderLayers = 1,
                        .cacheChannelShape = {1, 12, 40, 512},
                        .cacheTimeShape = {1, 12, 512, 4},
                        .numPrompts = 64,
                        .defaultPromptId = 60,
                        .promptDictionary = {{"auto", 60}, {"de", 7}},
                        .langTagTokenIds = {3990, 3991}};  // duplicates collapse
  EXPECT_EQ(config, expected);
}

// The fall-backs derive from keys read earlier; for example, chunk_mel_frames 56 gives chunkMs 56
// × 10 = 560, totalMelFrames 56 + 9 = 65 and 560 ms × 16 = 8960 samples, and vocab_size 1024 puts
// the blank right after the vocabulary at 1024.
TEST_F(MultilingualMetadataTest, DerivedFallbacksFollowTheKeysReadBefore) {
  struct Case {
    const char* json;
    std::int64_t chunkMs, totalMelFrames, blankIdx, chunkSamples;
  };
  const Case cases[] = {
      {R"({"chunk_mel_frames": 56})", 560, 65, 13087, 8960},
      // The fall-back adds 9, not what "pre_encode_cache" says.
      {R"({"chunk_mel_frames": 56, "pre_encode_cache": 16})", 560, 65, 13087, 8960},
      {R"({"vocab_size": 1024})", 1120, 121, 1024, 17920},
      {R"({"blank_idx": "1024"})", 1120, 121, 13087, 17920},
      // A count given as text falls back, and so do the counts derived from it.
      {R"({"chunk_mel_frames": "56"})", 1120, 121, 13087, 17920},
      {R"({"chunk_mel_frames": 56.0, "vocab_size": true})", 1120, 121, 13087, 17920},
  };
  // Each row is read on its own, so a fall-back in one case cannot leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Config config = read(c.json);
    EXPECT_EQ(config.chunkMs, c.chunkMs);
    EXPECT_EQ(config.totalMelFrames, c.totalMelFrames);
    EXPECT_EQ(config.blankIdx, c.blankIdx);
    EXPECT_EQ(config.chunkSamples(), c.chunkSamples);
  }
}

// A single element of the wrong type ("24", "5", 2.5) makes its whole collection fall back, so the
// result equals the defaults and no partly read array or map survives.
TEST_F(MultilingualMetadataTest, CollectionsOfTheWrongTypeFallBackWhole) {
  const Config config = read(R"({"cache_channel_shape": [1, "24", 56, 1024], "cache_time_shape": {"a": 1},
      "prompt_dictionary": {"en": 3, "fr": "5"}, "lang_tag_token_ids": [1, 2.5]})");
  EXPECT_EQ(config, Config{});
}

// Only a top level that parses but is not an object gets the ASRError; broken JSON, a number too
// large for a double, and a missing file surface as the JSON and file layers' own errors.
TEST_F(MultilingualMetadataTest, WhatIsNotAMetadataObjectFailsWithItsOwnError) {
  EXPECT_EQ(refusal("[1, 2]"), "Invalid multilingual metadata.json format");
  EXPECT_EQ(refusal("17"), "Invalid multilingual metadata.json format");
  EXPECT_THROW(read("{\"chunk_ms\": "), platform::JSONError);
  EXPECT_THROW(read("{\"chunk_ms\": 1e400}"), platform::JSONError);
  EXPECT_THROW(Config::fromMetadata(folder_.path() / "absent.json"), platform::FileError);
}

// Values are refused before anything is sized from them; for example, 65536 cubed is 2^48
// elements, far above the limit of 134217728, and a blank index of 4294967296 is checked against
// the default vocabulary of 13087.
TEST_F(MultilingualMetadataTest, ValuesThatWouldSizeArraysWronglyOrOverflowInputsAreRefused) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The lower bound of total_mel_frames is one above pre_encode_cache: 121 carried frames need at
  // least 122, and the default cache needs at least 10.
  const Case cases[] = {
      {R"({"chunk_mel_frames": 0})", "chunk_mel_frames must be from 1 to 6000, got 0"},
      {R"({"chunk_mel_frames": 9223372036854775807})", "chunk_mel_frames must be from 1 to 6000, got 9223372036854775807"},
      {R"({"sample_rate": 8000})", "sample_rate must be 16000, got 8000"},
      {R"({"mel_features": -128})", "mel_features must be from 1 to 512, got -128"},
      // Fewer carried frames than the encoder takes, or the copy count goes negative.
      {R"({"pre_encode_cache": 121})", "total_mel_frames must be from 122 to 6000, got 121"},
      {R"({"total_mel_frames": 5})", "total_mel_frames must be from 10 to 6000, got 5"},
      {R"({"vocab_size": 100, "blank_idx": 101})", "blank_idx must be from 0 to 100, got 101"},
      {R"({"blank_idx": 4294967296})", "blank_idx must be from 0 to 13087, got 4294967296"},
      {R"({"decoder_layers": 100000})", "decoder_layers must be from 1 to 64, got 100000"},
      {R"({"cache_channel_shape": [1, 24, -56, 1024]})",
       "cache_channel_shape must be 1 to 8 positive sizes of at most 134217728 elements, got [1, 24, -56, 1024]"},
      {R"({"cache_time_shape": [65536, 65536, 65536]})",
       "cache_time_shape must be 1 to 8 positive sizes of at most 134217728 elements, got [65536, 65536, 65536]"},
      {R"({"cache_time_shape": []})", "cache_time_shape must be 1 to 8 positive sizes of at most 134217728 elements, got []"},
      {R"({"default_prompt_id": 2147483648})", "default_prompt_id must be from -2147483648 to 2147483647, got 2147483648"},
      {R"({"prompt_dictionary": {"auto": 101, "xx": -2147483649}})",
       "prompt_dictionary[\"xx\"] must be from -2147483648 to 2147483647, got -2147483649"},
      {R"({"lang_tag_token_ids": [5, 3000000000]})", "lang_tag_token_ids must be from -2147483648 to 2147483647, got 3000000000"},
      {R"({"num_prompts": 0})", "num_prompts must be from 1 to 1048576, got 0"},
  };
  // Every refusal shares one prefix, so each case checks only its own tail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(refusal(c.json), std::string("Invalid multilingual metadata.json: ") + c.message);
  }
  // The defaults themselves must pass validation, or every export that omits keys would fail.
  EXPECT_NO_THROW(Config{}.validate());
}

// The lookup ignores case, treats "_" as "-", and falls back from the full code to its first
// non-empty subtag ("fr-CA" and "-fr" both give 5); "en-US-x" gives 101 because its first subtag
// "en" is not in the dictionary.
TEST(MultilingualPromptTest, ALanguageCodeFindsItsPromptStepByStep) {
  Config config;
  config.promptDictionary = {{"en-US", 3}, {"fr", 5}, {"auto", 42}, {"zh-HANT-TW", 9}};
  struct Case {
    std::optional<std::string> language;
    std::int64_t prompt;
  };
  // The fall-back for no match, for an empty code and for "--" is 101, the default prompt id, not
  // the dictionary's "auto" entry of 42.
  const Case cases[] = {
      {std::nullopt, 101}, {"", 101},     {"en-US", 3},  {"en_US", 3},       {"EN-us", 3},  {"fr-CA", 5},
      {"FR", 5},           {"de", 101},   {"-fr", 5},    {"fr-", 5},         {"--", 101},
      {"auto", 42},  // the dictionary's own entry, not the default
      {"zh-Hant-TW", 9},   {"en-US-x", 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language.value_or("(none)"));
    // The view points into the case's own string, which lives for the whole loop, so it stays
    // valid while promptId reads it.
    const auto language = c.language ? std::optional<std::string_view>(*c.language) : std::nullopt;
    EXPECT_EQ(config.promptId(language), c.prompt);
  }
}

}  // namespace
}  // namespace quenvox
