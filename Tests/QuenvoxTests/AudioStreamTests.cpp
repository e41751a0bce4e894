/*
 * Drives AudioStream, which gathers written samples into a bounded buffer and hands out
 * fixed-length chunks. Chunks go to a consumer bound for delivery during write, to one bound
 * asynchronously, or out through readChunkIfAvailable and withChunkIfAvailable. The fixture's
 * stream makes one-second chunks every half second at 16 kHz, which is a chunk of 16000 samples
 * and a skip of 8000. Counting samples let each delivered chunk be identified by its first and
 * last values. The tests cover startup and chunking strategies, overflow, timed writes, invalid
 * geometry, consumers that unbind or throw, format conversion and concurrent use.
 */
#include "Quenvox/Shared/AudioStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <deque>
#include <numeric>
#include <thread>

#include "Quenvox/Shared/AudioStreamError.hpp"
#include "Support/ExpectError.hpp"

namespace {

using quenvox::AudioStream;
using Chunking = quenvox::AudioStreamChunkingStrategy;
using Startup = quenvox::AudioStreamStartupStrategy;
using ErrorKind = quenvox::AudioStreamError::Kind;

// Samples 0, 1, 2, ... so every chunk tells which samples it holds.
std::vector<float> counting(std::size_t from, std::size_t count) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), static_cast<float>(from));
  return samples;
}

// One delivery as the fixture's consumer saw it: the first and last sample values, the length, and
// the start time in seconds.
struct Delivered {
  float first, last;
  std::size_t size;
  double start;
};

class AudioStreamTest : public ::testing::Test {
 protected:
  // One-second chunks every half second at 16 kHz (capacity 1.5 s), bound to `delivered`.
  std::unique_ptr<AudioStream> stream(Startup startup, Chunking chunking = Chunking::useFixedSkip, bool bind = true) {
    auto made = std::make_unique<AudioStream>(1.0, 0.5, 0.0, chunking, startup, 16000.0);
    if (bind) {
      // Once bound, write delivers each ready chunk before returning, so delivered fills
      // synchronously; unbound streams keep their chunks for readChunkIfAvailable.
      made->bind([this](const std::vector<float>& chunk, double start) {
        delivered.push_back({chunk.front(), chunk.back(), chunk.size(), start});
      });
    }
    return made;
  }
  std::vector<Delivered> delivered;
};

TEST_F(AudioStreamTest, WaitForFullChunkWithFixedSkip) {
  auto s = stream(Startup::waitForFullChunk);
  EXPECT_EQ(s->chunkSize(), 16000);
  EXPECT_EQ(s->skipSize(), 8000);
  // Overlap is chunk minus skip, 16000 - 8000, and chunkOverlap is that overlap as a fraction of
  // the chunk, 0.5.
  EXPECT_EQ(s->overlapSize(), 8000);
  EXPECT_DOUBLE_EQ(s->chunkOverlap(), 0.5);
  s->write(counting(0, 16000));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 0);
  EXPECT_EQ(delivered[0].last, 15999);
  EXPECT_EQ(delivered[0].start, 0.0);
  s->write(counting(16000, 8000));
  ASSERT_EQ(delivered.size(), 2u);
  // The second chunk starts one skip later, at sample 8000, which is 8000 / 16000 = 0.5 s.
  EXPECT_EQ(delivered[1].first, 8000);
  EXPECT_EQ(delivered[1].last, 23999);
  EXPECT_EQ(delivered[1].start, 0.5);
}

TEST_F(AudioStreamTest, StartSilentBeginsWithTheOverlapOfSilence) {
  auto s = stream(Startup::startSilent);
  // Writes values 1 to 8000 so the leading zeros stand out. The stream begins with 8000 samples of
  // silence placed at -0.5 s, and these 8000 complete the first 16000-sample chunk.
  s->write(counting(1, 8000));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 0);  // silence
  EXPECT_EQ(delivered[0].last, 8000);
  EXPECT_EQ(delivered[0].start, -0.5);
}

TEST_F(AudioStreamTest, RampUpGrowsTheChunksToFullSize) {
  auto s = stream(Startup::rampUpChunkSize);
  // With ramp-up, a chunk is delivered every skip from the start. 8000 samples give an 8000-sample
  // chunk, the next 8000 give the first full one, both timed from 0, and after that chunks slide
  // by the skip.
  s->write(counting(0, 8000));
  s->write(counting(8000, 8000));
  s->write(counting(16000, 8000));
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered[0].size, 8000u);
  EXPECT_EQ(delivered[0].start, 0.0);
  EXPECT_EQ(delivered[1].size, 16000u);
  EXPECT_EQ(delivered[1].start, 0.0);
  EXPECT_EQ(delivered[2].size, 16000u);
  EXPECT_EQ(delivered[2].first, 8000);
  EXPECT_EQ(delivered[2].start, 0.5);

  delivered.clear();
  // Most-recent chunking ramps the same way: after 16000 samples, its full chunk still starts at
  // sample 0.
  auto recent = stream(Startup::rampUpChunkSize, Chunking::useMostRecent);
  recent->write(counting(0, 8000));
  recent->write(counting(8000, 8000));
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].size, 16000u);
  EXPECT_EQ(delivered[1].first, 0);
}

