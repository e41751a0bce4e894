// The session: audio in through the converter, cut into 1.12 s chunks with the next one handed
// over, the consumed head dropped every 16 chunks; finish with every pending chunk and the
// padded rest, the final text tidied, its timings and statistics; the forced prefix; what
// reset() and cleanup() clear and keep; failures that leave audio and tokens for the next call.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "MultilingualStream.hpp"

namespace quenvox::multilingualtest {
namespace {

using testsupport::tokenPlan;

// Counts encoder passes made off the test's thread: next chunks encoded ahead.
std::function<void(const std::string&)> countingPrefetches(std::atomic<int>& count) {
  return [&count, feeder = std::this_thread::get_id()](const std::string& model) {
    if (model == "encoder" && std::this_thread::get_id() != feeder) ++count;
  };
}

// Fails the model's calls while `armed` is above 0: the call that brings it to 0.
std::function<void(const std::string&)> failing(const std::string& failingModel, std::atomic<int>& armed) {
  return [&armed, failingModel](const std::string& model) {
    if (model == failingModel && armed > 0 && --armed == 0) {
      throw platform::MLModelError(platform::MLModelError::Code::predictionFailed, "injected");
    }
  };
}

std::vector<float> samples(std::int64_t count, float value = 0.1f) {
  return std::vector<float>(static_cast<std::size_t>(count), value);
}

TEST(MultilingualSession, NothingIsKeptWithoutADecodePath) {
  Manager unloaded;
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { unloaded.process(samples(40000)); }, &ASRError::kind),
            ASRError::Kind::notInitialized);
  EXPECT_EQ(unloaded.bufferedSampleCount(), 0u);
  EXPECT_EQ(unloaded.getPartialTranscript(), "");
  EXPECT_EQ(unloaded.lastDecodeStats(), Manager::DecodeStats{});
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { unloaded.finish(); }, &ASRError::kind),
            ASRError::Kind::notInitialized);

  // An encoder alone is no decode path.
  Session encoderOnly({.models = {}});
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { encoderOnly.manager.process(samples(40000)); }, &ASRError::kind),
            ASRError::Kind::notInitialized);
  EXPECT_EQ(encoderOnly.manager.bufferedSampleCount(), 0u);
}

TEST(MultilingualSession, CompleteChunksAreDecodedWithTheNextOneHandedOver) {
  std::atomic<int> prefetches{0};
  Session session({.beforePrediction = countingPrefetches(prefetches)});
  EXPECT_EQ(session.manager.process(samples(kSamples - 1)), "");
  EXPECT_EQ(session.count("encoder"), 0u);

  // 40000 samples: the first chunk goes with the second as its next, the second without, since
  // only 4160 samples follow it.
  Session forty({.beforePrediction = countingPrefetches(prefetches)});
  forty.manager.process(samples(40000));
  EXPECT_EQ(forty.manager.processedChunks(), 2);
  EXPECT_EQ(forty.count("encoder"), 2u);
  EXPECT_EQ(prefetches, 1);
  EXPECT_EQ(forty.manager.audioBufferOffset(), 35840);
  EXPECT_EQ(forty.manager.bufferedSampleCount(), 40000u);
  EXPECT_EQ(forty.manager.absoluteFrameBase(), 28);

  // Audio appended without decoding waits for the next process call, an empty one too.
  Session appended;
  appended.manager.appendAudio(testsupport::audioBuffer(3 * kSamples, 0.1f));
  EXPECT_EQ(appended.count("encoder"), 0u);
  appended.manager.process(std::vector<float>{});
  EXPECT_EQ(appended.manager.processedChunks(), 3);
}

// The consumed head is dropped once the offset passes 16 chunks: after the 17th.
TEST(MultilingualSession, TheConsumedAudioIsDroppedEverySixteenChunks) {
  Session session;
  session.manager.process(samples(16 * kSamples + 100));
  EXPECT_EQ(session.manager.audioBufferOffset(), 16 * kSamples);
  EXPECT_EQ(session.manager.bufferedSampleCount(), static_cast<std::size_t>(16 * kSamples + 100));
  session.manager.process(samples(kSamples));
  EXPECT_EQ(session.manager.processedChunks(), 17);
  EXPECT_EQ(session.manager.audioBufferOffset(), 0);
  EXPECT_EQ(session.manager.bufferedSampleCount(), 100u);
}

