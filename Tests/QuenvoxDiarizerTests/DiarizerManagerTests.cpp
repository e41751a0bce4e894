// The online diarizer: lifecycle, chunking and progress, refused configurations, timed
// segments at exact values, debug results, failures, and whole recordings of synthetic
// voices through the model doubles, scored by the error rate.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DiarizerModelDoubles.hpp"
#include "Quenvox/Diarizer/Core/DiarizerManager.hpp"
#include "Quenvox/Diarizer/DiarizationDER.hpp"
#include "Quenvox/Shared/DiarizerError.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using diarizertests::VoiceSpan;

// Returns the kind of the DiarizerError the call throws. When expectError yields no value, the
// fallback is invalidAudioData, a kind none of the comparisons here expects.
DiarizerError::Kind managerErrorKind(const std::function<void()>& call) {
  return testsupport::expectError<DiarizerError>(call, &DiarizerError::kind).value_or(DiarizerError::Kind::invalidAudioData);
}

// The first sample of every chunk the segmentation model received.
struct ChunkRecorder {
  // The vectors are shared, so the lambda held inside the model and the recorder use the same
  // storage however often the function is copied.
  std::shared_ptr<std::vector<float>> firstSamples = std::make_shared<std::vector<float>>();
  std::shared_ptr<std::vector<float>> lastSamples = std::make_shared<std::vector<float>>();
  diarizertests::SegmentationFunction function() const {
    return [first = firstSamples, last = lastSamples](const platform::MLMultiArray& audio) {
      const auto* samples = static_cast<const float*>(audio.dataPointer());
      first->push_back(samples[0]);
      // The last sample shows whether the chunk was padded after the audio ran out.
      last->push_back(samples[audio.count() - 1]);
      return diarizertests::voiceSegmentation(audio);
    };
  }
};

// Sample i holds i + 1, so a chunk's first sample reveals its start index plus one, and a zero can
// only be padding.
std::vector<float> managerRamp(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) + 1;
  return samples;
}

// Copies each result segment into the segment form the error rate takes as its hypothesis.
std::vector<DERSpeakerSegment> managerHypothesis(const DiarizationResult& result) {
  std::vector<DERSpeakerSegment> hypothesis;
  for (const auto& segment : result.segments) {
    hypothesis.push_back({segment.speakerId(), segment.startTimeSeconds(), segment.endTimeSeconds()});
  }
  return hypothesis;
}

TEST(DiarizerManager, NeedsModelsAndKeepsItsSpeakersAcrossCleanup) {
  testsupport::ScopedLogCapture log;
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  // Before initialize the manager has no models, yet the speaker manager already holds its default
  // thresholds, and both entry points throw notInitialized.
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_FALSE(manager.segmentationModel());
  EXPECT_FLOAT_EQ(manager.speakerManager().speakerThreshold, 0.84F);
  EXPECT_FLOAT_EQ(manager.speakerManager().embeddingThreshold, 0.56F);
  EXPECT_FLOAT_EQ(manager.speakerManager().minEmbeddingUpdateDuration, 2.0F);
  EXPECT_EQ(managerErrorKind([&] { manager.performCompleteDiarization(std::vector<float>(10)); }),
            DiarizerError::Kind::notInitialized);
  EXPECT_EQ(managerErrorKind([&] { manager.extractSpeakerEmbedding(std::vector<float>(10)); }),
            DiarizerError::Kind::notInitialized);

  manager.initialize(diarizertests::voiceModels(folder.path()));
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_TRUE(log->logged("Initializing diarization system"));
  EXPECT_TRUE(log->logged("EmbeddingExtractor initialized with embedding model"));
  // One span: voice 0 in chunk 0 from frame 10 to frame 200, in a 10 s recording, giving a single
  // segment.
  const auto audio = diarizertests::synthesizeVoices({{0, 0, 10, 200}}, 10);
  EXPECT_EQ(manager.performCompleteDiarization(audio).segments.size(), 1U);

  // Cleanup makes the manager unavailable but leaves the embedding extractor object and the
  // enrolled speaker 1 in place.
  manager.cleanup();
  EXPECT_TRUE(log->logged("Diarization resources cleaned up"));
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_TRUE(manager.embeddingExtractor());
  EXPECT_EQ(managerErrorKind([&] { manager.performCompleteDiarization(audio); }), DiarizerError::Kind::notInitialized);
  EXPECT_EQ(manager.speakerManager().speakerIds(), std::vector<std::string>{"1"});

  manager.initialize(diarizertests::voiceModels(folder.path()));
  // With both models loaded, a missing embedding extractor alone is enough to refuse the call.
  manager.setEmbeddingExtractor(nullptr);
  EXPECT_EQ(managerErrorKind([&] { manager.performCompleteDiarization(audio); }), DiarizerError::Kind::notInitialized);
}

