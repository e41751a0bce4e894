// The seven-stage synthesizer over stage doubles with the family's feature names and element
// types: the chain, durations, the frame cap, failures, missing outputs and models,
// cancellation and timings.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovArrays.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovSynthesizer.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace quenvox;
using kokorotests::StageScript;
namespace S = ZoruviVovSynthesizer;

// Stage names in the order the doubles record calls; calledStages() is compared against prefixes
// of this list.
const std::vector<std::string> synthesizerAllStages{"albert", "postAlbert", "alignment", "prosody",
                                                    "noise",  "vocoder",    "tail"};

// Returns the first count names; count must be at most seven.
std::vector<std::string> synthesizerFirstStages(std::size_t count) {
  return {synthesizerAllStages.begin(), synthesizerAllStages.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Writes stage doubles into a temporary folder, all driven by one shared script, and loads one
// model per stage; tests change the script's outputs, failures and cancellation between runs.
struct SynthesizerRig {
  // omitting names a stage and an output the double leaves out of its prediction.
  explicit SynthesizerRig(std::optional<std::pair<ZoruviVovStage, std::string>> omitting = std::nullopt) {
    kokorotests::writeStageDoubles(folder.path(), script, omitting);
    for (const auto stage : allZoruviVovStages) {
      models[stage] = platform::MLModel::load(folder.path() / std::string(bundleName(stage)));
    }
  }
  // Throws modelNotLoaded with the bundle name when the missing stage is asked for, and otherwise
  // returns the loaded model; all seven are loaded in the constructor.
  S::ModelLookup lookup(std::optional<ZoruviVovStage> missing = std::nullopt) const {
    // Captures this, so the lookup must not outlive the rig.
    return [this, missing](ZoruviVovStage stage) -> std::shared_ptr<platform::MLModel> {
      if (stage == missing) throw ZoruviVovError::modelNotLoaded(std::string(bundleName(stage)));
      return models.at(stage);
    };
  }
  ZoruviVovSynthesisResult run(std::vector<std::int32_t> ids = {0, 1, 2, 3, 0}, float speed = 1.5f,
                               const platform::CancellationToken& token = {},
                               std::optional<ZoruviVovStage> missing = std::nullopt) const {
    // Default ids are five tokens that start and end with 0, at speed 1.5.
    return S::synthesize(ids, styleS, styleTimbre, speed, lookup(missing), token);
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<StageScript> script = std::make_shared<StageScript>();
  std::map<ZoruviVovStage, std::shared_ptr<platform::MLModel>> models;
  // The two halves hold distinct values, 0.75 and 0.25, so the script can tell which half reached
  // which stage.
  std::vector<float> styleS = std::vector<float>(128, 0.75f);
  std::vector<float> styleTimbre = std::vector<float>(128, 0.25f);
};

// Returns the thrown error; with none, it returns an audioConversionFailed error whose kind and
// text no caller expects.
ZoruviVovError synthesizerError(const std::function<void()>& call) {
  auto error = testsupport::expectError<ZoruviVovError>(call);
  if (!error) return ZoruviVovError::audioConversionFailed("no error");
  return *error;
}

TEST(KokoroSynthesizerTest, RunsTheSevenStagesAndFillsTheResult) {
  const SynthesizerRig rig;
  const auto result = rig.run();
  EXPECT_EQ(rig.script->calledStages(), synthesizerAllStages);
  EXPECT_EQ(result.sampleRate, 24000);
  // Five ids make five encoder tokens; the doubles predict duration 2 for each, so 10 frames.
  EXPECT_EQ(result.encoderTokens, 5);
  EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(result.acousticFrames, 10);
  EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 0}));
  ASSERT_EQ(result.samples.size(), 6000u);  // 600 samples per frame from the doubles
  EXPECT_EQ(result.samples.front(), 0.25f);  // the timbre half, through float16 and back
  // 6000 samples at 24000 Hz last 0.25 seconds.
  EXPECT_EQ(result.durationSeconds(), 0.25);
  EXPECT_EQ(result.normalizedText, std::nullopt);
  // The synthesizer works on ids alone, so it reports no phonemes.
  EXPECT_EQ(result.phonemes, "");
  EXPECT_GT(result.timings.totalMs(), 0);
  // The script recorded what each stage received, showing the inputs reached the models unchanged.
  EXPECT_EQ(rig.script->predDur, result.predictedDurations);
  EXPECT_EQ(rig.script->inputIds, result.inputIds);
  EXPECT_EQ(rig.script->speed, 1.5f);
  EXPECT_EQ(rig.script->styleS0, 0.75f);
  EXPECT_EQ(rig.script->timbre32First, 0.25f);
}

