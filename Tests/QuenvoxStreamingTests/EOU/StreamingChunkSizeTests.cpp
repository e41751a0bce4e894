// The three end-of-utterance sizes, their repositories and cache folders.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Support/ScopedSetting.hpp"

namespace {

using namespace quenvox;

// Each row gives a size, its geometry (chunk and shift samples, mel frames, valid output length,
// pre-cache size, duration, subdirectory and repository), its frame length in ms and its cache
// folder.
TEST(StreamingChunkSize, GeometryOfEachSize) {
  const struct {
    StreamingChunkSize size;
    StreamingChunkGeometry geometry;
    std::int64_t frameMs;
    std::string folder;
  } rows[] = {
      {StreamingChunkSize::ms160, {2560, 1280, 17, 2, 16, 160, "160ms", Repo::parakeetEou160}, 40,
       "parakeet-eou-streaming/160ms"},
      {StreamingChunkSize::ms320, {10080, 5120, 64, 4, 9, 630, "320ms", Repo::parakeetEou320}, 80,
       "parakeet-eou-streaming/320ms"},
      {StreamingChunkSize::ms1280, {20480, 20480, 129, 16, 16, 1280, "1280ms", Repo::parakeetEou1280}, 80,
       "parakeet-eou-streaming/1280ms"},
  };
  for (const auto& row : rows) {
    const auto& g = geometry(row.size);
    EXPECT_EQ(g.chunkSamples, row.geometry.chunkSamples);
    EXPECT_EQ(g.shiftSamples, row.geometry.shiftSamples);
    EXPECT_EQ(g.melFrames, row.geometry.melFrames);
    // This holds for all three sizes: 2560 / 160 + 1 = 17, 10080 / 160 + 1 = 64 and 20480 / 160 +
    // 1 = 129.
    EXPECT_EQ(g.melFrames, g.chunkSamples / 160 + 1);
    EXPECT_EQ(g.validOutputLen, row.geometry.validOutputLen);
    EXPECT_EQ(g.preCacheSize, row.geometry.preCacheSize);
    EXPECT_EQ(g.durationMs, row.geometry.durationMs);
    EXPECT_EQ(g.modelSubdirectory, row.geometry.modelSubdirectory);
    EXPECT_EQ(g.repo, row.geometry.repo);
    EXPECT_EQ(frameDurationMs(row.size), row.frameMs);
    EXPECT_EQ(folderName(repo(row.size)), row.folder);
    // The display name uses durationMs, so the 320 ms size shows 630ms.
    EXPECT_EQ(StreamingEouAsrManager({.chunkSize = row.size}).displayName(),
              "Parakeet EOU 120M (" + std::to_string(g.durationMs) + "ms)");
  }
}

TEST(StreamingChunkSize, DefaultCacheFolderRepeatsTheFamilyFolder) {
  // Restored when it goes out of scope; the default base folder is built under it.
  const testsupport::ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
  EXPECT_EQ(StreamingEouAsrManager::defaultBaseFolder(), "/srv/data/Quenvox/Models/parakeet-eou-streaming");
  // The default base already ends in the family folder, and modelDirectory adds the family folder
  // again before the size.
  EXPECT_EQ(StreamingEouAsrManager::modelDirectory(StreamingEouAsrManager::defaultBaseFolder(), StreamingChunkSize::ms160),
            "/srv/data/Quenvox/Models/parakeet-eou-streaming/parakeet-eou-streaming/160ms");
  EXPECT_EQ(StreamingEouAsrManager::modelDirectory("/base", StreamingChunkSize::ms1280),
            "/base/parakeet-eou-streaming/1280ms");
}

}  // namespace
