/*
 * Drives AsrManager::transcribe through the Parakeet manager fixture. Its probe records each model
 * pass with its padded audio and counted length, and its joint doubles emit chosen tokens at
 * chosen frames. The tests follow the path: manager check, length check, then padding of short
 * audio to one 240000-sample window with its length rounded up to whole 1280-sample frames.
 * Decoding then runs into the caller's state, with further trials under other length policies for
 * empty v3 decodes. Audio longer than a window goes to a chunker that decodes each chunk from a
 * fresh state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxASRTests/Parakeet/ManagerFixture.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ManualClock.hpp"

namespace quenvox {
namespace transcriptionflowtests {

using parakeettest::audible;
using parakeettest::tokensAt;
using testsupport::expectError;
using V = AsrModelVersion;

// Blank id handed to tokensAt for the v3 joint doubles.
constexpr std::int64_t v3Blank = 8192;
constexpr std::int64_t v2Blank = 1024;

class TranscriptionFlowTest : public parakeettest::ParakeetManagerTest {
 protected:
  testsupport::ScopedLogCapture log;
};

TEST_F(TranscriptionFlowTest, ShortAudioIsRoundedToWholeFramesAndPaddedToOneWindow) {
  struct Case {
    std::size_t samples;
    std::int64_t countedLength;
  };
  // 4800 is 3.75 frames of 1280, rounded up to 4, so 5120. 16001 rounds up to 13 frames, 16640.
  // 239500 would round to 188 frames, 240640, past the window, so it is counted as is.
  const Case cases[] = {
      {4800, 5120},                        // the minimum; rounded up to 4 frames
      {16001, 16640},   {239360, 239360},  // 187 whole frames
      {239500, 239500},                    // rounding would pass the window
      {240000, 240000},                    // exactly one window, no padding
  };
  auto manager = this->manager(V::v2);
  for (const auto& c : cases) {
    // A fresh state per case, so no pass feeds the next.
    TdtDecoderState state(2);
    const auto samples = audible(c.samples);
    manager->transcribe(samples, state);
    const auto pass = probe->last();
    ASSERT_EQ(pass.audio.size(), 240000u) << c.samples;
    EXPECT_EQ(pass.audioLength, c.countedLength) << c.samples;
    // The input samples come first unchanged, and zeros fill the rest of the window.
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), pass.audio.begin())) << c.samples;
    EXPECT_TRUE(std::all_of(pass.audio.begin() + static_cast<std::ptrdiff_t>(c.samples), pass.audio.end(),
                            [](float value) { return value == 0; }))
        << c.samples;
  }
}

TEST_F(TranscriptionFlowTest, TheManagerIsCheckedBeforeTheLengthAndTheLengthBeforeAnyModel) {
  AsrManager empty;
  TdtDecoderState state(2);
  // Without models the manager fails first, even for lengths the length check would reject.
  for (const std::size_t count : {0u, 4799u, 16000u, 300000u}) {
    EXPECT_EQ(expectError<ASRError>([&] { empty.transcribe(audible(count), state); })->kind(),
              ASRError::Kind::notInitialized);
  }
  auto manager = this->manager(V::v3);
  // 4799 is one sample short of 300 ms at 16 kHz.
  EXPECT_EQ(expectError<ASRError>([&] { manager->transcribe(audible(4799), state); })->kind(),
            ASRError::Kind::invalidAudioData);
  // At 8 kHz the minimum is 2400 samples.
  AsrManager slow(ASRConfig({.sampleRate = 8000}), models(V::v3));
  EXPECT_NO_THROW(slow.transcribe(audible(2400), state));
  // Only the 8 kHz call reached a model; the failed calls above made no pass.
  EXPECT_EQ(probe->passes().size(), 1u);
}

TEST_F(TranscriptionFlowTest, TheResultCarriesTextTimingsConfidenceAndTheUnpaddedDuration) {
  auto clock = std::make_shared<testsupport::ManualClock>();
  auto manager =
      std::make_unique<AsrManager>(ASRConfig{},
                                   models(V::v3,
                                          [&](std::int64_t frame, std::int64_t last) {
                                            // Each joint step moves the injected clock 10 ms on,
                                            // so processing time is nonzero and exactly
                                            // predictable.
                                            clock->advance(std::chrono::milliseconds(10));
                                            return tokensAt({{1, 100}, {3, 101}}, v3Blank, 0.8f)(frame, last);
                                          }),
                                   clock);
  TdtDecoderState state(2);
  const auto start = clock->now();
  const auto result = manager->transcribe(audible(4800), state);
  EXPECT_EQ(result.text, "t100 t101");
  EXPECT_FLOAT_EQ(result.confidence, 0.8f);
  // 4800 / 16000 = 0.3 s, the input length rather than the padded 15 s window.
  EXPECT_DOUBLE_EQ(result.duration, 0.3);
  // Measured on the manager's clock, which the joint moved on at every step.
  EXPECT_GT(result.processingTime, 0.0);
  EXPECT_DOUBLE_EQ(result.processingTime, std::chrono::duration<double>(clock->now() - start).count());
  ASSERT_TRUE(result.tokenTimings);
  ASSERT_EQ(result.tokenTimings->size(), 2u);
  EXPECT_EQ(result.tokenTimings->at(0), (TokenTiming{" t100", 100, 0.0, 0.08, 0.8f}));
  EXPECT_FALSE(result.performanceMetrics || result.ctcDetectedTerms || result.ctcAppliedTerms);
  // The caller's decoder state moved on with the decode.
  EXPECT_EQ(state.lastToken, 101);
}

TEST_F(TranscriptionFlowTest, AnEmptyDecodeWithoutRecoveryGivesEmptyTextAtTheConfidenceFloor) {
  // v2 and tdtJa get no recovery trials, so each call adds exactly one pass.
  for (const auto version : {V::v2, V::tdtJa}) {
    auto manager = this->manager(version);
    TdtDecoderState state(2);
    const auto before = probe->passes().size();
    const auto result = manager->transcribe(audible(80000), state);
    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    // Timings are present as an empty list rather than absent.
    EXPECT_EQ(result.tokenTimings, std::vector<TokenTiming>{});
    EXPECT_EQ(probe->passes().size(), before + 1) << name(version) << " tried again";
  }
}

TEST_F(TranscriptionFlowTest, AudioLongerThanOneWindowGoesWholeToTheChunkerAndLeavesTheStateAlone) {
  // Two chunks, each decoded from a fresh state: [0, 239360) and the last one, which borrows
  // the audio before its start (its token at window frame 1 lies in the borrowed part).
  auto manager = this->manager(V::v3, tokensAt({{1, 5}}, v3Blank));
  TdtDecoderState state(2);
  state.lastToken = 77;
  // 240001 samples exceed one window, so the chunker runs and state.lastToken keeps the 77 set
  // above.
  const auto result = manager->transcribeWithState(audible(240001), state);
  EXPECT_EQ(result.text, "t5");
  // 240001 / 16000 = 15.0000625 s, the whole input.
  EXPECT_DOUBLE_EQ(result.duration, 240001.0 / 16000);
  ASSERT_EQ(probe->passes().size(), 2u);
  for (const auto& pass : probe->passes()) EXPECT_EQ(pass.audio.size(), 240000u);
  EXPECT_EQ(state.lastToken, 77);
}

TEST_F(TranscriptionFlowTest, AnEmptyV3DecodeIsRecoveredByTheFirstCrediblePolicy) {
  // Only the trimmed tail (the third policy) decodes: the first pass and the two full-length
  // trials give nothing, and leave no trace in the caller's state.
  auto manager = this->manager(V::v3, [this](std::int64_t frame, std::int64_t last) {
    // probe->last() is the pass now running, so only the trial counted at 76800 samples, 60 whole
    // frames, gets tokens.
    const bool trimmed = probe->last().audioLength == 76800;
    return tokensAt(
        trimmed ? std::map<std::int64_t, std::int64_t>{{2, 300}, {4, 301}} : std::map<std::int64_t, std::int64_t>{},
        v3Blank)(frame, last);
  });
  TdtDecoderState state(2);
  const auto result = manager->transcribe(audible(80000), state);
  EXPECT_EQ(result.text, "t300 t301");
  // Four passes: the first decode, two full-length trials, then the trimmed tail that succeeds; no
  // later trial runs.
  EXPECT_EQ(probe->passes().size(), 4u);
  // Only the recovering trial reaches the caller's state.
  EXPECT_EQ(state.lastToken, 301);
  std::size_t recoveries = 0;
  // Exactly one recovery line is expected, at info level in the ASR category, giving 80000 samples
  // as 5.0 s.
  for (const auto& entry : log->systemLog()) {
    if (entry.message.find("recovered") == std::string::npos) continue;
    ++recoveries;
    EXPECT_EQ(entry.level, AppLogger::Level::info);
    EXPECT_EQ(entry.category, "ASR");
    EXPECT_EQ(entry.message,
              "Empty decode of 5.0 s of speech recovered with the trimmedTail length policy (#909): 2 tokens");
  }
  EXPECT_EQ(recoveries, 1u);
}

TEST_F(TranscriptionFlowTest, AnEmptyChunkOfLongAudioIsRecoveredToo) {
  // Long audio on one worker: only the first chunk's trimmed-tail trial (235520 of its 239360
  // samples) decodes; the line gives the chunk's seconds to two decimals.
  auto manager = this->manager(V::v3,
                               [this](std::int64_t frame, std::int64_t last) {
                                 // 235520 is 184 frames of 1280, three fewer than the chunk's 187.
                                 const bool trimmed = probe->last().audioLength == 235520;
                                 return tokensAt(trimmed ? std::map<std::int64_t, std::int64_t>{{2, 300}, {4, 301}}
                                                         : std::map<std::int64_t, std::int64_t>{},
                                                 v3Blank)(frame, last);
                               },
                               ASRConfig({.parallelChunkConcurrency = 1}));
  TdtDecoderState state(2);
  EXPECT_EQ(manager->transcribe(audible(240001), state).text, "t300 t301");
  // 239360 / 16000 = 14.96 s, printed to two decimals.
  EXPECT_TRUE(log->logged(
      "Empty decode of 14.96 s of speech recovered with the trimmedTail length policy (#909): 2 tokens"));
}

}  // namespace transcriptionflowtests
}  // namespace quenvox
