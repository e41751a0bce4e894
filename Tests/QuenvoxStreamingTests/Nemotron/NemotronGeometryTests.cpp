// The English Nemotron exports' chunk sizes, their geometry and its "metadata.json".

#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox;
using testsupport::expectError;

// Writes the JSON as metadata.json in a fresh folder and parses it; the folder is deleted when
// this returns, so only the parsed config survives.
NemotronStreamingConfig configOf(const std::string& json) {
  testsupport::TemporaryDirectory folder;
  return NemotronStreamingConfig::fromMetadata(folder.write("metadata.json", json));
}

TEST(NemotronChunkSize, SizesRepositoriesAndFolders) {
  const struct {
    NemotronChunkSize size;
    int milliseconds;
    Repo repo;
    std::string subdirectory, folder;
  } rows[] = {
      {NemotronChunkSize::ms2240, 2240, Repo::nemotronStreaming2240, "nemotron_coreml_2240ms", "nemotron-streaming/2240ms"},
      {NemotronChunkSize::ms1120, 1120, Repo::nemotronStreaming1120, "nemotron_coreml_1120ms", "nemotron-streaming/1120ms"},
      {NemotronChunkSize::ms560, 560, Repo::nemotronStreaming560, "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
  };
  // Collects the sizes in row order, to check that allNemotronChunkSizes lists them largest first.
  std::vector<NemotronChunkSize> order;
  for (const auto& row : rows) {
    order.push_back(row.size);
    EXPECT_EQ(rawValue(row.size), row.milliseconds);
    EXPECT_EQ(nemotronChunkSizeFromRawValue(row.milliseconds), row.size);
    EXPECT_EQ(repo(row.size), row.repo);
    EXPECT_EQ(subdirectory(row.size), row.subdirectory);
    EXPECT_EQ(subPath(row.repo), row.subdirectory);
    EXPECT_EQ(folderName(row.repo), row.folder);
  }
  EXPECT_EQ(allNemotronChunkSizes(), order);
  // A millisecond value that matches no size gives nullopt.
  EXPECT_EQ(nemotronChunkSizeFromRawValue(1000), std::nullopt);
}

TEST(NemotronStreamingConfig, BuiltInGeometryAndTheFileFallbacks) {
  const NemotronStreamingConfig builtIn;
  EXPECT_EQ(builtIn.chunkMelFrames, 224);
  EXPECT_EQ(builtIn.totalMelFrames, 233);
  // 35840 = 224 mel frames × 160 samples.
  EXPECT_EQ(builtIn.chunkSamples(), 35840);
  EXPECT_NO_THROW(builtIn.validate());

  // An empty file takes the 1120 ms frame counts and the 2240 ms cache shapes.
  const auto empty = configOf("{}");
  EXPECT_EQ(empty, (NemotronStreamingConfig{.chunkMelFrames = 112, .chunkMs = 1120, .totalMelFrames = 121}));
  // 17920 = 112 × 160.
  EXPECT_EQ(empty.chunkSamples(), 17920);

  // Each JSON and the chunk_mel_frames it should give: a string, a fraction, a boolean or an
  // object falls back to 112, 224.0 counts as a whole number, and unknown keys are ignored.
  const struct {
    const char* json;
    std::int64_t chunkMelFrames;
  } values[] = {{R"({"chunk_mel_frames": "224"})", 112}, {R"({"chunk_mel_frames": 224.0, "total_mel_frames": 233})", 224},
                {R"({"chunk_mel_frames": 224.5})", 112}, {R"({"chunk_mel_frames": true})", 112},
                {R"({"chunk_mel_frames": {"n": 1}})", 112}, {R"({"chunk_mel_frames": 56, "total_mel_frames": 65, "unknown": 1})", 56}};
  for (const auto& v : values) EXPECT_EQ(configOf(v.json).chunkMelFrames, v.chunkMelFrames) << v.json;

  EXPECT_EQ(configOf(R"({"cache_time_shape": [1, 24, 1024]})").cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024}));
  // An array with a non-number element keeps the whole default shape, not part of it.
  EXPECT_EQ(configOf(R"({"cache_time_shape": [1, "24"]})").cacheTimeShape, (std::vector<std::int64_t>{1, 24, 1024, 8}));
}

TEST(NemotronStreamingConfig, RefusesUnreadableFiles) {
  testsupport::TemporaryDirectory folder;
  EXPECT_TRUE(expectError<platform::FileError>([&] { NemotronStreamingConfig::fromMetadata(folder.path() / "none.json"); }));
  // Unparseable text and numbers too large for a double are refused with JSONError.
  for (const auto* json : {"{", R"({"chunk_ms": 1e400})", R"({"cache_time_shape": [1, -1e400]})"}) {
    EXPECT_TRUE(expectError<platform::JSONError>([&] { configOf(json); })) << json;
  }
  // Valid JSON that is not an object is refused with ASRError.
  const auto error = expectError<ASRError>([&] { configOf("[1, 2]"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Invalid metadata.json format");
}

// Downloaded values size allocations and copies: anything that is not positive, bounded and
// consistent fails the load instead.
TEST(NemotronStreamingConfig, RefusesGeometryThatCannotSizeTheEngine) {
  // Each JSON and the start of its message. The upper bound of 122 for total_mel_frames holds with
  // the fallback chunk of 112; with a chunk of 224, a total of 233 passes, so the bound moves with
  // chunk_mel_frames.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"total_mel_frames": 5})", "total_mel_frames must be from 10 to 122, got 5"},
      {R"({"total_mel_frames": 200})", "total_mel_frames must be from 10 to 122, got 200"},
      {R"({"pre_encode_cache": -3})", "pre_encode_cache must be from 0 to 6000, got -3"},
      {R"({"mel_features": 0})", "mel_features must be from 1 to 512, got 0"},
      {R"({"chunk_mel_frames": 1000000000})", "chunk_mel_frames must be from 1 to 6000, got 1000000000"},
      {R"({"sample_rate": 8000})", "sample_rate must be 16000, got 8000"},
      {R"({"blank_idx": 5000})", "blank_idx must be from 0 to 1024, got 5000"},
      {R"({"decoder_layers": 0})", "decoder_layers must be from 1 to 64, got 0"},
      {R"({"encoder_dim": -1})", "encoder_dim must be from 1 to 65536, got -1"},
      {R"({"cache_channel_shape": [1, 0, 70]})", "cache_channel_shape must be"},
      {R"({"cache_time_shape": [100000, 100000, 100]})", "cache_time_shape must be"},
      {R"({"cache_time_shape": []})", "cache_time_shape must be"},
  };
  for (const auto& c : cases) {
    const auto error = expectError<ASRError>([&] { configOf(c.json); });
    ASSERT_TRUE(error) << c.json;
    // Every refusal is a processing failure whose message holds the prefix and the rule for the
    // field.
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
    EXPECT_NE(error->message().find(std::string("Invalid metadata.json: ") + c.message), std::string::npos)
        << error->message();
  }
}

}  // namespace
