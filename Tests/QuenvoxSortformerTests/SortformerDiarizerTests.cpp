/*
 * Tests the streaming SortformerDiarizer against a scripted model double. It covers chunk
 * scheduling with left and right context, random-sized input at other rates, reading the timeline
 * from another thread, the match between whole-recording and streamed results, failure recovery,
 * non-finite samples, cancellation, the session lifecycle, a mismatched model geometry and WAV
 * input. The fixture uses fastV2: 6 core frames, 1 left and 7 right, at 8 mel frames each. The
 * double records every model call in options.calls.
 */
#include "Quenvox/Diarizer/Sortformer/SortformerDiarizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <random>
#include <thread>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "Quenvox/Shared/AudioWAV.hpp"
#include "SortformerModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using sortformertest::ScriptedSpan;
using testsupport::expectError;

// Three voices over ten seconds, with pauses.
const std::vector<ScriptedSpan> diarizerScript = {{0, 0.5, 3.0}, {1, 3.5, 6.0}, {0, 6.5, 8.0}, {2, 8.5, 9.9}};

// config and options must be set before make, because make writes and loads the double with them.
struct DiarizerFixture {
  testsupport::TemporaryDirectory folder;
  sortformertest::StreamingDoubleOptions options;
  SortformerConfig config = SortformerConfig::fastV2;

  std::unique_ptr<SortformerDiarizer> make(DiarizerTimelineConfig timeline = DiarizerTimelineConfig::sortformerDefault()) {
    auto diarizer = std::make_unique<SortformerDiarizer>(config, timeline);
    diarizer->initialize(SortformerModels::load(config, sortformertest::writeStreamingDouble(folder.path(), config, options)));
    return diarizer;
  }
};

// Every slot's segments as (start, end) frames, finalized lists then tentative.
std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> diarizerSpans(const DiarizerTimeline& timeline) {
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> spans;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const auto& segment : speaker->finalizedSegments()) spans[slot].emplace_back(segment.startFrame, segment.endFrame);
    for (const auto& segment : speaker->tentativeSegments()) spans[slot].emplace_back(segment.startFrame, segment.endFrame);
    // Indexing creates the slot's entry, so empty ones are removed to keep comparisons about real
    // segments only.
    if (spans[slot].empty()) spans.erase(slot);
  }
  return spans;
}

// Feeds the samples in random pieces of 1 to 4000 samples, processing after each.
void diarizerStream(SortformerDiarizer& diarizer, const std::vector<float>& samples, double rate, unsigned seed) {
  // A fixed seed makes the piece sizes, and so the chunk boundaries, reproducible for each test.
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> piece(1, 4000);
  for (std::size_t at = 0; at < samples.size();) {
    // The last piece is clipped to the samples left.
    const std::size_t n = std::min(piece(random), samples.size() - at);
    diarizer.process(std::span<const float>(samples).subspan(at, n), rate);
    at += n;
  }
}

TEST(SortformerDiarizerTest, ChunksWaitForTheirRightContextAndCarryLeftContextAfterTheFirst) {
  DiarizerFixture fixture;
  const auto diarizer = fixture.make(DiarizerTimelineConfig::defaultConfig(2));
  // The timeline keeps four slots even though two were asked for.
  EXPECT_EQ(diarizer->timeline()->config().numSpeakers, 4);
  EXPECT_EQ(diarizer->targetSampleRate(), 16000);
  // The rate comes from the float 0.08 widened to double, hence the cast in the expectation.
  EXPECT_DOUBLE_EQ(*diarizer->modelFrameHz(), 1.0 / static_cast<double>(0.08f));

  const std::vector<float> silence(16679, 0.0f);
  EXPECT_EQ(diarizer->process(silence, std::nullopt), std::nullopt);  // 103 mel frames: one short
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  // One more sample completes the first chunk: 6 core plus 7 right-context frames, 104 mel frames
  // and no left context.
  const auto first = diarizer->process(std::vector<float>(1, 0.0f), std::nullopt);
  ASSERT_TRUE(first);
  // The core's 6 frames are final, and the 7 right-context frames are tentative until the next
  // chunk.
  EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(first->chunkResult.tentativeFrameCount, 7);
  // Two more chunks' worth at once give one result of both cores.
  const auto both = diarizer->process(std::vector<float>(2 * 7680, 0.0f), std::nullopt);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->chunkResult.startFrame, 6);
  EXPECT_EQ(both->chunkResult.finalizedFrameCount, 12);
  EXPECT_EQ(both->chunkResult.tentativeFrameCount, 7);
  // 6 + 12 = 18 frames after three chunks.
  EXPECT_EQ(diarizer->numFramesProcessed(), 18);
  const auto& calls = *fixture.options.calls;
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].chunkLength, 104);
  // From the second chunk on, a full chunk is (1 + 6 + 7) × 8 = 112 mel frames.
  EXPECT_EQ(calls[1].chunkLength, 112);
  // By the third call the FIFO holds the 12 core frames of the first two chunks.
  EXPECT_EQ(calls[2].fifoLength, 12);
}

