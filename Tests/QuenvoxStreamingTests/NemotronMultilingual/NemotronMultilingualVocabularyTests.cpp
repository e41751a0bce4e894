// Custom vocabulary in the multilingual manager: the bias rebuilt from the terms with its
// warnings, a logits-producing step model fetched when only the fused-argmax one is loaded,
// the biased token choice and its trace.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Support/AllocationCounting.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace nemotronmultilingualvocabularytests {

using Manager = StreamingNemotronMultilingualAsrManager;
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";
using Level = AppLogger::Level;
using Role = NemotronMultilingualModelRole;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

constexpr std::int64_t kBlank = 32;

CustomVocabularyTerm term(std::string text, std::optional<float> weight = std::nullopt) {
  return CustomVocabularyTerm({.text = std::move(text), .weight = weight});
}

// Joint scores over the 32 tokens and the blank: every score 0 but those given.
std::shared_ptr<MLMultiArray> logits(std::map<std::int64_t, float> scores, std::int64_t classes = kBlank + 1,
                                     MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  auto array = MLMultiArray::make({1, 1, 1, classes}, type);
  for (const auto& [id, score] : scores) array->setValue(id, score);
  return array;
}

// "kubernetes" splits as ▁ku|ber|netes; "▁k" never starts it, "▁kub" does.
const std::map<std::int64_t, std::string> kubernetesPieces{{0, "\u2581ku"}, {1, "ber"}, {2, "netes"}, {3, "\u2581k"},
                                                           {4, "\u2581kub"}};

struct VocabularyBench {
  explicit VocabularyBench(std::set<std::string> models = {"decoder", "joint"}) {
    auto runtime = Manager::Runtime::standard();
    runtime.writeBiasTrace = [this](std::string_view line) { trace.emplace_back(line); };
    manager.emplace(std::nullopt, runtime);
    testsupport::writeMultilingualExport(folder.path(), testsupport::smallMultilingualGeometry(),
                                         {.models = std::move(models), .pieces = kubernetesPieces});
  }

  testsupport::TemporaryDirectory folder;
  std::vector<std::string> trace;
  std::optional<Manager> manager;
};

TEST(MultilingualVocabularyTest, TheBiasIsRebuiltFromTheTermsWithItsWarnings) {
  testsupport::ScopedLogCapture log;
  VocabularyBench bench;
  Manager& manager = *bench.manager;
  manager.setCustomVocabulary({term("kubernetes")});
  EXPECT_FALSE(manager.vocabularyBiasActive());  // no vocabulary loaded yet
  manager.loadModels(bench.folder.path());
  EXPECT_TRUE(manager.vocabularyBiasActive());    // the load rebuilt it
  EXPECT_TRUE(log->messages(kCategory, Level::warning).empty());

  manager.setCustomVocabulary({term("kubernetes", 8.0f), term("kubectl", 3.0f), term("k8s", 6.0f)});
  EXPECT_TRUE(manager.vocabularyBiasActive());
  EXPECT_EQ(log->messages(kCategory, Level::warning),
            (std::vector<std::string>{"Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a "
                                      "weight that large is a CTC rescoring value, not a per-token logit bonus)"}));

  log->clear();
  manager.setCustomVocabulary({term("ku"), term("kubernetes", 0.0f), term("kubernetes", -1.0f)});
  EXPECT_FALSE(manager.vocabularyBiasActive());
  EXPECT_EQ(log->messages(kCategory, Level::warning),
            (std::vector<std::string>{"Custom vocabulary: no usable terms after length/weight guards"}));

  log->clear();
  manager.setCustomVocabulary({});
  EXPECT_FALSE(manager.vocabularyBiasActive());
  EXPECT_TRUE(log->systemLog().empty());
  EXPECT_TRUE(manager.vocabularyTerms().empty());
}