TEST(KokoroSynthesizerTest, DurationsRoundHalfAwayAndClampToOneTo2000) {
  // Each value rounds half away from zero and then clamps: 0.4 gives 0, raised to 1; 2.5 gives 3;
  // -0.5 gives -1, raised to 1; 1.49 gives 1; 5e9 is capped at 2000. An empty input gives an empty
  // output.
  const std::pair<std::vector<float>, std::vector<std::int32_t>> cases[] = {
      {{0.4f, 2.5f, -3.0f}, {1, 3, 1}},
      {{1.5f, -0.5f, 0.0f, 1.49f}, {2, 1, 1, 1}},
      {{1999.6f, 2000.0f, 5e9f}, {2000, 2000, 2000}},
      {{}, {}},
  };
  for (const auto& [values, expected] : cases) EXPECT_EQ(S::predictedDurations(values), expected);
  // Any NaN or infinity throws nonFiniteModelOutput, naming postAlbert and the duration output.
  for (const float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    const auto error = synthesizerError([&] { S::predictedDurations(std::vector<float>{1.0f, bad, 2.0f}); });
    EXPECT_EQ(error.kind(), ZoruviVovError::Kind::nonFiniteModelOutput);
    EXPECT_EQ(error.text(), "postAlbert");
    EXPECT_EQ(error.output(), "duration");
  }
}

TEST(KokoroSynthesizerTest, TheFrameCapIsCheckedBeforeAlignment) {
  SynthesizerRig rig;
  // The first token takes 2000 minus (tokens - 1) and every other token 1, so the total is exactly
  // 2000; with five tokens the first is 1996.
  rig.script->durations = [](std::int64_t tokens) {
    std::vector<float> values(static_cast<std::size_t>(tokens), 1.0f);
    values[0] = 2000 - static_cast<float>(tokens - 1);
    return values;
  };
  EXPECT_EQ(rig.run().acousticFrames, 2000);

  rig.script->calls.clear();
  rig.script->durations = [](std::int64_t tokens) {
    std::vector<float> values(static_cast<std::size_t>(tokens), 1.0f);
    // This total of 2001 is one over the cap; only albert and postAlbert run, so alignment never
    // sees the over-long sequence.
    values[0] = 2001 - static_cast<float>(tokens - 1);
    return values;
  };
  const auto error = synthesizerError([&] { rig.run(); });
  EXPECT_EQ(error.kind(), ZoruviVovError::Kind::acousticFramesExceedCap);
  EXPECT_EQ(error.have(), 2001);
  EXPECT_EQ(error.cap(), 2000);
  EXPECT_EQ(rig.script->calledStages(), synthesizerFirstStages(2));

  rig.script->calls.clear();
  rig.script->durations = [](std::int64_t tokens) {
    std::vector<float> values(static_cast<std::size_t>(tokens), 1.0f);
    // A NaN duration also stops the run after the same two stages.
    values.back() = std::nanf("");
    return values;
  };
  EXPECT_EQ(synthesizerError([&] { rig.run(); }).kind(), ZoruviVovError::Kind::nonFiniteModelOutput);
  EXPECT_EQ(rig.script->calledStages(), synthesizerFirstStages(2));
}

TEST(KokoroSynthesizerTest, FailuresNameTheirStage) {
  {
    SynthesizerRig rig;
    // A style_s of length 127 fails before any stage runs; the message gives the expected and
    // actual lengths.
    rig.styleS.resize(127);
    const auto error = synthesizerError([&] { rig.run(); });
    EXPECT_EQ(error.localizedDescription(), "ZoruviVov voice pack is invalid: style_s must be length 128, got 127");
    rig.styleS.resize(128);
    rig.styleTimbre.resize(129);
    EXPECT_EQ(synthesizerError([&] { rig.run(); }).text(), "style_timbre must be length 128, got 129");
    EXPECT_TRUE(rig.script->calledStages().empty());
  }
  {
    SynthesizerRig rig;  // every model but the vocoder's
    // Five stages run before the vocoder lookup throws, so models are looked up one stage at a
    // time, not all up front.
    const auto error = synthesizerError([&] { rig.run({0, 1, 0}, 1.0f, {}, ZoruviVovStage::vocoder); });
    EXPECT_EQ(error.kind(), ZoruviVovError::Kind::modelNotLoaded);
    EXPECT_EQ(error.text(), "KokoroVocoder.mlmodelc");
    EXPECT_EQ(rig.script->calledStages(), synthesizerFirstStages(5));
  }
  {
    SynthesizerRig rig;
    // predictionFailed wraps the double's own error, keeping its message, and names the failing
    // stage.
    rig.script->failingStage = ZoruviVovStage::prosody;
    const auto error = synthesizerError([&] { rig.run(); });
    EXPECT_EQ(error.kind(), ZoruviVovError::Kind::predictionFailed);
    EXPECT_EQ(error.text(), "prosody");
    EXPECT_NE(error.localizedDescription().find("scripted failure of prosody"), std::string::npos);
  }
  {
    // The alignment double leaves out its asr output; the message reports nil for the missing
    // array.
    const SynthesizerRig rig({{ZoruviVovStage::alignment, "asr"}});
    const auto error = synthesizerError([&] { rig.run(); });
    EXPECT_EQ(error.localizedDescription(),
              "ZoruviVov stage 'alignment' returned unexpected shape (expected MLMultiArray for 'asr', got nil).");
  }
}