TEST(SortformerDiarizerTest, StreamedAudioAtAnyRateGivesTheScriptedSegments) {
  DiarizerFixture fixture;
  const auto diarizer = fixture.make();
  // A 44.1 kHz input with seed 7 still gives the spans of the script.
  diarizerStream(*diarizer, sortformertest::scriptedAudio(diarizerScript, 10, 44100), 44100, 7);
  diarizer->finalizeSession();
  const auto spans = diarizerSpans(*diarizer->timeline());
  ASSERT_EQ(spans.size(), 3u);
  std::map<int, std::vector<std::pair<double, double>>> expected;
  for (const auto& span : diarizerScript) expected[span.speaker].emplace_back(span.start / 0.08, span.end / 0.08);
  for (const auto& [slot, segments] : spans) {
    ASSERT_EQ(segments.size(), expected[slot].size()) << slot;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_NEAR(segments[i].first, expected[slot][i].first, 1.5) << slot;
      EXPECT_NEAR(segments[i].second, expected[slot][i].second, 1.5) << slot;
    }
  }
  // The last voice runs to 9.9 s: the frames after the last complete right context reached
  // the model and the timeline.
  EXPECT_EQ(diarizer->numFramesProcessed(), 126);
  // 10 s is 1001 mel frames, and rounding up at 8 per frame gives 126.
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 126);
}

// A reader of the timeline on another thread while the diarizer feeds it (run under the
// sanitizer build as well).
TEST(SortformerDiarizerTest, TheTimelineCanBeReadWhileTheDiarizerFeedsIt) {
  DiarizerFixture fixture;
  const auto diarizer = fixture.make();
  const auto timeline = diarizer->timeline();
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> reads{0};
  // The reader checks segment order and touches the other readers until the session is finalized,
  // so it overlaps the whole feed.
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto& [slot, speaker] : timeline->speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) EXPECT_LT(segment.startFrame, segment.endFrame);
      }
      (void)timeline->probability(0, timeline->numFinalizedFrames() - 1);
      (void)diarizer->numFramesProcessed();
      // The counter proves that the reader ran at least once.
      ++reads;
    }
  });
  diarizerStream(*diarizer, sortformertest::scriptedAudio(diarizerScript, 10, 16000), 16000, 11);
  diarizer->finalizeSession();
  // done is set only after finalizeSession, so reads also overlap the final flush.
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(diarizerSpans(*timeline).size(), 3u);
}