TEST_F(AudioStreamTest, MostRecentTakesTheNewestSamples) {
  auto s = stream(Startup::waitForFullChunk, Chunking::useMostRecent);
  // Only the newest 16000 of 20000 samples form the chunk, from sample 4000, which is 4000 / 16000
  // = 0.25 s; the older samples are passed over.
  s->write(counting(0, 20000));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, 4000);
  EXPECT_EQ(delivered[0].last, 19999);
  EXPECT_EQ(delivered[0].start, 0.25);
  s->write(counting(20000, 8000));  // the kept 8000 samples plus these make the next chunk
  ASSERT_EQ(delivered.size(), 2u);
  // The next chunk runs from 12000 to 27999 and starts at 12000 / 16000 = 0.75 s.
  EXPECT_EQ(delivered[1].first, 12000);
  EXPECT_EQ(delivered[1].start, 0.75);
}

TEST_F(AudioStreamTest, OverflowKeepsTheNewestSamples) {
  auto fixed = stream(Startup::waitForFullChunk, Chunking::useFixedSkip, false);
  // Capacity is 1.5 s, 24000 samples, so 30000 samples drop the oldest 6000. The fixed-skip chunk
  // then starts at sample 6000, at 0.375 s.
  fixed->write(counting(0, 30000));
  auto chunk = fixed->readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk.front(), 6000);
  EXPECT_EQ(chunk->chunkStartTime, 0.375);

  auto recent = stream(Startup::waitForFullChunk, Chunking::useMostRecent, false);
  // Most-recent takes the newest 16000, samples 14000 to 29999 at 0.875 s, and leaves no second
  // chunk.
  recent->write(counting(0, 30000));
  chunk = recent->readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk.front(), 14000);
  EXPECT_EQ(chunk->chunk.back(), 29999);
  EXPECT_EQ(chunk->chunkStartTime, 0.875);
  EXPECT_FALSE(recent->readChunkIfAvailable());
}

TEST_F(AudioStreamTest, TimedWritesPlaceBlocksOnTheTimeLine) {
  auto s = stream(Startup::waitForFullChunk, Chunking::useFixedSkip, false);
  s->write(counting(1, 1600), 0.1);
  // This block lands 0.3 - 0.1 = 0.2 s, 3200 samples, after the first one, so it fills positions
  // 3200 to 4799.
  s->write(counting(10001, 1600), 0.3);  // 1600 samples of silence first
  s->write(counting(20001, 1600), 0.25);  // overwrites positions 2400 ... 3999
  // An untimed write continues from where the last write ended, position 4000, and covers the rest
  // of the 0.3 s block. 4000 + 12000 = 16000 samples make one full chunk.
  s->write(counting(30001, 12000));
  const auto chunk = s->readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  const auto& c = chunk->chunk;
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[1599], 1600);
  EXPECT_EQ(c[1600], 0);
  EXPECT_EQ(c[2399], 0);
  EXPECT_EQ(c[2400], 20001);
  EXPECT_EQ(c[3999], 21600);
  EXPECT_EQ(c[4000], 30001);
  EXPECT_EQ(chunk->chunkStartTime, 0.0);

  // A block placed before the start of the buffer moves the start back.
  auto early = stream(Startup::waitForFullChunk, Chunking::useFixedSkip, false);
  early->write(counting(0, 16000), 0.5);
  const auto shifted = early->readChunkIfAvailable();
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->chunkStartTime, -0.5);
  // A NaN time is refused with std::invalid_argument.
  EXPECT_THROW(early->write(counting(0, 10), std::nan("")), std::invalid_argument);
}

