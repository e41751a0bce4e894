// One multilingual model set for many managers: what a preload loads and says, the folders it
// refuses with their messages, the one compute-unit variable it reads, packages compiled
// without touching the folder, and managers adopting one set that share its models and
// tokenizer but none of their mutable arrays; terms set before an adoption bias the set.

#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace nemotronmultilingualsharedtests {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using Role = NemotronMultilingualModelRole;
using Level = AppLogger::Level;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;
using platform::MLMultiArray;
using testsupport::ScopedEnvironment;
// The log category every expected preload and adoption line is read from; lines logged under other
// categories never enter these comparisons.
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";

// Collects the roles for which the set holds a non-null model, so a test compares everything
// loaded in one check. The result is a std::set, so the order of allNemotronMultilingualModelRoles
// does not matter.
std::set<Role> presentRoles(const SharedNemotronMultilingualModels& shared) {
  std::set<Role> roles;
  for (const auto role : allNemotronMultilingualModelRoles) {
    if (shared.model(role)) roles.insert(role);
  }
  return roles;
}

class MultilingualSharedTest : public ::testing::Test {
 protected:
  // Writes the export into the fixture's single folder and returns its path. Tests that export
  // more than once remove the folder first so files from an earlier export do not remain.
  fs::path exportFolder(testsupport::MultilingualExportOptions options = {}) {
    testsupport::writeMultilingualExport(folder_.path(), geometry_, std::move(options));
    return folder_.path();
  }
  // Counts the packages compiled.
  Manager::Runtime countingRuntime() {
    // Starts from the standard runtime and replaces only compileModel. The wrapper counts before
    // it delegates, so a compile that throws is still counted.
    auto runtime = Manager::Runtime::standard();
    runtime.compileModel = [this](const fs::path& package) {
      ++compiles_;
      return platform::MLModel::compileModel(package);
    };
    return runtime;
  }

  // All five compute-unit variables start with no value, so every preload sees the defaults unless
  // a test sets one, as the compute-unit test does.
  ScopedEnvironment encoderUnits_{"QUENVOX_ENCODER_CU", std::nullopt}, decoderUnits_{"QUENVOX_DECODER_CU", std::nullopt},
      jointUnits_{"QUENVOX_JOINT_CU", std::nullopt}, fusedUnits_{"QUENVOX_DECODERJOINT_CU", std::nullopt},
      batchedUnits_{"QUENVOX_JOINT_BATCHED_CU", std::nullopt};
  // Preloading reads the folder only: a hub request would fail here.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline_{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                       true};
  testsupport::ScopedLogCapture log_;
  testsupport::TemporaryDirectory folder_;
  // Written into every export and compared with the loaded set's config(), so the logged config
  // line and the encoder step-buffer width both come from this geometry.
  NemotronMultilingualStreamingConfig geometry_ = testsupport::smallMultilingualGeometry();
  std::atomic<int> compiles_{0};
};

