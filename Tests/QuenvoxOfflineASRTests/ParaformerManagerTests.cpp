/*
 * Exercises the Paraformer pipeline: CIF integrate-and-fire on hand-worked numbers, encoder bucket
 * choice, and ParaformerManager's path from waveform through the preprocessor, encoder, CIF alphas
 * and decoder to text and timed segments. Each ParaformerManagerTest writes fresh fp16 doubles and
 * a vocabulary into a temporary folder, loads them, then reads from the probe in its options what
 * the doubles received. Log capture lets tests check warnings.
 */
#include <gtest/gtest.h>

#include "Quenvox/ASR/Paraformer/ParaformerCif.hpp"
#include "Quenvox/ASR/Paraformer/ParaformerManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxOfflineASRTests/ParaformerModelDoubles.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WavFile.hpp"

namespace quenvox {
namespace {

using paraformertest::ParaformerDoubleOptions;
using paraformertest::RowLayout;
using testsupport::expectError;

// Ids from 3: 你 好 ▁hello wor@@ ld ▁ (empty) ▁x
const std::vector<std::string> paraformerPieces{"\u4f60", "\u597d", "\u2581hello", "wor@@", "ld", "\u2581", "", "\u2581x"};

class ParaformerManagerTest : public testing::Test {
 protected:
  // The options decide what each double answers, so every call rewrites the bundles before
  // loading.
  std::unique_ptr<ParaformerManager> manager(const ParaformerDoubleOptions& options) {
    paraformertest::writeParaformerModels(temp.path(), ParaformerPrecision::fp16, options);
    paraformertest::writeParaformerVocabulary(temp.path(), paraformerPieces);
    return std::make_unique<ParaformerManager>(ParaformerModels::load(temp.path(), ParaformerPrecision::fp16));
  }

