/*
 * Tests synthesizeStreaming, which returns a PocketTtsFrameStream that the caller reads with
 * next() while generation runs on, and which the caller can stop. The tests cover chunk order, a
 * step failure that ends the stream after the earlier frames, a consumer that stops reading, a
 * setup error raised before any stream exists, and the state placement.
 */
#include <gtest/gtest.h>

#include <future>

#include "QuenvoxPocketTTSTests/PocketTtsFixtures.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace quenvox::pockettts;
using namespace pockettts_fixtures;
using quenvox::PocketTtsModelPlacement;
using quenvox::PocketTtsPrecision;
using Synth = PocketTtsSynthesizer;

const std::string streamingThreeSentences = "First one is here now. Second one is here now. Third one is here now.";

// Reads to the end of the stream; when `error` is given, it receives the PocketTTSError that ended
// the stream.
std::vector<Synth::AudioFrame> streamingDrain(PocketTtsFrameStream& stream, std::string* error = nullptr) {
  std::vector<Synth::AudioFrame> frames;
  try {
    while (auto frame = stream.next()) frames.push_back(*frame);
  } catch (const PocketTTSError& failure) {
    if (error) *error = failure.text();
  }
  return frames;
}

TEST(PocketTtsStreaming, DeliversEveryChunkInOrderThenEnds) {
  CachedPack pack;
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };  // 1 + 2 frames a chunk
  // A limit of 30 tokens puts each of the three sentences in its own chunk.
  const auto stream = Synth::synthesizeStreaming(pack.store, streamingThreeSentences, "alba",
                                                 {.seed = 3, .maxTokensPerChunk = 30});
  // The sentinel survives only if no error ended the stream.
  std::string error = "<none>";
  const auto frames = streamingDrain(*stream, &error);
  EXPECT_EQ(error, "<none>");
  ASSERT_EQ(frames.size(), 9u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].chunkIndex, static_cast<std::int64_t>(i / 3));
    EXPECT_EQ(frames[i].frameIndex, static_cast<std::int64_t>(i % 3));
    EXPECT_EQ(frames[i].chunkCount, 3);
    // Frames from a one-shot stream carry no utterance index.
    EXPECT_FALSE(frames[i].utteranceIndex);
  }
}

TEST(PocketTtsStreaming, AFailingChunkEndsTheStreamAfterTheEarlierFrames) {
  CachedPack pack;
  // The first chunk takes four flow-LM steps (three frames and the one that ends it).
  packScript().eosLogit = [](std::int64_t) {
    // The fifth step is the first of the second chunk, so only the first chunk's three frames
    // arrive.
    if (packScript().flowlmCalls == 5) throw PocketTTSError::processingFailed("step failed");
    return 0.0f;
  };
  const auto stream = Synth::synthesizeStreaming(pack.store, streamingThreeSentences, "alba",
                                                 {.seed = 3, .maxTokensPerChunk = 30});
  std::string error;
  EXPECT_EQ(streamingDrain(*stream, &error).size(), 3u);
  EXPECT_EQ(error, "step failed");
}

TEST(PocketTtsStreaming, AConsumerThatStopsEndsGenerationQuietly) {
  CachedPack pack;
  std::promise<void> stopped, secondStep;
  // The hook holds its own copy of the shared future; the promise for the second step outlives
  // generation, because the stream is reset before the test returns.
  const auto consumerGone = stopped.get_future().share();
  // The second step waits until the consumer has gone; its frame is finished after that.
  packScript().eosLogit = [consumerGone, &secondStep](std::int64_t) {
    if (packScript().flowlmCalls == 2) {
      secondStep.set_value();
      consumerGone.wait();
    }
    return -10.0f;
  };
  auto stream = Synth::synthesizeStreaming(pack.store, "A long sentence with many words in it.", "alba", {.seed = 1});
  ASSERT_TRUE(stream->next());
  // Generation must be inside its second step before the stop.
  secondStep.get_future().wait();
  stream->stop();
  stopped.set_value();
  EXPECT_FALSE(stream->next());  // no error, and the late frame is dropped
  stream.reset();                // joins the generation
  // Only two steps ran, and both frames were decoded; the second one was never delivered.
  EXPECT_EQ(packScript().flowlmCalls, 2);
  EXPECT_EQ(packScript().mimiCalls, 2);
}

TEST(PocketTtsStreaming, SetupFailuresComeBeforeAnyStream) {
  CachedPack pack;
  // The zero limit throws from synthesizeStreaming itself.
  EXPECT_EQ(testsupport::expectError<PocketTTSError>(
                [&] { Synth::synthesizeStreaming(pack.store, "Hello.", "alba", {.maxTokensPerChunk = 0}); },
                &PocketTTSError::text),
            "PocketTTS maxTokensPerChunk must be greater than zero");
}

TEST(PocketTtsStreaming, TheStatePlacementStreamsOneUtterance) {
  CachedPack pack({.placement = PocketTtsModelPlacement::aneState});
  packScript().eosLogit = [](std::int64_t) { return 0.0f; };
  const auto stream = Synth::synthesizeStreaming(pack.store, "Hello there.", "alba", {.seed = 3});
  const auto frames = streamingDrain(*stream);
  ASSERT_EQ(frames.size(), 5u);
  // The state placement tags its frames with utterance 0.
  for (const auto& frame : frames) EXPECT_EQ(frame.utteranceIndex, 0);
}

}  // namespace
