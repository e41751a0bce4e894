// LS-EEND metadata, loading a bundle and loading from the model cache with the local hub.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "LSEENDDoubles.hpp"
#include "Platform/Core/JSONError.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace lseendmodeltests {

namespace fs = std::filesystem;
using quenvox::LSEENDError;
using quenvox::LSEENDMetadata;
using quenvox::LSEENDModel;

// A snake_case config holding all sixteen keys; the second test removes each key in turn to show
// that every one is required.
const char* const kSnakeConfig = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4,
  "sample_rate": 8000, "max_nspks": 5, "hop_length": 80, "win_length": 400, "n_mels": 23, "context_size": 7,
  "subsampling": 10, "conv_delay": 9, "n_units": 256, "n_heads": 4, "enc_n_layers": 4, "dec_n_layers": 2,
  "conv_kernel_size": 15})";

TEST(LSEENDMetadata, DecodesSnakeOrCamelCaseAndDerivesItsSizes) {
  const auto snake = LSEENDMetadata::decode(kSnakeConfig);
  EXPECT_EQ(snake.chunkSize, 10);
  EXPECT_EQ(snake.maxNspks, 5);
  EXPECT_EQ(snake.encNLayers, 4);
  EXPECT_FLOAT_EQ(snake.frameDurationSeconds, 0.1f);
  // Decoding accepts the camelCase text that `encode()` produces, so a round trip returns the same
  // metadata.
  EXPECT_EQ(LSEENDMetadata::decode(snake.encode()), snake);
  EXPECT_TRUE(snake.encode().starts_with(R"({"chunkSize":10,"frameDurationSeconds":0.1)")) << snake.encode();
  // The derived sizes for this config: 105 mel frames, and a head size of 64, which is 256 units
  // over 4 heads.
  EXPECT_EQ(snake.melFrames(), 105);
  EXPECT_EQ(snake.headDim(), 64);
  EXPECT_NO_THROW(snake.validate());

  // Unknown keys are ignored, not refused.
  auto extra = nlohmann::json::parse(kSnakeConfig);
  extra["unknown_key"] = "ignored";
  EXPECT_EQ(LSEENDMetadata::decode(extra.dump()), snake);

  // `nFFT()` rounds the window length up to a power of two (400 → 512, 512 → 512, 513 → 1024, 1 →
  // 1); zero and negative windows give 0.
  for (const auto& [window, nFFT] : std::vector<std::pair<int, int>>{{400, 512}, {512, 512}, {1, 1}, {0, 0}, {-3, 0}, {513, 1024}}) {
    LSEENDMetadata m;
    m.winLength = window;
    EXPECT_EQ(m.nFFT(), nFFT) << window;
  }
  // Each underscore is dropped and the letter after it is upper-cased; a name with no underscores
  // comes back unchanged.
  EXPECT_EQ(quenvox::convertFromSnakeCase("enc_n_layers"), "encNLayers");
  EXPECT_EQ(quenvox::convertFromSnakeCase("maxNspks"), "maxNspks");
}

TEST(LSEENDMetadata, RefusesMissingKeysWrongTypesAndImpossibleValues) {
  const auto full = nlohmann::json::parse(kSnakeConfig);
  // Erasing any single key fails with `keyNotFound`.
  for (const auto& [key, value] : full.items()) {
    auto missing = full;
    missing.erase(key);
    const auto error = testsupport::expectError<platform::JSONError>([&] { LSEENDMetadata::decode(missing.dump()); });
    ASSERT_TRUE(error) << key;
    EXPECT_EQ(error->kind(), platform::JSONError::Kind::keyNotFound);
  }
  struct Row {
    const char* key;
    nlohmann::json value;
  };
  // Wrong types are refused: a fraction where an integer is due, numbers given as strings, an
  // unsigned 64-bit maximum that does not fit, and null.
  for (const auto& row : {Row{"chunk_size", 1.5}, Row{"n_mels", "23"}, Row{"frame_duration_seconds", "0.1"},
                          Row{"hop_length", 18446744073709551615ull}, Row{"n_units", nullptr}}) {
    auto wrong = full;
    wrong[row.key] = row.value;
    EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { LSEENDMetadata::decode(wrong.dump()); })) << row.key;
  }
  // A top level that is not an object, and truncated text, are JSON errors too.
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([] { LSEENDMetadata::decode("[1, 2]"); }));
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([] { LSEENDMetadata::decode("{\"chunk_size\": "); }));

  // Values no model has, and tensors no memory should be asked for.
  const auto good = lseenddoubles::smallMetadata();
  // Each change breaks one rule that `validate()` enforces, and each must fail with
  // `initializationFailed`: a zero chunk, a negative delay, a NaN duration, more heads than units,
  // tensor sizes too large to allocate, a hop longer than the FFT size, and a count above 2^20.
  const std::vector<std::pair<const char*, std::function<void(LSEENDMetadata&)>>> faults{
      {"chunkSize 0", [](LSEENDMetadata& m) { m.chunkSize = 0; }},
      {"negative delay", [](LSEENDMetadata& m) { m.convDelay = -1; }},
      {"NaN frame", [](LSEENDMetadata& m) { m.frameDurationSeconds = std::nanf(""); }},
      {"heads beyond units", [](LSEENDMetadata& m) { m.nHeads = 16; }},
      {"huge memory", [](LSEENDMetadata& m) { m.nUnits = 1 << 20; m.maxNspks = 1 << 20; }},
      {"hop beyond FFT", [](LSEENDMetadata& m) { m.hopLength = 300; }},
      {"count beyond 2^20", [](LSEENDMetadata& m) { m.nMels = (1 << 20) + 1; }},
  };
  for (const auto& [what, change] : faults) {
    auto m = good;
    change(m);
    const auto error = testsupport::expectError<LSEENDError>([&] { m.validate(); });
    ASSERT_TRUE(error) << what;
    EXPECT_EQ(error->kind(), LSEENDError::Kind::initializationFailed);
  }
  EXPECT_NO_THROW(good.validate());
}

