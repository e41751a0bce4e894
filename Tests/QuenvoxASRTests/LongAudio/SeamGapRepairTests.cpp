/*
 * Tests ChunkProcessor's seam-gap repair helpers directly: the adaptive speech RMS threshold, the
 * speech-like seconds in a sample range, and repairSeamGaps, which finds gaps between timed
 * tokens, decodes a window of audio around a gap again and splices in the new tokens. Each test
 * builds a ground truth with truthWith and turns it into frame-coded audio through processorOver,
 * which keeps the WatchedSource so reads can be counted. It then hands a hand-made token list to
 * repair and compares the ids with lists built by range and concat. The v2 manager's probe records
 * each front-end pass, so tests can check how many windows were decoded and what samples they
 * held.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "Quenvox/Shared/ArrayAudioSampleSource.hpp"
#include "QuenvoxASRTests/LongAudio/LongAudioFixture.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace seamgaprepairtests {

using longaudiotest::Truth;
using longaudiotest::WatchedSource;
using Tokens = ChunkProcessor::TimedTokens;
using Ids = std::vector<std::int64_t>;

// Samples in one encoder frame: 1280 at 16 kHz is 80 ms, the unit the seconds in these tests are
// counted in.
constexpr std::int64_t frame = 1280;

// Ground truth of `frames` frames: token 100 + f on every frame f of the ranges.
Truth truthWith(std::int64_t frames, const std::vector<std::pair<std::int64_t, std::int64_t>>& spoken) {
  // Frames outside every range stay empty; ranges are half-open, so {10, 41} speaks frames 10 to
  // 40.
  Truth truth(static_cast<std::size_t>(frames));
  for (const auto& [from, to] : spoken) {
    for (std::int64_t f = from; f < to; ++f) truth[static_cast<std::size_t>(f)] = 100 + f;
  }
  return truth;
}

// The second value of each pair is the frame timestamp; every token gets confidence 0.9 and the
// same duration.
Tokens tokens(std::initializer_list<std::pair<std::int64_t, std::int64_t>> pairs, std::int64_t duration = 0) {
  Tokens result;
  for (const auto& [id, at] : pairs) result.push_back({id, at, 0.9f, duration});
  return result;
}

Ids idsOf(const Tokens& list) {
  Ids ids;
  for (const auto& token : list) ids.push_back(token.token);
  return ids;
}

// Ids 100 + f for f in [from, to), the same ids truthWith puts on those frames, so range(12, 39)
// is the 27 tokens of frames 12 to 38.
Ids range(std::int64_t from, std::int64_t to) {
  Ids ids;
  for (std::int64_t f = from; f < to; ++f) ids.push_back(100 + f);
  return ids;
}

Ids concat(std::initializer_list<Ids> parts) {
  Ids all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class SeamGapRepairTest : public longaudiotest::LongAudioTest {
 protected:
  // The probe goes in with the model options, so every front-end pass of this manager is recorded
  // in it.
  void SetUp() override {
    manager = this->LongAudioTest::manager(AsrModelVersion::v2, {}, {.probe = probe});
  }
  // Keeps the source in the fixture so a test can read its read count after the processor has used
  // it.
  ChunkProcessor processorOver(const Truth& truth) {
    source = std::make_shared<WatchedSource>(testsupport::frameCodedAudio(truth));
    return {.sampleSource = source, .totalSamples = source->sampleCount()};
  }
  // Repairs with the fixed threshold 0.008 that the speechLikeSeconds checks also use, and 1.5 s
  // as the default minimum gap; 240000 samples fits 187 whole frames (239360) but not 188
  // (240640), the window length WindowsStayInsideTheAudio expects.
  Tokens repair(const ChunkProcessor& chunker, const Tokens& input, double minGapSeconds = 1.5) {
    return chunker.repairSeamGaps(input, *manager, 2, 240000, minGapSeconds, 0.008f,
                                  ChunkProcessor::spliceSafeTokenIds(*manager->vocabulary()), *manager->vocabulary(),
                                  std::nullopt);
  }

  // Records each front-end pass with its audio and audio length; passes() and last() read them
  // back.
  std::shared_ptr<testsupport::FrontEndProbe> probe = std::make_shared<testsupport::FrontEndProbe>();
  std::unique_ptr<AsrManager> manager;
  std::shared_ptr<WatchedSource> source;
  testsupport::ScopedLogCapture log;
};

TEST_F(SeamGapRepairTest, TheSpeechThresholdAndSpeechLikeSeconds) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float expected;
  };
  // Blocks of RMS 0.001, 0.01, 0.01, 0.01 and 1, then 100 loud samples of a partial block.
  std::vector<float> mixed(5 * frame + 100, 1.0f);
  // Block 0 is 0.001, blocks 1 to 3 are 0.01, and block 4 and the 100 samples after it keep 1.0.
  for (std::int64_t i = 0; i < 4 * frame; ++i) mixed[static_cast<std::size_t>(i)] = i < frame ? 0.001f : 0.01f;
  // The threshold is 0.3 of the 75th-percentile block RMS, held between 0.0005 and 0.008: 0.3 ×
  // 0.01 = 0.003; 0.3 × 1 is capped to 0.008; 0.3 × 0.001 = 0.0003 is raised to 0.0005; all-zero
  // audio falls back to 0.008.
  const Case cases[] = {
      {"digital silence only", std::vector<float>(10 * frame, 0.0f), 0.008f},
      {"0.3 of the 75th percentile", std::vector<float>(4 * frame, 0.01f), 0.003f},
      {"capped", std::vector<float>(4 * frame, 1.0f), 0.008f},
      {"raised", std::vector<float>(4 * frame, 0.001f), 0.0005f},
      {"index 3 of 5 sorted blocks; the partial block ignored", mixed, 0.003f},
  };
  for (const auto& c : cases) {
    const ChunkProcessor chunker{.sampleSource = std::make_shared<const ArrayAudioSampleSource>(c.samples),
                                 .totalSamples = static_cast<std::int64_t>(c.samples.size())};
    EXPECT_NEAR(chunker.adaptiveSpeechRmsThreshold(), c.expected, 1e-6) << c.name;
  }
  // Speech on frames 10 to 15 and 20 to 26: [0, 19) frames holds 6 spoken frames, 6 × 0.08 = 0.48
  // s; [19, 40) holds 7, 0.56 s; a range one sample short of frame 16 counts only the 5 whole
  // windows 10 to 14, 0.40 s.
  const auto chunker = processorOver(truthWith(40, {{10, 16}, {20, 27}}));
  EXPECT_NEAR(chunker.speechLikeSeconds(0, 19 * frame, 0.008f), 0.48, 1e-9);
  EXPECT_NEAR(chunker.speechLikeSeconds(19 * frame, 40 * frame, 0.008f), 0.56, 1e-9);
  EXPECT_NEAR(chunker.speechLikeSeconds(10 * frame, 16 * frame - 1, 0.008f), 0.40, 1e-9);  // whole windows only
}

TEST_F(SeamGapRepairTest, GapsWithSpeechAreDecodedAgainAndSplicedIn) {
  struct Case {
    const char* name;
    Truth truth;
    Tokens input;
    Ids expected;
  };
  // Speech on frames 10 to 40, so a gap between tokens at frames 10 and 40 is full of words.
  const auto speech = truthWith(200, {{10, 41}});
  // A 17-frame gap stays under the 1.5 s minimum while an 18-frame gap is repaired; a gap with
  // 0.48 s of speech-like audio is skipped, and one with 0.56 s is decoded and gives back only its
  // spoken frames 20 to 26.
  const Case cases[] = {
      // The gap [11, 40): new tokens strictly after its first frame and before its last.
      {"a lost stretch", speech, tokens({{110, 10}, {140, 40}}), concat({{110}, range(12, 39), {140}})},
      {"17 frames: too short", speech, tokens({{110, 10}, {128, 28}}), {110, 128}},
      {"18 frames", speech, tokens({{110, 10}, {129, 29}}), concat({{110}, range(12, 28), {129}})},
      {"0.48 s of speech: left alone", truthWith(200, {{10, 11}, {20, 26}, {40, 41}}), tokens({{110, 10}, {140, 40}}),
       {110, 140}},
      {"0.56 s of speech", truthWith(200, {{10, 11}, {20, 27}, {40, 41}}), tokens({{110, 10}, {140, 40}}),
       concat({{110}, range(20, 27), {140}})},
      {"one token", speech, tokens({{110, 10}}), {110}},
  };
  for (const auto& c : cases) {
    const auto chunker = processorOver(c.truth);
    const auto repaired = repair(chunker, c.input);
    EXPECT_EQ(idsOf(repaired), c.expected) << c.name;
    // Spliced tokens must land between their neighbours by timestamp.
    EXPECT_TRUE(std::is_sorted(repaired.begin(), repaired.end(),
                               [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }))
        << c.name;
  }
  // From the first case: 27 tokens (frames 12 to 38) in the gap from 11 × 0.08 = 0.88 s to 40 ×
  // 0.08 = 3.20 s.
  EXPECT_TRUE(log->logged("Seam-gap repair: recovered 27 tokens in 0.88s\u20133.20s gap"));
  // A list of one token reads no audio.
  const auto chunker = processorOver(speech);
  // One token leaves no gap, so the source is never read.
  repair(chunker, tokens({{110, 10}}));
  EXPECT_EQ(source->reads.load(), 0);
}

TEST_F(SeamGapRepairTest, AMinimumGapThatIsNotANumberIsTheLeastGap) {
  const auto chunker = processorOver(truthWith(200, {{10, 41}}));
  // With NaN as the minimum, the 8-frame gap before frame 19 is repaired too (frames 12 to 17),
  // beside the gap before 40 (frames 21 to 38); with infinity no gap qualifies.
  const Tokens input = tokens({{110, 10}, {119, 19}, {140, 40}});
  // The 8-frame gap [11, 19) qualifies as well as the longer one.
  EXPECT_EQ(idsOf(repair(chunker, input, std::numeric_limits<double>::quiet_NaN())),
            concat({{110}, range(12, 18), {119}, range(21, 39), {140}}));
  EXPECT_EQ(idsOf(repair(chunker, input, std::numeric_limits<double>::infinity())), (Ids{110, 119, 140}));
}

TEST_F(SeamGapRepairTest, TheGapStartsWhereTheTokenBeforeItEnds) {
  const auto chunker = processorOver(truthWith(200, {{10, 41}}));
  // A duration of 5 moves the gap's start to frame 15, so new tokens begin at 16; with duration 0
  // the gap starts at 11 and they begin at 12.
  EXPECT_EQ(idsOf(repair(chunker, tokens({{110, 10}, {140, 40}}, 5))), concat({{110}, range(16, 39), {140}}));
  EXPECT_EQ(idsOf(repair(chunker, tokens({{110, 10}, {140, 40}}, 0))), concat({{110}, range(12, 39), {140}}));
}

TEST_F(SeamGapRepairTest, NewTokensThatRepeatTheNeighboursAreDropped) {
  // The gap's first new token is the word before the gap again: dropped within 6 frames of it.
  for (const auto& [at, kept] : {std::pair<std::int64_t, bool>{16, false}, {17, true}}) {
    auto truth = truthWith(200, {{10, 11}, {at, 30}, {40, 41}});
    truth[static_cast<std::size_t>(at)] = 110;
    const auto chunker = processorOver(truth);
    const auto expected = kept ? concat({{110, 110}, range(at + 1, 30), {140}}) : concat({{110}, range(at + 1, 30), {140}});
    EXPECT_EQ(idsOf(repair(chunker, tokens({{110, 10}, {140, 40}}))), expected) << at;
  }
}

TEST_F(SeamGapRepairTest, AGapNeitherWindowFillsIsLeftAndNotTriedAgain) {
  // Two gaps with speech: breaths only in the first (nothing to recover), words in the second.
  auto truth = truthWith(300, {{10, 11}, {40, 41}, {60, 90}, {120, 121}});
  // Frames 11 to 39 hold breath codes: speech-like audio that decodes to no token.
  for (std::int64_t f = 11; f < 40; ++f) truth[static_cast<std::size_t>(f)] = testsupport::breathCode;
  const auto chunker = processorOver(truth);
  // Tokens at 10, 40 and 120 make a gap before 40 with breaths only and a gap before 120 with
  // words on frames 60 to 89.
  const auto repaired = repair(chunker, tokens({{110, 10}, {140, 40}, {220, 120}}));
  EXPECT_EQ(idsOf(repaired), concat({{110, 140}, range(60, 90), {220}}));
  // Both windows of the first gap, one of the second; the second pass retries neither.
  EXPECT_EQ(probe->passes().size(), 3u);
}

TEST_F(SeamGapRepairTest, WindowsStayInsideTheAudio) {
  // 300 frames and 500 samples: a gap near the end is decoded in the last whole-frame window
  // that fits, [113, 300) frames; audio shorter than a window is decoded whole from sample 0.
  auto truth = truthWith(300, {{250, 251}, {260, 281}, {290, 291}});
  auto audio = testsupport::frameCodedAudio(truth);
  // 500 zero samples leave a tail shorter than a frame, so the last whole-frame window ends at
  // frame 300, sample 384000.
  audio.resize(audio.size() + 500, 0.0f);
  const ChunkProcessor chunker{.sampleSource = std::make_shared<const ArrayAudioSampleSource>(audio),
                               .totalSamples = static_cast<std::int64_t>(audio.size())};
  EXPECT_EQ(idsOf(repair(chunker, tokens({{350, 250}, {390, 290}}))), concat({{350}, range(260, 281), {390}}));
  ASSERT_EQ(probe->passes().size(), 1u);
  // 187 frames × 1280 = 239360 samples, starting at frame 113.
  EXPECT_EQ(probe->last().audioLength, 239360);
  // Sample (260 − 113) × 1280 of the window is frame 260 of the audio, whose code is 100 + 260.
  EXPECT_EQ(testsupport::frameCode(probe->last().audio[(260 - 113) * frame]), 360);

  // 100 frames is 128000 samples, less than one window, so the whole audio is decoded from sample
  // 0 and frame 10 stays at its own offset.
  const auto shortChunker = processorOver(truthWith(100, {{10, 41}}));
  repair(shortChunker, tokens({{110, 10}, {140, 40}}));
  EXPECT_EQ(probe->last().audioLength, 100 * frame);
  EXPECT_EQ(testsupport::frameCode(probe->last().audio[10 * frame]), 110);
}

TEST_F(SeamGapRepairTest, AtMost32GapsAreTried) {
  // 40 gaps of 19 frames, every one with speech.
  const auto chunker = processorOver(truthWith(900, {{0, 810}}));
  Tokens input;
  // 41 tokens at frames 0, 20, …, 800 leave 40 gaps of frames 20k + 1 to 20k + 19, each with 17
  // new tokens strictly inside.
  for (std::int64_t k = 0; k <= 40; ++k) input.push_back({100 + 20 * k, 20 * k, 0.9f, 0});
  const auto repaired = repair(chunker, input);
  std::size_t repairs = 0;
  for (const auto& entry : log->systemLog()) repairs += entry.message.starts_with("Seam-gap repair: recovered");
  EXPECT_EQ(repairs, 32u);
  EXPECT_EQ(probe->passes().size(), 32u);
  // Only 32 gaps are decoded: 41 + 32 × 17 = 585 tokens.
  EXPECT_EQ(repaired.size(), input.size() + 32 * 17);
}

TEST_F(SeamGapRepairTest, ReadErrorsPassThrough) {
  const auto truth = truthWith(200, {{10, 41}});
  // Reads at or past frame 20 fail, and the gap between frames 10 and 40 needs audio from there.
  source = std::make_shared<WatchedSource>(testsupport::frameCodedAudio(truth), 20 * frame);
  const ChunkProcessor chunker{.sampleSource = source, .totalSamples = source->sampleCount()};
  // The source's runtime_error reaches the caller with its message unchanged.
  const auto error = testsupport::expectError<std::runtime_error>([&] { repair(chunker, tokens({{110, 10}, {140, 40}})); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "the disk went away");
}

}  // namespace seamgaprepairtests
}  // namespace quenvox