TEST(MultilingualSession, AudioIsConvertedToSixteenKilohertzMono) {
  Session session;
  const auto format = *platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 8000, 1, false);
  auto buffer = *platform::AudioPCMBuffer::make(format, 4000);
  buffer.setFrameLength(4000);
  buffer.setChannelFromFloat(0, samples(4000));
  session.manager.appendAudio(buffer);
  EXPECT_NEAR(static_cast<double>(session.manager.bufferedSampleCount()), 8000.0, 16.0);
  session.manager.process(buffer);
  EXPECT_NEAR(static_cast<double>(session.manager.bufferedSampleCount()), 16000.0, 32.0);
}

// Two chunks' worth of frames: 0 emits the French tag and 5, 14 (the second chunk's first)
// emits 6; the padded last chunk's frame 28 emits 7.
const Plan kPlan{{1, {kFrTag, 5}}, {15, {6}}, {29, {7}}};

// Each chunk but the first is encoded while the one before decodes, the padded rest too.
TEST(MultilingualSession, FinishDecodesEveryPendingChunkThenThePaddedRest) {
  std::atomic<int> prefetches{0};
  Session session({.script = tokenPlan(kPlan, kBlank), .beforePrediction = countingPrefetches(prefetches)});
  EXPECT_EQ(session.manager.lastDecodeStats(), Manager::DecodeStats{});
  session.manager.appendAudio(testsupport::audioBuffer(2 * kSamples + 4160, 0.1f));  // never processed
  const auto [text, timings] = session.manager.finishWithTokenTimings();
  EXPECT_EQ(text, "w5 w6 w7");
  EXPECT_EQ(session.count("encoder"), 3u);
  EXPECT_EQ(prefetches, 2);
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_DOUBLE_EQ(timings[2].startTime, 28 * 0.08);
  EXPECT_EQ(session.manager.lastDecodeStats(), (Manager::DecodeStats{4, "fr", 3}));
  EXPECT_EQ(session.manager.bufferedSampleCount(), 0u);
  EXPECT_TRUE(session.manager.getTokenTimings().empty());

  // Nothing pending: no chunk, no text, no timings; the stream's language stays.
  EXPECT_EQ(session.manager.finishWithTokenTimings().text, "");
  EXPECT_EQ(session.count("encoder"), 3u);
  EXPECT_EQ(session.manager.lastDecodeStats(), (Manager::DecodeStats{0, "fr", 3}));
  EXPECT_TRUE(session.manager.finishWithTokenTimings().timings.empty());
  // The stream goes on from its caches and frame clock.
  EXPECT_EQ(session.manager.absoluteFrameBase(), 42);
}

TEST(MultilingualSession, AudioAppendedWhileFinishDecodesIsKeptForTheNextUtterance) {
  Manager* manager = nullptr;
  std::atomic<bool> armed{false};
  Session session({.beforePrediction = [&](const std::string& model) {
    if (model == "encoder" && armed.exchange(false)) manager->appendAudio(testsupport::audioBuffer(1000, 0.1f));
  }});
  manager = &session.manager;
  session.manager.appendAudio(testsupport::audioBuffer(4160, 0.1f));
  armed = true;
  session.manager.finish();
  EXPECT_FALSE(armed);
  EXPECT_EQ(session.manager.bufferedSampleCount(), 1000u);
  EXPECT_EQ(session.manager.audioBufferOffset(), 0);
}

