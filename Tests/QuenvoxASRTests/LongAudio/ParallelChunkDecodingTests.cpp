#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "QuenvoxASRTests/LongAudio/LongAudioFixture.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace parallelchunkdecodingtests {

using longaudiotest::framesPerMinute;
using longaudiotest::Truth;
using testsupport::expectError;
using V = AsrModelVersion;

constexpr std::int64_t frame = 1280;

class ParallelChunkDecodingTest : public longaudiotest::LongAudioTest {
 protected:
  testsupport::ScopedLogCapture log;
};

TEST_F(ParallelChunkDecodingTest, FrameCodedAudioOfOneToTenMinutesGivesItsGroundTruth) {
  // v2 chunks carry mel context on a regular grid; v3 chunks start in pauses and the last one
  // borrows audio before its start.
  struct Case {
    V version;
    std::int64_t frames;
    std::uint32_t seed;
  };
  const Case cases[] = {{V::v2, framesPerMinute, 1}, {V::v3, 3 * framesPerMinute, 2}, {V::v2, 10 * framesPerMinute, 3},
                        {V::v3, 10 * framesPerMinute, 4}};
  for (const auto& c : cases) {
    auto manager = this->manager(c.version);
    const auto truth = speech(c.frames, c.version, c.seed);
    const auto audio = testsupport::frameCodedAudio(truth);
    TdtDecoderState state(2);
    const auto result = manager->transcribe(audio, state);
    EXPECT_EQ(ids(result), testsupport::codedTokens(truth)) << name(c.version) << ", " << c.frames << " frames";
    EXPECT_DOUBLE_EQ(result.duration, static_cast<double>(audio.size()) / 16000);
  }
  EXPECT_TRUE(log->logged("ChunkProcessor using worker pool of size 4"));
}

TEST_F(ParallelChunkDecodingTest, ThePoolHasNoMoreWorkersThanTheAudioHasChunks) {
  // 60 s of v2 audio is five chunks: a setting of any size gives five workers.
  for (const std::int64_t setting : {std::int64_t{64}, std::numeric_limits<std::int64_t>::max()}) {
    log->clear();
    auto manager = this->manager(V::v2, {.parallelChunkConcurrency = setting});
    const auto truth = speech(framesPerMinute, V::v2, 10);
    TdtDecoderState state(2);
    EXPECT_EQ(ids(manager->transcribe(testsupport::frameCodedAudio(truth), state)), testsupport::codedTokens(truth));
    EXPECT_TRUE(log->logged("ChunkProcessor using worker pool of size 5")) << setting;
  }
}

TEST_F(ParallelChunkDecodingTest, ProgressReportsTheEndOfEveryChunkButTheLastThenOne) {
  // 60 s for v2: chunks start every 206080 samples and run 238080; the fifth reaches the end.
  auto manager = this->manager(V::v2);
  const auto stream = manager->transcriptionProgressStream();
  TdtDecoderState state(2);
  manager->transcribe(testsupport::frameCodedAudio(speech(framesPerMinute, V::v2)), state);
  std::vector<double> values;
  while (const auto value = stream.next()) values.push_back(*value);
  EXPECT_EQ(values, (std::vector<double>{0.0, 238080.0 / 960000, 444160.0 / 960000, 650240.0 / 960000,
                                         856320.0 / 960000, 1.0}));
}

