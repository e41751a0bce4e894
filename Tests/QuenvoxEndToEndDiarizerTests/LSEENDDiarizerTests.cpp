// The LS-EEND diarizer over its double: timeline configuration, passes and warm-up, whole
// recordings, finalization, cleanup, enrollment with its undo, failures in the middle of a
// pass, and streaming in pieces against whole recordings.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "LSEENDDoubles.hpp"
#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace lseenddiarizertests {

using quenvox::DiarizerTimelineConfig;
using quenvox::LSEENDDiarizer;
using quenvox::LSEENDError;
using quenvox::LSEENDModel;

// 640 is 4 output frames × 2 mel frames × an 80-sample hop. 688 is 80 × (3 + 2 × 2) + 256 / 2, the
// flush sample count that the feature provider test checks.
constexpr std::size_t kFirstChunkSamples = 688 + 640;  // two audio blocks make the first mel chunk
// After the first chunk, each further chunk needs exactly this many more samples.
constexpr std::size_t kChunkSamples = 640;

// Broadband noise whose loudness swells slowly: every band carries energy, unlike silence.
std::vector<float> audioOf(std::size_t samples) {
  std::vector<float> audio(samples);
  // The fixed seed makes every run produce the same samples, so exact comparisons between runs are
  // valid.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits of the state divided by 2^24 give a value in [0, 1); subtracting 0.5 centres
    // it.
    const float noise = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    // The envelope 0.4 × (1.2 + sin) ranges from 0.08 to 0.88. It repeats about every 6283
    // samples, which is about 0.79 s at 8 kHz.
    audio[i] = noise * 0.4f * (1.2f + static_cast<float>(std::sin(1e-3 * static_cast<double>(i))));
  }
  return audio;
}

// Members are initialized in declaration order, and each depends on the one before: the model file
// is written into the folder, the model wraps that file and the script, and the diarizer takes the
// model.
struct DiarizerBench {
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<lseenddoubles::Script> script = std::make_shared<lseenddoubles::Script>();
  std::shared_ptr<LSEENDModel> model = std::make_shared<LSEENDModel>(
      lseenddoubles::writeModel(folder.path(), "m.mlmodelc", lseenddoubles::smallMetadata(), script),
      platform::MLComputeUnits::cpuOnly);
  LSEENDDiarizer diarizer{model};
};

std::int64_t segmentsOf(const quenvox::DiarizerTimeline& timeline) {
  std::int64_t count = 0;
  // Adds up segment counts across all speakers, giving a single number that shows whether the
  // timeline holds anything.
  for (const auto& [index, speaker] : timeline.speakers()) count += speaker->segmentCount();
  return count;
}

TEST(LSEENDDiarizer, TimelineFollowsTheModel) {
  LSEENDDiarizer bare;
  EXPECT_FALSE(bare.isAvailable());
  EXPECT_EQ(bare.timeline()->config().numSpeakers, 1);
  EXPECT_FLOAT_EQ(bare.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_FALSE(bare.numSpeakers());
  // Empty input is accepted with no model attached, but every call below that carries samples must
  // fail with notInitialized.
  EXPECT_NO_THROW(bare.addAudio({}));
  const std::vector<float> one{0.5f};
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { bare.addAudio(one); }, [&] { bare.process(); }, [&] { bare.finalizeSession(); },
           [&] { bare.processComplete(one, std::nullopt, std::nullopt, true, nullptr); },
           [&] { bare.enrollSpeaker(one, std::nullopt, "x", false); }}) {
    EXPECT_EQ(testsupport::expectError<LSEENDError>(call, &LSEENDError::kind), LSEENDError::Kind::notInitialized);
  }

  DiarizerBench bench;
  // The config asks for 2 speakers and 0.5 s frames. The diarizer replaces both with the model's 3
  // speakers and 0.1 s frames, but keeps minFramesOn = 3.
  auto config = DiarizerTimelineConfig::defaultConfig(2, 0.5f);
  config.minFramesOn = 3;
  LSEENDDiarizer configured(bench.model, config);
  EXPECT_EQ(configured.timeline()->config().numSpeakers, 3);
  EXPECT_FLOAT_EQ(configured.timeline()->config().frameDurationSeconds, 0.1f);
  EXPECT_EQ(configured.timeline()->config().minFramesOn, 3);
  EXPECT_EQ(configured.targetSampleRate(), 8000);
  // The rate is computed from the float 0.1f, so it is close to 10 but not exactly 10.
  EXPECT_DOUBLE_EQ(*configured.modelFrameHz(), 1.0 / static_cast<double>(0.1f));
  EXPECT_EQ(configured.numSpeakers(), 3);

  // Attaching a model to a bare diarizer replaces its timeline.
  const auto before = bare.timeline();
  bare.initialize(bench.model);
  EXPECT_NE(bare.timeline(), before);
  EXPECT_EQ(bare.timeline()->config().numSpeakers, 3);
}