// The 400000-sample ramp lasts 25 s, so 10 s chunks start at samples 0, 160000 and 320000.
// Progress then reads 0.4, 0.8 and 1.0 per chunk, plus a final 1.0, which is also the only report
// when there are no samples.
TEST(DiarizerManager, ChunksProgressAndPadding) {
  struct Row {
    const char* name;
    float chunkDuration, chunkOverlap;
    std::size_t samples;
    std::vector<float> firstSamples;  // the ramp's value at each chunk start
    std::vector<double> progress;
  };
  // For 10.4 s chunks with a 0.5 s overlap, the expected starts are 144000 samples apart, a 9 s
  // step. An overlap longer than the chunk gives no chunk and no error. A 15 s chunk advances
  // 240000 samples while each model input stays 160000.
  const std::vector<Row> rows{
      {"no samples", 10, 0, 0, {}, {1.0}},
      {"25 s", 10, 0, 400000, {1, 160001, 320001}, {0.4, 0.8, 1.0, 1.0}},
      {"10.4 s chunks, 0.5 s overlap", 10.4F, 0.5F, 300000, {1, 144001, 288001}, {0.48, 0.96, 1.0, 1.0}},
      {"overlap longer than the chunk", 10, 11, 300000, {}, {1.0}},
      {"15 s chunks: the model still gets 160000 samples", 15, 0, 400000, {1, 240001}, {0.6, 1.0, 1.0}},
  };
  for (const auto& row : rows) {
    testsupport::TemporaryDirectory folder;
    ChunkRecorder recorder;
    DiarizerManager manager(DiarizerConfig{.chunkDuration = row.chunkDuration, .chunkOverlap = row.chunkOverlap});
    manager.initialize(diarizertests::voiceModels(folder.path(), recorder.function()));
    std::vector<double> progress;
    const auto result = manager.performCompleteDiarization(managerRamp(row.samples), 16000, 0,
                                                           [&](double fraction) { progress.push_back(fraction); });
    // A ramp carries none of the voice tones, so no segment is found.
    EXPECT_TRUE(result.segments.empty()) << row.name;
    EXPECT_EQ(*recorder.firstSamples, row.firstSamples) << row.name;
    ASSERT_EQ(progress.size(), row.progress.size()) << row.name;
    for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_NEAR(progress[i], row.progress[i], 1e-12) << row.name;
    // Timings are attached only in debug mode.
    EXPECT_FALSE(result.timings) << row.name;
  }
  // The last of the 25 s chunks holds 80000 samples and then zeros.
  testsupport::TemporaryDirectory folder;
  ChunkRecorder recorder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path(), recorder.function()));
  manager.performCompleteDiarization(managerRamp(400000));
  // Here back() is the last sample of the final chunk. Index 1 is the second chunk's last sample,
  // 320000, the ramp value at index 319999, so that chunk is full and unpadded.
  EXPECT_EQ(recorder.lastSamples->back(), 0.0F);
  EXPECT_EQ((*recorder.lastSamples)[1], 320000.0F);
}