  testsupport::TemporaryDirectory temp;
  testsupport::ScopedLogCapture log;
};

TEST(ParaformerCifTest, WorkedExamples) {
  using Rows = std::vector<std::vector<float>>;
  const Rows rows{{1.0f, 0.0f}, {0.0f, 1.0f}};
  struct Case {
    std::vector<float> alphas;
    Rows embeds;
    std::vector<std::int64_t> fireFrames;
  };
  // Traces, with a tail weight of 0.45 as the later comment's 0.4 plus tail 0.85 shows. {0.6, 0.6}
  // reaches 1.2 at frame 1, fires 0.6·row0 + 0.4·row1 and carries 0.2, too little even with the
  // tail. {0.3, 0.3} leaves 0.6, which fires with the tail at frame 2, the frame count. {2.5, 0}
  // fires row0 at frame 0 and carries 1.5, which fires again at frame 1 with weight 1 − 1.5 = −0.5
  // on row1. {0.2, 0.2} never fires.
  const Case cases[] = {
      {{0.6f, 0.6f}, {{0.6f, 0.4f}}, {1}},
      {{0.3f, 0.3f}, {{0.3f, 0.3f}}, {2}},
      {{2.5f, 0.0f}, {{1.0f, 0.0f}, {1.5f, -0.5f}}, {0, 1}},
      {{0.2f, 0.2f}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, c.alphas);
    EXPECT_EQ(fired.fireFrames, c.fireFrames);
    ASSERT_EQ(fired.embeds.size(), c.embeds.size());
    for (std::size_t k = 0; k < c.embeds.size(); ++k) {
      for (std::size_t d = 0; d < 2; ++d) EXPECT_NEAR(fired.embeds[k][d], c.embeds[k][d], 1e-6f) << k << "," << d;
    }
  }
  // Rows of zero width still fire on the weights alone, giving one empty embedding at frame 1.
  const auto empty = ParaformerCif::integrateAndFireWithFireFrames({{}, {}}, {0.6f, 0.6f});
  EXPECT_EQ(empty.fireFrames, (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(empty.embeds.at(0).empty());
  // With no frames the tail alone stays under 1, so nothing fires.
  const auto tailOnly = ParaformerCif::integrateAndFireWithFireFrames({}, {});
  EXPECT_TRUE(tailOnly.embeds.empty());
}

TEST(ParaformerCifTest, BucketsAndPrecisions) {
  // Frames map to the smallest listed bucket that holds them. Zero or negative counts take 128,
  // and anything past 1800 clamps to 1800.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-3, 128}, {0, 128},    {128, 128},   {129, 256}, {512, 512},
                                                         {513, 1024}, {1800, 1800}, {1801, 1800}, {5000, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
  EXPECT_EQ(paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
  EXPECT_EQ(paraformerPrecisionFromRawValue("fp16"), ParaformerPrecision::fp16);
  // Raw values are matched with case, so "INT8" is not recognised.
  EXPECT_EQ(paraformerPrecisionFromRawValue("INT8"), std::nullopt);
}

TEST_F(ParaformerManagerTest, TranscribesThroughTheBucketAndOneDecoderCall) {
  // The same script runs with float32, float16 and padded-stride encoder rows, and each must give
  // the same text and calls.
  for (const auto layout : {RowLayout::float32, RowLayout::float16, RowLayout::padded}) {
    SCOPED_TRACE(static_cast<int>(layout));
    ParaformerDoubleOptions options;
    options.frames = 100;
    options.alphas = {0.6f, 0.6f, 0.5f, 0.5f, 1.0f};  // fires at rows 1, 3 and 4
    // Slot 1 answers id 0, the blank, which is dropped, leaving 你 and 好 with no space between
    // them.
    options.ids = {3, 0, 4};
    const auto paraformer = manager(options);
    EXPECT_EQ(paraformer->transcribe(std::vector<float>(96000, 0.5f)), "\u4f60\u597d");

    const auto calls = options.probe->calls();
    // Samples of 0.5 reach the preprocessor as 16384, so the manager scales the waveform by 32768
    // before the call.
    EXPECT_EQ(calls.largestWaveform, 16384.0f);
    // 100 frames take the 128 bucket. speech_lengths and elen carry the real 100, and
    // filledSpeechRows shows that the 28 padding rows stay zero.
    EXPECT_EQ(calls.bucket, 128);
    EXPECT_EQ(calls.speechLength, 100);
    EXPECT_EQ(calls.filledSpeechRows, 100);
    EXPECT_EQ(calls.elen, 100);
    EXPECT_EQ(calls.tn, 3);
    // The first embedding: 0.6 x row 0 (all 1) + 0.4 x row 1 (all 2).
    EXPECT_NEAR(calls.acFirstValues[0], 1.4f, 1e-5f);
    // Slot 3 lies past the three fired embeddings, so the ac input is zero there.
    EXPECT_EQ(calls.acFirstValues[3], 0.0f);
  }
}

TEST_F(ParaformerManagerTest, TextRules) {
  ParaformerDoubleOptions options;
  options.frames = 10;
  options.alphas = std::vector<float>(10, 1.0f);
  // In order: ▁hello, wor@@, ld, ▁, ▁x, the empty piece, <s> and </s>. Each ▁ becomes a space,
  // "@@" stays as written, and the empty piece and both markers add nothing. The text has no
  // leading space, and two spaces come before x.
  options.ids = {5, 6, 7, 8, 10, 9, 1, 2};
  EXPECT_EQ(manager(options)->transcribe(std::vector<float>(1000, 0.0f)), "hellowor@@ld  x");
}

TEST_F(ParaformerManagerTest, LongFeaturesAreCutAndManyTokensCapped) {
  ParaformerDoubleOptions options;
  options.frames = 600;
  options.alphas = std::vector<float>(600, 1.0f);  // 512 tokens after the cut
  const auto paraformer = manager(options);
  // No ids are scripted, so every slot answers blank and the text is empty while the calls are
  // still checked.
  EXPECT_EQ(paraformer->transcribe(std::vector<float>(1000, 0.0f)), "");
  EXPECT_TRUE(log->logged("audio too long (600 frames); truncating to 512"));
  const auto calls = options.probe->calls();
  // After the cut to 512 frames, the bucket, speech_lengths and elen all read 512. tn is capped at
  // the decoder's 128 slots although 512 tokens fired.
  EXPECT_EQ(calls.bucket, 512);
  EXPECT_EQ(calls.speechLength, 512);
  EXPECT_EQ(calls.elen, 512);
  EXPECT_EQ(calls.tn, 128);
}

TEST_F(ParaformerManagerTest, NothingFiresWithoutRunningTheDecoder) {
  ParaformerDoubleOptions options;
  options.frames = 20;
  options.alphas = std::vector<float>(20, 0.02f);  // 0.4, plus the tail 0.85
  const auto paraformer = manager(options);
  EXPECT_EQ(paraformer->transcribe(std::vector<float>(1000, 0.0f)), "");
  EXPECT_TRUE(paraformer->transcribeWithTimestamps(std::vector<float>(1000, 0.0f)).empty());
  // Both text and timestamps come back empty before any decoder run.
  EXPECT_EQ(options.probe->calls().decoderRuns, 0);
}

TEST_F(ParaformerManagerTest, MissingOrUnreadableOutputsFail) {
  // Each named output is left out of the double's declared outputs and its answer, and the
  // manager's message names the model that lacked it.
  const std::pair<std::string, std::string> missing[] = {
      {"features", "Paraformer preprocessor produced no `features`"},
      {"enc_out", "Paraformer encoder produced no `enc_out`"},
      {"alphas", "Paraformer CifAlphas produced no `alphas`"},
      {"logits", "Paraformer decoder produced no `logits`"},
  };
  for (const auto& [omitted, message] : missing) {
    ParaformerDoubleOptions options;
    options.frames = 4;
    options.alphas = {1, 1, 1, 1};
    options.omittedOutputs = {omitted};
    EXPECT_EQ(expectError<ASRError>([&] { manager(options)->transcribe(std::vector<float>(100, 0.0f)); },
                                    &ASRError::message),
              message);
  }
  ParaformerDoubleOptions integers;
  integers.frames = 4;
  // Encoder rows of int32 are refused by their element type rather than read as numbers.
  integers.rowLayout = RowLayout::int32;
  EXPECT_EQ(expectError<ASRError>([&] { manager(integers)->transcribe(std::vector<float>(100, 0.0f)); },
                                  &ASRError::message),
            "Paraformer encoder output holds int32 elements, expected float32 or float16");
}

TEST_F(ParaformerManagerTest, TimedSegmentsFromFilesAndSamples) {
  ParaformerDoubleOptions options;
  options.frames = 2;
  options.alphas = {1.0f, 0.6f};  // one token at row 0, one from the tail
  options.ids = {5, 10};
  const auto paraformer = manager(options);
  // Silence: every span falls back, chained from 0.
  const auto segments = paraformer->transcribeWithTimestamps(std::vector<float>(3200, 0.0f));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].text, "hello");
  EXPECT_DOUBLE_EQ(segments[0].startTime, 0.0);
  // 3200 samples at 16 kHz make 0.2 s over two frames. The first span ends at 0.1 s, and the
  // second starts there.
  EXPECT_NEAR(segments[0].endTime, 0.1, 1e-12);
  EXPECT_EQ(segments[1].text, "x");
  EXPECT_NEAR(segments[1].startTime, 0.1, 1e-12);

  const auto file = temp.write("clip.wav", testsupport::wavFile(std::vector<float>(3200, 0.0f), 1, 16000));
  // A mono 16 kHz WAV of the same samples must give equal segments, and plain transcription joins
  // them as "hello x".
  EXPECT_EQ(paraformer->transcribeWithTimestamps(file), segments);
  EXPECT_EQ(paraformer->transcribe(file), "hello x");
}

}  // namespace
}  // namespace quenvox