TEST_F(MultilingualSharedTest, APreloadOpensAtMostOneFusedModelAndSaysWhatItLoaded) {
  const std::string done = "Shared models preload complete \u2014 ready for N consumers";
  const std::string lean = "Lean B1 ship: bare decoder/joint omitted; using fused decode path only.";
  // Each case lists the decode models the export contains and the roles expected besides the
  // encoder. The cases show that a fused arg-max model or a fused package beats decoder_joint, and
  // that decoder_joint is skipped when the bare pair is present.
  const struct {
    std::string name;
    testsupport::MultilingualExportOptions options;
    std::set<Role> loaded;
    std::vector<std::string> lines;  // after the configuration's line
  } cases[] = {
      {"the bare pair", {}, {Role::decoder, Role::joint},
       {"Loaded shared decoder.mlmodelc", "Loaded shared joint.mlmodelc", done}},
      {"arg-max before decoder_joint", {.models = {"decoder_joint_argmax", "decoder_joint"}}, {Role::decoderJointArgmax},
       {"Loaded shared decoder_joint_argmax.mlmodelc", lean, done}},
      {"a package before a compiled bundle further down",
       {.models = {"decoder_joint_noencproj", "decoder_joint"}, .packaged = {"decoder_joint_noencproj"}},
       {Role::decoderJointNoEncProj},
       {"Compiled + loaded shared decoder_joint_noencproj.mlpackage", lean, done}},
      {"everything for speculative decoding",
       {.models = {"decoder", "joint", "decoder_joint_argmax", "decoder_joint", "joint_noencproj_batched"}},
       {Role::decoder, Role::joint, Role::decoderJointArgmax, Role::jointNoEncProjBatched},
       {"Loaded shared decoder.mlmodelc", "Loaded shared joint.mlmodelc", "Loaded shared decoder_joint_argmax.mlmodelc",
        "Loaded shared joint_noencproj_batched.mlmodelc", done}},
  };
  // Each case gets its own temporary folder, so no bundle from an earlier case can be picked up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    const testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_, c.options);
    const auto shared = Manager::preloadShared(folder.path());

    // The encoder is expected in every case, so it is added here rather than listed in each case.
    auto loaded = c.loaded;
    loaded.insert(Role::encoder);
    EXPECT_EQ(presentRoles(shared), loaded);
    // These two lines are the same in every case. The config line reports the chunk length, the
    // vocabulary size and the prompt count taken from geometry_.
    std::vector<std::string> lines{"Preloading shared Nemotron multilingual models from " + folder.path().string() + "...",
                                   "Loaded multilingual config: 160ms chunks, vocab=32, 128 prompts"};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(log_->messages(kCategory), lines);
    EXPECT_EQ(shared.config(), geometry_);
    EXPECT_EQ(shared.tokenizer()->langTagTokenIds(), geometry_.langTagTokenIds);
    // Token 30 is the "<en>" tag; the adoption test later expects setLanguage("en") to leave 30 as
    // the last token.
    EXPECT_EQ(shared.tokenizer()->rawToken(30), "<en>");
    // These exports do not set statefulEncoder, so the encoder is expected to be stateless.
    EXPECT_FALSE(shared.encoderIsStateful());
    // Without a configuration argument, a preload uses cpuAndNeuralEngine with the flag set to
    // true.
    EXPECT_EQ(shared.mlConfiguration(), (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, true}));
  }
}

TEST_F(MultilingualSharedTest, APackageIsCompiledForEachPreloadAndNeverKeptInTheFolder) {
  const auto folder = exportFolder();
  // Adds an encoder.mlpackage beside the encoder.mlmodelc that exportFolder already wrote.
  testsupport::writeMultilingualBundle(folder, geometry_, "encoder", {.packaged = {"encoder"}});
  // Beside its compiled bundle, a package is never compiled.
  EXPECT_EQ(Manager::preloadShared(folder, std::nullopt, countingRuntime()).encoder()->bundlePath(),
            folder / "encoder.mlmodelc");
  EXPECT_EQ(compiles_, 0);

  // After this, only the package remains, so every preload must compile it.
  fs::remove_all(folder / "encoder.mlmodelc");
  // compiles_ accumulates across both preloads. A count equal to the loop index shows that the
  // second preload compiled again instead of reusing the first copy.
  for (int preload = 1; preload <= 2; ++preload) {
    const auto shared = Manager::preloadShared(folder, std::nullopt, countingRuntime());
    EXPECT_EQ(compiles_, preload);
    // The compiled output is never written next to the package.
    EXPECT_FALSE(fs::exists(folder / "encoder.mlmodelc"));
    // The copy compiled for this preload alone is gone once loaded.
    EXPECT_NE(shared.encoder()->bundlePath().parent_path(), folder);
    EXPECT_FALSE(fs::exists(shared.encoder()->bundlePath()));
  }
}