TEST_F(AudioStreamTest, RefusesImpossibleGeometry) {
  const auto kind = [](auto make) {
    return testsupport::caughtError<quenvox::AudioStreamError>(make, &quenvox::AudioStreamError::kind);
  };
  // A skip longer than the chunk or of zero, and a zero or NaN duration, are refused at
  // construction. A zero sample rate is reported as invalidChunkDuration, and a seventh argument
  // of 0.9 or 1e30 gives bufferTooSmall.
  EXPECT_EQ(kind([] { AudioStream(1.0, 1.5); }), ErrorKind::invalidChunkSkip);
  EXPECT_EQ(kind([] { AudioStream(1.0, 0.0); }), ErrorKind::invalidChunkSkip);
  EXPECT_EQ(kind([] { AudioStream(0.0); }), ErrorKind::invalidChunkDuration);
  EXPECT_EQ(kind([] { AudioStream(std::nan("")); }), ErrorKind::invalidChunkDuration);
  EXPECT_EQ(kind([] { AudioStream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 0.0); }),
            ErrorKind::invalidChunkDuration);
  EXPECT_EQ(kind([] { AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 0.9); }),
            ErrorKind::bufferTooSmall);
  EXPECT_EQ(kind([] { AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 1e30); }),
            ErrorKind::bufferTooSmall);
}

TEST_F(AudioStreamTest, ConsumersMayUnbindFailOrWrite) {
  auto s = stream(Startup::rampUpChunkSize, Chunking::useFixedSkip, false);
  int calls = 0;
  s->bind([&](const std::vector<float>&, double) {
    ++calls;
    s->unbind();
  });
  s->write(counting(0, 24000));  // three chunks ready, delivery stops after the unbind
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s->hasNewChunk());

  s->bind([](const std::vector<float>&, double) { throw std::runtime_error("consumer failed"); });
  // The consumer's exception propagates out of write.
  EXPECT_THROW(s->write(counting(0, 1)), std::runtime_error);
  EXPECT_TRUE(s->hasNewChunk());  // the remaining chunks stay available
  s->unbind();
  // withChunkIfAvailable hands the chunk to the callable and returns its result; the result tests
  // true here because chunks remained.
  const auto result = s->withChunkIfAvailable([](std::vector<float>& chunk, double) { return chunk.size(); });
  ASSERT_TRUE(result);

  // Binding a std::function over std::deque selects another overload. Each nonempty chunk adds one
  // to calls, so a total above the earlier single call proves delivery.
  s->bind(std::function<void(std::deque<float>, double)>([&](std::deque<float> chunk, double) { calls += static_cast<int>(chunk.size() > 0); }));
  s->write(counting(0, 16000));
  EXPECT_GT(calls, 1);
}

TEST_F(AudioStreamTest, ConvertsBuffersToTheStreamRate) {
  auto s = stream(Startup::waitForFullChunk, Chunking::useFixedSkip, false);
  // 8000 Int16 frames at 8 kHz are one second, which at the stream's 16 kHz is 16000 samples, a
  // full chunk.
  auto buffer = *platform::AudioPCMBuffer::make(
      *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatInt16, 8000, 1, true), 8000);
  buffer.setFrameLength(8000);
  s->write(buffer);
  EXPECT_TRUE(s->hasNewChunk());
  platform::MediaSampleBuffer missing;
  // A default-made sample buffer makes write throw.
  EXPECT_THROW(s->write(missing), std::exception);
}

TEST_F(AudioStreamTest, ConcurrentWritersAndReadersSplitTheChunks) {
  // Chunk and skip are both 0.01 s, 160 samples, so each 160-sample write completes exactly one
  // chunk with no overlap. The 128000 samples in all stay far below a buffer of 100, so nothing is
  // dropped.
  AudioStream s(0.01, 0.01, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 100.0);
  std::atomic<std::int64_t> samples{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) s.write(counting(0, 160));
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      // done is set only after every writer has joined, so a reader stops only once every chunk
      // has been taken.
      while (!done || s.hasNewChunk()) {
        if (auto chunk = s.readChunkIfAvailable()) samples += static_cast<std::int64_t>(chunk->chunk.size());
      }
    });
  }
  for (int w = 0; w < 4; ++w) threads[static_cast<std::size_t>(w)].join();
  done = true;
  threads[4].join();
  threads[5].join();
  // The sum matches only if each chunk was read by exactly one reader.
  EXPECT_EQ(samples.load(), 4 * 200 * 160);
}

TEST_F(AudioStreamTest, AsynchronousConsumersGetEveryChunk) {
  auto s = stream(Startup::waitForFullChunk, Chunking::useFixedSkip, false);
  std::atomic<int> chunks{0};
  s->bindAsync([&](std::vector<float> chunk, double) {
    if (chunk.size() == 16000) ++chunks;
  });
  // 48000 samples give chunks ending at 16000, 24000, 32000, 40000 and 48000: five in all.
  for (int block = 0; block < 6; ++block) s->write(counting(0, 8000));
  // Polls for up to 400 × 5 ms = 2 s for the asynchronous deliveries.
  for (int i = 0; i < 400 && chunks < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(chunks.load(), 5);
}

}  // namespace
