// The LS-EEND front end: the chunk queue, chunks and their masks, pieces against whole
// streams, draining, resampling, and snapshots.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "LSEENDDoubles.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace lseendfrontendtests {

using quenvox::LSEENDFeatureProvider;
using quenvox::LSEENDMetadata;
using quenvox::StreamingChunkQueue;

struct EmittedChunk {
  // Holds copies rather than the provider's arrays, so chunks stay valid after later emissions and
  // can be compared with the defaulted operator==.
  std::vector<float> features, mask;
  std::int64_t warmup = 0;
  bool operator==(const EmittedChunk&) const = default;
};

std::vector<float> readAll(const platform::MLMultiArray& array) {
  // Reads the array's storage as contiguous float32 values, count() of them.
  const auto* values = static_cast<const float*>(array.dataPointer());
  return {values, values + array.count()};
}

std::vector<EmittedChunk> drainChunks(LSEENDFeatureProvider& provider) {
  std::vector<EmittedChunk> chunks;
  // emitNextChunk returns null once no full chunk is ready, which ends the loop.
  while (auto* input = provider.emitNextChunk()) {
    chunks.push_back({readAll(*input->melFeatures()), readAll(*input->decoderMask()), input->warmupFrames});
  }
  return chunks;
}

std::vector<float> tone(std::size_t samples, double rate = 8000) {
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    // A 440 Hz tone with an envelope of 1 + sin(3t), so the loudness varies between 0 and 0.8 and
    // stays deterministic.
    audio[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t) * (1 + std::sin(3 * t)));
  }
  return audio;
}

TEST(StreamingChunkQueue, HandsOutOverlappingChunksAndDropsConsumedFloatsOnlyToAvoidGrowing) {
  StreamingChunkQueue queue(4, 2, 1, 1);  // chunks of 4 with 2 before and 1 after: 7 floats
  EXPECT_EQ(queue.buffer, std::vector<float>(2, 0.0f));
  // The capacity of 14 is twice the 7-float window.
  EXPECT_EQ(queue.buffer.capacity(), 14u);
  EXPECT_FALSE(queue.popNextChunk());
  queue.append(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9});
  // 2 zeros + 9 floats = 11. The first window covers positions 0 to 6 and the next starts 4 later,
  // covering 4 to 10: two chunks.
  EXPECT_EQ(queue.readyChunks(), 2);
  const auto first = queue.popNextChunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::vector<float>(first->begin(), first->end()), (std::vector<float>{0, 0, 1, 2, 3, 4, 5}));
  const auto rest = queue.popAllChunks();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::vector<float>(rest->begin(), rest->end()), (std::vector<float>{3, 4, 5, 6, 7, 8, 9}));
  // Two chunks of 4 put head at 8. The first unconsumed float, 7, is stored at index 8.
  EXPECT_EQ(queue.head, 8);
  queue.append(std::vector<float>{10, 11, 12});  // 14 floats fit: nothing dropped
  EXPECT_EQ(queue.head, 8);
  // 11 + 3 + 1 = 15 floats would exceed 14, so the 8 consumed floats are erased and the 7 unread
  // ones move to the front.
  queue.append(std::vector<float>{13});  // 15 would not: the consumed prefix goes first
  EXPECT_EQ(queue.head, 0);
  EXPECT_EQ(queue.buffer, (std::vector<float>{7, 8, 9, 10, 11, 12, 13}));
  queue.reset();
  EXPECT_EQ(queue.buffer, std::vector<float>(2, 0.0f));
  EXPECT_EQ(queue.head, 0);
}