// Every row must fail with processingFailed before the segmentation model sees a chunk. For
// example, 5.4 s and 4.6 s leave a zero step once rounded, and a zero or overflowing sample rate
// is refused too.
TEST(DiarizerManager, RefusesConfigurationsThatCannotAdvance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    DiarizerConfig config;
    std::int64_t sampleRate;
  };
  const std::vector<Row> rows{
      {"zero step", {.chunkDuration = 10, .chunkOverlap = 10}, 16000},
      {"zero step after rounding", {.chunkDuration = 5.4F, .chunkOverlap = 4.6F}, 16000},
      {"NaN chunk", {.chunkDuration = nan}, 16000},
      {"infinite chunk", {.chunkDuration = inf}, 16000},
      {"infinite overlap", {.chunkOverlap = -inf}, 16000},
      {"overflowing chunk", {.chunkDuration = 1e15F}, 16000},
      {"chunk below a second", {.chunkDuration = 0.4F}, 16000},
      {"no sample rate", {}, 0},
      {"overflowing rate", {}, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& row : rows) {
    testsupport::TemporaryDirectory folder;
    ChunkRecorder recorder;
    DiarizerManager manager(row.config);
    manager.initialize(diarizertests::voiceModels(folder.path(), recorder.function()));
    EXPECT_EQ(managerErrorKind([&] { manager.performCompleteDiarization(std::vector<float>(32000), row.sampleRate); }),
              DiarizerError::Kind::processingFailed)
        << row.name;
    EXPECT_TRUE(recorder.firstSamples->empty()) << row.name;
  }
}

// One chunk's frames of three local speakers, from runs of (speaker, first, end, value).
struct ManagerRun {
  std::size_t speaker;
  std::int64_t first, end;
  float value;
};
// Builds one chunk of three local speakers, zero except inside the runs, with each end exclusive.
// A later run overwrites an earlier one on the same speaker and frame.
SegmentationFrames managerFrames(std::int64_t frames, const std::vector<ManagerRun>& runs) {
  SegmentationFrames segments(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames), {0, 0, 0}));
  for (const auto& run : runs) {
    for (auto f = run.first; f < run.end; ++f) segments[0][static_cast<std::size_t>(f)][run.speaker] = run.value;
  }
  return segments;
}

