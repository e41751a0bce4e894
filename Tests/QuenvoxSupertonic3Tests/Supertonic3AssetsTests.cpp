/*
 * Tests the asset-side pieces of Supertonic-3: the text of each error case, the voice and
 * vector-estimator naming rules, decoding of tts.json, and loading of voice style files. The
 * config and style tests feed good and broken JSON and check that each broken form ends in one
 * error kind rather than a crash or a partial value. expectError runs a callable, catches the
 * Supertonic3Error and returns it, or projects it through a member such as kind. Style files are
 * written into a temporary directory by the model doubles' writeVoiceStyle, so loading goes
 * through a real file path.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Config.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Supertonic3ModelDoubles.hpp"
#include "Support/ExpectError.hpp"
#include "Support/NestedJSON.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::Supertonic3Config;
using quenvox::Supertonic3Error;
using quenvox::Supertonic3Quantization;
using quenvox::Supertonic3VectorEstimator;
using quenvox::Supertonic3Voice;
using quenvox::Supertonic3VoiceStyle;
using testsupport::expectError;
namespace voices = quenvox::Supertonic3Voices;

TEST(Supertonic3ErrorTest, DescribesEveryCase) {
  // Each pair holds a built error and the exact text localizedDescription must return, so any
  // change to a message format, including the order of the available-language list, breaks this
  // table.
  const std::vector<std::pair<Supertonic3Error, std::string>> cases{
      {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
      {Supertonic3Error::corruptedModel("A", "bad"), "Supertonic3 model appears corrupted: A (bad)"},
      {Supertonic3Error::downloadFailed("x"), "Supertonic3 download failed: x"},
      {Supertonic3Error::unsupportedLanguage("EN"),
       "Supertonic3 unsupported language 'EN'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, hr, "
       "hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
      {Supertonic3Error::voiceStyleLoadFailed("/p", "u"), "Supertonic3 voice style load failed at /p: u"},
      {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 255}),
       "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 255]"},
      {Supertonic3Error::unicodeIndexerLoadFailed("t"), "Supertonic3 unicode_indexer.json load failed: t"},
      {Supertonic3Error::configLoadFailed("t"), "Supertonic3 tts.json load failed: t"},
      {Supertonic3Error::textTooLong(140, 128), "Supertonic3 input chunk has 140 chars; max chunk length is 128."},
      {Supertonic3Error::inferenceFailed("vocoder", "u"), "Supertonic3 vocoder inference failed: u"},
      {Supertonic3Error::invalidTensorShape("tensor", "[1]", "len=2"),
       "Supertonic3 tensor tensor shape mismatch: expected [1], got len=2"},
      {Supertonic3Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
      {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(error.localizedDescription(), message);
}

// fromName ignores case but does not trim spaces, and the raw-value lookup does not accept the
// lower-case name; fileName gives an upper-case file stem under voice_styles.
TEST(Supertonic3VoiceTest, NamesFilesAndVariants) {
  EXPECT_EQ(voices::fromName("f3"), Supertonic3Voice::f3);
  EXPECT_EQ(voices::fromName("F3"), Supertonic3Voice::f3);
  EXPECT_EQ(voices::fromName("x1"), std::nullopt);
  EXPECT_EQ(voices::fromName(" f3"), std::nullopt);
  EXPECT_EQ(voices::fromRawValue("f3"), std::nullopt);
  EXPECT_EQ(voices::fileName(Supertonic3Voice::m1), "voice_styles/M1.json");
  EXPECT_EQ(voices::defaultVoice, Supertonic3Voice::m1);
  EXPECT_EQ(voices::allCases().size(), 10u);

  // defaultChoice downloads the "ane-int4" variant, the dynamic int6 choice "dyn-int6", and
  // fp16Dynamic has no download variant at all. Equality compares the kind as well as the
  // quantization, so dynamic and bucketed int8 differ.
  EXPECT_EQ(Supertonic3VectorEstimator::defaultChoice().downloadVariant(), "ane-int4");
  EXPECT_EQ(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int6).downloadVariant(), "dyn-int6");
  EXPECT_EQ(Supertonic3VectorEstimator::fp16Dynamic().downloadVariant(), std::nullopt);
  EXPECT_NE(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8),
            Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int8));
  EXPECT_EQ(Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4),
            Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
  // Quantization raw values are case-sensitive: "int6" is accepted and "INT6" is not.
  EXPECT_EQ(quenvox::supertonic3QuantizationFromRawValue("int6"), Supertonic3Quantization::int6);
  EXPECT_EQ(quenvox::supertonic3QuantizationFromRawValue("INT6"), std::nullopt);
}

TEST(Supertonic3ConfigTest, DecodesOnlyCompleteSaneFiles) {
  const std::string complete =
      R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1}, "ttl": {"chunk_compress_factor": 4, "latent_dim": 8}, "x": []})";
  // Unknown members ("extra" and the top-level "x") are ignored, not refused.
  const auto decoded = Supertonic3Config::decode(complete);
  EXPECT_EQ(decoded.ae.sampleRate, 24000);
  EXPECT_EQ(decoded.ae.baseChunkSize, 256);
  // The derived values multiply by chunk_compress_factor: latentChannels is 8 × 4 = 32, and
  // samplesPerFrame is 256 × 4 = 1024.
  EXPECT_EQ(decoded.latentChannels(), 32);
  EXPECT_EQ(decoded.samplesPerFrame(), 1024);
  // encode then decode must give back an equal config.
  EXPECT_EQ(Supertonic3Config::decode(decoded.encode()), decoded);
  EXPECT_EQ(Supertonic3Config::defaults.latentChannels(), 144);
  EXPECT_EQ(Supertonic3Config::defaults.samplesPerFrame(), 3072);

  // Refused in order: no "ttl" object, a zero sample rate, a negative chunk size, a zero compress
  // factor, an oversized latent_dim, the largest unsigned 64-bit number, a fractional rate, a rate
  // given as a string, a top-level array, truncated JSON and 100000 levels of nesting.
  const std::vector<std::string> refused{
      R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256}})",
      R"({"ae": {"sample_rate": 0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": -512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 0, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 99999999999}})",
      R"({"ae": {"sample_rate": 18446744073709551615, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": 44100.5, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
      R"([1, 2])",
      R"({ broken)",
      // Complete, but with a member nested far past any real file.
      R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "x": )" +
          testsupport::nestedArrays(100'000) + "}",
  };
  for (const auto& json : refused) {
    // Each input must end as configLoadFailed; streaming the JSON names the case that did not.
    EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3Config::decode(json); }, &Supertonic3Error::kind),
              Supertonic3Error::Kind::configLoadFailed)
        << json;
  }
}

TEST(Supertonic3VoiceStyleTest, LoadsChecksShapesAndNamesTheStyle) {
  testsupport::TemporaryDirectory folder;
  // The style name comes from the file stem, so "custom.voice.json" keeps its inner dot and is
  // named "custom.voice". The values are stored flat: 50 × 256 = 12800 for ttl and 8 × 16 = 128
  // for dp.
  const auto f2 = Supertonic3VoiceStyle::load(supertonic3test::writeVoiceStyle(folder.path(), "F2"));
  EXPECT_EQ(f2.name, "F2");
  EXPECT_EQ(f2.ttlValues.size(), 50u * 256u);
  EXPECT_EQ(f2.dpValues.size(), 8u * 16u);
  EXPECT_EQ(f2.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
  EXPECT_EQ(Supertonic3VoiceStyle::load(supertonic3test::writeVoiceStyle(folder.path(), "custom.voice")).name, "custom.voice");

  // With both shapes wrong, the error names style_ttl, so ttl is checked first.
  const auto bothWrong = supertonic3test::writeVoiceStyle(folder.path(), "W", {1, 50, 255}, {1, 8, 15});
  EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(bothWrong); }),
            Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 255}));
  // Dims {1, 16, 8} hold the same 128 values as {1, 8, 16} but are still refused, so the dims are
  // compared and not only the element count.
  const auto dpWrong = supertonic3test::writeVoiceStyle(folder.path(), "D", {1, 50, 256}, {1, 16, 8});
  EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(dpWrong); }),
            Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {1, 16, 8}));

  // Malformed in order: style_ttl with no "type", data nested two deep instead of three, a value
  // past the float range, no style_dp, and text that is not JSON.
  const std::vector<std::string> malformed{
      R"({"style_ttl": {"data": [[[1]]], "dims": [1, 50, 256]}, "style_dp": {"data": [[[1]]], "dims": [1, 8, 16], "type": "f"}})",
      R"({"style_ttl": {"data": [[1]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [[[1]]], "dims": [1, 8, 16], "type": "f"}})",
      R"({"style_ttl": {"data": [[[1e39]]], "dims": [1, 50, 256], "type": "f"}, "style_dp": {"data": [[[1]]], "dims": [1, 8, 16], "type": "f"}})",
      R"({"style_ttl": {"data": [[[1]]], "dims": [1, 50, 256], "type": "f"}})",
      R"(not json)",
  };
  for (const auto& json : malformed) {
    // decode takes the JSON text, a style name and a path that is used only in error details.
    const auto error = expectError<Supertonic3Error>([&] { Supertonic3VoiceStyle::decode(json, "X", "/x.json"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Supertonic3Error::Kind::voiceStyleLoadFailed) << json;
    // rfind with position 0 is a prefix test: the detail must begin with "decode: ".
    EXPECT_EQ(error->second().rfind("decode: ", 0), 0u) << error->second();
  }
  // A missing file also fails as voiceStyleLoadFailed, not as a separate file error.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3VoiceStyle::load(folder.path() / "none.json"); },
                                          &Supertonic3Error::kind),
            Supertonic3Error::Kind::voiceStyleLoadFailed);
}

}  // namespace
