/*
 * Tests SortformerModels against bundles written to disk. An echo bundle shows how runMainModel
 * cuts or zero-pads its inputs into the fixed-size model arrays. The streaming double checks
 * output-name fallback, float16 widening and the error text for missing outputs. Other tests parse
 * the chunk geometry from creator metadata, pick compute units from variant, precision and device
 * memory, and load a variant through a fake hub into a cache folder without touching disk when the
 * configuration has no variant.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerModels.hpp"

#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "SortformerModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using platform::MLComputeUnits;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using testsupport::expectError;

// Echoes the inputs: [chunk first, chunk last, fifo first, spkcache last] and the three lengths.
std::filesystem::path modelsEchoBundle(const std::filesystem::path& folder, const SortformerConfig& config) {
  const auto int32 = MLMultiArrayDataType::int32;
  return testsupport::writeBundle(
      folder, "Echo.mlmodelc",
      {arrayFeature("chunk", {1, config.chunkMelFrames(), 128}), arrayFeature("chunk_lengths", {1}, int32),
       arrayFeature("spkcache", {1, config.spkcacheLen, 512}), arrayFeature("spkcache_lengths", {1}, int32),
       arrayFeature("fifo", {1, config.fifoLen, 512}), arrayFeature("fifo_lengths", {1}, int32)},
      {arrayFeature("speaker_preds_out", {1, 2, 4}), arrayFeature("chunk_pre_encoder_embs_out", {1, 1, 512}),
       arrayFeature("chunk_pre_encoder_lengths_out", {1}, int32)},
      [](const platform::FunctionModelCall& call) {
        // Index 7 is never set, so the echoed predictions end in 0.
        auto preds = MLMultiArray::make({1, 2, 4}, MLMultiArrayDataType::float32);
        const auto chunk = call.input("chunk");
        const auto spkcache = call.input("spkcache");
        preds->setValue(0, chunk->value(0));
        // The last element of each array shows whether the input filled the array to its end or
        // was zero-padded.
        preds->setValue(1, chunk->value(chunk->count() - 1));
        preds->setValue(2, call.input("fifo")->value(0));
        preds->setValue(3, spkcache->value(spkcache->count() - 1));
        preds->setValue(4, call.input("chunk_lengths")->value(0));
        preds->setValue(5, call.input("fifo_lengths")->value(0));
        preds->setValue(6, call.input("spkcache_lengths")->value(0));
        auto lengths = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
        // The lengths output always reports one frame, which the test reads back as chunkLength 1.
        lengths->setValue(0, 1);
        return std::map<std::string, MLFeatureValue>{
            {"speaker_preds_out", MLFeatureValue(preds)},
            {"chunk_pre_encoder_embs_out", MLFeatureValue(MLMultiArray::make({1, 1, 512}, MLMultiArrayDataType::float32))},
            {"chunk_pre_encoder_lengths_out", MLFeatureValue(lengths)}};
      });
}

TEST(SortformerModelsTest, InputsAreCutOrZeroPaddedIntoTheArrays) {
  testsupport::TemporaryDirectory folder;
  const auto& config = SortformerConfig::fastV2;
  const auto models = SortformerModels::load(config, modelsEchoBundle(folder.path(), config), MLComputeUnits::cpuOnly);
  // The chunk holds five values more than 112 × 128. The echoed last element is still 3, so the
  // surplus is cut, while the passed length 104 reaches chunk_lengths unchanged.
  const std::vector<float> longChunk(112 * 128 + 5, 3.0f);
  // Seven FIFO values with a FIFO length of 1: the FIFO's first element echoes 2 whatever the
  // stated length.
  const std::vector<float> fifo(7, 2.0f);
  const std::vector<float> cache(188 * 512, 4.0f);
  auto out = models.runMainModel(longChunk, 104, cache, 188, fifo, 1, config);
  // The order is chunk first, chunk last, FIFO first, cache last, chunk length, FIFO length, cache
  // length, and the unset 0.
  EXPECT_EQ(out.predictions, (std::vector<float>{3, 3, 2, 4, 104, 1, 188, 0}));
  EXPECT_EQ(out.chunkLength, 1);
  EXPECT_EQ(out.chunkEmbeddings.size(), 512u);

  // A shorter chunk leaves zeros behind it, an empty one an all-zero input.
  out = models.runMainModel(std::vector<float>(10, 1.0f), 1, {}, 0, {}, 0, config);
  EXPECT_EQ(out.predictions, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0}));
  out = models.runMainModel({}, 0, {}, 0, {}, 0, config);
  EXPECT_EQ(out.predictions[0], 0.0f);

  // A length of 2^40 mel frames is refused with the invalidState kind.
  EXPECT_EQ(expectError<SortformerError>([&] { models.runMainModel({}, 1LL << 40, {}, 0, {}, 0, config); },
                                         &SortformerError::kind),
            SortformerError::Kind::invalidState);
}

TEST(SortformerModelsTest, OutputNamesFallBackAndFloat16IsWidened) {
  const auto& config = SortformerConfig::fastV2;
  struct Case {
    const char* name;
    bool olderNames, float16, emptyLengths;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"current names", false, false, false, std::nullopt},
      {"older names", true, false, false, std::nullopt},
      {"float16 embeddings", false, true, false, std::nullopt},
      {"empty lengths", false, false, true,
       "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
  };
  // Every band sits at the log floor −16 except band 40 at 3.0, so each eight-frame group is
  // loudest in band 40, which maps to slot 1. The 104 mel frames make 13 output frames.
  std::vector<float> mel(104 * 128, -16.0f);
  for (int f = 0; f < 104; ++f) mel[static_cast<std::size_t>(f * 128 + 40)] = 3.0f;  // slot 1 throughout
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testsupport::TemporaryDirectory folder;
    sortformertest::StreamingDoubleOptions options;
    options.olderOutputNames = row.olderNames;
    options.float16Embeddings = row.float16;
    options.emptyLengths = row.emptyLengths;
    const auto models = SortformerModels::load(config, sortformertest::writeStreamingDouble(folder.path(), config, options));
    if (row.error) {
      // The empty-lengths error is read through localizedDescription, which carries the "Inference
      // failed:" prefix.
      EXPECT_EQ(expectError<SortformerError>([&] { models.runMainModel(mel, 104, {}, 0, {}, 0, config); },
                                             &SortformerError::localizedDescription),
                *row.error);
      continue;
    }
    const auto out = models.runMainModel(mel, 104, {}, 0, {}, 0, config);
    EXPECT_EQ(out.chunkLength, 13);
    ASSERT_EQ(out.predictions.size(), 13u * 4);
    // Frame 0, slot 1.
    EXPECT_EQ(out.predictions[1], 0.95f);
    ASSERT_EQ(out.chunkEmbeddings.size(), 13u * 512);
    // Row 1, value 1 holds that frame's slot-1 probability. EXPECT_NEAR is needed because the
    // float16 case rounds 0.95 before it is widened.
    EXPECT_NEAR(out.chunkEmbeddings[512 + 1], 0.95f, 1e-3f);
  }

  testsupport::TemporaryDirectory folder;
  // A bundle with no inputs and only an output named "other", so neither prediction name is found.
  // Its error is read through message, without the prefix.
  const auto bare = testsupport::writeBundle(folder.path(), "Bare.mlmodelc", {}, {arrayFeature("other", {1})},
                                             [](const platform::FunctionModelCall&) {
                                               return std::map<std::string, MLFeatureValue>{
                                                   {"other", MLFeatureValue(MLMultiArray::make({1}, MLMultiArrayDataType::float32))}};
                                             });
  const auto models = SortformerModels::load(config, bare);
  EXPECT_EQ(expectError<SortformerError>([&] { models.runMainModel({}, 0, {}, 0, {}, 0, config); },
                                         &SortformerError::message),
            "Missing speaker_preds or speaker_preds_out");
}

TEST(SortformerModelsTest, TheGeometryIsReadFromTheMetadata) {
  // Every key is present and valid here; each case below changes or removes a single key from this
  // base.
  const std::map<std::string, std::string> complete = {{"chunk_len", "6"},  {"chunk_left_context", "1"},
                                                       {"chunk_right_context", "+7"}, {"fifo_len", "40"},
                                                       {"spkcache_len", "188"}};
  struct Case {
    const char* key;
    std::optional<std::string> value;  // none: the key is missing
    bool present;
  };
  // Accepted: a leading + and a negative value. Refused: a missing or empty value, trailing
  // characters, a lone +, a number too large to fit, a leading space and a doubled sign.
  const Case cases[] = {{"chunk_len", "6", true},          {"chunk_right_context", "+7", true},
                        {"chunk_len", "-2", true},         {"fifo_len", std::nullopt, false},
                        {"fifo_len", "", false},           {"spkcache_len", "18x", false},
                        {"chunk_len", "+", false},         {"chunk_len", "99999999999999999999", false},
                        {"chunk_len", " 6", false},        {"chunk_left_context", "+-1", false}};
  for (const auto& row : cases) {
    auto metadata = complete;
    if (row.value) {
      metadata[row.key] = *row.value;
    } else {
      metadata.erase(row.key);
    }
    platform::MLModelDescription description;
    description.creatorDefinedMetadata = metadata;
    const auto geometry = SortformerModels::embeddedConfig(description);
    EXPECT_EQ(geometry.has_value(), row.present) << row.key << " = " << row.value.value_or("(missing)");
  }
  platform::MLModelDescription described;
  described.creatorDefinedMetadata = complete;
  // "+7" parses as 7; the fields follow the key order chunk_len, left context, right context,
  // fifo_len, spkcache_len.
  EXPECT_EQ(SortformerModels::embeddedConfig(described), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
  // A description without metadata yields no geometry.
  EXPECT_EQ(SortformerModels::embeddedConfig(platform::MLModelDescription{}), std::nullopt);

  // Through a bundle on disk.
  testsupport::TemporaryDirectory folder;
  const auto bundle = sortformertest::writeStreamingDouble(folder.path(), SortformerConfig::fastV2);
  // The metadata is written into the already-built bundle, and the loaded models expose it through
  // embeddedConfig.
  testsupport::setCreatorDefinedMetadata(bundle, complete);
  EXPECT_EQ(SortformerModels::load(SortformerConfig::fastV2, bundle).embeddedConfig()->spkcacheLen, 188);
}

TEST(SortformerModelsTest, ComputeUnitsFollowVariantPrecisionAndMemory) {
  constexpr std::uint64_t gib = 1ULL << 30;
  auto palettized = SortformerConfig::highContextV2;
  palettized.precision = SortformerConfig::ModelPrecision::palettized;
  struct Case {
    SortformerConfig config;
    std::uint64_t memory;
    MLComputeUnits expected;
  };
  // Only fp16 highContextV2 below 8 GiB and highContextV2_1 at 4 GiB fall back to cpuOnly; the
  // palettized head, fastV2 and a default configuration get all units at 4 GiB.
  const Case cases[] = {
      {SortformerConfig::highContextV2, gib * 79 / 10, MLComputeUnits::cpuOnly},
      {SortformerConfig::highContextV2_1, gib * 4, MLComputeUnits::cpuOnly},
      {SortformerConfig::highContextV2, gib * 8, MLComputeUnits::all},
      {palettized, gib * 4, MLComputeUnits::all},
      {SortformerConfig::fastV2, gib * 4, MLComputeUnits::all},
      {SortformerConfig{}, gib * 4, MLComputeUnits::all},
  };
  testsupport::ScopedLogCapture log;
  for (const auto& row : cases) {
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(row.config, row.memory), row.expected);
  }
  const auto warnings = log->messages("SortformerModels", AppLogger::Level::warning);
  // Two warnings come out of the six rows. rfind at position 0 checks that the first one starts
  // with the given text, where the first row's 79/10 GiB appears as 7.9GB.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("Loading large fp16 highContextV2 head on a 7.9GB device with .cpuOnly", 0), 0u);

  // An explicit choice wins over the rule.
  testsupport::TemporaryDirectory folder;
  const auto bundle = sortformertest::writeStreamingDouble(folder.path(), SortformerConfig::highContextV2);
  // cpuAndGPU passed to load takes precedence over what recommendedComputeUnits would choose for
  // this variant.
  EXPECT_EQ(SortformerModels::load(SortformerConfig::highContextV2, bundle, MLComputeUnits::cpuAndGPU)
                .mainModel()
                ->configuration()
                .computeUnits,
            MLComputeUnits::cpuAndGPU);

  testsupport::ScopedEnvironment ci("CI", "1");
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  // Removing the variable lets the same scope check the default without CI, which is all units.
  ci.set(std::nullopt);
  EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
}

TEST(SortformerModelsTest, TheHubLoadFetchesTheVariantsBundleIntoTheCache) {
  testsupport::TemporaryDirectory source;
  testsupport::TemporaryDirectory cache;
  auto config = SortformerConfig::balancedV2;
  config.precision = SortformerConfig::ModelPrecision::palettized;
  // The fake repository holds the bundle at v3/palettized/SortformerNvidiaLow_v2.mlmodelc. The
  // rename replaces the double's own bundle name with that one.
  const auto bundleFolder = source.path() / "v3" / "palettized";
  std::filesystem::create_directories(bundleFolder);
  const auto written = sortformertest::writeStreamingDouble(bundleFolder, config);
  std::filesystem::rename(written, bundleFolder / "SortformerNvidiaLow_v2.mlmodelc");
  quenvoxtests::FakeHub hub;
  hub.addFolder("Quenworks/diar-streaming-sortformer-coreml", source.path());
  std::vector<double> fractions;
  const auto models = SortformerModels::loadFromHuggingFace(
      config, cache.path(), MLComputeUnits::cpuOnly, [&](const DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
  EXPECT_EQ(models.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
  // The download lands under a sortformer folder in the cache, keeping the repository's relative
  // path.
  EXPECT_TRUE(std::filesystem::exists(cache.path() / "sortformer" / "v3" / "palettized" / "SortformerNvidiaLow_v2.mlmodelc"));
  EXPECT_FALSE(fractions.empty());
}

TEST(SortformerModelsTest, TheHubLoadRefusesAConfigurationWithoutVariantBeforeDownloading) {
  testsupport::TemporaryDirectory folder;
  // A hand-made configuration with only chunkLen set, so it has no variant to fetch.
  const SortformerConfig handMade{.chunkLen = 8};
  EXPECT_EQ(expectError<SortformerError>([&] { SortformerModels::loadFromHuggingFace(handMade, folder.path()); },
                                         &SortformerError::localizedDescription),
            "Failed to load Sortformer model: Unsupported Sortformer configuration");
  // The folder is still empty, so the refusal happens before anything is downloaded.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace quenvox
