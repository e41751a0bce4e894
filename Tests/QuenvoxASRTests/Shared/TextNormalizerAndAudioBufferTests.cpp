/*
 * Checks two shared components. TextNormalizer::shared() always returns one instance which, with
 * no native or TN engine linked, hands every string and a whole ASRResult back unchanged and turns
 * each addRule into a logged warning. AudioBuffer is a fixed-capacity ring whose chunk reads
 * consume samples in order and record the sample range each read covered.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/ASR/Shared/AudioBuffer.hpp"
#include "Quenvox/ITN/TextNormalizer.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using Samples = std::vector<float>;

TEST(TextNormalizerTest, PassesEverythingThroughAndRefusesRules) {
  testsupport::ScopedLogCapture log;
  auto& normalizer = TextNormalizer::shared();
  EXPECT_EQ(&normalizer, &TextNormalizer::shared());
  EXPECT_FALSE(normalizer.isNativeAvailable());
  EXPECT_FALSE(normalizer.isTnAvailable());
  // Padded whitespace with a newline, the empty string and non-ASCII characters must each come
  // back byte for byte from every entry point.
  for (const std::string text : {"  twenty one dollars \n", "", "\u00E9t\u00E9 \u2581x"}) {
    EXPECT_EQ(normalizer.normalize(text), text);
    EXPECT_EQ(normalizer.normalizeSentence(text), text);
    EXPECT_EQ(normalizer.normalizeSentence(text, 3), text);
    EXPECT_EQ(normalizer.tnNormalize(text), text);
    EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
  }
  const ASRResult result{.text = "one two",
                         .confidence = 0.7f,
                         .duration = 2,
                         .processingTime = 0.1,
                         .tokenTimings = std::vector<TokenTiming>{{" one", 5, 0.0, 0.08, 0.9f}},
                         .ctcDetectedTerms = std::vector<std::string>{"Quenvox"}};
  // A full result, token timings and detected terms included, compares equal after normalizing.
  EXPECT_EQ(normalizer.normalize(result), result);

  normalizer.addRule("two", "2");
  normalizer.addRule("three", "3");
  std::size_t warnings = 0;
  // Only the exact warning text is counted, so unrelated log lines do not matter; each ignored
  // addRule logs it once.
  for (const auto& entry : log->systemLog()) {
    if (entry.message != "addRule ignored: NemoTextProcessing engine not linked") continue;
    ++warnings;
    EXPECT_EQ(entry.level, AppLogger::Level::warning);
    EXPECT_EQ(entry.category, "ITN");
  }
  EXPECT_EQ(warnings, 2u);
  EXPECT_EQ(normalizer.ruleCount(), 0);
  EXPECT_FALSE(normalizer.removeRule("two"));
  normalizer.clearRules();
  EXPECT_EQ(normalizer.version(), std::nullopt);
}

TEST(AudioBufferTest, ChunksComeOutInOrderAndNothingIsOverwritten) {
  AudioBuffer buffer(5);
  buffer.append({1, 2, 3});
  EXPECT_EQ(buffer.availableSamples(), 3);
  // Three of five slots are filled: 3 / 5 = 0.6.
  EXPECT_FLOAT_EQ(buffer.utilization(), 0.6f);
  // Asking for more than is available gives nullopt and consumes nothing, so the next read still
  // starts at sample 1.
  EXPECT_EQ(buffer.getChunk(4), std::nullopt);
  EXPECT_EQ(buffer.getChunk(2), (Samples{1, 2}));
  buffer.append({4, 5, 6, 7});  // wraps around the ring
  // One sample was left after reading two, plus four more makes five: exactly full.
  EXPECT_EQ(buffer.peekAvailable(), (Samples{3, 4, 5, 6, 7}));

  // A full buffer refuses more samples, and keeps those it holds.
  const auto overflow = testsupport::expectError<ASRError>([&] { buffer.append({8}); });
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->kind(), ASRError::Kind::processingFailed);
  EXPECT_EQ(buffer.peekAvailable(), (Samples{3, 4, 5, 6, 7}));

  // Without partial reads a chunk needs all 3 samples, so the 2 left give nullopt until partial
  // reads are allowed.
  EXPECT_EQ(buffer.getChunkWithPartial(3, false), (Samples{3, 4, 5}));
  EXPECT_EQ(buffer.getChunkWithPartial(3, false), std::nullopt);
  EXPECT_EQ(buffer.getChunkWithPartial(3, true), (Samples{6, 7}));
  EXPECT_EQ(buffer.getChunkWithPartial(3, true), std::nullopt);
  const auto chunks = buffer.processedChunks();
  ASSERT_EQ(chunks.size(), 3u);
  // Chunk bounds count samples since the stream began, not ring slots: the last chunk ends at 7,
  // past the capacity of 5.
  EXPECT_EQ(chunks[1].startSample, 2);
  EXPECT_EQ(chunks[1].endSample, 5);
  EXPECT_EQ(chunks[2].endSample, 7);

  buffer.clear();
  EXPECT_EQ(buffer.availableSamples(), 0);
  EXPECT_EQ(buffer.writePosition(), 0);
  EXPECT_TRUE(buffer.processedChunks().empty());
  // A negative capacity becomes 0, and an empty buffer reports 0 utilization instead of dividing
  // by zero.
  EXPECT_EQ(AudioBuffer(-3).capacity(), 0);
  EXPECT_FLOAT_EQ(AudioBuffer(0).utilization(), 0.0f);
}

}  // namespace
}  // namespace quenvox
