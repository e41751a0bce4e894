// The values of sliding-window streaming: the window geometry and its limit, the recogniser
// configuration it makes, the update record and the errors' texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using testsupport::expectError;

TEST(SlidingWindowAsrConfig, PresetsFillTheRecognisersWindow) {
  for (const auto* config : {&SlidingWindowAsrConfig::defaultConfig, &SlidingWindowAsrConfig::streaming}) {
    // 240000 samples is 15 s at 16 kHz. Both presets fill the recogniser's window exactly and pass
    // validation.
    EXPECT_EQ(config->windowSamples(), 240000);
    EXPECT_NO_THROW(config->validate());
  }
  EXPECT_EQ(SlidingWindowAsrConfig::streaming.hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(SlidingWindowAsrConfig::streaming.confirmationThreshold, 0.8);

  const auto asr = SlidingWindowAsrConfig::defaultConfig.asrConfig();
  EXPECT_EQ(asr.sampleRate, 16000);
  EXPECT_EQ(asr.tdtConfig, TdtConfig::defaultConfig);
  EXPECT_EQ(asr.encoderHiddenSize, 1024);
  EXPECT_EQ(asr.parallelChunkConcurrency, 4);
  // 480000 samples is twice the 240000-sample window.
  EXPECT_EQ(asr.streamingThreshold, 480000);
  EXPECT_FALSE(asr.dualDecodeArbitration);
  EXPECT_TRUE(asr.seamGapRepair);
  EXPECT_EQ(asr.seamGapRepairMinGapSeconds, 1.5);
  const TdtConfig oneSymbol{.maxSymbolsPerStep = 1};
  // A TdtConfig passed through applying ends up unchanged in the derived recogniser configuration.
  EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig.applying(oneSymbol).asrConfig().tdtConfig, oneSymbol);
}

TEST(SlidingWindowAsrConfig, CustomChunksAndCopies) {
  // The hypothesis chunk is half the chunk, capped at 1.0 s: 1.5 gives 0.75, 4.0 gives 1.0. NaN
  // falls back to 1.0.
  EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.9).hypothesisChunkSeconds, 0.75);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.9).hypothesisChunkSeconds, 1.0);
  EXPECT_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.9).hypothesisChunkSeconds, 1.0);
  const auto custom = SlidingWindowAsrConfig::custom(6.0, 0.7);
  EXPECT_EQ(custom, (SlidingWindowAsrConfig{.chunkSeconds = 6.0, .hypothesisChunkSeconds = 1.0,
                                            .confirmationThreshold = 0.7}));

  const auto german = custom.applying(Language::german);
  EXPECT_EQ(german.language, Language::german);
  // Applying nullopt clears only the language and gives back a config equal to the original.
  EXPECT_EQ(german.applying(std::nullopt), custom);  // clears the language, nothing else
}

TEST(SlidingWindowAsrConfig, RefusesWindowsTheRecogniserCannotTakeAndDurationsThatCannotMove) {
  const SlidingWindowAsrConfig tooLong{.chunkSeconds = 12.0};
  // With the default context lengths, a 12 s chunk makes a 16 s window, which is 256000 samples.
  EXPECT_EQ(tooLong.windowSamples(), 256000);
  const auto error = expectError<SlidingWindowAsrError>([&] { tooLong.validate(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
  EXPECT_EQ(error->localizedDescription(),
            "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
            "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");

  const double inf = std::numeric_limits<double>::infinity();
  // Non-finite values, a chunk of zero or less, negative contexts and sizes too large to fit the
  // window must all fail validation.
  const SlidingWindowAsrConfig refused[] = {
      {.chunkSeconds = std::nan("")}, {.chunkSeconds = inf},        {.leftContextSeconds = -inf},
      {.chunkSeconds = 0.0},          {.chunkSeconds = -4.0},       {.rightContextSeconds = -1.0},
      {.chunkSeconds = 1e300},        {.leftContextSeconds = 1e20},
  };
  for (const auto& config : refused) {
    // windowSamples does not throw even for NaN or 1e300. Refusing these values is left to
    // validate.
    EXPECT_NO_THROW(config.windowSamples());
    EXPECT_TRUE(expectError<SlidingWindowAsrError>([&] { config.validate(); })) << config.chunkSeconds;
  }
}

TEST(SlidingWindowTranscriptionUpdate, TokensAreTheTimingsTexts) {
  SlidingWindowTranscriptionUpdate update{.text = "hello"};
  // tokens() reads the text of each entry of tokenTimings in order, and is empty when there are
  // none.
  EXPECT_TRUE(update.tokens().empty());
  update.tokenTimings = {{"\u2581hel", 1, 0, 0.08, 0.9f}, {"lo", 2, 0.08, 0.16, 0.9f}};
  EXPECT_EQ(update.tokens(), (std::vector<std::string>{"\u2581hel", "lo"}));
}

// Each factory's description is checked. Errors that carry an exception append that exception's
// message after the prefix.
TEST(SlidingWindowAsrError, Descriptions) {
  const auto underlying = std::make_exception_ptr(std::runtime_error("disk gone"));
  const struct {
    SlidingWindowAsrError error;
    std::string text;
  } cases[] = {
      {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system"},
      {SlidingWindowAsrError::audioBufferProcessingFailed(underlying), "Audio buffer processing failed: disk gone"},
      {SlidingWindowAsrError::audioConversionFailed(underlying), "Audio conversion failed: disk gone"},
      {SlidingWindowAsrError::modelProcessingFailed(underlying), "Model processing failed: disk gone"},
      {SlidingWindowAsrError::invalidConfiguration("bad"), "Invalid configuration: bad"},
      {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
      {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.localizedDescription(), c.text);
  // underlying() returns the very exception_ptr that was passed in.
  EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(underlying).underlying(), underlying);
}

}  // namespace