// With a frame step of 0.016875 s, a run from first to end becomes a segment from first × step to
// end × step. Quality is activity over frame count times the embedding norm over 10, capped at 1:
// activity 100 over 50 frames at norm 5 gives 2 × 0.5 = 1.
TEST(DiarizerManager, TimedSegmentsAtExactValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Expected {
    float start, end, quality;
  };
  struct Row {
    const char* name;
    float minSpeechDuration;
    std::vector<ManagerRun> runs;
    std::vector<float> activities;
    float embeddingNorm;
    std::vector<Expected> segments;  // of local speaker 0
  };
  // 59 frames last 0.995625 s and fall short of a 1 s minimum, while 60 frames last 1.0125 s and
  // pass. NaN frames 10 to 20 leave the run unbroken, so one segment spans 0 to 30 with quality 20
  // / 30. An activity of 9.5 yields no segment, while 10 elsewhere does.
  const std::vector<Row> rows{
      {"frames 1 and 2 are dropped by a 1 s minimum", 1.0F, {{0, 1, 3, 1}}, {100, 0, 0}, 5, {}},
      {"frames 1 and 2 with no minimum", 0.0F, {{0, 1, 3, 1}}, {100, 0, 0}, 5, {{0.016875F, 0.050625F, 25.0F}}},
      {"59 frames are short of a second", 1.0F, {{0, 10, 69, 1}}, {100, 0, 0}, 5, {}},
      {"60 frames are enough", 1.0F, {{0, 10, 70, 1}}, {100, 0, 0}, 5, {{0.16875F, 1.18125F, 100.0F / 60 * 0.5F}}},
      {"quality: activity 100 over 50 frames at norm 5", 0.0F, {{0, 0, 50, 1}}, {100, 0, 0}, 5, {{0, 0.84375F, 1.0F}}},
      {"quality: the norm factor is capped at 1", 0.0F, {{0, 0, 50, 1}}, {100, 0, 0}, 20, {{0, 0.84375F, 2.0F}}},
      {"a run to the last frame ends at the chunk end", 0.0F, {{0, 500, 589, 1}}, {89, 0, 0}, 10,
       {{500 * 0.016875F, 589 * 0.016875F, 1.0F}}},
      {"exactly 0.3 is not active, 0.31 is", 0.0F, {{0, 0, 10, 0.3F}, {0, 10, 20, 0.31F}}, {20, 0, 0}, 10,
       {{10 * 0.016875F, 20 * 0.016875F, 2.0F}}},
      {"0.2 beside another speaker at 0.4 is active", 0.0F, {{0, 0, 10, 0.2F}, {1, 0, 10, 0.4F}}, {10, 10, 0}, 10,
       {{0, 10 * 0.016875F, 1.0F}}},
      {"NaN frames change nothing", 0.0F, {{0, 0, 10, 1}, {0, 10, 20, nan}, {0, 20, 30, 1}}, {20, 0, 0}, 10,
       {{0, 30 * 0.016875F, 20.0F / 30}}},
      {"activity below the minimum: no segment", 0.0F, {{0, 0, 30, 1}}, {9.5F, 0, 0}, 10, {}},
  };
  for (const auto& row : rows) {
    DiarizerManager manager(DiarizerConfig{.minSpeechDuration = row.minSpeechDuration});
    std::vector<float> embedding(256, 0.0F);
    // The norm of this embedding is the value at index 3, since every other entry is zero.
    embedding[3] = row.embeddingNorm;
    const auto frames = managerFrames(589, row.runs);
    // Only local speaker 0 has an id. The row that also paints speaker 1 still expects one
    // segment, so a slot with an empty id yields none.
    const auto segments = manager.createTimedSegments(frames, diarizer::SlidingWindow{0, 0.0619375, 0.016875},
                                                      {embedding, embedding, embedding}, {"7", "", ""}, row.activities);
    ASSERT_EQ(segments.size(), row.segments.size()) << row.name;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(segments[i].speakerId(), "7") << row.name;
      EXPECT_FLOAT_EQ(segments[i].startTimeSeconds(), row.segments[i].start) << row.name;
      EXPECT_FLOAT_EQ(segments[i].endTimeSeconds(), row.segments[i].end) << row.name;
      EXPECT_NEAR(segments[i].qualityScore(), row.segments[i].quality, 1e-5) << row.name;
      EXPECT_EQ(segments[i].embedding(), embedding) << row.name;
    }
  }
  // Sorted by start, stable: equal starts keep local speaker order.
  DiarizerManager manager(DiarizerConfig{.minSpeechDuration = 0});
  const std::vector<float> embedding(256, 1.0F);
  // The window starts at 110 s, so b's frames 20 to 40 put it first at about 110.34 s. Both a and
  // c start at frame 100 and stay in slot order.
  const auto segments = manager.createTimedSegments(
      managerFrames(589, {{0, 100, 120, 1}, {1, 20, 40, 1}, {2, 100, 110, 1}}), diarizer::SlidingWindow{110, 0, 0.016875},
      {embedding, embedding, embedding}, {"a", "b", "c"}, {20, 20, 10});
  ASSERT_EQ(segments.size(), 3U);
  EXPECT_EQ(segments[0].speakerId(), "b");
  EXPECT_EQ(segments[1].speakerId(), "a");
  EXPECT_EQ(segments[2].speakerId(), "c");
  EXPECT_GE(segments[0].startTimeSeconds(), 110.0F);
}