TEST(LSEENDDiarizer, PassesDropTheWarmUpOfTheFirstChunkOnly) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  const auto audio = audioOf(kFirstChunkSamples + 5 * kChunkSamples + 100);
  EXPECT_FALSE(diarizer.process(std::span(audio).first(kFirstChunkSamples - 1), std::nullopt));
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  // 1327 + 641 = 1968 = 688 + 2 × 640, so this piece completes exactly two chunks.
  const auto first = diarizer.process(std::span(audio).subspan(kFirstChunkSamples - 1, kChunkSamples + 1), std::nullopt);
  ASSERT_TRUE(first);
  // Chunks one and two in one update: (4 - 2) + 4 frames of 3 speakers.
  EXPECT_EQ(first->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(first->chunkResult.finalizedPredictions.size(), 18u);
  EXPECT_EQ(first->chunkResult.tentativeFrameCount, 0);
  // The rest of the audio is 4 × 640 + 100 samples: four chunks of 4 frames make 16, and the 100
  // leftover samples stay queued. 6 + 16 = 22.
  const auto second = diarizer.process(std::span(audio).subspan(kFirstChunkSamples + kChunkSamples), std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->chunkResult.finalizedFrameCount, 16);
  EXPECT_EQ(diarizer.numFramesProcessed(), 22);

  // Finalizing processes the queued remainder, so the frame count rises above 22. A second call
  // has nothing left, returns empty and leaves the count unchanged.
  const auto last = diarizer.finalizeSession();
  ASSERT_TRUE(last);
  const auto frames = diarizer.numFramesProcessed();
  EXPECT_GT(frames, 22);
  EXPECT_FALSE(diarizer.finalizeSession());
  EXPECT_EQ(diarizer.numFramesProcessed(), frames);
}

TEST(LSEENDDiarizer, WholeRecordingsWithProgressAndWithoutFinalization) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  const auto audio = audioOf(8000 * 2 + 300);
  std::vector<std::array<std::int64_t, 3>> progress;
  // The fourth argument, false, leaves the session unfinalized, so any incomplete chunk stays
  // queued.
  const auto timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, false,
                                                 [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                   progress.push_back({done, total, chunks});
                                                 });
  ASSERT_FALSE(progress.empty());
  for (std::size_t k = 0; k < progress.size(); ++k) {
    // Progress is reported once per chunk: the done count grows by 640 each time, and the total is
    // the same in every call.
    EXPECT_EQ(progress[k][0], static_cast<std::int64_t>(k + 1) * 640);
    EXPECT_EQ(progress[k][1], static_cast<std::int64_t>(progress.size()) * 640);
    EXPECT_EQ(progress[k][2], static_cast<std::int64_t>(k + 1));
  }
  const auto frames = timeline->numFinalizedFrames();
  // The partial chunk stays queued; finishing the session adds its frames.
  ASSERT_TRUE(diarizer.finalizeSession());
  EXPECT_GT(timeline->numFinalizedFrames(), frames);

  // From a file, finalized: the same as the samples finalized.
  testsupport::TemporaryDirectory folder;
  const auto wav = folder.path() / "a.wav";
  // The file is mono, 8 kHz and 32-bit float, so no rate conversion is needed and the file run
  // sees the same samples.
  testsupport::writeFile(wav, testsupport::wavFile(audio, 1, 8000, testsupport::WavEncoding::float32));
  const auto fromFile = diarizer.processComplete(wav, false, true, nullptr)->finalizedPredictions();
  // The same diarizer runs both recordings; the results match, which shows that each
  // whole-recording run starts from the same state.
  const auto fromSamples = diarizer.processComplete(audio, std::nullopt, false, true, nullptr)->finalizedPredictions();
  ASSERT_EQ(fromFile.size(), fromSamples.size());
  for (std::size_t i = 0; i < fromFile.size(); ++i) EXPECT_NEAR(fromFile[i], fromSamples[i], 1e-4f);
}