TEST(LSEENDModel, ABundleWithoutAConfigTextIsRefused) {
  testsupport::TemporaryDirectory folder;
  const auto script = std::make_shared<lseenddoubles::Script>();
  const auto bundle = lseenddoubles::writeModel(folder.path(), "m.mlmodelc", lseenddoubles::smallMetadata(), script);
  // As written, the bundle's manifest carries the config, and the loaded metadata equals the small
  // metadata.
  EXPECT_EQ(LSEENDModel(bundle, platform::MLComputeUnits::cpuOnly).metadata(), lseenddoubles::smallMetadata());

  // The manifest's `metadata` object is replaced on disk, so every later construction reads the
  // rewritten file.
  const auto rewriteMetadata = [&](const nlohmann::json& metadata) {
    auto manifest = nlohmann::json::parse(testsupport::readFile(bundle / "manifest.json"));
    manifest["metadata"] = metadata;
    testsupport::writeFile(bundle / "manifest.json", manifest.dump());
  };
  // No `creatorDefined`, no `config` key, or a `config` that is not a string all give the same
  // message.
  for (const auto& metadata : {nlohmann::json::object(), nlohmann::json{{"creatorDefined", {{"other", "x"}}}},
                               nlohmann::json{{"creatorDefined", {{"config", 5}}}}}) {
    rewriteMetadata(metadata);
    const auto error = testsupport::expectError<LSEENDError>([&] { LSEENDModel(bundle, platform::MLComputeUnits::cpuOnly); });
    ASSERT_TRUE(error) << metadata.dump();
    EXPECT_EQ(error->kind(), LSEENDError::Kind::initializationFailed);
    EXPECT_EQ(error->message(), "No `config` found in model metadata");
  }
  // When a config string is present but incomplete, the decoding failure surfaces as a
  // `JSONError`, not as an `LSEENDError`.
  rewriteMetadata({{"creatorDefined", {{"config", "{\"chunk_size\": 4}"}}}});
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { LSEENDModel(bundle, platform::MLComputeUnits::cpuOnly); }));
}

constexpr const char* kLseendRepo = "Quenworks/ls-eend-coreml";

TEST(LSEENDModel, LoadsFromTheCacheAndDownloadsWhatIsMissing) {
  // A local hub stands in for the download service.
  quenvoxtests::FakeHub hub;
  testsupport::TemporaryDirectory exported, cache, home;
  // Nothing may land in the user's folders when the cache folder is given.
  testsupport::ScopedEnvironment dataHome("XDG_DATA_HOME", home.path().string());
  const auto script = std::make_shared<lseenddoubles::Script>();
  const auto bundle = lseenddoubles::writeModel(exported.path(), "ls_eend_ami_100ms.mlmodelc",
                                                lseenddoubles::smallMetadata(), script);
  // The exported bundle is published under the repository path that the ami 100 ms variant is
  // fetched from.
  hub.addFolder(kLseendRepo, bundle, "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc");
  using quenvox::ModelNames::LSEEND::StepSize;
  using quenvox::ModelNames::LSEEND::Variant;
  {
    testsupport::ScopedLogCapture log;
    // The cache starts empty, so this first load downloads the bundle and logs the local path it
    // missed together with the hub path.
    const auto model = LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, cache.path());
    EXPECT_EQ(model->metadata(), lseenddoubles::smallMetadata());
    // The local location is the cache folder, then `ls-eend/ami`, then the hub path.
    const fs::path location = cache.path() / "ls-eend/ami/optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc";
    EXPECT_TRUE(fs::exists(location / "coremldata.bin"));
    EXPECT_TRUE(log->logged("Models not found in cache at " + location.string() +
                            "; downloading optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc\u2026"));
  }
  {
    // Present now: loaded without a word and without the hub.
    testsupport::ScopedLogCapture log;
    // The second load finds the bundle in the cache, downloads nothing and logs nothing under the
    // model's category.
    EXPECT_NO_THROW(LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step100ms, cache.path()));
    EXPECT_TRUE(log->messages("LS-EEND Model").empty());
  }
  // A step whose folder the hub lists empty: the download succeeds and brings nothing.
  hub.server.serve(quenvoxtests::FakeHub::treePath(kLseendRepo, "optimized/ami/500ms/ls_eend_ami_500ms.mlmodelc"), "[]");
  const auto error = testsupport::expectError<LSEENDError>(
      [&] { LSEENDModel::loadFromHuggingFace(Variant::ami, StepSize::step500ms, cache.path()); });
  ASSERT_TRUE(error);
  {
    // The error names both the local location that was checked and a hub path.
    EXPECT_EQ(error->message(), "HF download completed but mlmodelc missing at " +
                                    (cache.path() / "ls-eend/ami/optimized/ami/500ms/ls_eend_ami_500ms.mlmodelc").string() +
                                    ". Expected HF path: 500ms/ls_eend_ami_500ms.mlmodelc");
  }
  // Since the cache folder was given, nothing was written under the data home.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

}  // namespace lseendmodeltests
