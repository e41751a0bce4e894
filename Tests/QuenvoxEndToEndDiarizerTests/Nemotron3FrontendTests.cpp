// The Nemotron 3 streaming front end and the whole-recording loader: frame counts, chunk
// geometry, and identical chunks however the audio arrives.

#include <gtest/gtest.h>

#include <random>

#include "Nemotron3Doubles.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

namespace nemotron3frontendtests {

using quenvox::nemotron3::Nemotron3Chunk;
using quenvox::nemotron3::Nemotron3Config;
using quenvox::nemotron3::Nemotron3FeatureLoader;
using quenvox::nemotron3::Nemotron3StreamingFrontend;

// Feeds the audio in pieces of the given sizes and takes every chunk the front end offers after
// each piece with final set to false. It then drains the rest with final set to true. The result
// can be compared with the whole-recording loader.
std::vector<Nemotron3Chunk> streamedChunks(const Nemotron3Config& config, const std::vector<float>& audio,
                                           const std::vector<std::size_t>& pieces) {
  Nemotron3StreamingFrontend frontend(config);
  std::vector<Nemotron3Chunk> chunks;
  std::size_t at = 0;
  for (const auto piece : pieces) {
    // The random piece list can run past the end of the audio, so the last piece is clamped to
    // what remains (possibly zero samples).
    const auto n = std::min(piece, audio.size() - at);
    frontend.append(std::span(audio).subspan(at, n));
    at += n;
    while (auto chunk = frontend.nextChunk(false)) chunks.push_back(std::move(*chunk));
  }
  while (auto chunk = frontend.nextChunk(true)) chunks.push_back(std::move(*chunk));
  return chunks;
}

// Computes features for the whole recording at once and cuts them with the loader, the reference
// the streamed chunks must match.
std::vector<Nemotron3Chunk> loadedChunks(const Nemotron3Config& config, const std::vector<float>& audio) {
  auto features = Nemotron3FeatureLoader::offlineFeatures(audio);
  Nemotron3FeatureLoader loader(config, std::move(features.frames), features.featLength, features.featLength);
  std::vector<Nemotron3Chunk> chunks;
  while (auto chunk = loader.next()) chunks.push_back(std::move(*chunk));
  return chunks;
}

// The rows fit a non-final count of (samples - 256) / 160 + 1 once 256 samples are in (16736 gives
// 103 + 1 = 104) and a final count of samples / 160 + 1 for any nonzero input (16000 gives 101, 1
// gives 1).
TEST(Nemotron3Frontend, FrameCounts) {
  struct Row {
    std::int64_t samples;
    bool final;
    std::int64_t frames;
  };
  const Row rows[] = {{255, false, 0}, {256, false, 1}, {416, false, 2}, {0, true, 0},
                      {1, true, 1},    {16000, true, 101}, {16736, false, 104}};
  for (const auto& row : rows) {
    EXPECT_EQ(Nemotron3StreamingFrontend::framesAvailable(row.samples, row.final), row.frames) << row.samples;
  }
  // The offline extractor agrees with the final streaming count: 1 s gives 101 frames and no audio
  // gives none.
  EXPECT_EQ(Nemotron3FeatureLoader::offlineFeatures(std::vector<float>(16000, 0.1f)).featLength, 101);
  EXPECT_EQ(Nemotron3FeatureLoader::offlineFeatures({}).featLength, 0);
}

// Under the fast preset the first chunk is 72 core frames plus 32 frames of right context, so it
// needs 104 frames. By the count above, 16735 samples give only 103 of them.
TEST(Nemotron3Frontend, TheFirstFastChunkNeedsItsCoreAndRightContext) {
  const auto audio = nemotron3doubles::speechLikeAudio(16736);
  Nemotron3StreamingFrontend frontend(Nemotron3Config::fast());
  frontend.append(std::span(audio).first(16735));
  EXPECT_FALSE(frontend.nextChunk(false));  // 103 frames
  frontend.append(std::span(audio).subspan(16735));
  const auto chunk = frontend.nextChunk(false);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->length, 104);
  EXPECT_EQ(chunk->leftOffset, 0);
  EXPECT_EQ(chunk->rightOffset, 32);
  EXPECT_EQ(chunk->features.size(), 104u * 128);
  // The next chunk's core starts right after the first core of 72 frames.
  EXPECT_EQ(frontend.nextCoreMel(), 72);
  // The front end holds only what later frames and chunks still need.
  EXPECT_LE(frontend.bufferedSamples(), 512u);
  // The 32 right-context frames of the first chunk stay buffered, because they begin the next
  // core.
  EXPECT_EQ(frontend.bufferedMelFrames(), 104u - 72u);
}

