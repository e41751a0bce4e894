/*
 * Exercises the Parakeet inference path of AsrManager in two layers: static rules (length-policy
 * sets, when an empty decode is retried, frame alignment, declaring the full mel length) and whole
 * runs through a manager built over model doubles. In the runs, each front-end pass is recorded in
 * the fixture's probe and a joint script decides every token, so a test can see what each model
 * was told. The probe belongs to the fixture, so passes from every manager made in one test add up
 * in the same list. Recovery is a sequence: one normal pass, then the recovery policies in their
 * fixed order until one gives a credible result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/ASR/Parakeet/ParakeetModelTable.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/MLArrayCache.hpp"
#include "QuenvoxASRTests/Parakeet/ManagerFixture.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace inferencepipelinetests {

namespace table = ParakeetModelTable;
using parakeettest::audible;
using parakeettest::tokensAt;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
using testsupport::expectError;
using Policy = InferenceLengthPolicy;
using Options = AsrManager::InferenceOptions;
using V = AsrModelVersion;

// Blank token id of the v3 joint; scripts answer it wherever no token is meant to be emitted.
constexpr std::int64_t v3Blank = 8192;

// Builds a hypothesis carrying only the given tokens and confidences; every call shares one static
// decoder state, built once.
TdtHypothesis hypothesis(std::vector<std::int64_t> tokens, std::vector<float> confidences) {
  static const TdtDecoderState state(2);
  TdtHypothesis result(state);
  result.ySequence = std::move(tokens);
  result.tokenConfidences = std::move(confidences);
  return result;
}

// Policy raw values act as bits: encoderFull is 1, preprocessorFull 2 and trimmedTail 4, as raw 5
// and 7 show; a bit outside these (8) names nothing and reads as "actual", like the empty set.
// Names always come out in that member order, whatever order the set was built in.
TEST(InferenceLengthPolicyTest, DescriptionNamesTheMembersInOrder) {
  EXPECT_EQ(Policy{}.description(), "actual");
  EXPECT_EQ(Policy(8).description(), "actual");
  EXPECT_EQ(Policy(5).description(), "encoderFull+trimmedTail");
  EXPECT_EQ(Policy(7).description(), "encoderFull+preprocessorFull+trimmedTail");
  EXPECT_EQ((Policy{Policy::trimmedTail, Policy::preprocessorFull}).description(), "preprocessorFull+trimmedTail");

  std::vector<std::int64_t> raw;
  std::vector<std::string> names;
  for (const auto policy : AsrManager::emptyDecodeRecoveryPolicies()) {
    raw.push_back(policy.rawValue);
    names.push_back(policy.description());
  }
  // The recovery order is encoderFull, preprocessorFull, trimmedTail, then each full policy
  // combined with trimmedTail; the pass tests below rely on this order.
  EXPECT_EQ(raw, (std::vector<std::int64_t>{1, 2, 4, 5, 6}));
  EXPECT_EQ(names[1], "preprocessorFull");

  // The set algebra: removing encoderFull from {encoderFull, trimmedTail} leaves trimmedTail, and
  // XOR with itself gives the empty set.
  Policy set = Policy::encoderFull | Policy::trimmedTail;
  EXPECT_TRUE(set.contains(Policy::trimmedTail));
  EXPECT_TRUE(Policy::encoderFull.isSubset(set));
  EXPECT_TRUE(set.isDisjoint(Policy::preprocessorFull));
  set.remove(Policy::encoderFull);
  EXPECT_EQ(set, Policy::trimmedTail);
  EXPECT_EQ((set ^ Policy::trimmedTail), Policy{});
}

// The threshold is 32000 samples, checked against both the buffer and the stated length.
TEST(InferencePipelineRulesTest, RecoveryNeedsTwoSecondsOfAudibleAudio) {
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(audible(31999), 31999));
  // A long enough buffer is not enough on its own: a stated length of 31999 still refuses
  // recovery.
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(audible(40000), 31999));
  // Exactly the level 0.003 (as a 32-bit float) is enough; just below is not.
  EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(audible(32000, 0.003f), 32000));
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(audible(32000, 0.00299f), 32000));
  // A length beyond the buffer: only the buffer is measured.
  EXPECT_TRUE(AsrManager::shouldRecoverEmptyDecode(audible(32000), 1000000));
  // A single NaN sample anywhere in the audio refuses recovery, even though every other sample is
  // loud enough.
  std::vector<float> notANumber = audible(32000);
  notANumber[5] = NAN;
  EXPECT_FALSE(AsrManager::shouldRecoverEmptyDecode(notANumber, 32000));
}

// Credible needs at least two tokens, a confidence for the tokens, and a mean confidence of at
// least 0.7.
TEST(InferencePipelineRulesTest, ARecoveryIsCredibleWithTwoTokensOfMeanConfidenceSevenTenths) {
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({}, {})));
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1}, {1.0f})));
  // Tokens without any confidences are never credible.
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {})));
  // A mean of 0.65 fails; the next case, a mean of exactly 0.7, passes.
  EXPECT_FALSE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {0.6f, 0.7f})));
  EXPECT_TRUE(AsrManager::recoveryIsCredible(hypothesis({1, 2}, {0.7f, 0.7f})));
}

// When allowed, audio is zero-padded up to a whole number of 1280-sample frames unless that would
// pass one window: 1281 becomes 2560, but 239361 would round to 240640 and so stays as it is. Zero
// and an exact multiple are unchanged, and with alignment off nothing is padded.
TEST(InferencePipelineRulesTest, FrameAlignmentStaysWithinOneWindow) {
  struct Case {
    std::size_t samples;
    bool allowed;
    std::size_t expected;
  };
  for (const auto& c : {Case{1281, true, 2560}, Case{239361, true, 239361}, Case{0, true, 0}, Case{2560, true, 2560},
                        Case{1281, false, 1281}}) {
    const auto aligned = AsrManager::frameAlignedAudio(audible(c.samples), c.allowed);
    EXPECT_EQ(aligned.samples.size(), c.expected) << c.samples;
    EXPECT_EQ(aligned.frameAlignedLength, static_cast<std::int64_t>(c.expected)) << c.samples;
    // Every sample past the original audio, that is the padding, must be zero.
    EXPECT_TRUE(std::all_of(aligned.samples.begin() + static_cast<std::ptrdiff_t>(std::min(c.samples, c.expected)),
                            aligned.samples.end(), [](float value) { return value == 0; }));
  }
}

// With a three-dimensional mel, the length is replaced by the mel's last dimension (1501 instead
// of 40) and other features are carried over. A two-dimensional mel, or a provider with no mel,
// comes back as the very same provider object.
TEST(InferencePipelineRulesTest, DeclaringTheFullMelLengthCoversEveryMelFrame) {
  const auto provider = [](std::vector<std::int64_t> melShape, std::int32_t length) {
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    melLength->setValue(0, length);
    return std::make_shared<platform::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {table::mel, MLFeatureValue(MLMultiArray::make(melShape, MLMultiArrayDataType::float32))},
        {table::melLength, MLFeatureValue(melLength)},
        {"other", MLFeatureValue(MLMultiArray::make({1}, MLMultiArrayDataType::int32))}});
  };
  const auto full = AsrManager::declaringFullMelLength(provider({1, 128, 1501}, 40));
  EXPECT_EQ(full->featureValue(table::melLength)->multiArrayValue()->value(0), 1501);
  EXPECT_TRUE(full->featureValue("other"));

  const std::shared_ptr<const platform::MLFeatureProvider> flat = provider({128, 1501}, 40);
  EXPECT_EQ(AsrManager::declaringFullMelLength(flat), flat);
  const std::shared_ptr<const platform::MLFeatureProvider> none =
      std::make_shared<platform::MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{});
  EXPECT_EQ(AsrManager::declaringFullMelLength(none), none);
}

// Adds helpers for the window-array cache and for encoders with unusual inputs or outputs to the
// shared Parakeet manager fixture.
class InferencePipelineTest : public parakeettest::ParakeetManagerTest {
 protected:
  // Counts the float32 arrays shaped like one inference window that the shared cache holds; a
  // change shows a window array was kept or lost.
  std::size_t cachedWindows() const {
    return sharedMLArrayCache().cachedCount({1, AsrManager::windowSamples}, MLMultiArrayDataType::float32);
  }
  // A v2 set whose encoder declares other inputs, gives 188 encoder frames under `output`,
  // and a float "encoder_length" when a length is given.
  AsrModels withEncoder(std::vector<platform::MLFeatureDescription> inputs, const std::string& output,
                        std::optional<double> length = std::nullopt) {
    auto set = models(V::v2);
    std::vector<platform::MLFeatureDescription> outputs{arrayFeature(output, {1, -1, -1})};
    if (length) outputs.push_back(arrayFeature(table::encoderLength, {1}));
    // The bundle name is numbered from the fixture's counter, so each call writes a bundle of its
    // own.
    set.encoder = platform::MLModel::load(
        testsupport::writeBundle(root.path(), "OddEncoder" + std::to_string(sets++) + ".mlmodelc", std::move(inputs),
                                 std::move(outputs), [output, length](const platform::FunctionModelCall&) {
                                   std::map<std::string, MLFeatureValue> result{
                                       {output, MLFeatureValue(testsupport::parakeetEncoderFrames(188))}};
                                   if (length) {
                                     auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
                                     array->setValue(0, *length);
                                     result.emplace(table::encoderLength, MLFeatureValue(array));
                                   }
                                   return result;
                                 }));
    return set;
  }

  testsupport::ScopedLogCapture log;
};

TEST_F(InferencePipelineTest, TheDecoderIsToldTheFramesOfTheActualAudio) {
  std::int64_t lastFrame = -1;
  // Records the highest frame the joint is asked about, and always answers token 1024.
  auto manager = this->manager(V::v2, [&](std::int64_t frame, std::int64_t) {
    lastFrame = std::max(lastFrame, frame);
    return testsupport::JointDecision{.token = 1024};
  });
  TdtDecoderState state(2);
  const auto result =
      manager->executeMLInferenceWithTimings(audible(16001), state, {.originalLength = 16001, .windowLength = 240000});
  // 16001 samples at 1280 samples per frame round up to 13 frames, so the last frame is index 12.
  EXPECT_EQ(lastFrame, 12);                     // ceil(16001 / 1280) = 13 frames
  EXPECT_EQ(result.encoderSequenceLength, 13);  // as the encoder counts them

  // Without an original length the whole window counts; given frames override both.
  lastFrame = -1;
  TdtDecoderState whole(2);
  // With no original length, the whole 240000-sample window counts: 240000 / 1280 = 187.5 rounds
  // up to 188 frames, the last being 187.
  manager->executeMLInferenceWithTimings(audible(16001), whole, {.windowLength = 240000});
  EXPECT_EQ(lastFrame, 187);
  lastFrame = -1;
  TdtDecoderState given(2);
  manager->executeMLInferenceWithTimings(audible(16001), given,
                                         {.originalLength = 16001, .actualAudioFrames = 5, .windowLength = 240000});
  // Given frames override the original length: 5 frames, last index 4.
  EXPECT_EQ(lastFrame, 4);
}

TEST_F(InferencePipelineTest, EveryRecoveryPolicyChangesWhatTheModelsAreTold) {
  // Audible, 80000 samples of real audio in a window of 240000; nothing is ever decoded, so
  // all five policies are tried after the first pass and the empty result stands.
  std::vector<std::int64_t> lastFrames;
  auto manager = this->manager(V::v3, [&](std::int64_t frame, std::int64_t) {
    // A new slot opens each time the probe has recorded one more pass, so lastFrames[i] holds the
    // highest frame decoded in pass i.
    if (lastFrames.size() < probe->passes().size()) lastFrames.push_back(-1);
    lastFrames.back() = std::max(lastFrames.back(), frame);
    return testsupport::JointDecision{.token = v3Blank};
  });
  TdtDecoderState state(2);
  const auto result =
      manager->executeMLInferenceWithTimings(audible(80000), state, {.originalLength = 80000, .windowLength = 240000});
  EXPECT_TRUE(result.hypothesis.ySequence.empty());

  const auto passes = probe->passes();
  ASSERT_EQ(passes.size(), 6u);
  // Pass 0 is the normal pass. Passes 1 to 5 follow the recovery order: encoderFull keeps the
  // audio but declares the full mel (1501), and preprocessorFull gives the whole window. Trimming
  // cuts 80000 samples to 76800, which is 60 frames of 1280. Each mel length is samples / 160 + 1,
  // for example 80000 / 160 + 1 = 501.
  const std::int64_t lengths[] = {80000, 80000, 240000, 76800, 76800, 240000};
  const std::int64_t melLengths[] = {501, 1501, 1501, 481, 1501, 1501};
  for (std::size_t i = 0; i < passes.size(); ++i) {
    EXPECT_EQ(passes[i].audioLength, lengths[i]) << "pass " << i;
    EXPECT_EQ(passes[i].melLength, melLengths[i]) << "pass " << i;
    // The trimmed tail is silenced in the window itself; the rest of the audio stays.
    const bool trimmed = i >= 3;
    // Sample 76799 is odd, so the tone puts +0.1 there; it lies just before the trimmed tail and
    // must survive every pass.
    EXPECT_EQ(passes[i].audio[76799], 0.1f) << "pass " << i;
    EXPECT_EQ(passes[i].audio[76800] == 0 && passes[i].audio[79999] == 0, trimmed) << "pass " << i;
  }
  // The decoder sees 63 frames of actual audio, 60 once the tail is trimmed.
  EXPECT_EQ(lastFrames, (std::vector<std::int64_t>{62, 62, 62, 59, 59, 59}));
}

TEST_F(InferencePipelineTest, TheFirstCredibleRecoveryWinsAndOnlyItsStateReachesTheCaller) {
  // The encoderFull trial decodes one token (not credible), the preprocessorFull trial four
  // of mean confidence 0.8; the trimmed-tail policies are never tried.
  auto manager = this->manager(V::v3, [&](std::int64_t frame, std::int64_t last) {
    // The probe's last pass is the one being decoded right now. The script tells the trials apart
    // by what that pass was given: audio length 240000 marks preprocessorFull, and mel 1501 with
    // shorter audio marks encoderFull. The first pass matches neither and decodes nothing.
    const auto pass = probe->last();
    std::map<std::int64_t, std::int64_t> tokens;
    if (pass.audioLength == 240000) {
      tokens = {{1, 21}, {3, 22}, {5, 23}, {7, 24}};
    } else if (pass.melLength == 1501) {
      tokens = {{1, 20}};
    }
    return tokensAt(tokens, v3Blank, 0.8f)(frame, last);
  });
  TdtDecoderState state(2);
  const auto result =
      manager->executeMLInferenceWithTimings(audible(48000), state, {.originalLength = 48000, .windowLength = 240000});
  // Three passes mean the search stopped at the preprocessorFull trial. The caller's state ends on
  // that trial's last token, 24, not on anything from earlier trials.
  EXPECT_EQ(result.hypothesis.ySequence, (std::vector<std::int64_t>{21, 22, 23, 24}));
  EXPECT_EQ(probe->passes().size(), 3u);
  EXPECT_EQ(state.lastToken, 24);
  // 48000 samples are reported as 3.0 s.
  EXPECT_TRUE(log->logged(
      "Empty decode of 3.0 s of speech recovered with the preprocessorFull length policy (#909): 4 tokens"));
}

TEST_F(InferencePipelineTest, NoRecoveryForSuppressedTokensShortOrQuietAudioOrOtherVersions) {
  auto v3 = this->manager(V::v3, tokensAt({{1, 30}, {2, 31}}, v3Blank));
  TdtDecoderState state(2);
  // Tokens before the first global frame to emit are decoded, so the decode is not empty.
  const auto suppressed = v3->executeMLInferenceWithTimings(
      audible(80000), state, {.windowLength = 240000, .emitTokensAfterGlobalFrame = 1000});
  // Tokens at frames 1 and 2 fall before global frame 1000, so they land in suppressedTokens.
  // Because they count as decoded, no recovery pass follows, leaving only one pass.
  EXPECT_TRUE(suppressed.hypothesis.ySequence.empty());
  EXPECT_EQ(suppressed.hypothesis.suppressedTokens.size(), 2u);
  EXPECT_EQ(probe->passes().size(), 1u);

  auto silent = this->manager(V::v3);
  // Silence fails the level check and 31999 samples fail the length check, so each run adds just
  // its own pass: 1 + 1 + 1 = 3.
  silent->executeMLInferenceWithTimings(std::vector<float>(80000, 0.0f), state, {.windowLength = 240000});
  silent->executeMLInferenceWithTimings(audible(31999), state, {.originalLength = 31999, .windowLength = 240000});
  EXPECT_EQ(probe->passes().size(), 3u);
}

TEST_F(InferencePipelineTest, ALanguageHintIsDroppedWithADebugLineWhereTheModelCannotUseIt) {
  TdtDecoderState state(2);
  this->manager(V::v2)->executeMLInferenceWithTimings(audible(16000), state,
                                                      {.windowLength = 240000, .language = Language::german});
  EXPECT_TRUE(
      log->logged("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."));
  this->manager(V::tdtJa)->executeMLInferenceWithTimings(audible(16000), state,
                                                         {.windowLength = 240000, .language = Language::german});
  EXPECT_TRUE(
      log->logged("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                  "Latin/Cyrillic only; Japanese output is always kept."));
  // Every dropped hint is logged at debug level, never higher.
  for (const auto& entry : log->systemLog()) {
    if (entry.message.starts_with("Ignoring")) {
      EXPECT_EQ(entry.level, AppLogger::Level::debug);
    }
  }
}

TEST_F(InferencePipelineTest, EncoderInputsComeFromThePreprocessorOutputElseItsInput) {
  // Runs a fresh manager over the given set and returns the ASRError message, or an empty string
  // when none is thrown.
  const auto failure = [](const AsrModels& set) {
    TdtDecoderState state(2);
    const auto error = expectError<ASRError>(
        [&] { AsrManager({}, set).executeMLInferenceWithTimings(audible(16000), state, {.windowLength = 240000}); });
    return error ? error->message() : "";
  };
  // The encoder gets "audio_length" from the preprocessor's input (and then lacks the length
  // output, the next failure).
  EXPECT_EQ(failure(withEncoder({arrayFeature(table::mel, {1, 128, -1}),
                                 arrayFeature(table::audioLength, {1}, MLMultiArrayDataType::int32)},
                                table::encoderOutput)),
            "Invalid encoder output length");
  // An input found in neither the preprocessor's outputs nor its inputs fails. The message lists
  // what was available and the fallback names.
  EXPECT_EQ(failure(withEncoder({arrayFeature(table::mel, {1, 128, -1}), arrayFeature("speaker", {1})},
                                table::encoderOutput)),
            "Missing required encoder input: speaker. Available inputs: mel, mel_length, fallback inputs: "
            "audio_length, audio_signal");
  // Frames under any name other than the table's encoder output are not found.
  EXPECT_EQ(failure(withEncoder({arrayFeature(table::mel, {1, 128, -1})}, "frames")), "Invalid encoder output");
  // A length that is no frame count is refused, not converted.
  for (const double length : {std::nan(""), -3.0, 1e12}) {
    EXPECT_EQ(failure(withEncoder({arrayFeature(table::mel, {1, 128, -1})}, table::encoderOutput, length)),
              "Invalid encoder output length")
        << length;
  }
}

TEST_F(InferencePipelineTest, TheWindowArrayGoesBackToTheCacheOnEveryPath) {
  auto manager = this->manager(V::v2);
  TdtDecoderState state(2);
  manager->executeMLInferenceWithTimings(audible(16000), state, {.windowLength = 240000});
  // The first run fills the cache with a window array; every later path, passing or failing, must
  // leave the count unchanged.
  const std::size_t cached = cachedWindows();
  ASSERT_GT(cached, 0u);

  manager->executeMLInferenceWithTimings(audible(16000), state, {.windowLength = 240000});
  EXPECT_EQ(cachedWindows(), cached);

  // A token that is already cancelled stops the run with a CancellationError.
  platform::CancellationSource cancel;
  cancel.cancel();
  EXPECT_TRUE(expectError<platform::CancellationError>([&] {
    manager->executeMLInferenceWithTimings(audible(16000), state,
                                           {.windowLength = 240000, .cancellation = cancel.token()});
  }));
  EXPECT_EQ(cachedWindows(), cached);

  // A set with no decoder fails as notInitialized.
  auto broken = models(V::v2);
  broken.decoder = nullptr;
  EXPECT_EQ(expectError<ASRError>([&] {
              AsrManager({}, broken).executeMLInferenceWithTimings(audible(16000), state, {.windowLength = 240000});
            })->kind(),
            ASRError::Kind::notInitialized);
  EXPECT_EQ(cachedWindows(), cached);

  // A preprocessor that fails to predict lets the runtime's MLModelError through, not an ASRError.
  broken = models(V::v2);
  broken.preprocessor = platform::MLModel::load(
      testsupport::writeBrokenBundle(root.path(), "Broken.mlmodelc", testsupport::BundleFault::failsToPredict));
  EXPECT_TRUE(expectError<platform::MLModelError>(
      [&] { AsrManager({}, broken).executeMLInferenceWithTimings(audible(16000), state, {.windowLength = 240000}); }));
  EXPECT_EQ(cachedWindows(), cached);
}

TEST_F(InferencePipelineTest, NegativeLengthsAreRefusedBeforeAnyModelRuns) {
  auto manager = this->manager(V::v2);
  TdtDecoderState state(2);
  // originalLength -1 is rejected as processingFailed, and the empty probe shows no model was run.
  EXPECT_EQ(expectError<ASRError>([&] {
              manager->executeMLInferenceWithTimings(audible(16000), state, {.originalLength = -1});
            })->kind(),
            ASRError::Kind::processingFailed);
  EXPECT_TRUE(probe->passes().empty());
}

}  // namespace inferencepipelinetests
}  // namespace quenvox