TEST(LSEENDDiarizer, StreamedInRandomPiecesOrWholeGivesTheSameTimeline) {
  DiarizerBench streamedBench, wholeBench;
  const auto audio = audioOf(8000 * 6 + 77);
  std::mt19937 random(9);
  for (std::size_t at = 0; at < audio.size();) {
    // Pieces are 1 to 2000 samples long with a fixed seed, so piece boundaries fall in different
    // places inside chunks.
    const std::size_t n = std::min<std::size_t>(1 + random() % 2000, audio.size() - at);
    // At 16 kHz pieces would be resampled; here the model's rate is given explicitly.
    streamedBench.diarizer.process(std::span(audio).subspan(at, n), 8000.0);
    at += n;
  }
  streamedBench.diarizer.finalizeSession();
  const auto whole = wholeBench.diarizer.processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
  const auto streamed = streamedBench.diarizer.timeline();
  // The predictions must be exactly equal, not just close, so chunking must not depend on how the
  // audio was split.
  EXPECT_EQ(streamed->finalizedPredictions(), whole->finalizedPredictions());
  // Requiring more than three segments makes sure the comparison covers a timeline with real
  // speaker changes.
  ASSERT_GT(segmentsOf(*whole), 3);
  for (const auto& [index, speaker] : whole->speakers()) {
    const auto other = streamed->speakers().at(index);
    EXPECT_EQ(other->finalizedSegments(), speaker->finalizedSegments()) << index;
  }
}

TEST(LSEENDDiarizer, CleanupKeepsTheTimelineAndNeedsAModelAgain) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  const auto timeline = diarizer.processComplete(audioOf(8000 * 3), std::nullopt, std::nullopt, true, nullptr);
  const auto segments = segmentsOf(*timeline);
  ASSERT_GT(segments, 0);
  // Cleanup drops the model but keeps the timeline: its segments survive, while every call that
  // needs the model fails until initialize runs again.
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_FALSE(diarizer.targetSampleRate());
  EXPECT_EQ(segmentsOf(*diarizer.timeline()), segments);
  EXPECT_TRUE(testsupport::expectError<LSEENDError>([&] { diarizer.process(); }));
  diarizer.initialize(bench.model);
  EXPECT_NO_THROW(diarizer.process());
}

TEST(LSEENDDiarizer, EnrollmentNamesTheSlotTheVoiceActivatesOrUndoesEverything) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  const auto voice = audioOf(8000);

  // With speaker 1 scripted, every non-silent frame puts 0.9 on slot 1, so the enrollment names
  // that slot.
  bench.script->speaker = 1;
  const auto alice = diarizer.enrollSpeaker(voice, std::nullopt, "Alice", false);
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->index(), 1);
  EXPECT_EQ(alice->name(), "Alice");
  // Enrollment leaves no segments and no frame count behind; the timeline stays as it was before.
  EXPECT_FALSE(diarizer.timeline()->hasSegments());
  EXPECT_EQ(diarizer.framesFedToModel(), 0);

  // The next chunks again drop the model's delay.
  bench.script->speaker = -1;
  // 1968 samples make two chunks. The warm-up drop makes the finalized count 2 + 4n, so its
  // remainder mod 4 is 2.
  const auto update = diarizer.process(audioOf(kFirstChunkSamples + kChunkSamples), std::nullopt);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->chunkResult.finalizedFrameCount % 4, 2);

  // Refusals leave the timeline, the queued audio and the frame count as they were: the
  // stream then goes on exactly as one that never tried.
  const auto partial = audioOf(300);
  // 300 samples are less than a chunk. They stay queued, so the refusals below are tested with
  // audio still pending.
  diarizer.addAudio(partial);
  const auto predictionsBefore = diarizer.timeline()->finalizedPredictions();
  const auto framesBefore = diarizer.framesFedToModel();
  struct Refusal {
    const char* what;
    int speaker;
    std::optional<std::string> name;
  };
  // The first case refuses because slot 1 already belongs to Alice and overwriting is off. The
  // second refuses because speaker -2 makes every frame 0.1, so no slot becomes active.
  for (const auto& refusal : {Refusal{"named slot without overwriting", 1, "Bob"}, Refusal{"silence", -2, "Carol"}}) {
    SCOPED_TRACE(refusal.what);
    testsupport::ScopedLogCapture log;
    bench.script->speaker = refusal.speaker;
    EXPECT_FALSE(diarizer.enrollSpeaker(voice, std::nullopt, refusal.name, false));
    EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), predictionsBefore);
    EXPECT_EQ(diarizer.framesFedToModel(), framesBefore);
    EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Alice");
    // The timeline already holds frames, so both attempts count as mid-session and log this
    // message before they are refused.
    EXPECT_TRUE(log->logged("Enrolling speaker mid session. The timeline will be reset if successful."));
  }
  // A failure in the middle of the enrollment is undone the same way.
  bench.script->speaker = 2;
  // The double answers two more calls, then throws. 8000 samples take more chunks than that, so
  // the failure happens partway through the enrollment.
  bench.script->failAfterCalls = bench.script->calls + 2;
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>(
      [&] { diarizer.enrollSpeaker(voice, std::nullopt, "Dan", false); }));
  // -1 turns scripted failures off again for the rest of the test.
  bench.script->failAfterCalls = -1;
  EXPECT_EQ(diarizer.timeline()->finalizedPredictions(), predictionsBefore);
  EXPECT_EQ(diarizer.framesFedToModel(), framesBefore);
  for (const auto& [index, speaker] : diarizer.timeline()->speakers()) EXPECT_NE(speaker->name(), "Dan");

  // Overwriting gives the occupied slot the new name.
  bench.script->speaker = 1;
  // Passing true as the last argument overwrites, so the occupied slot 1 is renamed.
  const auto bob = diarizer.enrollSpeaker(voice, std::nullopt, "Bob", true);
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->index(), 1);
  EXPECT_EQ(diarizer.timeline()->speakers().at(1)->name(), "Bob");
}