TEST(KokoroSynthesizerTest, TheDoublesRefuseWrongNamesAndElementTypes) {
  const SynthesizerRig rig;
  // A float array where int32 is expected, and a wrong feature name, both make the albert double
  // throw; the doubles thus check that the synthesizer passes the exact names and element types.
  const auto ids = ZoruviVovArrays::int32Array({1, 3}, std::vector<std::int32_t>{0, 1, 0});
  const auto asFloat = ZoruviVovArrays::float32Array({1, 3}, std::vector<float>{0, 1, 0});
  const auto& albert = *rig.models.at(ZoruviVovStage::albert);
  const platform::MLDictionaryFeatureProvider wrongType(
      {{"input_ids", platform::MLFeatureValue(asFloat)}, {"attention_mask", platform::MLFeatureValue(ids)}});
  EXPECT_THROW(albert.prediction(wrongType), platform::MLModelError);
  const platform::MLDictionaryFeatureProvider wrongName(
      {{"inputIds", platform::MLFeatureValue(ids)}, {"attention_mask", platform::MLFeatureValue(ids)}});
  EXPECT_THROW(albert.prediction(wrongName), platform::MLModelError);
}

TEST(KokoroSynthesizerTest, CancellationIsCheckedBeforeTheFirstStageAndAfterEachOfTheFirstSix) {
  {
    SynthesizerRig rig;
    platform::CancellationSource source;
    // A token cancelled before the run stops it before the first stage.
    source.cancel();
    EXPECT_THROW(rig.run({0, 1, 0}, 1.0f, source.token()), platform::CancellationError);
    EXPECT_TRUE(rig.script->calledStages().empty());
  }
  // Each iteration cancels from inside the stage at index; checks follow each of the first six
  // stages, so a cancel inside the seventh lets the run finish.
  for (std::size_t index = 0; index < allZoruviVovStages.size(); ++index) {
    SynthesizerRig rig;
    platform::CancellationSource source;
    rig.script->cancellation = &source;
    rig.script->cancellingStage = allZoruviVovStages[index];
    if (index + 1 < allZoruviVovStages.size()) {
      EXPECT_THROW(rig.run({0, 1, 0}, 1.0f, source.token()), platform::CancellationError) << index;
    } else {
      EXPECT_NO_THROW(rig.run({0, 1, 0}, 1.0f, source.token()));  // no check follows the last stage
    }
    // Every stage up to and including the cancelling one was called.
    EXPECT_EQ(rig.script->calledStages(), synthesizerFirstStages(index + 1));
  }
  {
    // The runtime's own cancellation during a prediction passes through unwrapped.
    SynthesizerRig rig;
    // The promise makes the cancel happen only once the vocoder double is waiting, so it lands
    // during the prediction and not before it.
    platform::CancellationSource source;
    rig.script->cancellation = &source;
    rig.script->waitingStage = ZoruviVovStage::vocoder;
    std::promise<void> started;
    rig.script->onWaitStarted = [&] { started.set_value(); };
    std::thread canceller([&] {
      started.get_future().wait();
      source.cancel();
    });
    EXPECT_THROW(rig.run({0, 1, 0}, 1.0f, source.token()), platform::CancellationError);
    canceller.join();
    // Six stages were called, the vocoder being the sixth and cut off mid-prediction.
    EXPECT_EQ(rig.script->calledStages(), synthesizerFirstStages(6));
  }
}

}  // namespace