// Each length is split three ways: whole, one sample at a time, and random sizes from seed 7, so a
// failure repeats. Every split must give the same lengths, offsets and feature values as the
// loader.
TEST(Nemotron3Frontend, PiecesOrWholeGiveTheChunksOfTheWholeRecording) {
  std::mt19937 random(7);
  for (const std::size_t samples : {16000u, 16736u + 160u * 3u, 23456u}) {
    const auto audio = nemotron3doubles::speechLikeAudio(samples);
    const auto whole = loadedChunks(Nemotron3Config::fast(), audio);
    std::vector<std::size_t> random1to3000;
    // Random sizes are drawn until they cover the recording. The last one may overshoot and is
    // clamped in streamedChunks.
    for (std::size_t at = 0; at < samples;) {
      random1to3000.push_back(1 + random() % 3000);
      at += random1to3000.back();
    }
    for (const auto& pieces : {std::vector<std::size_t>{samples}, std::vector<std::size_t>(samples, 1), random1to3000}) {
      SCOPED_TRACE(testing::Message() << samples << " samples in " << pieces.size() << " pieces");
      const auto streamed = streamedChunks(Nemotron3Config::fast(), audio, pieces);
      ASSERT_EQ(streamed.size(), whole.size());
      for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(streamed[i].length, whole[i].length) << i;
        EXPECT_EQ(streamed[i].leftOffset, whole[i].leftOffset);
        EXPECT_EQ(streamed[i].rightOffset, whole[i].rightOffset);
        ASSERT_EQ(streamed[i].features.size(), whole[i].features.size());
        EXPECT_EQ(streamed[i].features, whole[i].features) << "chunk " << i;
      }
    }
  }
  // 1 s: 101 frames, two chunks of 72 core frames (the last one 29 frames, no right context).
  const auto second = loadedChunks(Nemotron3Config::fast(), nemotron3doubles::speechLikeAudio(16000));
  ASSERT_EQ(second.size(), 2u);
  // 101 frames minus the first 72-frame core leave 29.
  EXPECT_EQ(second[1].length, 29);
  EXPECT_EQ(second[1].rightOffset, 0);
}

// A loader given no frames and a zero count yields no chunk at all.
TEST(Nemotron3Frontend, LoaderEdges) {
  Nemotron3FeatureLoader empty(Nemotron3Config::offline(), {}, 0, 0);
  EXPECT_FALSE(empty.next());

  // 100 frames under offline (core 2720): one chunk of length 100 without right context.
  std::vector<float> frames(100 * 128);
  // Values cycle through 977, so a frame copied to the wrong place would show.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 977);
  Nemotron3FeatureLoader loader(Nemotron3Config::offline(), frames, 100, 100);
  const auto chunk = loader.next();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->length, 100);
  EXPECT_EQ(chunk->rightOffset, 0);
  // The chunk buffer holds the configuration's full 3040 frames even when only 100 are valid. The
  // rest stays zero, as the next check shows.
  EXPECT_EQ(chunk->features.size(), 3040u * 128);
  EXPECT_TRUE(std::equal(frames.begin(), frames.end(), chunk->features.begin()));
  EXPECT_TRUE(std::all_of(chunk->features.begin() + 100 * 128, chunk->features.end(), [](float v) { return v == 0; }));
  EXPECT_FALSE(loader.next());

  // A frame count beyond the frames held reads none of what is missing.
  Nemotron3FeatureLoader overstated(Nemotron3Config::fast(), std::vector<float>(10 * 128, 1.0f), 200, 200);
  const auto first = overstated.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->features[9 * 128], 1.0f);
  EXPECT_EQ(first->features[10 * 128], 0.0f);
}

}  // namespace nemotron3frontendtests