TEST(LSEENDFeatureProvider, ChunksMasksAndWarmUp) {
  const auto metadata = lseenddoubles::smallMetadata();
  LSEENDFeatureProvider provider(metadata);
  EXPECT_EQ(provider.emitNextChunk(), nullptr);
  EXPECT_EQ(provider.readyChunks(), 0);
  // hop x (context + delay x subsampling) + FFT / 2
  EXPECT_EQ(provider.flushSampleCount(), 80 * (3 + 2 * 2) + 128);

  // 688 + 2 × 640 samples make exactly two chunks.
  provider.enqueueAudio(tone(688 + 640 * 2), std::nullopt, true);
  EXPECT_EQ(provider.readyChunks(), 2);
  auto chunks = drainChunks(provider);
  ASSERT_EQ(chunks.size(), 2u);
  // The warm-up equals convDelay (2), and the mask zeroes those first two frames.
  EXPECT_EQ(chunks[0].warmup, 2);
  EXPECT_EQ(chunks[0].mask, (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(chunks[1].warmup, 0);
  EXPECT_EQ(chunks[1].mask, (std::vector<float>{1, 1, 1, 1}));
  // Three frames of left context, then the stream's first frame, normalised to zero.
  EXPECT_TRUE(std::all_of(chunks[0].features.begin(), chunks[0].features.begin() + 4 * 16, [](float v) { return v == 0; }));
  EXPECT_TRUE(std::any_of(chunks[0].features.begin() + 4 * 16, chunks[0].features.end(), [](float v) { return v != 0; }));

  // After reset, the same audio must reproduce the same chunks, so no front-end state survives a
  // reset.
  provider.reset();
  provider.enqueueAudio(tone(688 + 640 * 2), std::nullopt, true);
  EXPECT_EQ(drainChunks(provider), chunks);

  // A delay beyond the chunk: warm-up counts down until the mask window reaches its end.
  auto delayed = metadata;
  // A delay of 6 frames exceeds the 4-frame chunk, so the first chunk is fully masked (4), the
  // second has 2 masked, and later chunks have none.
  delayed.convDelay = 6;
  LSEENDFeatureProvider slow(delayed);
  slow.enqueueAudio(tone(688 + 640 * 5), std::nullopt, true);
  std::vector<std::int64_t> warmups;
  for (const auto& chunk : drainChunks(slow)) warmups.push_back(chunk.warmup);
  EXPECT_EQ(warmups, (std::vector<std::int64_t>{4, 2, 0, 0, 0}));
}

TEST(LSEENDFeatureProvider, PiecesOrWholeGiveTheSameChunks) {
  const auto metadata = lseenddoubles::smallMetadata();
  // 24123 samples, about three seconds at 8 kHz.
  const auto audio = tone(8000 * 3 + 123);
  LSEENDFeatureProvider whole(metadata);
  whole.enqueueAudio(audio, std::nullopt, true);
  whole.drainRightContextWithSilence(true);
  const auto expected = drainChunks(whole);
  ASSERT_GT(expected.size(), 30u);

  std::mt19937 random(5);
  for (const bool eager : {true, false}) {
    LSEENDFeatureProvider streamed(metadata);
    std::vector<EmittedChunk> chunks;
    for (std::size_t at = 0; at < audio.size();) {
      // Pieces are 1 to 900 samples long with a fixed seed. Both the eager and the non-eager modes
      // must reproduce the whole-stream chunks.
      const std::size_t n = std::min<std::size_t>(1 + random() % 900, audio.size() - at);
      // 8000 Hz is the model's rate, so giving it explicitly should leave the samples as they are.
      streamed.enqueueAudio(std::span(audio).subspan(at, n), 8000.0, eager);
      at += n;
      for (auto& chunk : drainChunks(streamed)) chunks.push_back(std::move(chunk));
    }
    streamed.drainRightContextWithSilence(false);
    const auto queue = streamed.audioQueue();
    // After draining, the unread floats minus the context are a whole number of chunks, so no
    // partial chunk is left waiting.
    EXPECT_EQ((queue.unreadFloats() - queue.contextFloats) % queue.chunkFloats, 0);
    for (auto& chunk : drainChunks(streamed)) chunks.push_back(std::move(chunk));
    EXPECT_EQ(chunks, expected);
  }
}

TEST(LSEENDFeatureProvider, ResamplesOnlyWhatIsNotAtTheModelRate) {
  const auto metadata = lseenddoubles::smallMetadata();
  const auto samples = tone(1000);
  for (const std::optional<double> rate : {std::optional<double>(), std::optional<double>(8000.0)}) {
    LSEENDFeatureProvider provider(metadata);
    provider.enqueueAudio(samples, rate, false);
    const auto queue = provider.audioQueue();
    // The queue starts with 128 padding floats (half the 256-point FFT), and the samples follow
    // unchanged whether the rate is empty or 8000.
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), queue.buffer.begin() + 128));
  }
  LSEENDFeatureProvider provider(metadata);
  provider.enqueueAudio(tone(16000, 16000), 16000.0, false);
  // 16000 samples at 16 kHz become about 8000 samples at 8 kHz, plus the 128 padding floats. The
  // tolerance of 40 leaves room for the resampler's edges.
  EXPECT_NEAR(static_cast<double>(provider.audioQueue().unreadFloats()), 128 + 8000, 40);
}

TEST(LSEENDFeatureProvider, RollbackReturnsToTheSnapshotWithOrWithoutItsState) {
  testsupport::TemporaryDirectory folder;
  const auto metadata = lseenddoubles::smallMetadata();
  const auto script = std::make_shared<lseenddoubles::Script>();
  quenvox::LSEENDModel model(lseenddoubles::writeModel(folder.path(), "m.mlmodelc", metadata, script),
                             platform::MLComputeUnits::cpuOnly);
  LSEENDFeatureProvider provider(metadata);
  const auto run = [&](const std::vector<float>& audio) {
    provider.enqueueAudio(audio, std::nullopt, true);
    std::vector<std::vector<float>> outputs;
    while (auto* input = provider.emitNextChunk()) outputs.push_back(model.predict(*input));
    return outputs;
  };
  // The first 3000 samples put the provider and the model state mid-stream before the first
  // snapshot is taken.
  run(tone(3000));
  const auto later = tone(4000);

  for (const bool keepingState : {false, true}) {
    SCOPED_TRACE(keepingState);
    // In the second iteration, the snapshot is taken after the first iteration's replayed run.
    auto snapshot = provider.takeSnapshot();
    const auto melBefore = provider.melQueue();
    const auto first = run(later);
    ASSERT_FALSE(first.empty());
    provider.rollback(std::move(snapshot), keepingState);
    // The mel queue returns to the snapshot whether or not the state is kept.
    EXPECT_EQ(provider.melQueue().buffer, melBefore.buffer);
    const auto again = run(later);
    // The state counts calls: a kept state carries on counting, a restored one repeats.
    EXPECT_EQ(again == first, !keepingState);
  }
}

}  // namespace lseendfrontendtests
