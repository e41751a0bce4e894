/*
 * Tests CtcKeywordSpotter against model doubles loaded from a temporary folder, whose recorded
 * calls show what the spotter fed each model. Audio is cut into windows of up to 240000 samples,
 * padded with silence, and each window runs through a mel model and an encoder. The frames are
 * trimmed to the real audio, and each later window overlaps the previous one by 25 frames whose
 * probabilities are averaged. Keyword spotting then runs the CTC search over the resulting
 * log-probability matrix for each term, with a score threshold that can depend on token count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "QuenvoxCustomVocabularyTests/CtcModelDoubles.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using quenvoxtests::CtcModelDouble;
using quenvoxtests::CtcOutputForm;
using quenvoxtests::heldAudio;
using testsupport::expectError;

constexpr std::int64_t blank = 3;  // the doubles' vocabulary: tokens 0..2, blank 3

class CtcKeywordSpotterTest : public ::testing::Test {
 protected:
  // Each call loads the doubles into a fresh numbered subfolder and points calls at that copy's
  // record, so calls only describes the most recently made spotter.
  CtcKeywordSpotter spotter(const CtcModelDouble& spec = {}) {
    auto loaded = quenvoxtests::loadDoubles(folder.path() / std::to_string(next++), spec);
    calls = loaded.calls;
    return CtcKeywordSpotter(std::move(loaded.models), blank);
  }
  // The log-probabilities of the audio, through a vocabulary-free spot.
  CtcKeywordSpotter::SpotKeywordsResult logProbs(const CtcKeywordSpotter& s, const std::vector<float>& audio) {
    // Uses an empty vocabulary, so the result carries only the log-probability matrix and its
    // timing.
    return s.spotKeywordsWithLogProbs(audio, CustomVocabularyContext{});
  }

  // Owns the folder that holds every bundle loaded during one test.
  testsupport::TemporaryDirectory folder;
  std::shared_ptr<quenvoxtests::CtcModelCalls> calls;
  // Counter that names the subfolders, one per spotter.
  int next = 0;
};

TEST_F(CtcKeywordSpotterTest, OneWindowIsTrimmedToTheFramesOfRealAudio) {
  const auto s = spotter();
  // A full window gives 188 frames. The counts fit samples × 188 / 240000 rounded up, so 16000
  // samples (12.53) keep 13 frames and a single sample keeps one.
  const struct {
    std::size_t samples;
    std::int64_t frames;
  } cases[] = {{16000, 13}, {1, 1}, {240000, 188}, {120000, 94}};
  for (const auto& c : cases) {
    const auto result = logProbs(s, std::vector<float>(c.samples, 1.0f));
    EXPECT_EQ(result.totalFrames, c.frames) << c.samples;
    EXPECT_EQ(result.logProbs.frameCount(), c.frames);
    // frameDuration spreads the real samples over the kept frames at 16000 samples per second:
    // 16000 / 13 / 16000 ≈ 0.077 s.
    EXPECT_DOUBLE_EQ(result.frameDuration, static_cast<double>(c.samples) / static_cast<double>(c.frames) / 16000.0);
    // The model receives the true sample count, while the encoder is always told the full mel
    // length of 188, with its flag input set.
    EXPECT_EQ(calls->audioLengths.back(), static_cast<std::int64_t>(c.samples));
    EXPECT_EQ(calls->encoderMelLengths.back(), 188);
    EXPECT_TRUE(calls->encoderFlags.back());
  }
  // Four inputs, each fitting in one window, make four mel predictions.
  EXPECT_EQ(calls->melPredictions(), 4u) << "one window each";
}

// Positions past the audio are silence, so the frames that cover them say blank.
TEST_F(CtcKeywordSpotterTest, TheModelInputPastTheAudioIsZero) {
  const auto s = spotter();
  logProbs(s, std::vector<float>(16000, 2.0f));
  logProbs(s, std::vector<float>(1000, -3.0f));
  // Both short inputs, whatever their level, were padded with silence to the full window of 240000
  // samples.
  ASSERT_EQ(calls->tailSilent.size(), 2u);
  EXPECT_TRUE(calls->tailSilent[0]);
  EXPECT_TRUE(calls->tailSilent[1]);
  EXPECT_EQ(calls->audioShapes[0], (std::vector<std::int64_t>{240000}));
}

TEST_F(CtcKeywordSpotterTest, AudioInputFollowsTheDeclaredShapeAndType) {
  // A double that declares half-precision, two-dimensional audio input receives exactly that shape
  // and type.
  const auto s = spotter({.audioType = platform::MLMultiArrayDataType::float16, .twoDimensionalAudio = true});
  const auto result = logProbs(s, std::vector<float>(16000, 2.0f));
  EXPECT_EQ(calls->audioShapes[0], (std::vector<std::int64_t>{1, 240000}));
  EXPECT_EQ(calls->audioTypes[0], platform::MLMultiArrayDataType::float16);
  ASSERT_EQ(result.totalFrames, 13);
  EXPECT_GT(result.logProbs.frame(0)[1], -0.1f) << "token 1 heard through the half-precision input";
}

TEST_F(CtcKeywordSpotterTest, EveryOutputFormGivesTheSameLogProbabilities) {
  // One second at level 1.0 gives 13 frames, each favouring token 0.
  const auto audio = heldAudio(1.0, 1.0f);
  const auto reference = logProbs(spotter(), audio).logProbs;
  ASSERT_EQ(reference.frameCount(), 13);
  // log-softmax of (5, 0, 0, 0)
  const float likely = -std::log(1.0f + 3.0f * std::exp(-5.0f));
  // Token 0 carries the logit 5 and the other three carry 0, so its log probability is -ln(1 +
  // 3e^-5) and the blank's is 5 lower.
  EXPECT_NEAR(reference.frame(0)[0], likely, 1e-6f);
  EXPECT_NEAR(reference.frame(0)[blank], likely - 5.0f, 1e-6f);
  // The raw4 and softmax3 output forms, half-precision output, a missing mel-length output, and an
  // encoder without the flag input must all yield the reference matrix within 2e-3.
  for (const auto& spec : {CtcModelDouble{.output = CtcOutputForm::raw4}, CtcModelDouble{.output = CtcOutputForm::softmax3},
                           CtcModelDouble{.outputType = platform::MLMultiArrayDataType::float16},
                           CtcModelDouble{.melLengthOutput = false}, CtcModelDouble{.encoderTakesFlag = false}}) {
    const auto result = logProbs(spotter(spec), audio).logProbs;
    ASSERT_EQ(result.frameCount(), reference.frameCount());
    for (std::int64_t t = 0; t < result.frameCount(); ++t) {
      for (std::int64_t v = 0; v < result.width(); ++v) EXPECT_NEAR(result.frame(t)[v], reference.frame(t)[v], 2e-3f);
    }
  }
}

TEST_F(CtcKeywordSpotterTest, ModelFaultsAreProcessingErrors) {
  // Each malformed double (a wrong output rank, no CTC output, no mel features, or a zero mel
  // length) must raise an ASRError of kind processingFailed with exactly the given message.
  const struct {
    CtcModelDouble spec;
    const char* message;
  } cases[] = {
      {{.output = CtcOutputForm::rank2}, "ASR processing failed: Unexpected CTC output rank: [188, 4]"},
      {{.output = CtcOutputForm::rank5}, "ASR processing failed: Unexpected CTC output rank: [1, 1, 188, 4, 1]"},
      {{.output = CtcOutputForm::none},
       "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
       "ctc_head_output)"},
      {{.melFeaturesOutput = false}, "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
      {{.melLengthOverride = 0}, "ASR processing failed: Invalid mel_length for CTC encoder input"},
  };
  for (const auto& c : cases) {
    const auto s = spotter(c.spec);
    const auto error = expectError<ASRError>([&] { logProbs(s, heldAudio(1.0, 1.0f)); });
    ASSERT_TRUE(error) << c.message;
    EXPECT_EQ(error->kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error->localizedDescription(), c.message);
  }
}

TEST_F(CtcKeywordSpotterTest, PredictionFailuresPassThroughUnchanged) {
  // A bundle whose encoder fails to predict replaces the double's encoder, and the resulting
  // failure must reach the caller as MLModelError.
  auto loaded = quenvoxtests::loadDoubles(folder.path() / "broken");
  testsupport::writeBrokenBundle(folder.path() / "broken", "Encoder.mlmodelc", testsupport::BundleFault::failsToPredict);
  loaded.models.encoder = platform::MLModel::load(folder.path() / "broken/Encoder.mlmodelc");
  const CtcKeywordSpotter s(loaded.models, blank);
  EXPECT_TRUE(expectError<platform::MLModelError>([&] { logProbs(s, heldAudio(1.0, 1.0f)); }));
}

TEST_F(CtcKeywordSpotterTest, LongAudioRunsOverlappingWindowsStitchedByTheirMeanProbability) {
  const auto s = spotter();
  // 240001 samples: [0, 240000) and [208000, 240001). The second window keeps 26 frames; its
  // first 25 (2 s at 0.0798 s a frame) meet the first window's last 25. The change of level at
  // sample 208700 falls into the first shared frame so that the two windows hear it apart:
  // the first window's frame 163 ([208085, 209362)) says token 0, the second's frame 0
  // ([208000, 209277)) token 1.
  auto audio = std::vector<float>(240001, 2.0f);
  std::fill(audio.begin() + 208700, audio.end(), 1.0f);
  const auto result = logProbs(s, audio);
  // The second window holds the 32001 samples from 208000 to the end, so windows step by 208000
  // samples and share 32000, which is two seconds.
  EXPECT_EQ(calls->audioLengths, (std::vector<std::int64_t>{240000, 32001}));
  // The 188 frames of the first window plus one new frame: the second window keeps 26 frames, 25
  // of which overlap.
  EXPECT_EQ(result.totalFrames, 189);
  // Frame duration is taken from a full window, 240000 samples over 188 frames.
  EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188.0 / 16000.0);
  const float likely = -std::log(1.0f + 3.0f * std::exp(-5.0f));
  const float unlikely = likely - 5.0f;
  // The average is taken on probabilities, not on log values: ln((e^likely + e^unlikely) / 2).
  const float mean = std::log((std::exp(likely) + std::exp(unlikely)) / 2.0f);
  EXPECT_NEAR(result.logProbs.frame(163)[0], mean, 1e-5f);
  EXPECT_NEAR(result.logProbs.frame(163)[1], mean, 1e-5f);
  EXPECT_NEAR(result.logProbs.frame(162)[1], likely, 1e-6f) << "before the overlap";
  EXPECT_NEAR(result.logProbs.frame(170)[0], likely, 1e-5f) << "both windows agree";
  EXPECT_NEAR(result.logProbs.frame(188)[blank], likely, 1e-6f) << "the appended frame, mostly padding";

  // 640000 samples need windows at 0, 208000 and 416000 samples, the last one 224000 long.
  const auto windows = logProbs(s, std::vector<float>(640000, 1.0f));
  EXPECT_EQ(calls->audioLengths.size(), 5u);
  EXPECT_EQ((std::vector<std::int64_t>(calls->audioLengths.begin() + 2, calls->audioLengths.end())),
            (std::vector<std::int64_t>{240000, 240000, 224000}));
  // The second window adds 188 - 25 = 163 frames. The third, 224000 samples, keeps 176 frames
  // (175.47 rounded up) and adds 151.
  EXPECT_EQ(windows.totalFrames, 188 + 163 + 151);
}

TEST_F(CtcKeywordSpotterTest, StitchingKeepsImpossibleTokensImpossible) {
  const auto s = spotter({.unlikelyLogit = -INFINITY});
  // With 300000 samples the second window is 92000 long and keeps 73 frames, 48 of them new.
  const auto result = logProbs(s, std::vector<float>(300000, 1.0f));
  ASSERT_EQ(result.totalFrames, 188 + 48);
  // Token 2 is never possible, in averaged frames neither; two certain frames stay certain.
  for (std::int64_t t = 0; t < result.totalFrames; ++t) ASSERT_EQ(result.logProbs.frame(t)[2], -INFINITY) << t;
  // Frames 163 to 187 are the averaged overlap; averaging two probabilities of 1 must give exactly
  // 0 in log space.
  for (std::int64_t t = 163; t < 188; ++t) ASSERT_EQ(result.logProbs.frame(t)[0], 0.0f) << t;
}

TEST_F(CtcKeywordSpotterTest, AShortLaterWindowIsOnlyAveraged) {
  // Frames that follow the valid length: the 32001-sample second window keeps 4 frames after
  // trimming (26 model frames over a full window's span), all inside the 25-frame overlap.
  const auto s = spotter({.framesFollowLength = true});
  const auto result = logProbs(s, std::vector<float>(240001, 1.0f));
  // Encoder mel lengths are recorded per window: the full one, then 26 for the short second
  // window.
  EXPECT_EQ(calls->encoderMelLengths, (std::vector<std::int64_t>{188, 26}));
  // No frame is appended, so the second window only blends into the first window's last frames.
  EXPECT_EQ(result.totalFrames, 188);
}

TEST_F(CtcKeywordSpotterTest, EmptyAudioRunsNoModelAndCancellationStopsBetweenWindows) {
  const auto s = spotter();
  // Empty audio returns an empty matrix, zero frames and zero frame duration without calling any
  // model.
  const auto empty = s.spotKeywordsWithLogProbs({}, CustomVocabularyContext{});
  EXPECT_TRUE(empty.logProbs.empty());
  EXPECT_EQ(empty.totalFrames, 0);
  EXPECT_EQ(empty.frameDuration, 0.0);
  EXPECT_EQ(calls->melPredictions(), 0u);

  // The token is cancelled before the call. 500000 samples would need several windows, yet the
  // error comes before the first mel prediction.
  platform::CancellationSource source;
  source.cancel();
  EXPECT_TRUE(expectError<platform::CancellationError>(
      [&] { s.spotKeywordsWithLogProbs(std::vector<float>(500000, 1.0f), CustomVocabularyContext{}, std::nullopt, source.token()); }));
  EXPECT_EQ(calls->melPredictions(), 0u);
}

TEST_F(CtcKeywordSpotterTest, SpotsTermsWithTimes) {
  const auto s = spotter();
  // 0.5 s silence, 0.5 s of token 0, 0.5 s of token 1, 0.5 s silence.
  auto audio = heldAudio(0.5, 0.0f);
  quenvoxtests::append(audio, 0.5, 1.0f);
  quenvoxtests::append(audio, 0.5, 2.0f);
  quenvoxtests::append(audio, 0.5, 0.0f);
  // Two terms share tokens 0 and 1. "gamma" (token 2) is scored against audio that never contains
  // it, and "ab" is dropped for length.
  const CustomVocabularyContext vocabulary{
      .terms = {CustomVocabularyTerm({.text = "alpha beta", .ctcTokenIds = {{0, 1}}}),
                CustomVocabularyTerm({.text = "gamma", .ctcTokenIds = {{2}}}),
                CustomVocabularyTerm({.text = "ab", .ctcTokenIds = {{0, 1}}})}};
  // A threshold of -3 admits only a well-matched term.
  const auto result = s.spotKeywordsWithLogProbs(audio, vocabulary, -3.0f);
  // 32000 samples keep 26 frames. Token 0 is heard in frames 6..12, token 1 in 13..18; the
  // best path is the shortest one: token 0 in frame 12, token 1 in frame 13.
  ASSERT_EQ(result.totalFrames, 26);
  ASSERT_EQ(result.detections.size(), 1u) << "gamma scores -5 per token, 'ab' is too short";
  const auto& detection = result.detections[0];
  EXPECT_EQ(detection.term.text(), "alpha beta");
  EXPECT_EQ(detection.totalFrames, 26);
  // The score is the per-token mean, which here equals the likely frame's log probability.
  EXPECT_NEAR(detection.score, -std::log(1.0f + 3.0f * std::exp(-5.0f)), 1e-5f);
  EXPECT_EQ(detection.startFrame, 12);
  EXPECT_EQ(detection.endFrame, 14);
  // Times are frame indices scaled by the frame duration.
  EXPECT_DOUBLE_EQ(detection.startTime, 12 * result.frameDuration);
  EXPECT_DOUBLE_EQ(detection.endTime, 14 * result.frameDuration);
  // Without the threshold argument, the default of -15 also lets gamma's -5 through.
  EXPECT_EQ(s.spotKeywordsWithLogProbs(audio, vocabulary).detections.size(), 2u) << "-15 lets gamma through";
}

// (ln 0.5 + ln 0.5 + ...) per token: a matrix where every keyword token has probability 1/2
// in its own frame, so an n-token term scores ln 0.5.
CtcLogProbMatrix halves(std::int64_t tokens) {
  // Row k gives token k probability 0.5 and each of the seven other entries 0.5/7, so every row of
  // eight entries sums to 1.
  std::vector<std::vector<float>> rows;
  for (std::int64_t k = 0; k < tokens; ++k) {
    std::vector<float> row(8, std::log(0.5f / 7.0f));
    row[static_cast<std::size_t>(k)] = std::log(0.5f);
    rows.push_back(row);
  }
  return CtcLogProbMatrix::fromRows(rows);
}

TEST_F(CtcKeywordSpotterTest, ThresholdsRelaxWithTokenCountOnlyForAGivenMinimum) {
  // No models are needed when spotting from a given matrix; the blank is 7, the last entry of the
  // halves rows.
  const CtcKeywordSpotter s(CtcModels{}, 7);
  // Builds a term from its text and its CTC token ids only.
  const auto term = [](std::string text, std::vector<std::int64_t> ids) {
    return CustomVocabularyTerm({.text = std::move(text), .ctcTokenIds = std::move(ids)});
  };
  // A score of ln 0.5 = -0.69: compare thresholds around it through shifted minimums.
  const CustomVocabularyContext five{.terms = {term("five tokens", {0, 1, 2, 3, 4})}};
  const CustomVocabularyContext three{.terms = {term("three", {0, 1, 2})}};
  const auto matrix = halves(5);
  // For five tokens the minimum is relaxed by 2. A minimum of 1.21 gives -0.79 and passes a score
  // of -0.69, while 1.41 gives -0.59 and does not.
  EXPECT_EQ(s.spotKeywordsFromLogProbs(matrix, 0.08, five, -0.69f + 1.9f).detections.size(), 1u) << "-0.69 + 1.9 - 2";
  EXPECT_EQ(s.spotKeywordsFromLogProbs(matrix, 0.08, five, -0.69f + 2.1f).detections.size(), 0u);
  // Three tokens get no relaxation: a minimum just below -0.69 passes and one just above fails.
  EXPECT_EQ(s.spotKeywordsFromLogProbs(matrix, 0.08, three, -0.69f - 0.01f).detections.size(), 1u);
  EXPECT_EQ(s.spotKeywordsFromLogProbs(matrix, 0.08, three, -0.69f + 0.01f).detections.size(), 0u);
  // Without a minimum the threshold is -15 whatever the token count, and ln(0.5/7) ≈ -2.64 for a
  // single token clears it.
  EXPECT_EQ(s.spotKeywordsFromLogProbs(matrix, 0.08, five).detections.size(), 1u) << "-15 without a minimum";
  EXPECT_EQ(s.spotKeywordsFromLogProbs(halves(1), 0.08, CustomVocabularyContext{.terms = {term("unlikely", {5})}})
                .detections.size(),
            1u)
      << "ln(0.5 / 7) passes -15";
}

TEST_F(CtcKeywordSpotterTest, TermsWithoutUsableTokensAreSkipped) {
  const CtcKeywordSpotter s(CtcModels{}, 7);
  const auto matrix = halves(3);
  // A term is spotted only with non-empty CTC ids or, when ctcTokenIds is absent, supplied
  // tokenIds; an empty ctcTokenIds list is skipped even when tokenIds are given. Length counts
  // visible characters, so "été" (three) passes, while e plus a combining accent plus t (two)
  // falls under minTermLength 3.
  const CustomVocabularyContext vocabulary{
      .terms = {CustomVocabularyTerm({.text = "empty ctc", .tokenIds = {{0}}, .ctcTokenIds = std::vector<std::int64_t>{}}),
                CustomVocabularyTerm({.text = "supplied", .tokenIds = {{0, 1}}}),
                CustomVocabularyTerm({.text = "none"}),
                CustomVocabularyTerm({.text = "\u00E9t\u00E9", .ctcTokenIds = {{0}}}),
                CustomVocabularyTerm({.text = "e\u0301t", .ctcTokenIds = {{0}}})},
      .minTermLength = 3};
  const auto result = s.spotKeywordsFromLogProbs(matrix, 0.08, vocabulary);
  std::vector<std::string> spotted;
  for (const auto& detection : result.detections) {
    // A term can be detected more than once; consecutive repeats of one text are collapsed into a
    // single name.
    if (spotted.empty() || spotted.back() != detection.term.text()) spotted.push_back(detection.term.text());
  }
  EXPECT_EQ(spotted, (std::vector<std::string>{"supplied", "\u00E9t\u00E9"})) << "two characters are too short";
  // An empty matrix yields no detections and a zero frame duration.
  EXPECT_TRUE(s.spotKeywordsFromLogProbs(CtcLogProbMatrix(), 0.08, vocabulary).detections.empty());
  EXPECT_EQ(s.spotKeywordsFromLogProbs(CtcLogProbMatrix(), 0.08, vocabulary).frameDuration, 0.0);
}

TEST(CtcLogSoftmax, RowsBecomeLogProbabilitiesWithTheBlankBias) {
  // Four equal logits give each entry -ln 4; the arguments after the matrix are the blank index,
  // the temperature and the blank bias.
  const auto equal = CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix::fromRows({{2, 2, 2, 2}}), 3, 1.0f, 0.0f);
  for (const float value : equal.frame(0)) EXPECT_NEAR(value, -std::log(4.0f), 1e-6f);

  const std::vector<float> logs{std::log(0.1f), std::log(0.2f), std::log(0.7f)};
  // Rows that are already log probabilities come back unchanged.
  const auto again = CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix::fromRows({logs}), 2, 1.0f, 0.0f);
  for (std::size_t v = 0; v < logs.size(); ++v) EXPECT_NEAR(again.frame(0)[v], logs[v], 1e-6f);

  const auto biased = CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix::fromRows({logs}), 2, 1.0f, 0.5f);
  // The bias is subtracted from the blank entry after normalising, and the row is not
  // renormalised, so the other entries keep their values.
  EXPECT_NEAR(biased.frame(0)[2], logs[2] - 0.5f, 1e-6f);
  EXPECT_NEAR(biased.frame(0)[0], logs[0], 1e-6f);
  // A blank index outside the row applies no bias.
  const auto outside = CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix::fromRows({logs}), 3, 1.0f, 0.5f);
  EXPECT_NEAR(outside.frame(0)[2], logs[2], 1e-6f);

  // Temperature 2 halves the logits first.
  const auto warm = CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix::fromRows({{0, 2}}), 5, 2.0f, 0.0f);
  // Logits 0 and 2 become 0 and 1, so the log probabilities differ by exactly 1.
  EXPECT_NEAR(warm.frame(0)[1] - warm.frame(0)[0], 1.0f, 1e-6f);
  // An empty matrix stays empty.
  EXPECT_TRUE(CtcKeywordSpotter::applyLogSoftmax(CtcLogProbMatrix(), 0, 1.0f, 0.0f).empty());
}

}  // namespace
}  // namespace quenvox
