// Offline segmentation: tables of scripted window probabilities and the speech ranges they give.

#include <gtest/gtest.h>

#include <limits>

#include "Quenvox/VAD/VadManager.hpp"
#include "Quenvox/VAD/VadSegmenter.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "VadModelDoubles.hpp"

namespace quenvox {
namespace {

using Range = VadSegmenter::Range;
using Ranges = std::vector<Range>;

// One offline row: a segmenter config, the scripted probabilities, the recording's length and the
// unpadded ranges expected.
struct SegmentationCase {
  const char* name;
  VadSegmentationConfig config;
  std::vector<float> probabilities;  // one per 4096-sample window
  // May stop short of the last whole window. A range that reaches the end stops at this total, as
  // 4096 + 3000 gives a range ending at 7096.
  std::int64_t totalSamples;
  Ranges expected;  // before padding
};

// Defaults: start 0.85, end 0.7, minimum speech 2400, minimum silence 12000, split
// candidates above 1568 samples; a limit of 1 s allows 11904 samples, of 2 s 27904 (no padding).
const SegmentationCase segmentationCases[] = {
    {"speech between silences", {}, {0.0f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f}, 28672, {{4096, 12288}}},
    {"audio that starts and ends in speech", {}, {0.9f, 0.9f}, 8192, {{0, 8192}}},
    {"a silence shorter than the minimum still open at the end", {}, {0.9f, 0.9f, 0.1f}, 12288, {{0, 12288}}},
    {"probabilities between the thresholds keep the state", {}, {0.9f, 0.8f, 0.8f, 0.8f, 0.9f}, 20480, {{0, 20480}}},
    {"between the thresholds a pending silence keeps its start",
     {},
     {0.9f, 0.1f, 0.8f, 0.8f, 0.8f, 0.1f},
     24576,
     {{0, 4096}}},
    {"speech starting on the last window shorter than the minimum", {}, {0.0f, 0.0f, 0.9f}, 8192 + 100, {}},
    {"a last window shorter than the window ends the range at the total", {}, {0.0f, 0.9f}, 4096 + 3000, {{4096, 7096}}},
    {"a run of exactly the minimum speech is kept", {.minSpeechDuration = 0.25}, {0.0f, 0.9f}, 4096 + 4000, {{4096, 8096}}},
    {"one sample less is dropped", {.minSpeechDuration = 0.25}, {0.0f, 0.9f}, 4096 + 3999, {}},
    {"too long: the only candidate is the longest one",
     {.maxSpeechDuration = 1.0, .speechPadding = 0},
     {0.9f, 0.9f, 0.5f, 0.9f, 0.9f},
     20480,
     {{0, 8192}, {16384, 20480}}},
    {"too long without any silence: cut where the limit is passed",
     {.maxSpeechDuration = 1.0, .speechPadding = 0},
     {0.9f, 0.9f, 0.9f, 0.9f, 0.9f},
     20480,
     {{0, 12288}, {16384, 20480}}},
    {"too long: a deep silence is preferred to a longer shallow one",
     {.maxSpeechDuration = 2.0, .speechPadding = 0},
     {0.9f, 0.5f, 0.5f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f},
     36864,
     {{0, 16384}, {20480, 36864}}},
    {"too long, shallow silences: the longest one",
     {.maxSpeechDuration = 2.0, .speechPadding = 0},
     {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f},
     36864,
     {{0, 4096}, {12288, 36864}}},
    {"too long, shallow silences: the most recent one when asked",
     {.maxSpeechDuration = 2.0, .speechPadding = 0, .useMaxPossibleSilenceAtMaxSpeech = false},
     {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f, 0.9f},
     36864,
     {{0, 16384}, {20480, 36864}}},
    {"a split inside a silence goes on counting that silence",
     {.minSilenceDuration = 0.25, .maxSpeechDuration = 2.0, .speechPadding = 0},
     {0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f},
     45056,
     {{0, 4096}, {8192, 28672}, {40960, 45056}}},
    {"a silence still open is no split candidate: the cut falls where the limit is passed",
     {.minSilenceDuration = 0.5, .maxSpeechDuration = 2.0, .speechPadding = 0},
     {0.9f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f},
     45056,
     {{0, 4096}, {8192, 36864}, {40960, 45056}}},
    {"no limit", {.maxSpeechDuration = std::numeric_limits<double>::infinity()}, std::vector<float>(100, 0.9f),
     409600, {{0, 409600}}},
    {"an endless minimum silence never ends speech",
     {.minSilenceDuration = std::numeric_limits<double>::infinity()},
     {0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
     24576,
     {{0, 24576}}},
    {"a negative threshold moves both thresholds",
     {.negativeThreshold = 0.5f},
     {0.0f, 0.66f, 0.55f, 0.4f, 0.4f, 0.4f, 0.4f},
     28672,
     {{4096, 12288}}},
};

TEST(VadSegmenter, SpeechRangesOfScriptedProbabilities) {
  // Worked row: with negativeThreshold 0.5 the start threshold becomes 0.65 (0.5 plus the default
  // offset 0.15). So 0.66 starts speech at 4096, 0.55 stays above the end threshold, and 0.4 opens
  // the silence at 12288, giving {4096, 12288}. Another: with minSpeechDuration 0.25 (4000
  // samples), a last window of 4000 keeps {4096, 8096}, while one of 3999 drops it.
  for (const auto& c : segmentationCases) {
    // A fresh segmenter for each row, built with 0.85 as the threshold the config turns into its
    // start and end thresholds.
    const VadSegmenter segmenter(c.config, 0.85f);
    EXPECT_EQ(segmenter.speechRanges(c.probabilities, c.totalSamples), c.expected) << c.name;
  }
}

TEST(VadSegmenter, PaddingGrowsRangesAndSharesNarrowGaps) {
  struct Case {
    const char* name;
    Ranges ranges;
    std::int64_t padding, total;
    Ranges expected;
  };
  // Each range grows by the padding on both sides, clamped to 0 and the total. When the gap
  // between two ranges is narrower than twice the padding, each side gets half of it. Example:
  // ranges ending at 20000 and starting at 21000 have a gap of 1000, so both meet at 20500. A gap
  // of 1 halves to 0 on each side, and the sample between them stays out.
  const Case cases[] = {
      {"padding stops at 0 and at the total", {{0, 8192}}, 1600, 8192, {{0, 8192}}},
      {"a lone range", {{4096, 12288}}, 1600, 28672, {{2496, 13888}}},
      {"a gap of 1000 is shared half and half", {{10000, 20000}, {21000, 30000}}, 1600, 40000,
       {{8400, 20500}, {20500, 31600}}},
      {"an odd gap leaves its middle sample out", {{10000, 20000}, {20001, 30000}}, 1600, 40000,
       {{8400, 20000}, {20001, 31600}}},
      {"wide gaps get the whole padding", {{10000, 20000}, {30000, 35000}}, 1600, 40000,
       {{8400, 21600}, {28400, 36600}}},
      {"ranges beyond the total are dropped", {{100, 200}, {500, 600}}, 0, 300, {{100, 200}}},
      {"nothing stays nothing", {}, 1600, 1000, {}},
      // Padding near the end of a huge total must not overflow.
      {"a total at the 64-bit limit", {{0, std::numeric_limits<std::int64_t>::max()}}, 1600,
       std::numeric_limits<std::int64_t>::max(), {{0, std::numeric_limits<std::int64_t>::max()}}},
  };
  for (const auto& c : cases) EXPECT_EQ(VadSegmenter::padAndMerge(c.ranges, c.padding, c.total), c.expected) << c.name;
}

TEST(VadSegmenter, SegmentsAreThePaddedRangesInSeconds) {
  // The expected times come from the first offline row. The range {4096, 12288}, padded by 0.1 s
  // (1600 samples), becomes {2496, 13888}, which is 0.156 s to 0.868 s at 16000 samples a second.
  const VadSegmenter segmenter(VadSegmentationConfig{}, 0.85f);
  const std::vector<float> probabilities{0.0f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(segmenter.segments(probabilities, 28672), (std::vector<VadSegment>{{0.156, 0.868}}));
  // Padding is clamped at both ends here, so {0, 8192} stays as it is and ends at 0.512 s.
  EXPECT_EQ(segmenter.segments(std::vector<float>{0.9f, 0.9f}, 8192), (std::vector<VadSegment>{{0.0, 0.512}}));
  EXPECT_TRUE(segmenter.segments({}, 28672).empty());
  // A total of zero or below gives no segments, even with speech in the probabilities.
  EXPECT_TRUE(segmenter.segments(probabilities, 0).empty());
  EXPECT_TRUE(segmenter.segments(probabilities, -5).empty());
  // Endless padding is no overflow: the range grows to the whole recording.
  const VadSegmenter endless(VadSegmentationConfig{.speechPadding = std::numeric_limits<double>::infinity()}, 0.85f);
  // ranges gives padded sample ranges, and an infinite padding is clamped to the recording, 0 to
  // 28672.
  EXPECT_EQ(endless.ranges(probabilities, 28672), (Ranges{{0, 28672}}));
  // A maximum speech duration of 0 is refused when the segmenter is built, before any audio is
  // seen.
  EXPECT_THROW(VadSegmenter(VadSegmentationConfig{.maxSpeechDuration = 0}, 0.85f), std::invalid_argument);
}

class VadManagerSegmentationTest : public ::testing::Test {
 protected:
  testsupport::TemporaryDirectory temp;
  // temp is declared before vad, so its folder exists when vad's initializer writes the double
  // into it. Swapping the two members would use temp before it is constructed.
  VadManager vad{VadConfig{}, vadtest::loadVadDouble(temp.path())};
};

TEST_F(VadManagerSegmentationTest, SegmentsOfWholeAudio) {
  const std::vector<float> probabilities{0.0f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f, 0.0f};
  // Seven 4096-sample windows, 28672 samples: the same audio as the first offline row, so the same
  // segment is expected.
  const auto audio = vadtest::scriptedAudio(probabilities);
  EXPECT_EQ(vad.segmentSpeech(audio), (std::vector<VadSegment>{{0.156, 0.868}}));
  // The same from the results of a probability run.
  EXPECT_EQ(vad.segmentSpeech(vad.process(audio), static_cast<std::int64_t>(audio.size())),
            (std::vector<VadSegment>{{0.156, 0.868}}));
  EXPECT_TRUE(vad.segmentSpeech(std::vector<VadResult>{}, 1000).empty());
  EXPECT_TRUE(vad.segmentSpeech(std::span<const float>{}).empty());
  // The per-call config is validated, so an end threshold above 1 throws before any segment is
  // made.
  EXPECT_THROW(vad.segmentSpeech(audio, VadSegmentationConfig{.negativeThreshold = 1.5f}), std::invalid_argument);

  const auto pieces = vad.segmentSpeechAudio(audio);
  ASSERT_EQ(pieces.size(), 1u);
  // The single piece is the padded range cut from the audio by sample positions: 2496 up to, but
  // not including, 13888.
  EXPECT_EQ(pieces[0], std::vector<float>(audio.begin() + 2496, audio.begin() + 13888));
}

TEST_F(VadManagerSegmentationTest, SegmentAudioKeepsEverySampleOfItsRange) {
  // Speech to the end of 8001 samples: 8001 / 16000 x 16000 truncates to 8000, so cutting
  // through seconds lost the last sample.
  const auto audio = vadtest::scriptedAudio(std::vector<float>{0.9f, 0.9f}, 8001 - 4096);
  const auto pieces = vad.segmentSpeechAudio(audio);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].size(), 8001u);
}

TEST_F(VadManagerSegmentationTest, ResultsFromAHugeTotalDoNotOverflow) {
  // Two speech results against a total far beyond their windows. The last range runs to the total,
  // so its end is about int64 max / 16000, roughly 5.76e14 s, which is why the check is against
  // 5e14.
  const std::vector<VadResult> results(2, VadResult{.probability = 0.9f});
  const auto segments = vad.segmentSpeech(results, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].startTime, 0.0);
  EXPECT_GT(segments[0].endTime, 5e14);
}

}  // namespace
}  // namespace quenvox
