/*
 * Checks the SenseVoice config helpers and how SenseVoiceModels finds, loads and fetches its model
 * bundles. The fixture points XDG_DATA_HOME at a temporary directory so the model cache lands
 * inside it. It also turns on ModelHub offline mode, so any fetch of a missing or damaged cache
 * fails with DownloadError and never touches the network. Tests fill the cache with the model
 * doubles and a vocabulary, call load, modelsExist, download or downloadAndLoad, and check the
 * results, errors and captured log lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Quenvox/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxASRTests/SenseVoice/SenseVoiceModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using testsupport::expectError;

// Each frame count maps to the smallest bucket that holds it. Example: 129 frames do not fit 128
// and get 256, and 1025 get 1800. Counts above the largest bucket, such as 5000, still get 1800.
TEST(SenseVoiceConfigTest, PicksTheSmallestInputLengthThatHoldsTheFrames) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 128},     {100, 128},   {128, 128}, {129, 256},
                                                         {1024, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
}

TEST(SenseVoiceConfigTest, PrecisionsByTheirLowerCaseNames) {
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("int8"), SenseVoiceEncoderPrecision::int8);
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("fp32"), SenseVoiceEncoderPrecision::fp32);
  // Raw names are case-sensitive, so "FP16" matches no precision. The loop then round-trips every
  // precision through its raw value.
  EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue("FP16"), std::nullopt);
  for (const auto precision : allSenseVoiceEncoderPrecisions) {
    EXPECT_EQ(senseVoiceEncoderPrecisionFromRawValue(rawValue(precision)), precision);
  }
}

class SenseVoiceModelsTest : public testing::Test {
 protected:
  // The cache path under XDG_DATA_HOME that download is expected to return, as checked at the end
  // of the first test.
  fs::path cache() const { return temp.path() / "Quenvox" / "Models" / "sensevoice-small"; }
  void writeVocabularyText(const std::string& text) { std::ofstream(cache() / "vocab.json") << text; }

  testsupport::TemporaryDirectory temp;
  testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", temp.path().string()};
  // Sets offline mode to true for each test through the hub's getter and setter.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                        true};
  testsupport::ScopedLogCapture logCapture;
};

TEST_F(SenseVoiceModelsTest, LoadsEachPrecisionOnItsComputeUnits) {
  const std::pair<SenseVoiceEncoderPrecision, MLComputeUnits> cases[] = {
      {SenseVoiceEncoderPrecision::fp16, MLComputeUnits::cpuAndNeuralEngine},
      {SenseVoiceEncoderPrecision::int8, MLComputeUnits::cpuAndNeuralEngine},
      {SenseVoiceEncoderPrecision::fp32, MLComputeUnits::all},
  };
  sensevoicetest::writeVocabulary(cache(), {"<blank>", "\u2581hi", "!"});
  // The vocabulary is written once. Each pass adds another precision's encoder to the same cache,
  // so the bundles sit side by side.
  for (const auto& [precision, units] : cases) {
    SCOPED_TRACE(rawValue(precision));
    sensevoicetest::writeSenseVoiceModels(cache(), precision);
    EXPECT_TRUE(SenseVoiceModels::modelsExist(cache(), precision));
    const auto models = SenseVoiceModels::downloadAndLoad(precision);
    // The preprocessor is expected on CPU only whatever the precision. Only the encoder's compute
    // units follow the table.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, units);
    EXPECT_EQ(models.encoder->bundlePath().filename(), std::string(SenseVoiceConfig::encoder(precision).name) + ".mlmodelc");
    // In an array vocabulary, each piece's position becomes its id.
    EXPECT_EQ(models.vocabulary, (TokenVocabulary{{0, "<blank>"}, {1, "\u2581hi"}, {2, "!"}}));
    EXPECT_TRUE(logCapture->logged("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) + ", vocab: 3)"));
  }
  // With the cache already complete, download returns the cache path and logs that the models are
  // present instead of fetching them.
  EXPECT_EQ(SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8), cache());
  EXPECT_TRUE(logCapture->logged("SenseVoice models already present at: " + cache().string()));
}

TEST_F(SenseVoiceModelsTest, VocabularyFilesAsArrayOrObject) {
  sensevoicetest::writeSenseVoiceModels(cache(), SenseVoiceEncoderPrecision::int8);
  // In an object vocabulary, keys are parsed as ids and a non-numeric key such as "x" is skipped.
  // Of the two "5" keys, the later value is the one kept.
  writeVocabularyText(R"({"0": "<blank>", "x": "skipped", "5": "\u2581word", "5": "\u2581last"})");
  EXPECT_EQ(SenseVoiceModels::load(cache(), SenseVoiceEncoderPrecision::int8).vocabulary,
            (TokenVocabulary{{0, "<blank>"}, {5, "\u2581last"}}));

  // A bare number, an array holding a non-string, an object holding an array, and text that is not
  // JSON all fail with the same message.
  for (const char* text : {"42", R"(["a", 1])", R"({"0": ["a"]})", "not json"}) {
    SCOPED_TRACE(text);
    writeVocabularyText(text);
    const auto error = expectError<ASRError>([&] { SenseVoiceModels::load(cache(), SenseVoiceEncoderPrecision::int8); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Failed to parse vocab.json (expected array or dict)");
  }
  fs::remove(cache() / "vocab.json");
  // With no vocab.json at all, the error is a FileError rather than an ASRError.
  EXPECT_THROW(SenseVoiceModels::load(cache(), SenseVoiceEncoderPrecision::int8), platform::FileError);
}

TEST_F(SenseVoiceModelsTest, BundlesAreTakenCompiledOrCompiledFromTheirPackage) {
  sensevoicetest::writeVocabulary(cache(), {"<blank>"});
  sensevoicetest::writeSenseVoiceModels(cache(), SenseVoiceEncoderPrecision::int8);
  // Only the package form of the int8 encoder remains, and load still succeeds from it.
  fs::rename(cache() / "SenseVoiceSmall_int8.mlmodelc", cache() / "SenseVoiceSmall_int8.mlpackage");
  EXPECT_NO_THROW(SenseVoiceModels::load(cache(), SenseVoiceEncoderPrecision::int8));

  // No fp32 encoder was ever written, so the error names that missing model.
  const auto error = expectError<ASRError>([&] { SenseVoiceModels::load(cache(), SenseVoiceEncoderPrecision::fp32); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "SenseVoice model not found: SenseVoiceSmall_fp32");
}

TEST_F(SenseVoiceModelsTest, AnIncompleteCacheIsFetchedAgainWhichOfflineModeRefuses) {
  sensevoicetest::writeVocabulary(cache(), {"<blank>"});
  sensevoicetest::writeSenseVoiceModels(cache(), SenseVoiceEncoderPrecision::fp16);
  // The encoder of another precision is missing, and an interrupted fetch left this one damaged.
  EXPECT_FALSE(SenseVoiceModels::modelsExist(cache(), SenseVoiceEncoderPrecision::int8));
  // Removing one file from inside a bundle is enough for modelsExist to report the cache
  // incomplete.
  fs::remove(cache() / "SenseVoiceSmall.mlmodelc" / "coremldata.bin");
  EXPECT_FALSE(SenseVoiceModels::modelsExist(cache(), SenseVoiceEncoderPrecision::fp16));

  EXPECT_THROW(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16), DownloadError);
  EXPECT_THROW(SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision::fp16), DownloadError);
  // A download that fails in offline mode leaves the existing vocabulary in place.
  EXPECT_TRUE(fs::exists(cache() / "vocab.json"));
  // With true as the second argument, the whole cache folder is gone after the throw.
  EXPECT_THROW(SenseVoiceModels::download(SenseVoiceEncoderPrecision::fp16, true), DownloadError);
  EXPECT_FALSE(fs::exists(cache()));
}

}  // namespace
}  // namespace quenvox