TEST_F(MultilingualSharedTest, AFolderWithoutMetadataEncoderDecodePathOrVocabularyIsRefused) {
  // The cases reuse the fixture folder; each is wiped and rewritten before the preload.
  const auto folder = folder_.path();
  // Refusal for a batched joint whose bare decoder or joint is missing; the expected message says
  // K=4 needs both.
  const std::string smartSpec =
      "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. Either "
      "add them or remove the smart-spec asset.";
  const std::string noPath = "No decode path in " + folder.string() +
                             ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
  // A decoder without a joint yields noPath rather than smartSpec, so the decode-path check comes
  // before the batched-joint check.
  const struct {
    std::string name;
    testsupport::MultilingualExportOptions options;
    std::vector<std::string> removed;
    std::string message;
  } cases[] = {
      {"no metadata", {.writesMetadata = false}, {}, "metadata.json not found at " + (folder / "metadata.json").string() + "."},
      {"no encoder", {}, {"encoder.mlmodelc"}, "Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string()},
      {"no decode model", {.models = {}}, {}, noPath},
      {"a decoder without a joint", {.models = {"decoder", "joint_noencproj_batched"}}, {}, noPath},
      {"a batched joint beside a fused model only", {.models = {"decoder_joint", "joint_noencproj_batched"}}, {}, smartSpec},
      {"a batched joint without the bare joint",
       {.models = {"decoder", "decoder_joint_argmax", "joint_noencproj_batched"}}, {}, smartSpec},
      {"frames wider than the step buffers", {.encodedWidth = 5}, {},
       "encoder.mlmodelc declares \"encoded\" as (1, 5, 2), but its encoder step buffer (encoder_dim) holds 8 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    exportFolder(c.options);
    // Files named here are deleted after export, which is how the "no encoder" case is built.
    for (const auto& path : c.removed) fs::remove_all(folder / path);
    // expectError yields the refused message, which must match exactly.
    EXPECT_EQ(testsupport::expectError<ASRError>([&] { Manager::preloadShared(folder); }, &ASRError::message), c.message);
  }
  fs::remove_all(folder);
  // A missing tokenizer surfaces as a platform FileError, not an ASRError, so only the error's
  // presence is checked.
  exportFolder({.writesTokenizer = false});
  EXPECT_TRUE(testsupport::expectError<platform::FileError>([&] { Manager::preloadShared(folder); }));
}

TEST_F(MultilingualSharedTest, OnlyTheBatchedJointFollowsItsComputeUnitVariable) {
  // The flag here is true, while the batched joint's configuration ends with false; that
  // difference is how the two are told apart.
  const MLModelConfiguration base{MLComputeUnits::cpuAndGPU, true};
  // These four variables are set to a unit different from base, yet the checks below expect every
  // model they name to keep base.
  encoderUnits_.set("CPU");
  decoderUnits_.set("CPU");
  jointUnits_.set("CPU");
  fusedUnits_.set("CPU");
  // The lower-case value is accepted; the logged line shows it upper-cased.
  batchedUnits_.set("cpu_and_ne");
  const auto shared = Manager::preloadShared(
      exportFolder({.models = {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"}}), base);
  for (const auto role : {Role::encoder, Role::decoder, Role::joint, Role::decoderJointArgmax}) {
    EXPECT_EQ(shared.model(role)->configuration(), base);
  }
  EXPECT_EQ(shared.jointNoEncProjBatched()->configuration(),
            (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
  EXPECT_EQ(shared.mlConfiguration(), base);  // not the batched joint's
  const std::string line = "QUENVOX_JOINT_BATCHED_CU=CPU_AND_NE \u2192 MLComputeUnits.3";
  for (const auto& message : log_->messages(kCategory)) {
    // Apart from the batched joint's line, no message may begin with QUENVOX_, so the four ignored
    // variables leave no trace in the log.
    EXPECT_FALSE(message.starts_with("QUENVOX_") && message != line) << message;
  }
  EXPECT_TRUE(log_->logged(line));

  // Read whether or not the folder has the batched joint.
  log_->clear();
  // With the batched joint removed, the second preload must still log the variable's line.
  fs::remove_all(folder_.path() / "joint_noencproj_batched.mlmodelc");
  Manager::preloadShared(folder_.path(), base);
  EXPECT_TRUE(log_->logged(line));
}

TEST_F(MultilingualSharedTest, ManagersAdoptingOneSetShareItsModelsButNoneOfTheirMutableArrays) {
  // The stateful encoder makes each adopting manager allocate its own encoder state, which is
  // checked below.
  const auto shared = Manager::preloadShared(
      exportFolder({.models = {"decoder", "joint", "decoder_joint_noencproj", "joint_noencproj_batched"},
                    .statefulEncoder = true}));
  EXPECT_TRUE(shared.encoderIsStateful());
  EXPECT_TRUE(log_->logged("Encoder has MLState \u2014 per-stream state will be allocated on consumer init"));

  log_->clear();
  Manager first, second;
  first.loadFromShared(shared);
  second.loadFromShared(shared);
  // Each adoption logs exactly one line, so two managers give two identical lines.
  EXPECT_EQ(log_->messages(kCategory),
            std::vector<std::string>(2, "Nemotron multilingual manager initialized from shared models (160ms chunks)."));
  for (const Manager* manager : {&first, &second}) {
    // The tokenizer is compared by pointer, so both managers hold the set's own object.
    EXPECT_EQ(manager->tokenizer(), shared.tokenizer());
    // Absent roles, such as the fused arg-max model here, must be null in both managers as well.
    for (const auto role : allNemotronMultilingualModelRoles) EXPECT_EQ(manager->models().model(role), shared.model(role));
    EXPECT_EQ(manager->config(), geometry_);
    EXPECT_EQ(manager->mlConfiguration(), shared.mlConfiguration());
    // An adopted set has no directory, unlike a manager that loaded from a folder.
    EXPECT_EQ(manager->modelDirectory(), std::nullopt);
    // 4 here; the next test shows a batched joint that declares no window, where 8 is kept.
    EXPECT_EQ(manager->jointNoEncProjBatchedK(), 4);
    // The last token starts at 32, the vocabulary size the config line reports.
    EXPECT_EQ(manager->streamState().lastToken, 32);
    EXPECT_EQ(manager->promptId(), 101);
  }

  // Every array a stream writes is its own.
  const auto a = first.streamState(), b = second.streamState();
  // ASSERT stops the test at the first null array, so the inequality is checked only between real
  // arrays.
  for (const auto& [mine, theirs] : {std::pair{a.cacheChannel, b.cacheChannel}, std::pair{a.cacheTime, b.cacheTime},
                                     std::pair{a.cacheLen, b.cacheLen}, std::pair{a.hState, b.hState},
                                     std::pair{a.cState, b.cState}}) {
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, theirs);
  }
  ASSERT_NE(a.encoderState, nullptr);
  EXPECT_NE(a.encoderState, b.encoderState);
  const auto stepsA = first.stepBuffers(), stepsB = second.stepBuffers();
  // The 8 is the encoder_dim that the refusal test's width message also reports.
  EXPECT_EQ(stepsA.encoderStepBuf->shape(), (std::vector<std::int64_t>{1, 8, 1}));
  for (const auto& [mine, theirs] : {std::pair{stepsA.encoderStepBuf, stepsB.encoderStepBuf},
                                     std::pair{stepsA.encoderProjStepBuf, stepsB.encoderProjStepBuf},
                                     std::pair{stepsA.tokenInputBuf, stepsB.tokenInputBuf},
                                     std::pair{stepsA.tokenLenBuf, stepsB.tokenLenBuf}}) {
    ASSERT_NE(mine, nullptr);
    EXPECT_NE(mine, theirs);
  }
  EXPECT_EQ(stepsA.tokenLenBuf->value(0), 1);
  // These are the roles of this set that are present. Each role's prediction options must back its
  // outputs with arrays that no other manager shares.
  for (const auto role : {Role::encoder, Role::decoder, Role::joint, Role::decoderJointNoEncProj,
                          Role::jointNoEncProjBatched}) {
    const auto mine = first.predictionOptions(role), theirs = second.predictionOptions(role);
    ASSERT_TRUE(mine && theirs);
    for (const auto& [name, array] : mine->outputBackings) EXPECT_NE(array, theirs->outputBackings.at(name)) << name;
  }
  EXPECT_NE(first.melExtractor()->mel(), second.melExtractor()->mel());
  // The prefetch extractor also keeps its own mel array, separate from the main one within the
  // same manager.
  EXPECT_NE(first.melExtractor()->mel(), first.prefetchMelExtractor()->mel());

  // A step one stream takes leaves the other's state as it was.
  first.setForcedPrefix(true);
  first.setLanguage("en");
  EXPECT_EQ(first.streamState().lastToken, 30);
  EXPECT_EQ(first.streamState().hState->value(0), 1);
  EXPECT_EQ(second.streamState().lastToken, 32);
  EXPECT_EQ(second.streamState().hState->value(0), 0);
  // The untouched manager keeps the same hState array it had before the other manager took its
  // step.
  EXPECT_EQ(second.streamState().hState, b.hState);
}

TEST_F(MultilingualSharedTest, ABatchedJointThatDeclaresNoWindowLeavesEachConsumersWindow) {
  // Neither shape declares a window length: one has no frame dimension, and the other has -1
  // there.
  for (const auto& shape : {std::vector<std::int64_t>{640}, std::vector<std::int64_t>{1, -1, 640}}) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    // exportFolder reuses the fixture folder, so it is cleared before each shape.
    fs::remove_all(folder_.path());
    Manager manager;
    manager.loadFromShared(Manager::preloadShared(
        exportFolder({.models = {"decoder", "joint", "joint_noencproj_batched"}, .batchedProjShape = shape})));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
  }
}

TEST_F(MultilingualSharedTest, TermsSetBeforeAnAdoptionBiasTheAdoptedModels) {
  const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm({.text = "kubernetes"})};
  // Pieces that spell "kubernetes", so the adopted tokenizer can turn the term into token ids.
  const std::map<std::int64_t, std::string> pieces{{0, "\u2581ku"}, {1, "ber"}, {2, "netes"}};
  Manager manager;
  manager.setCustomVocabulary(terms);
  EXPECT_FALSE(manager.vocabularyBiasActive());  // no tokenizer yet
  manager.loadFromShared(Manager::preloadShared(exportFolder({.pieces = pieces})));
  EXPECT_TRUE(manager.vocabularyBiasActive());
  // Adoption keeps the terms exactly as they were set.
  EXPECT_EQ(manager.vocabularyTerms(), terms);

  // A set with only the fused arg-max model gives no logits to bias, and no model is fetched
  // from the folder an earlier load took its models from.
  const testsupport::TemporaryDirectory earlier, argmaxOnly;
  testsupport::writeMultilingualExport(earlier.path(), geometry_,
                                       {.models = {"decoder_joint_argmax", "decoder_joint"}, .pieces = pieces});
  testsupport::writeMultilingualExport(argmaxOnly.path(), geometry_, {.models = {"decoder_joint_argmax"}, .pieces = pieces});
  // A load from a folder gives the manager a bare decoder_joint and a model directory; the
  // adoption below must drop both.
  manager.loadModels(earlier.path());
  EXPECT_NE(manager.models().model(Role::decoderJoint), nullptr);
  log_->clear();
  // The adopted set replaces the models wholesale, so decoderJoint becomes null even though the
  // earlier folder had one, and the bias switches off with a logged reason.
  manager.loadFromShared(Manager::preloadShared(argmaxOnly.path()));
  EXPECT_EQ(manager.models().model(Role::decoderJoint), nullptr);
  EXPECT_FALSE(manager.vocabularyBiasActive());
  EXPECT_EQ(manager.modelDirectory(), std::nullopt);
  EXPECT_TRUE(log_->logged("Custom vocabulary requires a logits-producing step decoder"));
}

}  // namespace nemotronmultilingualsharedtests
}  // namespace quenvox