// Voice 0 keeps id 1 and voice 1 keeps id 2 across three 10 s chunks, even in chunk 1, where voice
// 1 is heard first and so takes local slot 0. Each segment's times are chunk index × 10 s plus
// frame × 0.016875 s.
TEST(DiarizerManager, TwoVoicesAcrossChunksAndCallsKeepTheirIds) {
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path()));
  // Voice 0 first, then voice 1; in the second chunk voice 1 comes first (local slot 0).
  const std::vector<VoiceSpan> script{{0, 0, 20, 250}, {1, 0, 300, 560}, {1, 1, 10, 200},
                                      {0, 1, 250, 500}, {0, 2, 10, 200}};
  const auto result = manager.performCompleteDiarization(diarizertests::synthesizeVoices(script, 25));
  ASSERT_EQ(result.segments.size(), script.size());
  const std::vector<std::string> ids{"1", "2", "2", "1", "1"};
  for (std::size_t i = 0; i < script.size(); ++i) {
    const double offset = static_cast<double>(script[i].chunkIndex) * 10;
    EXPECT_EQ(result.segments[i].speakerId(), ids[i]) << i;
    EXPECT_FLOAT_EQ(result.segments[i].startTimeSeconds(),
                    static_cast<float>(offset + static_cast<double>(script[i].startFrame) * 0.016875))
        << i;
    EXPECT_FLOAT_EQ(result.segments[i].endTimeSeconds(),
                    static_cast<float>(offset + static_cast<double>(script[i].endFrame) * 0.016875))
        << i;
    EXPECT_NEAR(result.segments[i].qualityScore(), 0.5F, 0.05F) << i;  // norm 5 of the voice embedding
  }
  // With no collar, the hypothesis must agree with the script on every 0.01 s frame for the rate
  // to be exactly 0.
  const auto score = DiarizationDER::compute(diarizertests::voiceReference(script), managerHypothesis(result), 0.01, 0);
  EXPECT_EQ(score.der, 0);
  EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"1", "voice0"}, {"2", "voice1"}}));

  // A second recording: the same voices under the same ids, a new one numbered on.
  const std::vector<VoiceSpan> again{{1, 0, 30, 200}, {2, 0, 220, 400}, {0, 0, 420, 580}};
  // The third argument shifts all times by 100 s. Voices 1 and 0 are matched to stored speakers 2
  // and 1, and voice 2 is enrolled as 3.
  const auto second = manager.performCompleteDiarization(diarizertests::synthesizeVoices(again, 10), 16000, 100);
  ASSERT_EQ(second.segments.size(), 3U);
  EXPECT_EQ(second.segments[0].speakerId(), "2");
  EXPECT_EQ(second.segments[1].speakerId(), "3");
  EXPECT_EQ(second.segments[2].speakerId(), "1");
  EXPECT_GE(second.segments[0].startTimeSeconds(), 100.0F);
  EXPECT_EQ(manager.speakerManager().speakerIds(), (std::vector<std::string>{"1", "2", "3"}));
}

// Voice 2 runs from frame 400 of chunk 0 into frame 100 of chunk 1 and must keep one id across
// that boundary. Frames 150 to 200 of chunk 0 paint two local speakers at once.
TEST(DiarizerManager, ThreeVoicesWithOverlapScoreAnErrorRateOfZero) {
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path()));
  // Voices 0 and 1 overlap in frames 150-200: both keep talking there; voice 2 alone later.
  const std::vector<VoiceSpan> script{{0, 0, 0, 200}, {1, 0, 150, 350}, {2, 0, 400, 589}, {2, 1, 0, 100},
                                      {0, 1, 150, 300}};
  const auto result = manager.performCompleteDiarization(diarizertests::synthesizeVoices(script, 20));
  const auto score = DiarizationDER::compute(diarizertests::voiceReference(script), managerHypothesis(result), 0.01, 0);
  EXPECT_EQ(score.der, 0) << "miss " << score.miss << " false alarm " << score.falseAlarm << " confusion "
                          << score.confusion;
  EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"1", "voice0"}, {"2", "voice1"}, {"3", "voice2"}}));
}

TEST(DiarizerManager, LocalSpeakersWithoutEnoughCleanSpeechGetNoId) {
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path()));
  // Voice 0: exactly 10 frames (the minimum activity, not above it). Voice 1 speaks only
  // while voice 2 does: an all-zero mask, a zero embedding. Voice 2 is fine.
  const std::vector<VoiceSpan> script{{0, 0, 10, 20}, {2, 0, 100, 300}, {1, 0, 150, 250}};
  const auto result = manager.performCompleteDiarization(diarizertests::synthesizeVoices(script, 10));
  // Only voice 2 gets an id and a segment, starting at its first frame, 100, in chunk 0.
  ASSERT_EQ(result.segments.size(), 1U);
  EXPECT_EQ(result.segments[0].speakerId(), "1");
  EXPECT_EQ(manager.speakerManager().speakerCount(), 1);
  EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds(), 100 * 0.016875F);
}

TEST(DiarizerManager, KnownSpeakersAreRecognised) {
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path()));
  // Known speaker 7 carries voice 1's direction, so voice 1 is recognised as 7, and the unseen
  // voice 0 is numbered 8, after the known id.
  manager.initializeKnownSpeakers({Speaker("7", "Ann", diarizertests::voiceDirection(1), 10)});
  const auto result = manager.performCompleteDiarization(
      diarizertests::synthesizeVoices({{0, 0, 0, 100}, {1, 0, 200, 400}}, 10));
  ASSERT_EQ(result.segments.size(), 2U);
  EXPECT_EQ(result.segments[0].speakerId(), "8");
  EXPECT_EQ(result.segments[1].speakerId(), "7");
}