TEST(SortformerDiarizerTest, AWholeRecordingGivesTheStreamedTimeline) {
  struct Case {
    double seconds;
    std::int64_t frames;
    std::int64_t progressCalls;
  };
  // 10 s: 1001 mel frames, 19 chunks and the rest as a 20th; 0.9 s: no complete chunk, the
  // whole recording as one.
  const Case cases[] = {{10.0, 126, 20}, {0.9, 12, 1}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.seconds);
    const auto audio = sortformertest::scriptedAudio({{1, 0.1, 0.7}, {0, 1.0, 9.0}}, row.seconds, 16000);
    DiarizerFixture streamed;
    const auto live = streamed.make();
    diarizerStream(*live, audio, 16000, 3);
    live->finalizeSession();

    DiarizerFixture whole;
    const auto batch = whole.make();
    std::vector<std::array<std::int64_t, 3>> progress;
    // The callback receives samples done, total samples and chunks so far.
    const auto timeline = batch->processComplete(audio, std::nullopt, std::nullopt, true,
                                                 [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                   progress.push_back({done, total, chunks});
                                                 });
    // processComplete returns the diarizer's own timeline, not a copy with another identity.
    EXPECT_EQ(timeline, batch->timeline());
    EXPECT_EQ(diarizerSpans(*timeline), diarizerSpans(*live->timeline()));
    EXPECT_FALSE(diarizerSpans(*timeline).empty());
    EXPECT_EQ(batch->numFramesProcessed(), row.frames);
    EXPECT_EQ(timeline->numFinalizedFrames(), row.frames);
    // Beyond the spans, every finalized probability must equal the streamed run's.
    EXPECT_EQ(timeline->finalizedPredictions(), live->timeline()->finalizedPredictions());
    ASSERT_EQ(static_cast<std::int64_t>(progress.size()), row.progressCalls);
    // The last call reports every sample consumed and one call per chunk.
    EXPECT_EQ(progress.back()[0], static_cast<std::int64_t>(audio.size()));
    EXPECT_EQ(progress.back()[2], row.progressCalls);
    if (row.progressCalls > 1) {
      // After the second chunk, two 6-frame cores are done: 2 × 7680 = 15360 samples.
      EXPECT_EQ(progress[1][0], 15360);
    }
  }
}

TEST(SortformerDiarizerTest, AFailedChunkLeavesEarlierResultsInTheTimelineAndRunsAgain) {
  const auto audio = sortformertest::scriptedAudio(diarizerScript, 4, 16000);
  DiarizerFixture reference;
  const auto clean = reference.make();
  clean->process(audio, std::nullopt);
  clean->finalizeSession();

  DiarizerFixture failing;
  // The third model call throws.
  failing.options.failAtCall = 3;
  const auto diarizer = failing.make();
  diarizer->addAudio(audio);
  EXPECT_THROW(diarizer->process(), std::exception);
  EXPECT_EQ(diarizer->numFramesProcessed(), 12);  // the two chunks before the failure
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
  // The second call resumes at the failed chunk, so the final timeline equals the reference run.
  diarizer->process();
  diarizer->finalizeSession();
  EXPECT_EQ(diarizerSpans(*diarizer->timeline()), diarizerSpans(*clean->timeline()));
  EXPECT_EQ(diarizer->numFramesProcessed(), clean->numFramesProcessed());

  // Non-finite samples count as silence, like the converter's.
  DiarizerFixture poisoned;
  auto withNaN = audio;
  // Every 97th sample becomes NaN, and the same positions are zeroed in the reference copy.
  for (std::size_t i = 0; i < withNaN.size(); i += 97) withNaN[i] = std::nanf("");
  const auto noisy = poisoned.make();
  auto cleanish = audio;
  for (std::size_t i = 0; i < cleanish.size(); i += 97) cleanish[i] = 0.0f;
  EXPECT_EQ(diarizerSpans(*noisy->processComplete(withNaN, std::nullopt, std::nullopt, true, nullptr)),
            diarizerSpans(*clean->processComplete(cleanish, std::nullopt, std::nullopt, true, nullptr)));

  // Cancellation is checked before the model is called.
  DiarizerFixture cancelled;
  const auto stopped = cancelled.make();
  platform::CancellationSource source;
  // The token is cancelled before any audio is queued.
  source.cancel();
  stopped->addAudio(audio);
  EXPECT_THROW(stopped->process(source.token()), platform::CancellationError);
  // No model call was recorded.
  EXPECT_TRUE(cancelled.options.calls->empty());
}

