/*
 * Tests loading the Nano model set from a folder. A complete local folder loads offline, a voice
 * with a wrong embedding is refused and kept on disk, and table and voice shapes are checked
 * against the config. Against a FakeHub, only the requested extended set is fetched and a damaged
 * voice is fetched again. writeNanoFolder builds a folder of echoing bundles with small tables, a
 * voice and a tiny tokenizer, while nanoVoice and the table lambdas make the shapes that validate
 * accepts or refuses.
 */
#include <gtest/gtest.h>

#include "QuenvoxChatterboxTests/ChatterboxFixtures.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
namespace names = quenvox::ModelNames::ChatterboxNano;
using quenvox::ChatterboxError;
using quenvox::ChatterboxNanoConfig;
using quenvox::ChatterboxNanoModels;
using quenvox::ChatterboxNanoOutputCapacity;
using quenvox::ChatterboxTables;

// Width 8, 300 text rows and 20 speech rows.
const ChatterboxNanoConfig nanoSmall{.hiddenSize = 8, .textVocabSize = 300, .outputVocabSize = 20};

// A tensor of `value` everywhere.
chatterboxtest::Tensor nanoF32(std::string name, std::vector<std::int64_t> shape, float value) {
  // Product of the dimensions; an empty shape gives one element.
  std::int64_t count = 1;
  for (const auto d : shape) count *= d;
  return chatterboxtest::f32(std::move(name), std::move(shape), std::vector<float>(static_cast<std::size_t>(count), value));
}

chatterboxtest::Tensor nanoI32(std::string name, std::int64_t count) {
  return chatterboxtest::i32(std::move(name), {count}, std::vector<std::int32_t>(static_cast<std::size_t>(count), 0));
}

// prompt_feat has two rows per prompt token, so 3 tokens give 6 rows; validate refuses 7 rows for
// 3 tokens, as a row below shows.
std::vector<chatterboxtest::Tensor> nanoVoice(int embedding = 192, std::int64_t promptTokens = 3) {
  return {nanoF32("t3_cond_emb", {1, 5, 8}, 0.5f), nanoF32("prompt_feat", {1, 2 * promptTokens, 80}, 0.25f),
          nanoI32("prompt_token", promptTokens), nanoF32("embedding", {1, embedding}, 0.1f)};
}

// Every file of the standard capacity in `root`/chatterbox-nano.
fs::path writeNanoFolder(const fs::path& root, int voiceEmbedding = 192, bool withExtended = false) {
  const auto repo = root / "chatterbox-nano";
  std::vector<std::string_view> bundles{names::prefillFile, names::decodeFile, names::flowFile, names::vocoderFile};
  if (withExtended) bundles.insert(bundles.end(), {names::flowFileExtended, names::vocoderFileExtended});
  for (const auto bundle : bundles) {
    testsupport::writeBundle(repo, std::string(bundle), {testsupport::arrayFeature("x", {1})},
                             {testsupport::arrayFeature("y", {1})}, [](const platform::FunctionModelCall& call) {
                               return std::map<std::string, platform::MLFeatureValue>{
                                   {"y", platform::MLFeatureValue(call.input("x"))}};
                             });
  }
  chatterboxtest::writeFile(repo / names::tablesFile, chatterboxtest::safetensors({nanoF32("text_emb", {300, 8}, 0.1f),
                                                                                  nanoF32("speech_emb", {20, 8}, 0.2f)}));
  chatterboxtest::writeFile(repo / names::defaultVoiceFile, chatterboxtest::safetensors(nanoVoice(voiceEmbedding)));
  // With the merge "h i", "hi" becomes id 3; [laugh] is an added token at 299.
  chatterboxtest::writeFile(repo / names::vocabFile, R"({"h":1,"i":2,"hi":3})");
  chatterboxtest::writeFile(repo / names::mergesFile, "#version: 0.2\nh i\n");
  chatterboxtest::writeFile(repo / names::addedTokensFile, R"({"[laugh]":299})");
  return repo;
}

std::string nanoModelsError(const std::function<void()>& call) {
  return testsupport::expectError<ChatterboxError>(call, &ChatterboxError::text).value_or("<none>");
}

TEST(ChatterboxNanoModels, LoadsACompleteFolderWithoutTheNetwork) {
  testsupport::TemporaryDirectory root;
  const auto repo = writeNanoFolder(root.path());
  // Offline mode lasts only for this scope; a download attempt throws instead of reaching the
  // network.
  testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
  // The root is passed, not the repo; load looks in its chatterbox-nano folder, as repoDir shows.
  const auto models = ChatterboxNanoModels::load(root.path(), ChatterboxNanoOutputCapacity::standard, nullptr, nanoSmall);
  EXPECT_EQ(models.repoDir, repo);
  EXPECT_EQ(models.flow->bundlePath().filename(), names::flowFile);
  EXPECT_EQ(models.tables->textEmb.rows, 300);
  EXPECT_EQ(models.voice->promptTokens.size(), 3u);
  // The single merge joins h and i into 3, and [laugh] is matched whole as 299.
  EXPECT_EQ(models.tokenizer->encode("hi[laugh]"), (std::vector<std::int64_t>{3, 299}));
  // The extended capacity's bundles are missing, and offline they cannot be fetched.
  EXPECT_EQ(testsupport::expectError<quenvox::DownloadError>(
                [&] {
                  // The standard files alone do not satisfy the extended capacity.
                  ChatterboxNanoModels::load(root.path(), ChatterboxNanoOutputCapacity::extended, nullptr, nanoSmall);
                },
                &quenvox::DownloadError::localizedDescription),
            "Quenvox offline mode: download(chatterbox-nano) blocked");
}

