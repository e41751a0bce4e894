// Sliding-window streaming over frame-coded Parakeet doubles: audio whose 80 ms frames carry
// ground-truth tokens, decoded window by window by the offline recogniser; and over windows
// whose results a test scripts, for the transcript rules.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"
#include "Support/Streaming/StreamingModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Truth = std::vector<std::optional<std::int64_t>>;
using Update = SlidingWindowTranscriptionUpdate;
using Kind = SlidingWindowAsrError::Kind;

constexpr std::int64_t second = 16000;
constexpr std::int64_t frame = testsupport::codedFrameSamples;
constexpr std::int64_t blank = 8192;  // v3

// Frame f carries token f + 1: every window's first sample tells where it starts.
Truth countingFrames(std::int64_t frames) {
  Truth truth;
  for (std::int64_t f = 0; f < frames; ++f) truth.emplace_back(f + 1);
  return truth;
}

std::string rendered(const std::vector<std::int64_t>& tokens) {
  std::string text;
  for (const auto token : tokens) text += (text.empty() ? "t" : " t") + std::to_string(token);
  return text;
}

class SlidingWindowManagerTest : public ::testing::Test {
 protected:
  AsrModels models(testsupport::JointScript script = nullptr) {
    const auto folder = root.path() / ("set" + std::to_string(sets++));
    testsupport::writeFrameCodedParakeetModelSet(folder, AsrModelVersion::v3,
                                                 {.script = std::move(script), .probe = probe});
    return AsrModels::loadLocal(folder, AsrModelVersion::v3);
  }
  std::unique_ptr<SlidingWindowAsrManager> started(SlidingWindowAsrConfig config = {},
                                                   testsupport::JointScript script = nullptr) {
    auto manager = std::make_unique<SlidingWindowAsrManager>(config);
    manager->loadModels(models(std::move(script)));
    updates.emplace(manager->transcriptionUpdates());
    manager->startStreaming(AudioSource::system);
    return manager;
  }
  // The audio in buffers of `bufferSamples` (the last one shorter).
  static void stream(SlidingWindowAsrManager& manager, const std::vector<float>& audio, std::size_t bufferSamples) {
    for (std::size_t start = 0; start < audio.size(); start += bufferSamples) {
      const std::size_t count = std::min(bufferSamples, audio.size() - start);
      manager.streamAudio(testsupport::audioBuffer(std::span<const float>(audio).subspan(start, count)));
    }
  }
  // Every update the stream got until it ended (cancel() ends it).
  std::vector<Update> drained() {
    std::vector<Update> all;
    while (auto update = updates->next()) all.push_back(std::move(*update));
    return all;
  }
  // Where each window the recogniser was given starts (in frames) and how long it is.
  std::vector<std::pair<std::int64_t, std::int64_t>> windows() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> result;
    for (const auto& pass : probe->passes()) {
      result.emplace_back(testsupport::frameCode(pass.audio[0]) - 1, pass.audioLength);
    }
    return result;
  }

  testsupport::TemporaryDirectory root;
  std::shared_ptr<testsupport::FrontEndProbe> probe = std::make_shared<testsupport::FrontEndProbe>();
  std::optional<SlidingWindowAsrManager::UpdateStream> updates;
  testsupport::ScopedLogCapture log;
  int sets = 0;
};