TEST_F(ParallelChunkDecodingTest, ChunksFinishingOutOfOrderGiveTheSameResult) {
  // The first chunk's decode waits until a token of the last chunk has been decoded.
  auto truth = speech(framesPerMinute, V::v2, 6);
  constexpr std::int64_t slowToken = 8000, lateToken = 8001;
  truth[3] = slowToken;
  truth[700] = lateToken;
  std::atomic<bool> lateSeen{false}, finishedLast{false};
  const auto script = [&, joint = testsupport::frameCodedJoint(1024)](std::int64_t code, std::int64_t last) {
    if (code == lateToken) lateSeen = true;
    if (code == slowToken) {
      for (int wait = 0; wait < 500 && !lateSeen; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      finishedLast = lateSeen.load();
    }
    return joint(code, last);
  };
  const auto audio = testsupport::frameCodedAudio(truth);
  auto parallel = manager(V::v2, {}, {.script = script});
  auto serial = manager(V::v2, {.parallelChunkConcurrency = 1});
  TdtDecoderState state(2);
  const auto outOfOrder = parallel->transcribe(audio, state);
  EXPECT_TRUE(finishedLast.load());
  EXPECT_EQ(ids(outOfOrder), testsupport::codedTokens(truth));
  EXPECT_EQ(ids(outOfOrder), ids(serial->transcribe(audio, state)));
  EXPECT_FALSE(log->logged("ChunkProcessor using worker pool of size 1"));  // the manager alone
}

TEST_F(ParallelChunkDecodingTest, AFailingChunkCancelsTheOthersAndWaitsForThem) {
  // Chunk 1 fails at once; every other decode is slow. When the error arrives no decode is
  // still running, and the slow ones stopped early.
  auto truth = speech(framesPerMinute, V::v2, 7);
  constexpr std::int64_t failingToken = 8100;
  truth[200] = failingToken;  // only in chunk 1's own audio
  std::atomic<int> running{0}, calls{0};
  const auto script = [&, joint = testsupport::frameCodedJoint(1024)](std::int64_t code, std::int64_t last) {
    ++running;
    ++calls;
    struct Leave {
      std::atomic<int>& running;
      ~Leave() { --running; }
    } leave{running};
    if (code == failingToken) throw ASRError::processingFailed("chunk 1 failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return joint(code, last);
  };
  auto manager = this->manager(V::v2, {}, {.script = script});
  TdtDecoderState state(2);
  const auto error = expectError<ASRError>([&] { manager->transcribe(testsupport::frameCodedAudio(truth), state); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "chunk 1 failed");
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(calls.load(), 400);  // undisturbed, the five chunks take well over 800 joint steps
}

TEST_F(ParallelChunkDecodingTest, CancellingTheCallerEndsTheTranscription) {
  for (const bool dual : {false, true}) {
    platform::CancellationSource source;
    auto truth = speech(framesPerMinute, V::v3, 8);
    constexpr std::int64_t cancellingToken = 8150;
    truth[250] = cancellingToken;
    const auto script = [&, joint = testsupport::frameCodedJoint(8192)](std::int64_t code, std::int64_t last) {
      if (code == cancellingToken) source.cancel();
      return joint(code, last);
    };
    auto manager = this->manager(V::v3, {.dualDecodeArbitration = dual}, {.script = script});
    TdtDecoderState state(2);
    EXPECT_TRUE(expectError<platform::CancellationError>(
        [&] { manager->transcribe(testsupport::frameCodedAudio(truth), state, std::nullopt, source.token()); }))
        << (dual ? "dual decode" : "parallel");
  }
}

TEST_F(ParallelChunkDecodingTest, ASeamGapOfDenseSpeechIsRepaired) {
  // Speech on every frame up to frame 170: the first chunk stops after 150 tokens (frame 149),
  // the second chunk's first token is at frame 162 (stamped 163, one frame late, as the
  // chunks with mel context are). The repair decodes the gap between them again.
  auto truth = speech(framesPerMinute, V::v2, 9);
  for (std::int64_t f = 0; f < 175; ++f) truth[static_cast<std::size_t>(f)] = 1 + f;
  truth[150] = truth[161] = testsupport::breathCode;  // the gap's first and last frame hold no word
  truth[171] = truth[172] = truth[173] = truth[174] = std::nullopt;
  const auto audio = testsupport::frameCodedAudio(truth);
  TdtDecoderState state(2);
  auto repairing = manager(V::v2, {.seamGapRepairMinGapSeconds = 0.5});
  EXPECT_EQ(ids(repairing->transcribe(audio, state)), testsupport::codedTokens(truth));
  EXPECT_TRUE(log->logged("Seam-gap repair: recovered 10 tokens in 12.00s\u201313.04s gap"));

  auto withoutRepair = manager(V::v2, {.seamGapRepair = false, .seamGapRepairMinGapSeconds = 0.5});
  EXPECT_EQ(ids(withoutRepair->transcribe(audio, state)).size(), testsupport::codedTokens(truth).size() - 10);
}

TEST_F(ParallelChunkDecodingTest, AReadErrorEndsTheTranscription) {
  // The third chunk's audio cannot be read: the error arrives once every decode has ended.
  auto manager = this->manager(V::v2);
  const auto truth = speech(framesPerMinute, V::v2, 12);
  const auto source = std::make_shared<longaudiotest::WatchedSource>(testsupport::frameCodedAudio(truth), 400000);
  const ChunkProcessor chunker{.sampleSource = source, .totalSamples = source->sampleCount()};
  const auto error =
      expectError<std::runtime_error>([&] { chunker.process(*manager, manager->clock().now(), nullptr, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "the disk went away");
}

TEST_F(ParallelChunkDecodingTest, AProcessorRefusesASourceShorterThanItsLength) {
  auto manager = this->manager(V::v2);
  const ChunkProcessor chunker{.sampleSource = std::make_shared<const ArrayAudioSampleSource>(std::vector<float>(1000)),
                               .totalSamples = 300000};
  const auto error =
      expectError<ASRError>([&] { chunker.process(*manager, manager->clock().now(), nullptr, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "The audio source does not hold the samples to transcribe");
}

}  // namespace parallelchunkdecodingtests
}  // namespace quenvox
