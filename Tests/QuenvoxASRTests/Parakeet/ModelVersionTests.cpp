/*
 * Tests the per-version tables of the Parakeet model set: repository and cache names, blank id,
 * decoder layers, encoder hidden size, fused-encoder and v3-family flags, and the vocabulary file.
 * It also covers bundle file names by version and encoder precision, the required bundle sets, and
 * role-to-member access. The rest covers compute configurations under the CI variable, the default
 * cache folder under XDG_DATA_HOME, and the wording of model errors.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/AsrModels.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLComputeUnits;
using platform::MLModelConfiguration;
using Names = std::set<std::string>;

// Each row is checked against the same index of allAsrModelVersions, so rows must follow that
// order.
TEST(AsrModelVersionTest, EachVersionCarriesItsRepositoryAndConstants) {
  const struct {
    AsrModelVersion version;
    const char* repository;
    const char* cacheFolder;
    std::int64_t blank, layers, hidden;
    bool fused, v3Family;
    const char* vocabulary;
  } rows[] = {
      {AsrModelVersion::v2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", 1024, 2, 1024, false, false,
       "parakeet_vocab.json"},
      {AsrModelVersion::v3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", 8192, 2, 1024, false, true,
       "parakeet_vocab.json"},
      {AsrModelVersion::redux, "parakeet-redux-coreml", "parakeet-redux", 8192, 2, 1024, false, true,
       "parakeet_vocab.json"},
      {AsrModelVersion::ultra, "parakeet-ultra-coreml", "parakeet-ultra", 8192, 2, 1024, false, true,
       "parakeet_vocab.json"},
      {AsrModelVersion::tdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", 1024, 1, 512, true, false,
       "parakeet_vocab.json"},
      {AsrModelVersion::tdtJa, "parakeet-0.6b-ja-coreml", "parakeet-ja", 3072, 2, 1024, false, false, "vocab.json"},
  };
  // The counts must match, so adding a version without a row fails here.
  ASSERT_EQ(allAsrModelVersions().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(allAsrModelVersions()[i], row.version);
    EXPECT_EQ(name(repo(row.version)), row.repository);
    EXPECT_EQ(cacheFolderName(row.version), row.cacheFolder);
    EXPECT_EQ(blankId(row.version), row.blank);
    EXPECT_EQ(decoderLayers(row.version), row.layers);
    EXPECT_EQ(encoderHiddenSize(row.version), row.hidden);
    EXPECT_EQ(hasFusedEncoder(row.version), row.fused);
    EXPECT_EQ(isV3Family(row.version), row.v3Family);
    EXPECT_EQ(vocabularyFileName(row.version), row.vocabulary);
  }
}

// In these rows the encoder file name changes with precision only for v3. tdtJa uses its own
// decoder, joint and vocabulary files.
TEST(AsrModelsFilesTest, FileNamesFollowVersionAndPrecision) {
  using P = ParakeetEncoderPrecision;
  const struct {
    AsrModelVersion version;
    P precision;
    AsrModels::FileNames files;
  } rows[] = {
      {AsrModelVersion::v2, P::int4, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::v3, P::int8, {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::v3, P::int8V2,
       {"Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::v3, P::int4,
       {"EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::ultra, P::int4,
       {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::redux, P::int8V2,
       {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::tdtCtc110m, P::int8,
       {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"}},
      {AsrModelVersion::tdtJa, P::int8, {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"}},
  };
  for (const auto& row : rows) EXPECT_EQ(AsrModels::getModelFileNames(row.version, row.precision), row.files);
}

// Each set is Preprocessor plus the version's bundles, without the vocabulary file. tdtCtc110m,
// marked as having a fused encoder, lists no encoder bundle.
TEST(AsrModelsFilesTest, RequiredSetsNameTheBundlesAVersionNeeds) {
  using P = ParakeetEncoderPrecision;
  const Names v2{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"};
  EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::v2, P::int4), v2);
  // The default required set equals v2 at int4.
  EXPECT_EQ(AsrModels::requiredModelNames(), v2);
  EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::v3, P::int4),
            (Names{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
  for (const auto version : {AsrModelVersion::redux, AsrModelVersion::ultra}) {
    EXPECT_EQ(AsrModels::getRequiredModels(version, P::int4),
              (Names{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
  }
  EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtCtc110m, P::int8),
            (Names{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}));
  EXPECT_EQ(AsrModels::getRequiredModels(AsrModelVersion::tdtJa, P::int8),
            (Names{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}));
}

// usesSplitFrontend follows the version field: false for tdtCtc110m and true for v2. model(role)
// returns a reference to the matching member, not a copy.
TEST(AsrModelsFilesTest, ASetKnowsItsFrontEndAndModelsByRole) {
  AsrModels models;
  models.version = AsrModelVersion::tdtCtc110m;
  EXPECT_FALSE(models.usesSplitFrontend());
  models.version = AsrModelVersion::v2;
  EXPECT_TRUE(models.usesSplitFrontend());
  EXPECT_EQ(&models.model(AsrModelRole::joint), &models.joint);
  EXPECT_EQ(&models.model(AsrModelRole::ctcHead), &models.ctcHead);
  EXPECT_EQ(&models.model(AsrModelRole::preprocessor), &models.preprocessor);
}

TEST(AsrModelsConfigurationTest, ConfigurationsFollowTheCISwitch) {
  EXPECT_EQ(AsrModels::defaultConfiguration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
  {
    // CI is set, even though empty, so optimizedConfiguration(true) drops to CPU only. The
    // variable is restored when the block ends.
    testsupport::ScopedEnvironment ci("CI", "");
    EXPECT_EQ(AsrModels::optimizedConfiguration(true), (MLModelConfiguration{MLComputeUnits::cpuOnly, true}));
  }
  // nullopt unsets CI, so the neural engine is kept and the second field follows the argument.
  testsupport::ScopedEnvironment noCI("CI", std::nullopt);
  EXPECT_EQ(AsrModels::optimizedConfiguration(false), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
  EXPECT_TRUE(AsrModels::optimizedPredictionOptions().outputBackings.empty());
}

// The cache directory is XDG_DATA_HOME/Quenvox/Models/<cacheFolderName>, for example parakeet-ja
// for tdtJa.
TEST(AsrModelsConfigurationTest, TheDefaultCacheIsTheVersionsFolderUnderTheModelRoot) {
  testsupport::TemporaryDirectory data;
  testsupport::ScopedEnvironment home("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::tdtJa), data.path() / "Quenvox/Models/parakeet-ja");
  EXPECT_EQ(AsrModels::defaultCacheDirectory(AsrModelVersion::v3), data.path() / "Quenvox/Models/parakeet-tdt-0.6b-v3");
}

// Each description embeds its argument. Only a compilation failure adds a hint to re-download.
TEST(AsrModelsErrorTest, DescriptionsReadAsShownToPeople) {
  EXPECT_EQ(AsrModelsError::modelNotFound("Decoder.mlmodelc", "/tmp/m/Decoder.mlmodelc").localizedDescription(),
            "ASR model 'Decoder.mlmodelc' not found at: /tmp/m/Decoder.mlmodelc");
  EXPECT_EQ(AsrModelsError::downloadFailed("offline").localizedDescription(), "Failed to download ASR models: offline");
  EXPECT_EQ(AsrModelsError::loadingFailed("no joint").localizedDescription(), "Failed to load ASR models: no joint");
  EXPECT_EQ(AsrModelsError::modelCompilationFailed("bad op").localizedDescription(),
            "Failed to compile ASR models: bad op. Try deleting the models and re-downloading.");
}

}  // namespace
}  // namespace quenvox