TEST(MultilingualVocabularyTest, ACandidateMustBeatThePlainMaximumOutright) {
  VocabularyBench bench;
  Manager& manager = *bench.manager;
  manager.loadModels(bench.folder.path());
  // No bias: the plain argmax, the first of equal scores.
  EXPECT_EQ(manager.selectToken(*logits({{5, 2.0f}, {9, 2.0f}})), 5);

  manager.setCustomVocabulary({term("kubernetes")});  // boost 4.5; "▁ku" and "▁kub" start it
  struct Case {
    std::map<std::int64_t, float> scores;
    std::int64_t chosen;
  };
  const Case cases[] = {
      {{{kBlank, 5.0f}, {0, 0.4f}}, kBlank},
      {{{kBlank, 5.0f}, {0, 0.5f}}, kBlank},  // 0.5 + 4.5 only equals the maximum
      {{{kBlank, 5.0f}, {0, 0.6f}}, 0},
      {{{kBlank, 5.0f}, {0, 0.6f}, {4, 0.7f}}, 4},  // the best boosted score
      {{{kBlank, 5.0f}, {0, 0.7f}, {4, 0.7f}}, 0},  // equal boosted scores: the earlier candidate
      // The plain choice starts unboosted: a candidate beats a plain token that is none...
      {{{3, 5.0f}, {4, 0.6f}}, 4},
      {{{3, 9.0f}}, 3},
      // ...while a plain token that is a candidate itself competes with its boost.
      {{{0, 6.0f}, {4, 1.6f}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.scores));
    EXPECT_EQ(manager.selectToken(*logits(c.scores)), c.chosen);
  }
  // Float16 scores are widened; a candidate beyond the scores is skipped; integers are refused.
  EXPECT_EQ(manager.selectToken(*logits({{kBlank, 5.0f}, {0, 0.75f}}, kBlank + 1, MLMultiArrayDataType::float16)), 0);
  EXPECT_EQ(manager.selectToken(*logits({{1, 5.0f}}, 4)), 1);  // "▁kub" (4) lies beyond 4 scores
  EXPECT_EQ(testsupport::expectError<ASRError>(
                [&] { manager.selectToken(*logits({}, kBlank + 1, MLMultiArrayDataType::int32)); }, &ASRError::kind),
            ASRError::Kind::processingFailed);
}

TEST(MultilingualVocabularyTest, EmittedTokensMoveTheCandidatesOnUntilTheStreamIsReset) {
  VocabularyBench bench;
  Manager& manager = *bench.manager;
  manager.loadModels(bench.folder.path());
  manager.setCustomVocabulary({term("kubernetes")});
  const auto continuation = logits({{kBlank, 5.0f}, {1, 0.6f}});
  EXPECT_EQ(manager.selectToken(*continuation), kBlank);  // "ber" does not start the term

  const auto tokenizer = manager.tokenizer();
  manager.appendTokenTiming(0, 0, tokenizer.get());   // "▁ku"
  manager.appendTokenTiming(30, 0, tokenizer.get());  // a language tag moves nothing
  EXPECT_EQ(manager.selectToken(*continuation), 1);

  // A load rebuilds the bias from the same terms, with nothing observed.
  manager.loadModels(bench.folder.path());
  EXPECT_EQ(manager.vocabularyTerms().size(), 1u);
  EXPECT_EQ(manager.selectToken(*continuation), kBlank);
}