TEST(ChatterboxNanoModels, ADamagedVoiceIsNotDeletedOffline) {
  testsupport::TemporaryDirectory root;
  // An embedding of 191 in place of 192 damages the voice.
  const auto repo = writeNanoFolder(root.path(), 191);
  testsupport::ScopedSetting offline(quenvox::ModelHub::offlineMode, quenvox::ModelHub::setOfflineMode, true);
  EXPECT_EQ(nanoModelsError([&] {
              ChatterboxNanoModels::load(root.path(), ChatterboxNanoOutputCapacity::standard, nullptr, nanoSmall);
            }),
            "voice dimensions mismatch");
  // Compare the online test below, where a damaged voice is deleted and fetched again.
  EXPECT_TRUE(fs::exists(repo / names::defaultVoiceFile));
}

TEST(ChatterboxNanoModels, ChecksTheTableAndVoiceShapes) {
  const auto table = [](std::int64_t rows, std::int64_t cols) {
    return ChatterboxTables::Table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols))};
  };
  // Tables that match nanoSmall: 300 text rows and 20 speech rows, both 8 wide.
  const ChatterboxTables::Nano tables{table(300, 8), table(20, 8)};
  // Voice parts: 5 conditioning rows of 8, the prompt tokens, featRows rows of 80 features, and
  // the speaker embedding.
  const auto voice = [&](std::int64_t featRows, std::size_t tokens, std::size_t embedding) {
    return ChatterboxTables::Voice{table(5, 8), std::vector<std::int32_t>(tokens), table(featRows, 80),
                                   std::vector<float>(embedding)};
  };
  EXPECT_NO_THROW(ChatterboxNanoModels::validate(tables, voice(6, 3, 192), nanoSmall));
  struct Row {
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::string error;
  };
  // Each row breaks one dimension: 299 text rows, speech width 7, 501 prompt tokens even with two
  // feature rows each, 7 feature rows for 3 tokens, and an embedding of 191.
  for (const auto& row : std::vector<Row>{{{table(299, 8), table(20, 8)}, voice(6, 3, 192), "tables dimensions mismatch"},
                                          {{table(300, 8), table(20, 7)}, voice(6, 3, 192), "tables dimensions mismatch"},
                                          {tables, voice(1002, 501, 192), "voice dimensions mismatch"},
                                          {tables, voice(7, 3, 192), "voice dimensions mismatch"},
                                          {tables, voice(6, 3, 191), "voice dimensions mismatch"}}) {
    EXPECT_EQ(nanoModelsError([&] { ChatterboxNanoModels::validate(row.tables, row.voice, nanoSmall); }), row.error);
  }
  // Conditioning rows that fill the prefill leave no room for text: the voice is refused when
  // it loads, not every text later.
  auto crowded = voice(6, 3, 192);
  // One row short of prefillLength still leaves a row free, so validate accepts it.
  crowded.condEmb = table(nanoSmall.prefillLength - 1, 8);
  EXPECT_NO_THROW(ChatterboxNanoModels::validate(tables, crowded, nanoSmall));
  crowded.condEmb = table(nanoSmall.prefillLength, 8);
  EXPECT_EQ(nanoModelsError([&] { ChatterboxNanoModels::validate(tables, crowded, nanoSmall); }),
            "voice dimensions mismatch");
}

TEST(ChatterboxNanoModels, FetchesTheExtendedSetAndRepairsDamagedSideFilesOnce) {
  const std::string nanoRepo = "Quenworks/chatterbox-nano-coreml";
  testsupport::TemporaryDirectory published, cache;
  quenvoxtests::FakeHub hub;
  // The published folder holds both capacities, and the cache starts empty.
  hub.addFolder(nanoRepo, writeNanoFolder(published.path(), 192, true));
  testsupport::ScopedLogCapture log;
  // Downloads through the hub into the cache, which is what the log line below records.
  const auto models = ChatterboxNanoModels::load(cache.path(), ChatterboxNanoOutputCapacity::extended, nullptr, nanoSmall);
  EXPECT_EQ(models.vocoder->bundlePath().filename(), names::vocoderFileExtended);
  EXPECT_TRUE(log->logged("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
  EXPECT_FALSE(fs::exists(cache.path() / "chatterbox-nano" / names::flowFile)) << "the standard set is not fetched";

  // A voice damaged in the cache is deleted with the other side files and fetched again.
  const auto voice = cache.path() / "chatterbox-nano" / names::defaultVoiceFile;
  // Truncating to 10 bytes makes the voice unreadable on the next load.
  fs::resize_file(voice, 10);
  // Counts the hub's resolve requests for one file, to show it is fetched exactly once more.
  const auto resolve = [&](std::string_view file) {
    return hub.server.requests(quenvoxtests::FakeHub::resolvePath(nanoRepo, std::string(file))).size();
  };
  const auto before = resolve(names::defaultVoiceFile);
  ChatterboxNanoModels::load(cache.path(), ChatterboxNanoOutputCapacity::extended, nullptr, nanoSmall);
  EXPECT_EQ(resolve(names::defaultVoiceFile), before + 1);
  // The load logs that the side files failed before fetching them again.
  EXPECT_TRUE(log->logged("Aux assets failed to load ("));
  // Back at the published size: the fetched copy replaced the truncated file.
  EXPECT_EQ(fs::file_size(voice), chatterboxtest::safetensors(nanoVoice()).size());
}

}  // namespace
