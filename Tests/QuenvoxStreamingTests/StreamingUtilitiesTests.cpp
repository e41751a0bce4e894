// The steps the streaming engines share: audio hand-over and conversion, the final partial
// chunk, zero caches, and reading time steps and tokens out of model outputs.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingArrays.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingAudioInbox.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using platform::AudioCommonFormat;
using platform::AudioFormat;
using platform::AudioPCMBuffer;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::expectError;

// Builds a buffer with frames samples per channel, where channel c holds value × (c + 1), so the
// channels differ from one another.
AudioPCMBuffer bufferOf(AudioCommonFormat sampleType, double rate, std::uint32_t channels, std::uint32_t frames,
                        float value) {
  auto buffer = *AudioPCMBuffer::make(*AudioFormat::make(sampleType, rate, channels, false), frames);
  buffer.setFrameLength(frames);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    buffer.setChannelFromFloat(channel, std::vector<float>(frames, value * static_cast<float>(channel + 1)));
  }
  return buffer;
}

TEST(StreamingAsrUtils, AppendsChannelZeroOfTargetBuffersAndConvertsOthers) {
  const AudioConverter converter;
  std::vector<float> audio{0.5f};
  // A mono float32 buffer at 16 kHz is appended as it is, after the sample already in the vector.
  StreamingAsrUtils::appendAudio(bufferOf(AudioCommonFormat::pcmFormatFloat32, 16000, 1, 160, 0.25f), converter, audio);
  ASSERT_EQ(audio.size(), 161u);
  EXPECT_EQ(audio[0], 0.5f);
  EXPECT_EQ(audio[160], 0.25f);

  std::vector<float> converted;
  // 4800 stereo int16 frames at 48 kHz are 100 ms. After conversion that is about 1600 samples at
  // 16 kHz, with a tolerance of 2 samples.
  StreamingAsrUtils::appendAudio(bufferOf(AudioCommonFormat::pcmFormatInt16, 48000, 2, 4800, 0.25f), converter,
                                 converted);
  EXPECT_NEAR(static_cast<double>(converted.size()), 1600.0, 2.0);  // 100 ms at 16 kHz
}

TEST(StreamingAsrUtils, ProcessRemainingAudioPadsOneChunkAndEmptiesTheBuffer) {
  int calls = 0;
  std::vector<float> empty;
  // An empty buffer returns false and never calls the callback.
  EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(empty, 1600, [&](std::span<const float>) { ++calls; }));
  EXPECT_EQ(calls, 0);

  std::vector<float> buffer(1000, 1.0f);
  std::vector<float> seen;
  // 1000 samples are zero-padded up to the 1600-sample chunk, handed over once, and then the
  // buffer is cleared.
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 1600, [&](std::span<const float> chunk) {
    seen.assign(chunk.begin(), chunk.end());
  }));
  ASSERT_EQ(seen.size(), 1600u);
  EXPECT_EQ(seen[999], 1.0f);
  EXPECT_EQ(seen[1000], 0.0f);
  EXPECT_TRUE(buffer.empty());

  std::vector<float> longer(2000, 1.0f);  // only the first chunk is handed over
  // From 2000 samples only the first 1600 reach the callback, yet the whole buffer is still
  // emptied.
  StreamingAsrUtils::processRemainingAudio(longer, 1600, [&](std::span<const float> chunk) { seen.assign(chunk.begin(), chunk.end()); });
  EXPECT_EQ(seen.size(), 1600u);
  EXPECT_TRUE(longer.empty());

  std::vector<float> failing(100, 1.0f);
  // The callback's exception reaches the caller, and the buffer stays in its padded 1600-sample
  // state rather than being cleared.
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(
                   failing, 1600, [](std::span<const float>) { throw std::runtime_error("decode failed"); }),
               std::runtime_error);
  EXPECT_EQ(failing.size(), 1600u);  // kept as padded
}

TEST(StreamingAsrUtils, ResetSharedStateClearsBothListsAndTheCounter) {
  std::vector<float> audio(5);
  std::vector<std::int64_t> tokens{1, 2};
  std::int64_t chunks = 7;
  StreamingAsrUtils::resetSharedState(audio, tokens, chunks);
  EXPECT_TRUE(audio.empty());
  EXPECT_TRUE(tokens.empty());
  EXPECT_EQ(chunks, 0);
}

TEST(StreamingAudioInbox, HandsOverEverythingAppendedFromAnotherThread) {
  StreamingAudioInbox inbox;
  const AudioConverter converter;
  std::thread producer([&] {
    // The producer appends 100 × 160 = 16000 samples while this thread drains them at the same
    // time.
    for (int i = 0; i < 100; ++i) inbox.append(bufferOf(AudioCommonFormat::pcmFormatFloat32, 16000, 1, 160, 0.1f), converter);
  });
  std::vector<float> taken;
  while (taken.size() < 16000) inbox.drainInto(taken);
  producer.join();
  // A final drain after join finds nothing new, so the total is exactly 16000 and no sample was
  // lost or taken twice.
  inbox.drainInto(taken);
  EXPECT_EQ(taken.size(), 16000u);
  inbox.append(std::vector<float>(10));
  // clear drops audio that was appended but not yet drained.
  inbox.clear();
  EXPECT_EQ(inbox.size(), 0u);
}