TEST(MultilingualSession, TheFinalTextCanBeTidied) {
  Session session({.script = tokenPlan({{1, {kFrTag, 5}}}, kBlank), .pieces = {{5, "\u2581\u00dfe"}}});
  session.manager.setAppendTerminalPunctuation(true);
  session.manager.process(samples(kSamples));
  EXPECT_EQ(session.manager.finish(), "SSe.");

  struct Case {
    const char* text;
    std::optional<std::string> language;
    const char* tidied;
  };
  const Case cases[] = {
      {"  hello world \n", "en", "Hello world."},
      {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"},
      {"\u3053\u3093\u306b\u3061\u306f", "ja", "\u3053\u3093\u306b\u3061\u306f\u3002"},
      {"ni hao", "ZH", "Ni hao."},  // the language prefix is case-sensitive
      {"what?", "en", "What?"},
      {"wait\u2026", std::nullopt, "Wait\u2026"},
      {"\u00e9t\u00e9 \uff01", "fr", "\u00c9t\u00e9 \uff01"},
      {"stra\u00dfe", std::nullopt, "Stra\u00dfe."},
      {"   ", "en", "   "},
      {"", "en", ""},
      {"ok", std::nullopt, "Ok."},
  };
  for (const auto& c : cases) EXPECT_EQ(Manager::tidyTerminalPunctuation(c.text, c.language), c.tidied) << c.text;
}

TEST(MultilingualSession, AFailedChunkStaysForTheNextCall) {
  Session reference({.script = tokenPlan(kPlan, kBlank)});
  reference.manager.process(samples(3 * kSamples));
  const auto expected = reference.manager.finishWithTokenTimings();

  // The second of three chunks fails once: the first stays decoded, the second pending.
  std::atomic<int> armed{0};
  Session session({.script = tokenPlan(kPlan, kBlank), .beforePrediction = failing("joint", armed)});
  armed = 17;  // the second chunk's first step: after the first chunk's 14 frames and 2 tokens
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { session.manager.process(samples(3 * kSamples)); }));
  EXPECT_EQ(session.manager.processedChunks(), 1);
  EXPECT_EQ(session.manager.audioBufferOffset(), kSamples);
  EXPECT_EQ(session.manager.getPartialTranscript(), "w5");
  session.manager.process(std::vector<float>{});
  EXPECT_EQ(session.manager.processedChunks(), 3);

  // The padded rest fails in finish(): the tokens and the rest (without its padding) wait.
  session.manager.process(samples(100));
  armed = 1;
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { session.manager.finish(); }));
  EXPECT_EQ(session.manager.bufferedSampleCount() - static_cast<std::size_t>(session.manager.audioBufferOffset()), 100u);
  EXPECT_EQ(session.manager.getPartialTranscript(), "w5 w6 w7");
  const auto finished = session.manager.finishWithTokenTimings();
  EXPECT_EQ(finished.text, expected.text);
  EXPECT_EQ(finished.timings, expected.timings);
  EXPECT_EQ(session.manager.lastDecodeStats().processedChunks, 4);
}