TEST(MultilingualVocabularyTest, OnlyTheFusedArgmaxModelFetchesTheLogitsOne) {
  struct Case {
    const char* name;
    std::set<std::string> models;
    bool damagedLogitsModel;
    bool biased;
    bool fetched;
  };
  const Case cases[] = {
      {"logits model beside it", {"decoder_joint_argmax", "decoder_joint"}, false, true, true},
      {"no logits model", {"decoder_joint_argmax"}, false, false, false},
      {"damaged logits model", {"decoder_joint_argmax", "decoder_joint"}, true, false, false},
      {"bare pair beside it", {"decoder_joint_argmax", "decoder", "joint", "decoder_joint"}, false, true, false},
      {"projected model", {"decoder_joint_noencproj", "decoder_joint"}, false, true, false},
  };
  const std::string fetchedLine =
      "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
      "decoding uses B1";
  const std::string preferringLine =
      "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
      "(decoder_joint_argmax) asset so emissions can be biased";
  const std::string disabledLine =
      "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
      "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
      "enable it.";
  // The fused-argmax model's compute units are not the fetched logits model's: it takes the
  // manager's base configuration.
  testsupport::ScopedEnvironment fusedUnits("QUENVOX_DECODERJOINT_CU", "CPU_ONLY");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedLogCapture log;
    VocabularyBench bench(c.models);
    Manager& manager = *bench.manager;
    manager.loadModels(bench.folder.path());
    EXPECT_EQ(manager.models().model(Role::decoderJoint), nullptr);  // the load opens one fused model
    if (c.damagedLogitsModel) {
      testsupport::writeBrokenBundle(bench.folder.path(), "decoder_joint.mlmodelc",
                                     testsupport::BundleFault::malformedManifest);
    }
    log->clear();
    manager.setCustomVocabulary({term("kubernetes")});
    EXPECT_EQ(manager.vocabularyBiasActive(), c.biased);
    EXPECT_EQ(manager.models().model(Role::decoderJoint) != nullptr, c.fetched);
    if (c.fetched) {
      EXPECT_EQ(manager.models().model(Role::decoderJoint)->configuration(), manager.mlConfiguration());
      EXPECT_EQ(manager.models().model(Role::decoderJointArgmax)->configuration().computeUnits,
                platform::MLComputeUnits::cpuOnly);
    }
    const auto info = log->messages(kCategory, Level::info);
    EXPECT_EQ(std::count(info.begin(), info.end(), fetchedLine), c.fetched ? 1 : 0);
    const bool argmax = c.models.contains("decoder_joint_argmax");
    EXPECT_EQ(std::count(info.begin(), info.end(), preferringLine), argmax && c.biased ? 1 : 0);
    const auto errors = log->messages(kCategory, Level::error);
    EXPECT_EQ(errors, c.biased ? std::vector<std::string>{} : std::vector<std::string>{disabledLine});
    const auto warnings = log->messages(kCategory, Level::warning);
    if (c.damagedLogitsModel) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("Custom vocabulary: failed to load decoder_joint from " +
                                          bench.folder.path().string() + ": "))
          << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(MultilingualVocabularyTest, ARebuildOvertakenByNewTermsOrALoadStoresNothing) {
  // The first rebuild waits for the logits model it fetches while new terms or a new folder
  // arrive and are rebuilt at once. What it built belongs to what they replaced: the bias
  // must match the terms and the folder set last, whichever rebuild ends last.
  struct Case {
    const char* name;
    std::function<void(Manager&, const std::filesystem::path& other)> overtake;
    bool biased;         // after the overtaking call
    bool fetchedLater;   // setting the terms again fetches the logits model
  };
  const Case cases[] = {
      {"new terms", [](Manager& manager, const std::filesystem::path&) { manager.setCustomVocabulary({}); }, false,
       true},
      // The new folder has the bare pair: the old folder's logits model must not join it.
      {"a load", [](Manager& manager, const std::filesystem::path& other) { manager.loadModels(other); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryDirectory folder, other;
    const auto geometry = testsupport::smallMultilingualGeometry();
    testsupport::writeMultilingualExport(folder.path(), geometry,
                                         {.models = {"decoder_joint_argmax", "decoder_joint"}, .pieces = kubernetesPieces});
    testsupport::writeMultilingualExport(other.path(), geometry, {.pieces = kubernetesPieces});
    std::atomic<bool> armed{false};
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    auto runtime = Manager::Runtime::standard();
    runtime.loadModel = [&](const std::filesystem::path& bundle, const platform::MLModelConfiguration& configuration) {
      if (bundle.filename() == "decoder_joint.mlmodelc" && armed.exchange(false)) {
        entered.set_value();
        released.wait();
      }
      return platform::MLModel::load(bundle, configuration);
    };
    Manager manager(std::nullopt, runtime);
    manager.loadModels(folder.path());
    armed = true;
    auto first = std::async(std::launch::async, [&] { manager.setCustomVocabulary({term("kubernetes")}); });
    entered.get_future().wait();

    c.overtake(manager, other.path());
    EXPECT_EQ(manager.vocabularyBiasActive(), c.biased);
    release.set_value();
    first.get();
    EXPECT_EQ(manager.vocabularyBiasActive(), c.biased);
    EXPECT_TRUE(manager.models().model(Role::decoderJoint) == nullptr);

    // Terms set again are biased again: the overtaken rebuild left nothing in the way.
    manager.setCustomVocabulary({term("kubernetes")});
    EXPECT_TRUE(manager.vocabularyBiasActive());
    EXPECT_EQ(manager.models().model(Role::decoderJoint) != nullptr, c.fetchedLater);
  }
}

TEST(MultilingualVocabularyTest, ATokenChoiceAllocatesNothing) {
  VocabularyBench bench;
  Manager& manager = *bench.manager;
  manager.loadModels(bench.folder.path());
  const auto scores = logits({{kBlank, 5.0f}});
  const auto tokenizer = manager.tokenizer();
  for (const bool biased : {false, true}) {
    SCOPED_TRACE(biased);
    manager.setCustomVocabulary(biased ? std::vector<CustomVocabularyTerm>{term("kubernetes")}
                                       : std::vector<CustomVocabularyTerm>{});
    manager.selectToken(*scores);
    const auto before = testsupport::allocationCount();
    for (int step = 0; step < 3; ++step) manager.selectToken(*scores);
    EXPECT_EQ(testsupport::allocationCount() - before, 0);
  }
  // A refresh after an emission reuses the storage the first refreshes sized.
  manager.appendTokenTiming(0, 0, tokenizer.get());
  manager.selectToken(*scores);
  manager.appendTokenTiming(1, 0, tokenizer.get());
  manager.selectToken(*scores);
  manager.appendTokenTiming(0, 0, tokenizer.get());
  const auto before = testsupport::allocationCount();
  manager.selectToken(*scores);
  EXPECT_EQ(testsupport::allocationCount() - before, 0);
}

TEST(MultilingualVocabularyTest, AFlipIsTracedWithTheShortestFormOfEachLogit) {
  VocabularyBench bench;
  Manager& manager = *bench.manager;
  manager.loadModels(bench.folder.path());
  manager.setCustomVocabulary({term("kubernetes")});
  manager.selectToken(*logits({{kBlank, 5.0f}, {0, 0.6f}}));
  manager.selectToken(*logits({{3, 5.0f}, {4, 0.6f}}));
  manager.selectToken(*logits({{kBlank, 5.0f}}));  // no flip, no line
  EXPECT_EQ(bench.trace, (std::vector<std::string>{"bias-flip: '<blank>'(5.0) -> '\u2581ku'(0.6)\n",
                                                   "bias-flip: '\u2581k'(5.0) -> '\u2581kub'(0.6)\n"}));
  manager.traceBiasFlip(99, 2, -0.1f, 1e-7f);
  EXPECT_EQ(bench.trace.back(), "bias-flip: '?'(-0.1) -> 'netes'(1e-07)\n");

  // Without a vocabulary every token is "?", except the blank.
  std::vector<std::string> trace;
  auto runtime = Manager::Runtime::standard();
  runtime.writeBiasTrace = [&trace](std::string_view line) { trace.emplace_back(line); };
  const Manager unloaded(std::nullopt, runtime);
  unloaded.traceBiasFlip(13087, 5, 1.0f, 2.5f);
  unloaded.traceBiasFlip(4, 5, 1.0f, 2.5f);
  EXPECT_EQ(trace, (std::vector<std::string>{"bias-flip: '<blank>'(1.0) -> '?'(2.5)\n", "bias-flip: '?'(1.0) -> '?'(2.5)\n"}));
}

}  // namespace nemotronmultilingualvocabularytests
}  // namespace quenvox