TEST(LSEENDDiarizer, WholeRecordingsKeepTheLearntStateExactlyWhenTheyKeepEnrolledNames) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  bench.script->speaker = 0;
  ASSERT_TRUE(diarizer.enrollSpeaker(audioOf(8000), std::nullopt, "Alice", false));
  bench.script->speaker = -1;
  const auto recording = audioOf(8000 * 2);
  // Enrolled speakers on an empty timeline are kept, and with them the state that learnt them.
  const auto kept = diarizer.processComplete(recording, std::nullopt, std::nullopt, true, nullptr);
  EXPECT_EQ(kept->speakers().at(0)->name(), "Alice");
  const auto keptPredictions = kept->finalizedPredictions();
  // The speakers of an earlier recording are dropped, and the state starts from zero.
  const auto fresh = diarizer.processComplete(recording, std::nullopt, std::nullopt, true, nullptr);
  EXPECT_FALSE(fresh->speakers().count(0) && fresh->speakers().at(0)->name());
  const auto freshPredictions = fresh->finalizedPredictions();
  // The double's outputs depend on the enc_kv state, so the predictions from kept state must
  // differ from those of a fresh start.
  EXPECT_NE(keptPredictions, freshPredictions);
  // Passing false explicitly gives the same result as a fresh start.
  EXPECT_EQ(bench.diarizer.processComplete(recording, std::nullopt, false, true, nullptr)->finalizedPredictions(),
            freshPredictions);
}

TEST(LSEENDDiarizer, AFailedChunkLeavesTheFramesBeforeItOnTheTimeline) {
  DiarizerBench bench;
  auto& diarizer = bench.diarizer;
  // This is 688 + 5 × 640 samples, enough for five chunks.
  diarizer.addAudio(audioOf(kFirstChunkSamples + 4 * kChunkSamples));
  // A cancelled pass consumes no chunk: the next one runs them all.
  platform::CancellationSource cancelled;
  cancelled.cancel();
  EXPECT_TRUE(testsupport::expectError<platform::CancellationError>([&] { diarizer.process(cancelled.token()); }));
  // The cancellation comes before any model call, so the chunks stay queued.
  EXPECT_EQ(bench.script->calls, 0);
  // Calls 0 to 2 succeed and the fourth call throws. The three finished chunks give (4 − 2) + 4 +
  // 4 = 10 frames, and those frames stay on the timeline.
  bench.script->failAfterCalls = 3;
  EXPECT_TRUE(testsupport::expectError<platform::MLModelError>([&] { diarizer.process(); }));
  EXPECT_EQ(diarizer.numFramesProcessed(), 2 + 4 + 4);
}

}  // namespace lseenddiarizertests
