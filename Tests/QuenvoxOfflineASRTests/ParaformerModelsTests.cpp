/*
 * Checks how ParaformerModels finds, loads, downloads and repairs the model set on disk. The
 * fixture points XDG_DATA_HOME at a temporary folder, so the default cache resolves to folder(),
 * starts each test in offline mode and captures the log. writeSet puts doubles for both precisions
 * and a one-piece vocabulary in a chosen place. Tests then load from that folder or serve a copy
 * through a FakeHub.
 */
#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerManager.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerModels.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "QuenvoxOfflineASRTests/ParaformerModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

namespace fs = std::filesystem;
using platform::MLComputeUnits;
using testsupport::expectError;

class ParaformerModelsTest : public testing::Test {
 protected:
  fs::path folder() const { return temp.path() / "Quenvox" / "Models" / "paraformer-large-zh"; }
  void writeSet(const fs::path& where) {
    for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
      paraformertest::writeParaformerModels(where, precision);
    }
    // One piece plus the three markers gives a vocabulary of 4.
    paraformertest::writeParaformerVocabulary(where, {"\u4f60"});
  }

  testsupport::TemporaryDirectory temp;
  testsupport::ScopedEnvironment dataHome{"XDG_DATA_HOME", temp.path().string()};
  // Each test starts offline, so download can only use files already present unless a test turns
  // this off.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                        true};
  testsupport::ScopedLogCapture log;
};

TEST_F(ParaformerModelsTest, LoadsEachPrecisionOnItsComputeUnits) {
  writeSet(folder());
  // The int8 set names its own encoder and decoder but shares the preprocessor, CIF model and
  // vocabulary.
  EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
            (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                   "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
  for (const auto precision : {ParaformerPrecision::fp16, ParaformerPrecision::int8}) {
    const auto models = ParaformerModels::downloadAndLoad(precision);
    // The preprocessor runs on CPU only, while the other three models run on CPU and Neural
    // Engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    for (const auto& model : {models.encoder, models.cifAlphas, models.decoder}) {
      EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    EXPECT_EQ(models.encoder->bundlePath().filename(),
              std::string(ParaformerConfig::encoderName(precision)) + ".mlmodelc");
    EXPECT_EQ(models.vocabulary.size(), 4u);
    EXPECT_TRUE(log->logged("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) + ", vocab: 4)"));
  }
  int progressCalls = 0;
  // With every file present, download returns the folder without fetching, so the progress
  // callback never runs.
  EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8, false, [&](const DownloadProgress&) { ++progressCalls; }),
            folder());
  EXPECT_EQ(progressCalls, 0);
  EXPECT_TRUE(log->logged("Paraformer models already present at: " + folder().string()));
}

TEST_F(ParaformerModelsTest, VocabularyAsArrayOrObject) {
  EXPECT_EQ(parseTokenVocabulary(R"(["a", "b", "c", "d"])"),
            (TokenVocabulary{{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}}));
  // Integer keys become ids, and other keys such as "name" are skipped.
  EXPECT_EQ(parseTokenVocabulary(R"({"12": "x", "name": "y"})"), (TokenVocabulary{{12, "x"}}));
  // A non-string entry, a non-string value, a bare number and text that is not JSON all give the
  // same message.
  for (const char* text : {R"(["a", 1])", R"({"1": 2})", "7", "not json"}) {
    EXPECT_EQ(expectError<ASRError>([&] { parseTokenVocabulary(text); }, &ASRError::message),
              "Failed to parse vocab.json (expected array or dict)")
        << text;
  }
  writeSet(folder());
  fs::remove(folder() / "vocab.json");
  // A missing vocab.json surfaces as a FileError from load, not an ASRError, and the set no longer
  // counts as present.
  EXPECT_THROW(ParaformerModels::load(folder(), ParaformerPrecision::fp16), platform::FileError);
  EXPECT_FALSE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::fp16));
}

TEST_F(ParaformerModelsTest, BundlesCompiledOrFromPackages) {
  writeSet(folder());
  // Both forms: the compiled bundle is taken.
  fs::copy(folder() / "ParaformerEncoder.mlmodelc", folder() / "ParaformerEncoder.mlpackage", fs::copy_options::recursive);
  EXPECT_EQ(ParaformerModels::load(folder(), ParaformerPrecision::fp16).encoder->bundlePath(),
            folder() / "ParaformerEncoder.mlmodelc");
  // Only the package: compiled elsewhere, every time, and the set is not ready for the cache.
  fs::remove_all(folder() / "ParaformerEncoder.mlmodelc");
  const auto compiled = ParaformerModels::load(folder(), ParaformerPrecision::fp16).encoder->bundlePath();
  EXPECT_NE(compiled.parent_path(), folder());
  EXPECT_FALSE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::fp16));
  fs::remove_all(folder() / "ParaformerEncoder.mlpackage");
  // With neither form on disk, the error names the model without an extension.
  EXPECT_EQ(expectError<ASRError>([&] { ParaformerModels::load(folder(), ParaformerPrecision::fp16); }, &ASRError::message),
            "Paraformer model not found: ParaformerEncoder");
  // With the encoder gone the set is incomplete, and offline mode makes download throw.
  EXPECT_THROW(ParaformerModels::download(ParaformerPrecision::fp16), DownloadError);  // offline
}

TEST_F(ParaformerModelsTest, FetchesAndRepairsThroughTheHub) {
  // Turned off here so download may reach the fake hub.
  ModelHub::setOfflineMode(false);
  quenvoxtests::FakeHub hub;
  writeSet(temp.path() / "published");
  // The hub serves the published folder under this repository id.
  hub.addFolder("Quenworks/paraformer-large-zh-coreml", temp.path() / "published");

  EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8, true), folder());
  EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));
  // The fp16 check passes too, so the fetch brought the fp16 encoder and decoder along with the
  // int8 set.
  EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::fp16));

  // A cached bundle judged ready that cannot load is deleted and fetched once more.
  testsupport::writeBrokenBundle(folder(), "ParaformerDecoder.mlmodelc", testsupport::BundleFault::failsToLoad);
  const auto manager = ParaformerManager::load(ParaformerPrecision::fp16);
  EXPECT_TRUE(log->logged("Deleting cache and re-downloading\u2026"));
  // The default options script no ids and no weights, so after the repair one frame of silence
  // transcribes to empty text.
  EXPECT_EQ(manager->transcribe(std::vector<float>(960, 0.0f)), "");
}

}  // namespace
}  // namespace quenvox