TEST(EncoderCacheManager, MakesZeroCachesOfTheShapesAndTypesEveryTime) {
  // Shapes for the channel, time and length caches. The length cache is int32 and the others are
  // float32.
  const EncoderCacheManager::CacheConfig config{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};
  const auto used = EncoderCacheManager::createInitialCaches(config);
  const auto usedPreCache = EncoderCacheManager::createZeroArray({1, 128, 9}, MLMultiArrayDataType::float32);
  // A stream's caches as its encoder leaves them; the next stream's must not see any of it.
  for (auto* cache : {used.channel.get(), used.time.get(), used.len.get(), usedPreCache.get()}) {
    // Fills the first caches with 7 so that any storage shared with later caches would show up.
    for (std::int64_t i = 0; i < cache->count(); ++i) cache->setValue(i, 7.0);
  }

  const auto caches = EncoderCacheManager::createInitialCaches(config);
  EXPECT_EQ(caches.channel->count(), 17 * 70 * 512);
  EXPECT_EQ(caches.time->count(), 17 * 512 * 8);
  EXPECT_EQ(caches.len->count(), 1);
  EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
  const auto preCache = EncoderCacheManager::createZeroArray({1, 128, 9}, MLMultiArrayDataType::float32);
  EXPECT_EQ(preCache->count(), 1152);
  for (const auto* cache : {caches.channel.get(), caches.time.get(), caches.len.get(), preCache.get()}) {
    for (std::int64_t i = 0; i < cache->count(); ++i) ASSERT_EQ(cache->value(i), 0.0) << i;
  }
  EXPECT_EQ(used.channel->value(0), 7.0);  // storage of their own
  // A negative dimension makes createZeroArray throw.
  EXPECT_ANY_THROW(EncoderCacheManager::createZeroArray({1, -1}, MLMultiArrayDataType::float32));
}

TEST(EncoderCacheManager, ExtractsThePresentCachesFromAnOutput) {
  const platform::MLDictionaryFeatureProvider output({
      {"c", platform::MLFeatureValue(MLMultiArray::make({2}, MLMultiArrayDataType::float32))},
      {"l", platform::MLFeatureValue(MLMultiArray::make({1}, MLMultiArrayDataType::int32))},
      {"t", platform::MLFeatureValue::withInt64(3)},  // not an array
  });
  // A cache that is missing, or whose feature is not an array, comes back as null; the others are
  // returned.
  const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "c", "t", "l");
  EXPECT_NE(caches.channel, nullptr);
  EXPECT_EQ(caches.time, nullptr);
  EXPECT_NE(caches.len, nullptr);
}

TEST(StreamingArrays, CutsTimeStepsThroughAnyStrides) {
  // [1, 3, 4] stored time-major: element (0, d, t) at t x 3 + d, holding 10 d + t.
  auto* memory = new float[12];
  for (int d = 0; d < 3; ++d) {
    for (int t = 0; t < 4; ++t) memory[t * 3 + d] = static_cast<float>(10 * d + t);
  }
  // Strides {12, 1, 3} store the [1, 3, 4] array time-major, and the deleter frees the memory
  // allocated above.
  const MLMultiArray strided(memory, {1, 3, 4}, MLMultiArrayDataType::float32, {12, 1, 3},
                             [](void* bytes) { delete[] static_cast<float*>(bytes); });
  // Step 2 becomes a [1, 3, 1] array holding 10d + 2: index 0 is 2 and index 2 is 22.
  const auto step = StreamingArrays::timeStep(strided, 2, "x");
  ASSERT_EQ(step->shape(), (std::vector<std::int64_t>{1, 3, 1}));
  EXPECT_EQ(step->value(0), 2.0);
  EXPECT_EQ(step->value(2), 22.0);

  auto halves = MLMultiArray::make({1, 2, 2}, MLMultiArrayDataType::float16);
  halves->setValue(3, 1.5);
  // In [1, 2, 2] float16, flat index 3 is (0, 1, 1). Time step 1 therefore holds it at index 1.
  EXPECT_EQ(StreamingArrays::timeStep(*halves, 1, "x")->value(1), 1.5);

  // Rank 2 and a batch of 2 are both refused, and step 4 is out of range for 4 steps.
  for (const auto& shape : std::vector<std::vector<std::int64_t>>{{3, 4}, {2, 3, 4}}) {
    EXPECT_TRUE(expectError<ASRError>([&] { StreamingArrays::timeStep(*MLMultiArray::make(shape, MLMultiArrayDataType::float32), 0, "x"); }));
  }
  EXPECT_TRUE(expectError<ASRError>([&] { StreamingArrays::timeStep(strided, 4, "x"); }));
}

TEST(StreamingArrays, ReadsTokensAndBestScores) {
  auto token = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
  token->setValue(0, 1026);
  EXPECT_EQ(StreamingArrays::tokenValue(*token, "t"), 1026);
  auto fractional = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  fractional->setValue(0, 2.5);
  // A token stored as float must be a whole number. Both 2.5 and NaN are refused.
  EXPECT_TRUE(expectError<ASRError>([&] { StreamingArrays::tokenValue(*fractional, "t"); }));
  fractional->setValue(0, std::nan(""));
  EXPECT_TRUE(expectError<ASRError>([&] { StreamingArrays::tokenValue(*fractional, "t"); }));

  auto scores = MLMultiArray::make({1, 1, 1, 5}, MLMultiArrayDataType::float32);
  for (int i = 0; i < 5; ++i) scores->setValue(i, i == 1 || i == 3 ? 2.0 : 0.0);
  EXPECT_EQ(StreamingArrays::argmax(*scores, "s"), 1);  // the first of a tie
  scores->setValue(0, std::nan(""));
  // A NaN score is passed over, so the first of the tied maxima still wins.
  EXPECT_EQ(StreamingArrays::argmax(*scores, "s"), 1);
}

}  // namespace
