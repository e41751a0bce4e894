/*
 * Tests the offline Sortformer path: the stitcher's permutation search, the split of a whole
 * recording into overlapping windows, loading from a fake hub into a cache, and the refusals. Each
 * diarizer test builds a model double in a temporary folder through OfflineFixture and runs
 * processComplete. It then compares the mel lengths the double saw, read back through
 * options.melLengths, and the finalized spans of the timeline with the scripted voices.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "Quenvox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Quenvox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerError.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "SortformerModelDoubles.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;

TEST(SortformerSpeakerStitcherTest, TheBestPermutationMapsWindowSlotsToGlobalOnes) {
  // Two frames: global slot 0 then slot 1 speak; in the window the same voices are slots 2 and 0.
  const std::vector<float> global = {0.9f, 0, 0, 0, 0, 0.8f, 0, 0};
  const std::vector<float> window = {0, 0, 0.9f, 0, 0.7f, 0, 0, 0};
  // The result is indexed by window slot and holds a global slot: window slot 2 maps to global 0,
  // window slot 0 to global 1, and the silent window slots 1 and 3 take the global slots left
  // over, 2 and 3.
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(global, window, 2, 4), (std::vector<int>{1, 2, 0, 3}));

  struct Case {
    std::vector<float> global, window;
    std::int64_t frames;
    int speakers;
  };
  // Inputs with nothing to compare all fall back to the identity mapping, one entry per slot.
  const Case identity[] = {
      {{0, 0, 0, 0}, {0.9f, 0.9f, 0, 0}, 1, 4},      // all similarities equal: the first permutation
      {global, window, 0, 4},                         // no frames
      {global, {0.1f}, 2, 4},                         // a window too short for the frames
      {{}, {}, 1, 0},                                 // no slots
  };
  for (const auto& row : identity) {
    // The identity has `speakers` entries, so the case with no slots expects an empty vector.
    std::vector<int> expected(static_cast<std::size_t>(row.speakers));
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(SortformerSpeakerStitcher::alignment(row.global, row.window, row.frames, row.speakers), expected);
  }
  // Equal scores keep the earlier permutation of the enumeration: [0,1,2] before [1,0,2].
  EXPECT_EQ(SortformerSpeakerStitcher::alignment(std::vector<float>{1, 1, 0}, std::vector<float>{1, 1, 0}, 1, 3),
            (std::vector<int>{0, 1, 2}));
}

// Options set on the fixture before make reach the double, because make writes the double with
// them; the double is always initialized for CPU only.
struct OfflineFixture {
  testsupport::TemporaryDirectory folder;
  sortformertest::OfflineDoubleOptions options;

  std::unique_ptr<OfflineSortformerDiarizer> make(OfflineSortformerConfig config = OfflineSortformerConfig::offlineV2_1) {
    auto diarizer = std::make_unique<OfflineSortformerDiarizer>(config);
    diarizer->initialize(sortformertest::writeOfflineDouble(folder.path(), options), platform::MLComputeUnits::cpuOnly);
    return diarizer;
  }
};

// Only finalized segments are gathered, keyed by slot, so a slot without any finalized segment has
// no entry.
std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> offlineSpans(const DiarizerTimeline& timeline) {
  std::map<int, std::vector<std::pair<std::int64_t, std::int64_t>>> spans;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const auto& segment : speaker->finalizedSegments()) spans[slot].emplace_back(segment.startFrame, segment.endFrame);
  }
  return spans;
}

TEST(OfflineSortformerTest, WindowsOverlapAndPermutedSpeakersAreStitchedBack) {
  // 60 s: windows at mel frames 0, 2272 and 4544; the second and third number the voices
  // differently, and each overlap holds the two voices whose numbers it swaps.
  const std::vector<sortformertest::ScriptedSpan> script = {{0, 1, 24}, {1, 25, 47}, {2, 48, 59}};
  OfflineFixture fixture;
  // One permutation per window: the second window swaps voices 0 and 1, the third swaps 1 and 2.
  fixture.options.permutations = {{0, 1, 2, 3}, {1, 0, 2, 3}, {0, 2, 1, 3}};
  auto diarizer = fixture.make();
  const auto timeline = diarizer->processComplete(sortformertest::scriptedAudio(script, 60, 16000));
  // 60 s at 16 kHz is 6001 centred mel frames. Windows of 3072 start every 3072 − 800 = 2272
  // frames, so the third window starting at 4544 holds the last 1457.
  EXPECT_EQ(*fixture.options.melLengths, (std::vector<std::int64_t>{3072, 3072, 1457}));
  const auto spans = offlineSpans(*timeline);
  ASSERT_EQ(spans.size(), 3u);
  for (const auto& span : script) {
    ASSERT_EQ(spans.at(span.speaker).size(), 1u) << span.speaker;
    // Seconds divided by 0.08 gives 80 ms output frames; stitching may shift an edge by at most
    // 1.5 frames.
    EXPECT_NEAR(spans.at(span.speaker)[0].first, span.start / 0.08, 1.5);
    EXPECT_NEAR(spans.at(span.speaker)[0].second, span.end / 0.08, 1.5);
  }
  // 6001 mel frames at 8 per output frame rounds up to 751.
  EXPECT_EQ(timeline->numFinalizedFrames(), 751);
  EXPECT_TRUE(timeline->tentativePredictions().empty());
}

TEST(OfflineSortformerTest, WindowGeometryFollowsTheOverlap) {
  // Exactly 3072 mel frames: a second window at mel frame 2272 with the last 800 frames.
  const auto exact = std::vector<float>(static_cast<std::size_t>(3071 * 160 - 112), 0.0f);
  struct Case {
    int overlap;
    std::vector<std::int64_t> melLengths;
  };
  // The second window starts at 3072 − 8·overlap. With overlap 100 it starts at 2272 and holds 800
  // frames; with 383 it starts at 8 and holds 3064. Zero or negative overlap gives a single
  // window.
  const Case cases[] = {{100, {3072, 800}}, {0, {3072}}, {-5, {3072}}, {383, {3072, 3064}}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.overlap);
    OfflineFixture fixture;
    auto diarizer = fixture.make(OfflineSortformerConfig{.overlapOutputFrames = row.overlap});
    const auto timeline = diarizer->processComplete(exact, 16000.0);
    EXPECT_EQ(*fixture.options.melLengths, row.melLengths);
    // The output length is 3072 / 8 = 384 whatever the overlap.
    EXPECT_EQ(timeline->numFinalizedFrames(), 384);
  }
}

TEST(OfflineSortformerTest, TheModelLoadsFromTheHubIntoTheCache) {
  testsupport::TemporaryDirectory source;
  testsupport::TemporaryDirectory cache;
  // The double goes under v3/fp16 in the folder that the fake hub serves as the repository.
  sortformertest::writeOfflineDouble(source.path() / "v3" / "fp16");
  quenvoxtests::FakeHub hub;
  hub.addFolder("Quenworks/diar-streaming-sortformer-coreml", source.path());
  auto models = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig::offlineV2_1, cache.path(),
                                                             platform::MLComputeUnits::cpuOnly);
  // The download lands under the cache's sortformer folder with the repository's own relative
  // path.
  EXPECT_TRUE(std::filesystem::exists(cache.path() / "sortformer" / "v3" / "fp16" / "SortformerOffline_v2.1.mlmodelc"));
  OfflineSortformerDiarizer diarizer;
  diarizer.initialize(std::move(models));
  EXPECT_TRUE(diarizer.isAvailable());
  // Input at 44.1 kHz still yields voice 3 in slot 3 as a single finalized segment.
  const auto timeline = diarizer.processComplete(sortformertest::scriptedAudio({{3, 1, 4}}, 5, 44100), 44100.0);
  ASSERT_TRUE(timeline->speakers().contains(3));
  EXPECT_EQ(timeline->speakers().at(3)->finalizedSegmentCount(), 1);
}

TEST(OfflineSortformerTest, RefusalsAndShortOutputs) {
  OfflineSortformerDiarizer bare;
  EXPECT_FALSE(bare.isAvailable());
  // A diarizer without models refuses even empty audio.
  EXPECT_EQ(expectError<SortformerError>([&] { bare.processComplete(std::vector<float>{}); }, &SortformerError::kind),
            SortformerError::Kind::notInitialized);
  // Unlike the streaming diarizer, the offline one rejects a timeline with two speakers at
  // construction.
  EXPECT_EQ(expectError<SortformerError>(
                [] { OfflineSortformerDiarizer(OfflineSortformerConfig::offlineV2_1, DiarizerTimelineConfig::defaultConfig(2)); },
                &SortformerError::kind),
            SortformerError::Kind::configurationError);

  OfflineFixture fixture;
  auto diarizer = fixture.make();
  // Empty audio gives an empty timeline without calling the model at all.
  EXPECT_EQ(diarizer->processComplete(std::vector<float>{})->numFrames(), 0);
  EXPECT_TRUE(fixture.options.melLengths->empty());

  OfflineFixture shortOutput;
  // The double's output falls short by missingFrames, and processComplete turns that into
  // inferenceFailed.
  shortOutput.options.missingFrames = 300;
  auto failing = shortOutput.make();
  EXPECT_EQ(expectError<SortformerError>([&] { failing->processComplete(std::vector<float>(16000 * 10, 0.0f)); },
                                         &SortformerError::kind),
            SortformerError::Kind::inferenceFailed);
}

}  // namespace
}  // namespace quenvox