TEST_F(SlidingWindowManagerTest, WindowsWhileStreamingAndTheFlushAtTheEnd) {
  // (start, length) in samples; a first window is decoded in whole frames.
  const auto aligned = [](std::int64_t samples) { return (samples + frame - 1) / frame * frame; };
  const struct {
    const char* name;
    std::int64_t samples;
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  } cases[] = {
      // 0-13 s while streaming; the flush decodes 11-13 s as the last chunk with 11 s before it.
      {"13 s", 13 * second, {{0, aligned(13 * second)}, {0, 13 * second}}},
      // No window while streaming; the flush decodes 0-11 s, then 11-12.9 s from 0.
      {"12.9 s", 206400, {{0, aligned(11 * second)}, {0, 206400}}},
      // 0-13 s while streaming; the last chunk 11-20 s starts at 7 s rather than at 9 s.
      {"20 s", 20 * second, {{0, aligned(13 * second)}, {7 * second, 13 * second}}},
      // 0-13 s and 9-24 s while streaming; the last chunk 22-30 s starts at 17 s.
      {"30 s", 30 * second, {{0, aligned(13 * second)}, {9 * second, 15 * second}, {17 * second, 13 * second}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe = std::make_shared<testsupport::FrontEndProbe>();
    auto manager = started();
    const auto truth = countingFrames(c.samples / frame + 1);
    auto audio = testsupport::frameCodedAudio(truth);
    audio.resize(static_cast<std::size_t>(c.samples));
    stream(*manager, audio, 1600);
    manager->finish();
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (const auto& [start, length] : c.windows) expected.emplace_back(start / frame, length);
    EXPECT_EQ(windows(), expected);
    manager->cancel();
    EXPECT_EQ(drained().size(), c.windows.size());
  }
}

TEST_F(SlidingWindowManagerTest, ALongStreamGivesTheSpokenTokensOnceInOrder) {
  const Truth truth = testsupport::codedSpeech(500, blank, 7);  // 40 s
  auto manager = started();
  // Buffers of an odd size, so windows fall in the middle of buffers.
  stream(*manager, testsupport::frameCodedAudio(truth), 3001);
  const std::string text = manager->finish();
  EXPECT_EQ(text, rendered(testsupport::codedTokens(truth)));
  EXPECT_EQ(manager->source(), AudioSource::system);

  manager->cancel();
  const auto all = drained();
  ASSERT_EQ(all.size(), 4u);  // 0-13, 9-24, 20-35 s while streaming, and the last chunk 33-40 s
  std::vector<std::int64_t> tokens;
  double lastStart = -1;
  for (const auto& update : all) {
    EXPECT_EQ(update.text, rendered(update.tokenIds));
    ASSERT_EQ(update.tokenTimings.size(), update.tokenIds.size());
    for (const auto& timing : update.tokenTimings) {
      EXPECT_GE(timing.startTime, lastStart);  // on the stream's time line
      lastStart = timing.startTime;
    }
    EXPECT_NEAR(update.confidence, 0.9f, 1e-5f);
    EXPECT_FALSE(update.ctcDetectedTerms);
    EXPECT_FALSE(update.ctcAppliedTerms);
    tokens.insert(tokens.end(), update.tokenIds.begin(), update.tokenIds.end());
  }
  EXPECT_EQ(tokens, testsupport::codedTokens(truth));
  // The whole transcript is the window texts, confirmed up to the last window.
  EXPECT_EQ(manager->confirmedTranscript() + " " + manager->volatileTranscript(), text);
  EXPECT_EQ(manager->volatileTranscript(), all.back().text);
}

TEST_F(SlidingWindowManagerTest, TextIsConfirmedWithEnoughAudioAndConfidence) {
  // Windows of 2 + 4 + 2 s are decoded when 6, 10 and 14 s have arrived; the flush adds 12-14 s.
  const Truth truth = testsupport::codedSpeech(175, blank, 3);
  const auto audio = testsupport::frameCodedAudio(truth);
  const struct {
    const char* name;
    double threshold;
    std::vector<bool> confirmed;
  } cases[] = {
      // The first at 6 s lacks context; the flush finds nothing new (confidence 0.1).
      {"confident", 0.85, {false, true, true, false}},
      {"doubtful", 0.95, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = SlidingWindowAsrConfig::custom(4.0, c.threshold);
    auto manager = started(config);
    stream(*manager, {audio.begin(), audio.begin() + 14 * second}, second);
    const std::string text = manager->finish();
    manager->cancel();
    const auto all = drained();
    std::vector<bool> confirmed;
    std::vector<std::string> texts;
    for (const auto& update : all) {
      confirmed.push_back(update.isConfirmed);
      if (!update.text.empty()) texts.push_back(update.text);
    }
    EXPECT_EQ(confirmed, c.confirmed);
    ASSERT_GE(texts.size(), 3u);
    if (c.confirmed[2]) {
      // Each confirmed window promoted the text before it.
      EXPECT_EQ(manager->confirmedTranscript(), texts[0] + " " + texts[1]);
      EXPECT_EQ(manager->volatileTranscript(), texts[2]);
      EXPECT_EQ((SlidingWindowTranscript{manager->confirmedTranscript(), manager->volatileTranscript()}.joined()), text);
    } else {
      EXPECT_EQ(manager->confirmedTranscript(), "");
      EXPECT_EQ(manager->volatileTranscript(), text);
    }
  }
  EXPECT_TRUE(log->logged("): insufficient context (6.0s) - updated volatile 't"));
  EXPECT_TRUE(log->logged(", 10.0s context): promoted to confirmed; new volatile 't"));
  EXPECT_TRUE(log->logged("): low confidence - updated volatile"));
}

TEST_F(SlidingWindowManagerTest, AFailedWindowIsSkippedAndOnlyAllFailingIsAnError) {
  constexpr std::int64_t poison = 4000;
  const auto script = [](std::int64_t code, std::int64_t lastToken) {
    if (code == poison) throw std::runtime_error("the joint broke");
    return testsupport::frameCodedJoint(blank)(code, lastToken);
  };
  {
    // 20 s with the poison at 5 s: the window 0-13 s fails, the last chunk 7-20 s decodes.
    Truth truth = countingFrames(250);
    truth[62] = poison;
    auto manager = started({}, script);
    stream(*manager, testsupport::frameCodedAudio(truth), 4000);
    const std::string text = manager->finish();
    EXPECT_TRUE(text.starts_with("t"));
    EXPECT_EQ(text.find("t4000"), std::string::npos);
    EXPECT_TRUE(log->logged("Model processing error (window failure #1): Model processing failed: "));
    EXPECT_TRUE(log->logged("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(log->logged("1 window(s) failed during streaming; transcript may be missing segments"));
    manager->cancel();
    EXPECT_EQ(drained().size(), 1u);  // none for the failed window
  }
  {
    // Every window holds the poison: finish() throws instead of returning nothing.
    Truth truth = countingFrames(150);
    truth[10] = poison;
    auto manager = started({}, script);
    stream(*manager, testsupport::frameCodedAudio(truth), 4000);
    const auto error = testsupport::expectError<SlidingWindowAsrError>([&] { manager->finish(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::modelProcessingFailed);
    EXPECT_TRUE(log->logged("All 2 window(s) failed to process; throwing last error"));
  }
  {
    auto manager = started();
    EXPECT_EQ(manager->finish(), "");  // no audio, no window, no error
  }
}

TEST_F(SlidingWindowManagerTest, ANewReaderOfUpdatesTakesOverAndTheOldOneEnds) {
  const Truth truth = countingFrames(250);
  const auto audio = testsupport::frameCodedAudio(truth);
  auto manager = started();
  auto first = *updates;
  auto second = manager->transcriptionUpdates();
  EXPECT_FALSE(first.next());  // finished when replaced
  updates.reset();             // the first reader goes away; the second still receives
  stream(*manager, audio, 16000);
  manager->finish();
  manager->cancel();
  std::size_t received = 0;
  while (second.next()) ++received;
  EXPECT_EQ(received, 2u);
}

TEST_F(SlidingWindowManagerTest, StartingChecksTheConfigurationTheModelsAndTheRunningStream) {
  const auto loaded = models();
  for (const auto& config : {SlidingWindowAsrConfig::custom(12.0, 0.8), SlidingWindowAsrConfig{.chunkSeconds = INFINITY},
                             SlidingWindowAsrConfig{.leftContextSeconds = NAN}}) {
    SlidingWindowAsrManager manager(config);  // no window geometry from such numbers
    manager.loadModels(loaded);
    const auto error = testsupport::expectError<SlidingWindowAsrError>([&] { manager.startStreaming(AudioSource::microphone); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidConfiguration);
  }
  {
    SlidingWindowAsrManager manager;
    const auto error = testsupport::expectError<ASRError>([&] { manager.startStreaming(AudioSource::microphone); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ASRError::Kind::notInitialized);
  }
  {
    auto manager = started();
    const auto error = testsupport::expectError<SlidingWindowAsrError>([&] { manager->startStreaming(AudioSource::microphone); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::streamAlreadyExists);
    EXPECT_EQ(manager->source(), AudioSource::system);
    manager->finish();
    // Ended: a new start finds the input closed and ends at once.
    manager->startStreaming(AudioSource::microphone);
    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->source(), AudioSource::microphone);
  }
}

TEST_F(SlidingWindowManagerTest, ResetStartsANewUtteranceAndAudioAfterFinishIsIgnored) {
  const Truth first = countingFrames(162);  // tokens 1...162, whole frames up to 12.96 s
  // A quiet end, as the doubles' decoding of a last window needs.
  Truth next(170);
  for (std::int64_t f = 0; f < 150; ++f) next[static_cast<std::size_t>(f)] = 5000 + f;
  auto manager = started();
  auto firstAudio = testsupport::frameCodedAudio(first);
  firstAudio.resize(13 * second);  // nothing left over for the next utterance
  stream(*manager, firstAudio, 16000);
  ASSERT_TRUE(updates->next());  // the window 0-13 s
  manager->reset();
  EXPECT_EQ(manager->volatileTranscript(), "");
  EXPECT_EQ(manager->confirmedTranscript(), "");

  stream(*manager, testsupport::frameCodedAudio(next), 16000);
  const std::string text = manager->finish();
  EXPECT_EQ(text, rendered(testsupport::codedTokens(next)));

  stream(*manager, testsupport::frameCodedAudio(first), 16000);
  EXPECT_EQ(manager->finish(), text);
  EXPECT_TRUE(log->logged("SlidingWindowAsrManager reset for source: system"));
}

TEST_F(SlidingWindowManagerTest, CleanupReleasesTheRecogniser) {
  auto manager = started();
  stream(*manager, testsupport::frameCodedAudio(countingFrames(100)), 16000);
  manager->cleanup();
  EXPECT_FALSE(updates->next());  // ended by the cleanup
  const auto error = testsupport::expectError<ASRError>([&] { manager->startStreaming(AudioSource::system); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ASRError::Kind::notInitialized);
}

// Windows whose results the test scripts, one answer per window in order; what each window
// was handed is kept. A window that succeeds leaves its last token in the decoder state, so the
// next window shows whether the state was carried or made afresh.
class ScriptedWindows {
 public:
  struct Answer {
    AsrManager::WindowResult result{};
    std::exception_ptr failure{};  // thrown instead, after scribbling on the state
  };
  struct Handed {
    std::vector<std::int64_t> previousTokens;
    std::vector<std::int64_t> previousTokenTimestamps;
    std::int64_t globalFrameOffset = 0;
    bool isLastChunk = false;
    std::optional<std::int64_t> stateLastToken;
  };

  explicit ScriptedWindows(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  SlidingWindowAsrManager::WindowDecoder decoder() {
    return [this](AsrManager&, const SlidingWindowAsrManager::Window& window, TdtDecoderState& state,
                  const platform::CancellationToken&) {
      handed.push_back({window.previousTokens, window.previousTokenTimestamps, window.globalFrameOffset,
                        window.isLastChunk, state.lastToken});
      const Answer answer = handed.size() <= answers_.size() ? answers_[handed.size() - 1] : Answer{};
      if (answer.failure) {
        state.lastToken = -7;
        std::rethrow_exception(answer.failure);
      }
      if (!answer.result.tokens.empty()) state.lastToken = answer.result.tokens.back();
      return answer.result;
    };
  }

  std::vector<Handed> handed;  // read once the recogniser has finished

 private:
  std::vector<Answer> answers_;
};

AsrManager::WindowResult window(std::vector<std::int64_t> tokens, std::vector<std::int64_t> timestamps,
                                std::int64_t dropped = 0) {
  const std::vector<float> confidences(tokens.size(), 0.9f);
  return {.tokens = std::move(tokens), .timestamps = std::move(timestamps), .confidences = confidences,
          .droppedPreviousTokens = dropped};
}

class ScriptedWindowTest : public SlidingWindowManagerTest {
 protected:
  // Streams `seconds` of audio through windows the script answers and finishes.
  std::string streamed(ScriptedWindows& windows, std::int64_t seconds) {
    manager = std::make_unique<SlidingWindowAsrManager>(SlidingWindowAsrConfig{}, platform::SystemClock::shared(),
                                                        windows.decoder());
    manager->loadModels(models());
    updates.emplace(manager->transcriptionUpdates());
    manager->startStreaming(AudioSource::microphone);
    stream(*manager, std::vector<float>(static_cast<std::size_t>(seconds * second)), 16000);
    return manager->finish();
  }

  std::unique_ptr<SlidingWindowAsrManager> manager;
};

TEST_F(ScriptedWindowTest, AFailedWindowLeavesTokensAndTextAndTheNextStartsFromAFreshState) {
  // 30 s: windows at 0-13 s, 9-24 s and the last chunk from 17 s. The second one fails.
  const struct {
    const char* name;
    std::exception_ptr failure;
    int failures;
    std::optional<std::int64_t> thirdStartsWith;  // the decoder state's last token
  } cases[] = {
      {"model error", std::make_exception_ptr(std::runtime_error("the joint broke")), 1, std::nullopt},
      // Cancelled from inside: dropped quietly, and the state carried as it was.
      {"cancelled", std::make_exception_ptr(platform::CancellationError()), 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWindows windows({{window({1, 2, 3}, {10, 20, 30})}, {.failure = c.failure}, {window({7}, {5})}});
    EXPECT_EQ(streamed(windows, 30), "t1 t2 t3 t7");
    ASSERT_EQ(windows.handed.size(), 3u);
    EXPECT_EQ(windows.handed[1].stateLastToken, 3);  // carried from the first window
    EXPECT_EQ(windows.handed[2].previousTokens, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(windows.handed[2].previousTokenTimestamps, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(windows.handed[2].stateLastToken, c.thirdStartsWith);
    EXPECT_EQ(log->logged("Model processing error (window failure #1): Model processing failed"), c.failures == 1);
    manager->cancel();
    const auto all = drained();
    ASSERT_EQ(all.size(), 2u);  // none for the failed window
    EXPECT_EQ(all[1].text, "t7");
    log->clear();
  }
}

TEST_F(ScriptedWindowTest, AWindowThatDropsEarlierTokensTakesThemOutOfTokensFramesAndText) {
  // 40 s: windows at 0-13, 9-24 and 20-35 s while streaming, and the last chunk, 33-40 s, from
  // 27 s; their first frames are 0, 112, 250 and 337.
  ScriptedWindows windows({
      {window({1, 2, 3}, {10, 20, 30})},
      // Decoded "t2 t3" again, as "t2 t4": the two go, timestamps and text with them.
      {window({2, 4}, {5, 6}, 2)},
      // Says it drops more than there are: nothing is dropped. One frame short.
      {window({9, 10}, {40}, 5)},
      {window({}, {})},
  });
  const std::string text = streamed(windows, 40);
  EXPECT_EQ(text, "t1 t2 t4 t9 t10");
  ASSERT_EQ(windows.handed.size(), 4u);
  std::vector<std::int64_t> offsets;
  for (const auto& handed : windows.handed) offsets.push_back(handed.globalFrameOffset);
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 112, 250, 337}));
  EXPECT_TRUE(windows.handed[3].isLastChunk);
  EXPECT_EQ(windows.handed[2].previousTokens, (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(windows.handed[2].previousTokenTimestamps, (std::vector<std::int64_t>{10, 117, 118}));
  // A token without a frame is kept with an unknown one.
  EXPECT_EQ(windows.handed[3].previousTokens, (std::vector<std::int64_t>{1, 2, 4, 9, 10}));
  EXPECT_EQ(windows.handed[3].previousTokenTimestamps, (std::vector<std::int64_t>{10, 117, 118, 290, -1}));
  // The two-part transcript lost the dropped text as well.
  EXPECT_EQ((SlidingWindowTranscript{manager->confirmedTranscript(), manager->volatileTranscript()}.joined()), text);

  manager->cancel();
  const auto all = drained();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].text, "t2 t4");
  ASSERT_EQ(all[1].tokenTimings.size(), 2u);
  // On the stream's time line: the window's frame 5 is frame 117, less one frame of emission delay.
  EXPECT_NEAR(all[1].tokenTimings[0].startTime, 116 * 0.08, 1e-9);
}

}  // namespace
}  // namespace quenvox