TEST(SortformerDiarizerTest, SessionsFinalizeDropLaterAudioAndReset) {
  testsupport::ScopedLogCapture log;
  DiarizerFixture fixture;
  const auto diarizer = fixture.make();
  EXPECT_EQ(diarizer->finalizeSession(), std::nullopt);  // nothing was ever added
  EXPECT_EQ(diarizer->finalizeSession(), std::nullopt);
  diarizer->addAudio(std::vector<float>(32000, 0.1f));
  diarizer->addAudio(std::vector<float>(32000, 0.1f));
  // Audio after finalizeSession is dropped by both addAudio and process.
  EXPECT_EQ(diarizer->process(std::vector<float>(16000, 0.1f), std::nullopt), std::nullopt);
  const auto dropped =
      log->messages("SortformerDiarizerPipeline", AppLogger::Level::warning);
  // Three dropped additions give a single warning.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], "Audio added after finalizeSession is ignored; call reset() to start a new session");

  // reset opens a new session, so 2 s of audio yields a result again.
  diarizer->reset();
  EXPECT_TRUE(diarizer->process(std::vector<float>(32000, 0.0f), std::nullopt));
  // cleanup drops the models, and a later reset does not bring them back.
  diarizer->cleanup();
  EXPECT_FALSE(diarizer->isAvailable());
  diarizer->reset();
  EXPECT_EQ(expectError<SortformerError>([&] { diarizer->process(); }, &SortformerError::kind),
            SortformerError::Kind::notInitialized);
  EXPECT_EQ(expectError<SortformerError>([&] { diarizer->finalizeSession(); }, &SortformerError::kind),
            SortformerError::Kind::notInitialized);
  EXPECT_THROW(diarizer->processComplete(std::vector<float>(10, 0.0f), std::nullopt, std::nullopt, true, nullptr),
               SortformerError);
}

TEST(SortformerDiarizerTest, AModelOfAnotherGeometryIsReportedAndStillRuns) {
  testsupport::ScopedLogCapture log;
  DiarizerFixture fixture;
  SortformerDiarizer diarizer(SortformerConfig::fastV2);
  const auto bundle = sortformertest::writeStreamingDouble(fixture.folder.path(), SortformerConfig::fastV2);
  // The metadata declares fifo_len 188, against 40 in fastV2.
  testsupport::setCreatorDefinedMetadata(bundle, {{"chunk_len", "6"}, {"chunk_left_context", "1"},
                                                  {"chunk_right_context", "7"}, {"fifo_len", "188"},
                                                  {"spkcache_len", "188"}});
  diarizer.addAudio(std::vector<float>(20000, 0.0f));  // discarded: installing starts a new session
  diarizer.initialize(bundle);
  const auto errors = log->messages("SortformerDiarizerPipeline", AppLogger::Level::error);
  ASSERT_EQ(errors.size(), 1u);
  // The error names both geometries and differs only in the FIFO length.
  EXPECT_NE(errors[0].find("diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
                           "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188)"),
            std::string::npos);
  // Nothing is queued, which confirms that the earlier 20000 samples were discarded.
  EXPECT_EQ(diarizer.process(), std::nullopt);
  // 20000 samples are enough for the first 104-mel-frame chunk.
  EXPECT_TRUE(diarizer.process(std::vector<float>(20000, 0.0f), std::nullopt));
}

TEST(SortformerDiarizerTest, AFileIsDiarizedLikeItsSamples) {
  DiarizerFixture fixture;
  const auto diarizer = fixture.make();
  const auto audio = sortformertest::scriptedAudio({{2, 0.2, 1.5}}, 2, 16000);
  // The same samples are written out as a 16 kHz WAV file.
  const auto bytes = AudioWAV::data(audio, 16000, false);
  const auto file = fixture.folder.path() / "voice.wav";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto fromFile = diarizerSpans(*diarizer->processComplete(file, std::nullopt, true, nullptr));
  // The same diarizer is reused, so the second call must not carry over state from the first.
  const auto fromSamples = diarizerSpans(*diarizer->processComplete(audio, std::nullopt, std::nullopt, true, nullptr));
  EXPECT_EQ(fromFile.size(), 1u);
  EXPECT_TRUE(fromFile.contains(2));
  EXPECT_EQ(fromFile.at(2).size(), fromSamples.at(2).size());
}

}  // namespace
}  // namespace quenvox