TEST(MultilingualSession, ResetForgetsTheStreamAndKeepsTheSettings) {
  testsupport::ScopedLogCapture log;
  Session session({.models = {"decoder", "joint", "decoder_joint"}, .script = tokenPlan(kPlan, kBlank)});
  int callbacks = 0;
  session.manager.setPartialCallback([&](const std::string&) { ++callbacks; });
  session.manager.setCustomVocabulary({CustomVocabularyTerm(CustomVocabularyTerm::Fields{.text = "w6w7", .weight = 0.5f})});
  session.manager.setAppendTerminalPunctuation(true);
  session.manager.process(samples(kSamples));
  EXPECT_EQ(session.manager.finish(), "W5.");
  session.manager.process(samples(kSamples + 500));
  const auto models = session.manager.models();
  const auto statistics = session.manager.statistics();
  const auto stats = session.manager.lastDecodeStats();

  session.manager.reset();
  EXPECT_EQ(session.manager.bufferedSampleCount(), 0u);
  EXPECT_EQ(session.manager.audioBufferOffset(), 0);
  EXPECT_TRUE(session.manager.accumulatedTokenIds().empty());
  EXPECT_TRUE(session.manager.getTokenTimings().empty());
  EXPECT_EQ(session.manager.processedChunks(), 0);
  EXPECT_EQ(session.manager.absoluteFrameBase(), 0);
  EXPECT_EQ(session.manager.detectedLanguage(), std::nullopt);
  const auto state = session.manager.streamState();
  EXPECT_EQ(state.cacheLen->value(0), 1);
  EXPECT_EQ(firstValue(state.hState), 0);
  EXPECT_EQ(state.lastToken, kBlank);
  EXPECT_FALSE(state.melCache);
  EXPECT_FALSE(state.prefetchedEncoded);
  // Kept: models, counters, the last finish's statistics and every setting.
  EXPECT_EQ(session.manager.models().models, models.models);
  EXPECT_EQ(session.manager.statistics(), statistics);
  EXPECT_EQ(session.manager.lastDecodeStats(), stats);
  EXPECT_TRUE(session.manager.vocabularyBiasActive());
  EXPECT_TRUE(session.manager.appendTerminalPunctuation());

  // A new stream from the start: frame 0 again, the callback still there.
  session.manager.process(samples(kSamples));
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(session.manager.finish(), "W5.");

  // cleanup() also releases the front ends, the encoder, the bare pair, the vocabulary and the
  // stream arrays; the fused models stay.
  session.manager.cleanup();
  EXPECT_EQ(log->messages("NemotronMultilingualStreaming", AppLogger::Level::info).back(),
            "StreamingNemotronMultilingualAsrManager resources cleaned up");
  const auto released = session.manager.models();
  EXPECT_FALSE(released.model(NemotronMultilingualModelRole::encoder));
  EXPECT_FALSE(released.model(NemotronMultilingualModelRole::decoder));
  EXPECT_FALSE(released.model(NemotronMultilingualModelRole::joint));
  EXPECT_TRUE(released.model(NemotronMultilingualModelRole::decoderJoint));
  EXPECT_FALSE(session.manager.melExtractor());
  EXPECT_FALSE(session.manager.prefetchMelExtractor());
  EXPECT_FALSE(session.manager.tokenizer());
  EXPECT_FALSE(session.manager.streamState().cacheChannel);
  EXPECT_FALSE(session.manager.streamState().hState);
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { session.manager.process(samples(kSamples)); }, &ASRError::kind),
            ASRError::Kind::notInitialized);
  EXPECT_EQ(session.manager.getPartialTranscript(), "");
}

TEST(MultilingualSession, ResetSeedsTheForcedPrefixAgain) {
  testsupport::ScopedLogCapture log;
  Session session({.script = tokenPlan({{1, {5}}}, kBlank)});
  session.manager.setLanguage("fr");
  session.manager.setForcedPrefix(true);
  session.manager.process(samples(kSamples));
  EXPECT_EQ(session.manager.detectedLanguage(), "fr");
  session.calls->clear();
  session.manager.reset();
  EXPECT_EQ(session.calls->calls(), (std::vector<testsupport::ModelCallLog::Call>{{"decoder", kFrTag}}));
  EXPECT_EQ(log->messages("NemotronMultilingualStreaming", AppLogger::Level::info).back(),
            "Forced prefix: seeded decoder with lang-tag token id 31 for fr");
  EXPECT_EQ(session.manager.streamState().lastToken, kFrTag);
  EXPECT_EQ(session.manager.detectedLanguage(), "fr");
  EXPECT_EQ(firstValue(session.manager.streamState().hState), 1);
}

// A reset while a chunk decodes wins: the chunk keeps nothing, and the call that fed it
// returns without touching the new stream.
TEST(MultilingualSession, AResetDuringAChunkLeavesTheNewStreamClean) {
  Manager* manager = nullptr;
  std::atomic<bool> armed{false};
  Session session({.script = tokenPlan({{1, {5}}, {2, {6}}}, kBlank), .beforePrediction = [&](const std::string& model) {
                     if (model == "joint" && armed.exchange(false)) manager->reset();
                   }});
  manager = &session.manager;
  armed = true;
  EXPECT_EQ(session.manager.process(samples(3 * kSamples)), "");
  EXPECT_TRUE(session.manager.accumulatedTokenIds().empty());
  EXPECT_TRUE(session.manager.getTokenTimings().empty());
  EXPECT_EQ(session.manager.processedChunks(), 0);
  EXPECT_EQ(session.manager.absoluteFrameBase(), 0);
  EXPECT_EQ(session.manager.bufferedSampleCount(), 0u);
  EXPECT_EQ(session.manager.streamState().lastToken, kBlank);
  EXPECT_EQ(session.count("encoder"), 2u);  // the first chunk's, and the second's ahead of it
}

}  // namespace
}  // namespace quenvox::multilingualtest