TEST(DiarizerManager, SingleEmbeddingExtraction) {
  testsupport::TemporaryDirectory folder;
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path()));
  // Voice 2 fills the whole chunk, so the embedding comes out close to 5 times that voice's axis.
  const auto embedding = manager.extractSpeakerEmbedding(diarizertests::synthesizeVoices({{2, 0, 0, 589}}, 10));
  ASSERT_EQ(embedding.size(), 256U);
  const auto direction = diarizertests::voiceDirection(2);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(embedding[i], 5.0F * direction[i], 0.1F) << i;

  // A segmentation model whose frame count its description does not fix.
  const auto flexible = testsupport::writeBundle(
      folder.path(), "flexible.mlmodelc", {testsupport::arrayFeature("audio", {1, 1, -1})},
      {testsupport::arrayFeature("segments", {1, -1, 7})},
      [](const platform::FunctionModelCall&) -> std::map<std::string, platform::MLFeatureValue> { return {}; });
  // The embedding bundle written earlier by voiceModels is reused from the same folder. The call
  // fails because the segmentation output's frame dimension is -1.
  DiarizerManager other;
  other.initialize(DiarizerModels::load(flexible, folder.path() / "wespeaker_v2.mlmodelc"));
  const auto error = testsupport::expectError<DiarizerError>([&] { other.extractSpeakerEmbedding(std::vector<float>(10)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errorDescription(),
            "Processing failed: Cannot determine segmentation frame count from model output shape");
}

TEST(DiarizerManager, DebugResultsCarryTheDatabaseAndTimings) {
  testsupport::TemporaryDirectory folder;
  // Debug mode attaches the speaker database and timings to the result.
  DiarizerManager manager(DiarizerConfig{.debugMode = true});
  const auto models = diarizertests::voiceModels(folder.path());
  manager.initialize(models);
  const auto result = manager.performCompleteDiarization(diarizertests::synthesizeVoices({{0, 0, 0, 100}}, 10));
  ASSERT_TRUE(result.speakerDatabase && result.timings);
  EXPECT_FALSE(result.chunkEmbeddings);
  ASSERT_EQ(result.speakerDatabase->size(), 1U);
  EXPECT_EQ(result.speakerDatabase->at("1"), manager.speakerManager().getSpeaker("1")->currentEmbedding);
  // The samples are passed in directly and audio loading reads 0. Compilation time equals the
  // duration recorded by the loaded models.
  EXPECT_EQ(result.timings->audioLoadingSeconds(), 0);
  EXPECT_EQ(result.timings->modelCompilationSeconds(), models.compilationDuration());
  EXPECT_GT(result.timings->segmentationSeconds(), 0);
  EXPECT_GT(result.timings->embeddingExtractionSeconds(), 0);
}

// The second segmentation call returns a chunk with zero frames, which makes the whole call throw.
TEST(DiarizerManager, AFailedChunkEndsTheCallButKeepsEnrolledSpeakers) {
  testsupport::TemporaryDirectory folder;
  auto calls = std::make_shared<int>(0);
  DiarizerManager manager;
  manager.initialize(diarizertests::voiceModels(folder.path(), [calls](const platform::MLMultiArray& audio) {
    if (++*calls == 2) return platform::MLMultiArray::make({1, 0, 7}, platform::MLMultiArrayDataType::float32);
    return diarizertests::voiceSegmentation(audio);
  }));
  std::vector<double> progress;
  const auto audio = diarizertests::synthesizeVoices({{0, 0, 0, 100}, {1, 1, 0, 100}}, 20);
  EXPECT_ANY_THROW(manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); }));
  // Only the first of the two 10 s chunks finished, reporting 0.5 before the failure, and speaker
  // 1, enrolled from it, survives.
  EXPECT_EQ(progress, std::vector<double>{0.5});
  EXPECT_EQ(manager.speakerManager().speakerIds(), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace quenvox
