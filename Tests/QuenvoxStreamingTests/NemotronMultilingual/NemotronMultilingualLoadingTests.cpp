// Loading a multilingual model folder: the steps and their log lines, the decode path a folder
// offers, compute units per model, the speculative window and report, bundles found or
// compiled once, values and models refused before they size anything, a second load that
// does not mix two exports, prediction options, step buffers, and other calls served while a
// load waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace nemotronmultilingualloadingtests {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
// The log category that every expected message below is read from. Lines in other categories are
// not compared.
constexpr std::string_view kCategory = "NemotronMultilingualStreaming";
using Level = AppLogger::Level;
using Role = NemotronMultilingualModelRole;
using platform::MLComputeUnits;
using platform::MLModelConfiguration;
using testsupport::ScopedEnvironment;

// True when the exact line appears anywhere among the captured messages, whatever its position.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Collects the roles the manager holds a model for, so a test can compare which models a load left
// open as one set.
std::set<Role> loadedRoles(const Manager& manager) {
  std::set<Role> roles;
  for (const auto role : allNemotronMultilingualModelRoles) {
    if (manager.models().model(role)) roles.insert(role);
  }
  return roles;
}

// Every compute-unit variable unset for the test, whatever the environment holds.
struct CleanEnvironment {
  // Each variable is unset at construction. Tests change them through environment_, the
  // speculative switch included, because that switch also changes what a load reports.
  ScopedEnvironment encoder{"QUENVOX_ENCODER_CU", std::nullopt}, decoder{"QUENVOX_DECODER_CU", std::nullopt},
      joint{"QUENVOX_JOINT_CU", std::nullopt}, fused{"QUENVOX_DECODERJOINT_CU", std::nullopt},
      batched{"QUENVOX_JOINT_BATCHED_CU", std::nullopt}, speculative{"QUENVOX_ENABLE_SMART_SPECULATIVE", std::nullopt};
};

// A fixture for loads from one export folder. It runs offline, captures the log and gives every
// test the same small geometry.
class MultilingualLoadingTest : public ::testing::Test {
 protected:
  // Writes the export into the fixture's folder and returns that folder. Tests that need two
  // exports, or one per case, write into their own TemporaryDirectory instead.
  fs::path exportFolder(testsupport::MultilingualExportOptions options = {}) {
    testsupport::writeMultilingualExport(folder_.path(), geometry_, std::move(options));
    return folder_.path();
  }

  CleanEnvironment environment_;
  // Loading reads the folder only: a hub request would fail here.
  testsupport::ScopedSetting<bool (*)(), void (*)(bool), bool> offline_{ModelHub::offlineMode, ModelHub::setOfflineMode,
                                                                       true};
  testsupport::ScopedLogCapture log_;
  testsupport::TemporaryDirectory folder_;
  // The geometry every export is written with. The values checked in the first test (vocabulary
  // 32, 16 mel bands, encoder width 8) follow from it.
  NemotronMultilingualStreamingConfig geometry_ = testsupport::smallMultilingualGeometry();
};

TEST_F(MultilingualLoadingTest, ALoadRunsItsStepsAndSaysSo) {
  Manager manager;
  manager.loadModels(exportFolder());
  const std::string folder = folder_.path().string();
  // The export has no joint_noencproj_batched, so the speculative report is the assets-missing
  // line. Warm-up runs before the success line.
  EXPECT_EQ(log_->messages(kCategory), (std::vector<std::string>{
                              "Loading Nemotron multilingual CoreML models from " + folder + "...",
                              "Loaded multilingual config: 160ms chunks, vocab=32, 128 prompts, default=101",
                              "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
                              "inner loop",
                              "Model warm-up complete",
                              "Nemotron multilingual models loaded successfully (160ms chunks).",
                          }));
  EXPECT_EQ(manager.modelDirectory(), folder_.path());
  EXPECT_EQ(manager.config(), geometry_);
  // The default export has the bare decoder and joint, so no fused role is open.
  EXPECT_EQ(loadedRoles(manager), (std::set<Role>{Role::encoder, Role::decoder, Role::joint}));
  ASSERT_NE(manager.tokenizer(), nullptr);
  EXPECT_EQ(manager.tokenizer()->langTagTokenIds(), geometry_.langTagTokenIds);
  EXPECT_EQ(manager.melExtractor()->nMels(), 16);
  EXPECT_EQ(manager.melExtractor()->hopLength(), 160);
  // The prefetch front end is a second extractor with its own mel object, not a shared one.
  EXPECT_NE(manager.melExtractor()->mel(), manager.prefetchMelExtractor()->mel());  // two front ends
  // The decoder starts from the blank, 32 in this geometry, and the prompt starts from the
  // metadata's default, 101.
  EXPECT_EQ(manager.streamState().lastToken, 32);
  EXPECT_EQ(manager.promptId(), 101);

  // Step buffers are sized at load. The encoder step takes one frame of the 8-wide encoder output,
  // the projected step takes one frame of 640, and the token inputs hold one int32 token with a
  // length of 1.
  const auto steps = manager.stepBuffers();
  EXPECT_EQ(steps.encoderStepBuf->shape(), (std::vector<std::int64_t>{1, 8, 1}));
  EXPECT_EQ(steps.encoderProjStepBuf->shape(), (std::vector<std::int64_t>{1, 1, 640}));
  EXPECT_EQ(steps.tokenInputBuf->shape(), (std::vector<std::int64_t>{1, 1}));
  EXPECT_EQ(steps.tokenInputBuf->dataType(), platform::MLMultiArrayDataType::int32);
  EXPECT_EQ(steps.tokenLenBuf->value(0), 1);
}

TEST_F(MultilingualLoadingTest, AtMostOneFusedDecoderJointIsOpened) {
  struct Case {
    std::set<std::string> models;
    std::set<Role> loaded;
    std::optional<std::string> line;
  };
  // The cases run in priority order: decoder_joint_argmax is chosen over decoder_joint_noencproj,
  // which is chosen over decoder_joint. Only one fused model is opened, and only that one logs its
  // line.
  const Case cases[] = {
      {{"decoder_joint_argmax", "decoder_joint"}, {Role::decoderJointArgmax},
       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {{"decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint"}, {Role::decoderJointArgmax},
       "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path"},
      {{"decoder_joint_noencproj", "decoder_joint"}, {Role::decoderJointNoEncProj},
       "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path"},
      {{"decoder_joint"}, {Role::decoderJoint}, "Loaded decoder_joint \u2014 using merged inner-loop path"},
      {{"decoder", "joint"}, {Role::decoder, Role::joint}, std::nullopt},
      {{}, {}, std::nullopt},  // no decode model at all: the load succeeds, the first chunk will not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.models));
    log_->clear();
    testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_, {.models = c.models});
    Manager manager;
    ASSERT_NO_THROW(manager.loadModels(folder.path()));
    // The encoder is opened in every case, even when the folder holds no decode model.
    auto expected = c.loaded;
    expected.insert(Role::encoder);
    EXPECT_EQ(loadedRoles(manager), expected);
    const auto info = log_->messages(kCategory, Level::info);
    // Counting the lines that start with "Loaded decoder_joint" checks that no second fused model
    // was opened and logged after the chosen one.
    const auto fusedLines = std::count_if(info.begin(), info.end(), [](const std::string& line) {
      return line.starts_with("Loaded decoder_joint");
    });
    EXPECT_EQ(fusedLines, c.line ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(contains(info, *c.line));
    }
  }
}

TEST_F(MultilingualLoadingTest, EachModelTakesTheComputeUnitsOfItsOwnVariable) {
  // Each model below has its own variable. Values are matched without regard to case, and the log
  // gives the value uppercased.
  const MLModelConfiguration base{MLComputeUnits::cpuAndNeuralEngine, true};
  environment_.encoder.set("cpu_and_gpu");
  environment_.decoder.set("ALL");
  environment_.joint.set("GPU");
  environment_.fused.set("CPU_ONLY");
  environment_.batched.set("cpu_and_ne");
  const auto unitsOf = [](const Manager& manager, Role role) {
    return manager.models().model(role)->configuration();
  };
  {
    Manager manager(base);
    manager.loadModels(exportFolder({.models = {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"}}));
    EXPECT_EQ(unitsOf(manager, Role::encoder), (MLModelConfiguration{MLComputeUnits::cpuAndGPU, false}));
    EXPECT_EQ(unitsOf(manager, Role::decoder), (MLModelConfiguration{MLComputeUnits::all, false}));
    EXPECT_EQ(unitsOf(manager, Role::joint), base);  // an unknown value is ignored
    EXPECT_EQ(unitsOf(manager, Role::decoderJointArgmax), (MLModelConfiguration{MLComputeUnits::cpuOnly, false}));
    EXPECT_EQ(unitsOf(manager, Role::jointNoEncProjBatched),
              (MLModelConfiguration{MLComputeUnits::cpuAndNeuralEngine, false}));
    const auto info = log_->messages(kCategory, Level::info);
    // Each recognised variable logs its uppercased value and the units chosen. The unknown one
    // logs only the warning.
    EXPECT_TRUE(contains(info, "QUENVOX_ENCODER_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"));
    EXPECT_TRUE(contains(info, "QUENVOX_DECODER_CU=ALL \u2192 MLComputeUnits.2"));
    EXPECT_TRUE(contains(info, "QUENVOX_DECODERJOINT_CU=CPU_ONLY \u2192 MLComputeUnits.0"));
    EXPECT_TRUE(contains(info, "QUENVOX_JOINT_BATCHED_CU=CPU_AND_NE \u2192 MLComputeUnits.3"));
    EXPECT_EQ(log_->messages(kCategory, Level::warning), (std::vector<std::string>{"Unknown value for QUENVOX_JOINT_CU: GPU; ignoring"}));
  }
  // The fused-argmax model's variable is its own: the other two fused models take the base.
  for (const auto& [model, role] : {std::pair{"decoder_joint_noencproj", Role::decoderJointNoEncProj},
                                    std::pair{"decoder_joint", Role::decoderJoint}}) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_, {.models = {model}});
    Manager manager(base);
    manager.loadModels(folder.path());
    EXPECT_EQ(unitsOf(manager, role), base) << model;
  }
}

TEST(MultilingualComputeUnitsTest, TheVariableIsReadOnEveryCall) {
  testsupport::ScopedLogCapture log;
  const AppLogger logger("NemotronMultilingualStreaming");
  const MLModelConfiguration base{MLComputeUnits::cpuAndGPU, true};
  ScopedEnvironment variable("QUENVOX_TEST_CU", std::nullopt);
  // With the variable unset, the base comes back as it is.
  EXPECT_EQ(Manager::computeUnitOverride("QUENVOX_TEST_CU", base, logger), base);
  const std::tuple<const char*, MLComputeUnits, const char*> accepted[] = {
      {"cpu", MLComputeUnits::cpuOnly, "QUENVOX_TEST_CU=CPU \u2192 MLComputeUnits.0"},
      {"Cpu_Only", MLComputeUnits::cpuOnly, "QUENVOX_TEST_CU=CPU_ONLY \u2192 MLComputeUnits.0"},
      {"CPU_AND_NE", MLComputeUnits::cpuAndNeuralEngine, "QUENVOX_TEST_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
      {"cpu_and_gpu", MLComputeUnits::cpuAndGPU, "QUENVOX_TEST_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"},
      {"all", MLComputeUnits::all, "QUENVOX_TEST_CU=ALL \u2192 MLComputeUnits.2"},
  };
  for (const auto& [value, units, line] : accepted) {
    variable.set(value);
    // A fresh configuration: the base's low-precision setting is not carried over.
    EXPECT_EQ(Manager::computeUnitOverride("QUENVOX_TEST_CU", base, logger), (MLModelConfiguration{units, false}));
    EXPECT_EQ(log->systemLog().back().message, line);
  }
  // Values that match no name, the empty string and a spaced variant among them, keep the base and
  // warn with the value uppercased. The variable is read again on each call, so each set takes
  // effect at once.
  for (const char* value : {"gpu", "", "CPU AND GPU"}) {
    variable.set(value);
    EXPECT_EQ(Manager::computeUnitOverride("QUENVOX_TEST_CU", base, logger), base);
    EXPECT_EQ(log->systemLog().back().level, Level::warning);
    EXPECT_EQ(log->systemLog().back().message,
              "Unknown value for QUENVOX_TEST_CU: " + platform::UnicodeText::uppercased(value) + "; ignoring");
  }
}

TEST_F(MultilingualLoadingTest, TheSpeculativeWindowComesFromTheBatchedJoint) {
  struct Case {
    std::vector<std::int64_t> projShape;
    std::int64_t window;
  };
  // The window is the second dimension of the batched joint's encoder_proj input. A shape of
  // another rank ({640}) or a flexible dimension (-1) falls back to 8.
  const Case cases[] = {{{1, 4, 640}, 4}, {{1, 12, 640}, 12}, {{1, 750, 640}, 750}, {{640}, 8}, {{1, -1, 640}, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.projShape));
    log_->clear();
    testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_,
                                         {.models = {"decoder", "joint", "joint_noencproj_batched"},
                                          .batchedProjShape = c.projShape});
    Manager manager;
    manager.loadModels(folder.path());
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), c.window);
    const auto info = log_->messages(kCategory, Level::info);
    EXPECT_TRUE(contains(info, "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available"));
    // Among these cases, the line saying where K came from appears exactly for the windows other
    // than 8. The enabled line gives the window either way.
    EXPECT_EQ(contains(info, "Smart-spec K = " + std::to_string(c.window) +
                                 " (from joint_noencproj_batched encoder_proj input shape)"),
              c.window != 8);
    EXPECT_TRUE(contains(info, "Smart-spec: enabled (default-on; assets present; K=" + std::to_string(c.window) + ")"));
  }
}

TEST_F(MultilingualLoadingTest, ExactlyOneSpeculativeReportLine) {
  struct Case {
    std::optional<std::string> variable;
    bool batched;
    Level level;
    std::string line;
  };
  const std::string missing = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
  // A disabling value ("No", "FALSE") reports at info whether or not the assets exist. With the
  // assets missing, a set variable ("1", even "") warns while an unset one only informs. "yes"
  // with the assets present enables the path with the export's window of 4.
  const Case cases[] = {
      {"No", false, Level::info, "Smart-spec: explicitly disabled via QUENVOX_ENABLE_SMART_SPECULATIVE=No"},
      {"FALSE", true, Level::info, "Smart-spec: explicitly disabled via QUENVOX_ENABLE_SMART_SPECULATIVE=FALSE"},
      {"1", false, Level::warning, missing},
      {std::nullopt, false, Level::info, missing},
      {"", false, Level::warning, missing},
      {"yes", true, Level::info, "Smart-spec: enabled (default-on; assets present; K=4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    log_->clear();
    environment_.speculative.set(c.variable);
    testsupport::TemporaryDirectory folder;
    std::set<std::string> models{"decoder", "joint"};
    if (c.batched) models.insert("joint_noencproj_batched");
    testsupport::writeMultilingualExport(folder.path(), geometry_, {.models = models});
    Manager manager;
    manager.loadModels(folder.path());
    std::vector<std::pair<Level, std::string>> reports;
    // Every report line is collected whatever its level, so a second report, or one at the wrong
    // level, fails the comparison.
    for (const auto& entry : log_->systemLog()) {
      if (entry.message.starts_with("Smart-spec: ")) reports.emplace_back(entry.level, entry.message);
    }
    EXPECT_EQ(reports, (std::vector<std::pair<Level, std::string>>{{c.level, c.line}}));
  }
}

TEST_F(MultilingualLoadingTest, AFolderWithoutMetadataFailsAfterNamingTheFolder) {
  Manager manager;
  // The folder is stored before metadata.json is looked for. So the manager names the folder even
  // though the load fails and opens no model.
  const auto folder = exportFolder({.writesMetadata = false});
  const auto message = testsupport::expectError<ASRError>([&] { manager.loadModels(folder); }, &ASRError::message);
  EXPECT_EQ(message, "metadata.json not found at " + (folder / "metadata.json").string() +
                         ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
  EXPECT_EQ(manager.modelDirectory(), folder);
  EXPECT_TRUE(loadedRoles(manager).empty());

  // Truncated JSON fails in the JSON parser with that parser's own error. Well-formed JSON of the
  // wrong kind, an array, gives the format message.
  testsupport::writeFile(folder / "metadata.json", "{\"vocab_size\": ");
  EXPECT_THROW(manager.loadModels(folder), platform::JSONError);
  testsupport::writeFile(folder / "metadata.json", "[]");
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { manager.loadModels(folder); }, &ASRError::message),
            "Invalid multilingual metadata.json format");
}

TEST_F(MultilingualLoadingTest, IdsBeyondThe32BitModelInputsFailTheLoadBeforeAnythingIsStored) {
  Manager manager;
  // A prompt id set before the load must survive the failed load.
  manager.setPromptId(7);
  const auto folder = exportFolder();
  // 2147483648 is one past the int32 maximum and -2147483649 one below the minimum. Both parse as
  // JSON numbers but cannot be fed to a 32-bit model input.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"vocab_size": 32, "blank_idx": 2147483648})", "blank_idx"},
      {R"({"vocab_size": 32, "default_prompt_id": -2147483649})", "default_prompt_id"},
  };
  for (const auto& [json, key] : cases) {
    SCOPED_TRACE(json);
    testsupport::writeFile(folder / "metadata.json", json);
    const auto message = testsupport::expectError<ASRError>([&] { manager.loadModels(folder); }, &ASRError::message);
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->starts_with(std::string("Invalid multilingual metadata.json: ") + key + " ")) << *message;
    // Config, decoder token and prompt keep the values they had before the load, so the range
    // check runs before any metadata is stored.
    EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
    EXPECT_EQ(manager.streamState().lastToken, 13087);
    EXPECT_EQ(manager.promptId(), 7);
    EXPECT_TRUE(loadedRoles(manager).empty());
  }
}

TEST_F(MultilingualLoadingTest, AModelWhoseFramesDoNotFitTheStepBuffersIsRefused) {
  struct Case {
    testsupport::MultilingualExportOptions options;
    std::string message;
  };
  // Each message names the bundle, the shape it declares for the input or output, and the buffer
  // that shape would be copied into. 8 and 640 are this geometry's encoder width and projection
  // width.
  const std::string stepBuffer = ", but its encoder step buffer (encoder_dim) holds 8 values";
  const std::string projectedBuffer = ", but its projected encoder step buffer holds 640 values";
  const Case cases[] = {
      {{.encodedWidth = 16}, "encoder.mlmodelc declares \"encoded\" as (1, 16, 2)" + stepBuffer},
      {{.encodedAnswerShape = std::vector<std::int64_t>{8, 2}},
       "encoder.mlmodelc declares \"encoded\" as (-1, -1)" + stepBuffer},
      {{.encoderProjWidth = 512}, "encoder.mlmodelc declares \"encoder_proj\" as (1, 2, 512)" + projectedBuffer},
      {{.models = {"decoder", "joint"}, .encoderInputWidth = 16},
       "joint.mlmodelc declares \"encoder\" as (1, 16, 1)" + stepBuffer},
      {{.models = {"decoder_joint"}, .encoderInputWidth = 16},
       "decoder_joint.mlmodelc declares \"encoder\" as (1, 16, 1)" + stepBuffer},
      {{.models = {"decoder_joint_argmax"}, .encoderInputWidth = 4},
       "decoder_joint_argmax.mlmodelc declares \"encoder\" as (1, 4, 1)" + stepBuffer},
      {{.models = {"decoder_joint_noencproj"}, .encoderProjInputWidth = 512},
       "decoder_joint_noencproj.mlmodelc declares \"encoder_proj\" as (1, 1, 512)" + projectedBuffer},
      {{.models = {"decoder", "joint", "joint_noencproj_batched"}, .batchedProjShape = {1, 4, 512}},
       "joint_noencproj_batched.mlmodelc declares \"encoder_proj\" as (1, 4, 512), but its speculative window row "
       "holds 640 values"},
      // A window wider than any chunk would size the window batch and the batched logits.
      {{.models = {"decoder", "joint", "joint_noencproj_batched"}, .batchedProjShape = {1, 751, 640}},
       "joint_noencproj_batched.mlmodelc declares \"encoder_proj\" as (1, 751, 640), but a speculative window holds "
       "at most 750 frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_, c.options);
    Manager manager;
    EXPECT_EQ(testsupport::expectError<ASRError>([&] { manager.loadModels(folder.path()); }, &ASRError::message),
              c.message);
  }
  // Flexible widths are checked frame by frame instead.
  for (testsupport::MultilingualExportOptions options :
       {testsupport::MultilingualExportOptions{.encodedWidth = -1},
        testsupport::MultilingualExportOptions{.models = {"decoder_joint_noencproj"}, .encoderProjInputWidth = -1},
        testsupport::MultilingualExportOptions{.models = {"decoder", "joint", "joint_noencproj_batched"},
                                               .batchedProjShape = {1, 4, -1}}}) {
    testsupport::TemporaryDirectory folder;
    testsupport::writeMultilingualExport(folder.path(), geometry_, options);
    Manager manager;
    EXPECT_NO_THROW(manager.loadModels(folder.path()));
  }
}

TEST_F(MultilingualLoadingTest, ASecondLoadNeverMixesTwoExports) {
  struct Case {
    const char* name;
    testsupport::MultilingualExportOptions first, second;
    std::set<Role> loaded;  // after the second load
  };
  const Case cases[] = {
      // The new export offers B3 only: the old B2 must not hide it, and nothing of the old one stays.
      {"B2 then B3",
       {.models = {"decoder_joint_argmax", "joint_noencproj_batched", "decoder", "joint"}, .batchedProjShape = {1, 4, 640}},
       {.models = {"decoder_joint_noencproj"}},
       {Role::encoder, Role::decoderJointNoEncProj}},
      // A stateless encoder is never paired with the model state of the stateful one before it.
      {"stateful then stateless", {.statefulEncoder = true}, {}, {Role::encoder, Role::decoder, Role::joint}},
      {"stateful then stateful", {.statefulEncoder = true}, {.statefulEncoder = true},
       {Role::encoder, Role::decoder, Role::joint}},
  };
  // The second export uses 40 for both vocabulary size and blank, so a value of 32 after the
  // second load could only come from the first.
  auto geometry = geometry_;
  geometry.vocabSize = geometry.blankIdx = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryDirectory first, second;
    testsupport::writeMultilingualExport(first.path(), geometry_, c.first);
    testsupport::writeMultilingualExport(second.path(), geometry, c.second);
    Manager manager;
    manager.loadModels(first.path());
    // The first load's state, kept to show that a stateful second encoder gets a new state and not
    // the old one.
    const auto before = manager.streamState();

    manager.loadModels(second.path());
    EXPECT_EQ(loadedRoles(manager), c.loaded);
    // None of the second exports has a batched joint, so the window must be back at 8 and the
    // first export's fused-argmax options must be gone.
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
    EXPECT_EQ(manager.predictionOptions(Role::decoderJointArgmax), std::nullopt);
    const auto encoder = manager.models().model(Role::encoder);
    EXPECT_EQ(encoder->bundlePath().parent_path(), second.path());
    EXPECT_EQ(manager.config().vocabSize, 40);
    const auto state = manager.streamState();
    EXPECT_EQ(state.lastToken, 40);
    // The encoder's model state, when there is one, is the new encoder's own.
    EXPECT_EQ(state.encoderState != nullptr, c.second.statefulEncoder);
    if (state.encoderState) {
      // The state must belong to the encoder now open, not merely exist.
      EXPECT_EQ(state.encoderState->owner(), encoder.get());
      EXPECT_NE(state.encoderState, before.encoderState);
    }
  }
}

TEST_F(MultilingualLoadingTest, AReloadThatFailsKeepsNothingOfTheExportBefore) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::set<Role> loaded;  // what the failed load had loaded
  };
  // A broken encoder bundle fails before any model is opened. A missing tokenizer fails only after
  // the encoder and the fused model are open.
  const Case cases[] = {
      {"broken encoder",
       [](const fs::path& folder) {
         testsupport::writeBrokenBundle(folder, "encoder.mlmodelc", testsupport::BundleFault::malformedManifest);
       },
       {}},
      {"no vocabulary", [](const fs::path& folder) { fs::remove(folder / "tokenizer.json"); },
       {Role::encoder, Role::decoderJointNoEncProj}},
  };
  auto geometry = geometry_;
  geometry.vocabSize = geometry.blankIdx = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TemporaryDirectory first, second;
    // The pieces spell the vocabulary term set below, so a bias is active before the failed
    // reload.
    testsupport::writeMultilingualExport(first.path(), geometry_,
                                         {.models = {"decoder_joint_argmax", "decoder", "joint"},
                                          .statefulEncoder = true,
                                          .pieces = {{0, "\u2581ku"}, {1, "ber"}, {2, "netes"}}});
    testsupport::writeMultilingualExport(second.path(), geometry, {.models = {"decoder_joint_noencproj"}});
    c.damage(second.path());
    Manager manager;
    manager.setCustomVocabulary({CustomVocabularyTerm({.text = "kubernetes"})});
    manager.loadModels(first.path());
    ASSERT_TRUE(manager.vocabularyBiasActive());

    EXPECT_ANY_THROW(manager.loadModels(second.path()));
    // The new metadata is stored before the failing step, so vocabulary and decoder token are
    // already 40. Everything else built from the first export (tokenizer, bias, prediction
    // options, step buffers, caches, encoder state) must be cleared.
    EXPECT_EQ(manager.config().vocabSize, 40);
    EXPECT_EQ(loadedRoles(manager), c.loaded);
    // An encoder left open by the failed load must come from the second folder.
    if (const auto encoder = manager.models().model(Role::encoder)) {
      EXPECT_EQ(encoder->bundlePath().parent_path(), second.path());
    }
    EXPECT_EQ(manager.tokenizer(), nullptr);
    EXPECT_FALSE(manager.vocabularyBiasActive());
    for (const auto role : allNemotronMultilingualModelRoles) EXPECT_EQ(manager.predictionOptions(role), std::nullopt);
    EXPECT_EQ(manager.stepBuffers().encoderStepBuf, nullptr);
    const auto state = manager.streamState();
    EXPECT_EQ(state.cacheChannel, nullptr);
    EXPECT_EQ(state.hState, nullptr);
    EXPECT_EQ(state.encoderState, nullptr);
    EXPECT_EQ(state.lastToken, 40);
  }
}

TEST_F(MultilingualLoadingTest, APresentModelThatFailsToLoadFailsTheWholeLoad) {
  const auto folder = exportFolder();
  // The joint bundle is damaged while the encoder loaded before it stays intact.
  testsupport::writeBrokenBundle(folder, "joint.mlmodelc", testsupport::BundleFault::malformedManifest);
  Manager manager;
  EXPECT_EQ(testsupport::expectError<platform::MLModelError>([&] { manager.loadModels(folder); },
                                                             &platform::MLModelError::code),
            platform::MLModelError::Code::invalidBundle);
  EXPECT_EQ(manager.tokenizer(), nullptr);  // nothing after the joint was looked at

  // With the joint gone, a decoder alone does not stop the load. So the load reaches the missing
  // tokenizer, which fails as a FileError.
  fs::remove_all(folder / "joint.mlmodelc");
  fs::remove(folder / "tokenizer.json");
  EXPECT_THROW(manager.loadModels(folder), platform::FileError);
  // Without an encoder, the error names both bundle forms the loader looks for.
  fs::remove_all(folder / "encoder.mlmodelc");
  EXPECT_EQ(testsupport::expectError<ASRError>([&] { manager.loadModels(folder); }, &ASRError::message),
            "Could not find encoder.mlmodelc or encoder.mlpackage in " + folder.string());
}

TEST_F(MultilingualLoadingTest, AStatefulEncoderGetsItsModelState) {
  Manager manager;
  manager.loadModels(exportFolder({.statefulEncoder = true}));
  EXPECT_NE(manager.streamState().encoderState, nullptr);
  EXPECT_TRUE(contains(log_->messages(kCategory, Level::info),
                       "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path"));
}

// --- Bundles ---

struct CompilerDouble {
  // Counts calls to the compile function across every manager given this double's runtime.
  std::atomic<int> compiles{0};
  // When set, compiling throws invalidBundle with this message and compiles nothing.
  std::optional<std::string> failure;
  // When set, moving a compiled bundle beside its package throws a permission-denied FileError and
  // moves nothing.
  std::optional<std::string> moveFailure;

  Manager::Runtime runtime() {
    auto runtime = Manager::Runtime::standard();
    // The functions capture this, so the double must outlive every manager made with its runtime.
    // Without a failure set, they pass through to the real compiler and file move.
    runtime.compileModel = [this](const fs::path& package) {
      ++compiles;
      if (failure) throw platform::MLModelError(platform::MLModelError::Code::invalidBundle, *failure);
      return platform::MLModel::compileModel(package);
    };
    runtime.moveItem = [this](const fs::path& from, const fs::path& to) {
      if (moveFailure) throw platform::FileError("move " + from.string() + " to", to, std::make_error_code(std::errc::permission_denied));
      platform::FileSystem::moveItem(from, to);
    };
    return runtime;
  }
};

TEST_F(MultilingualLoadingTest, APackageIsCompiledOnceAndKeptBesideIt) {
  CompilerDouble compiler;
  // Encoder and joint are exported as packages only, so both must be compiled.
  const auto folder = exportFolder({.models = {"decoder", "joint"}, .packaged = {"encoder", "joint"}});
  Manager manager(std::nullopt, compiler.runtime());
  manager.loadModels(folder);
  EXPECT_EQ(compiler.compiles, 2);
  const auto info = log_->messages(kCategory, Level::info);
  EXPECT_TRUE(contains(info, "Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
  EXPECT_TRUE(contains(info, "Compiling joint.mlpackage to .mlmodelc (first run only)..."));
  EXPECT_TRUE(fs::is_directory(folder / "encoder.mlmodelc"));
  EXPECT_TRUE(fs::is_directory(folder / "joint.mlmodelc"));
  EXPECT_TRUE(fs::is_directory(folder / "encoder.mlpackage"));  // the package stays
  EXPECT_EQ(manager.models().model(Role::encoder)->bundlePath(), folder / "encoder.mlmodelc");

  // A later load, by this manager or another, compiles nothing.
  log_->clear();
  // A second manager and a reload by the first both find the cached .mlmodelc bundles.
  Manager(std::nullopt, compiler.runtime()).loadModels(folder);
  manager.loadModels(folder);
  EXPECT_EQ(compiler.compiles, 2);
  for (const auto& line : log_->messages(kCategory)) EXPECT_FALSE(line.starts_with("Compiling")) << line;
}

TEST_F(MultilingualLoadingTest, ACompiledBundleIsTakenOverItsPackage) {
  CompilerDouble compiler;
  const auto folder = exportFolder();
  // The encoder is present in both forms. The compiled one is loaded and the package is never
  // compiled.
  testsupport::writeMultilingualBundle(folder, geometry_, "encoder", {.packaged = {"encoder"}});
  Manager manager(std::nullopt, compiler.runtime());
  manager.loadModels(folder);
  EXPECT_EQ(compiler.compiles, 0);
  EXPECT_EQ(manager.models().model(Role::encoder)->bundlePath(), folder / "encoder.mlmodelc");
}

TEST_F(MultilingualLoadingTest, AFolderThatKeepsNothingCompilesOnEveryLoad) {
  CompilerDouble compiler;
  // Every move fails, so no compiled bundle is ever kept beside its package.
  compiler.moveFailure = "read-only";
  const auto folder = exportFolder({.packaged = {"encoder"}});
  Manager manager(std::nullopt, compiler.runtime());
  for (int load = 1; load <= 2; ++load) {
    log_->clear();
    manager.loadModels(folder);
    // The compile count rises with each load, since nothing was cached.
    EXPECT_EQ(compiler.compiles, load);
    const auto warnings = log_->messages(kCategory, Level::warning);
    ASSERT_EQ(warnings.size(), 1u);
    // The one warning names the temporary bundle that could not be moved and the folder it was
    // meant for. The load then goes on with the temporary copy.
    EXPECT_EQ(warnings[0], "Could not cache compiled model next to .mlpackage (Cannot move " +
                               manager.models().model(Role::encoder)->bundlePath().string() + " to " +
                               (folder / "encoder.mlmodelc").string() + ": Permission denied); using temp path.");
    // The copy compiled for this load alone is gone once loaded, with the compiler's folder.
    const auto temporary = manager.models().model(Role::encoder)->bundlePath();
    EXPECT_NE(temporary.parent_path(), folder);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(temporary.parent_path()));
    EXPECT_FALSE(fs::exists(folder / "encoder.mlmodelc"));
  }
}

TEST_F(MultilingualLoadingTest, ACompileFailureEndsTheLoadUnchanged) {
  CompilerDouble compiler;
  compiler.failure = "the package holds no model";
  // Only the decoder is a package, so the encoder loads before the compile fails.
  const auto folder = exportFolder({.packaged = {"decoder"}});
  Manager manager(std::nullopt, compiler.runtime());
  const auto error = testsupport::expectError<platform::MLModelError>([&] { manager.loadModels(folder); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "the package holds no model");
  EXPECT_NE(manager.models().model(Role::encoder), nullptr);  // loaded before the failure, kept
  EXPECT_EQ(manager.models().model(Role::decoder), nullptr);
}

// --- Prediction options ---

TEST_F(MultilingualLoadingTest, OutputsOfAFixedShapeThatAreNotFedBackGetTheirOwnBackings) {
  // The batched joint's window is flexible (-1), so its logits have no fixed shape.
  const auto folder = exportFolder({.models = {"decoder", "joint", "decoder_joint_argmax", "joint_noencproj_batched"},
                                    .batchedProjShape = {1, -1, 640}});
  Manager first, second;
  first.loadModels(folder);
  second.loadModels(folder);
  // The names of the outputs that have a backing array, or none when the role has no options.
  const auto names = [](const std::optional<platform::MLPredictionOptions>& options) {
    std::set<std::string> found;
    if (options) {
      for (const auto& [name, array] : options->outputBackings) found.insert(name);
    }
    return found;
  };
  EXPECT_EQ(names(first.predictionOptions(Role::encoder)), (std::set<std::string>{"encoded", "encoder_proj"}));
  EXPECT_EQ(names(first.predictionOptions(Role::decoder)), (std::set<std::string>{"decoder_out"}));
  EXPECT_EQ(names(first.predictionOptions(Role::joint)), (std::set<std::string>{"logits"}));
  EXPECT_EQ(names(first.predictionOptions(Role::decoderJointArgmax)), (std::set<std::string>{"token_id"}));
  // Flexible logits: no options at all, so predictions allocate.
  EXPECT_EQ(first.predictionOptions(Role::jointNoEncProjBatched), std::nullopt);
  EXPECT_EQ(first.predictionOptions(Role::decoderJoint), std::nullopt);  // no model

  // Backings belong to each manager: two managers loading one folder get different arrays. The
  // decoder's backing is one step, [1, 640, 1].
  const auto backing = first.predictionOptions(Role::decoder)->outputBackings.at("decoder_out");
  EXPECT_EQ(backing->shape(), (std::vector<std::int64_t>{1, 640, 1}));
  EXPECT_NE(backing, second.predictionOptions(Role::decoder)->outputBackings.at("decoder_out"));
  // Without a model there is nothing to back, so no options are made.
  EXPECT_EQ(Manager::makePredictionOptions(nullptr), std::nullopt);
}

// --- Re-entrancy ---

TEST_F(MultilingualLoadingTest, OtherCallsAreServedWhileALoadWaitsForItsCompiler) {
  const auto folder = exportFolder({.packaged = {"encoder"}});
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  auto runtime = Manager::Runtime::standard();
  // The compiler signals that the load has reached it, then blocks until the test releases it, so
  // the load is held partway through.
  runtime.compileModel = [&entered, released](const fs::path& package) {
    entered.set_value();
    released.wait();
    return platform::MLModel::compileModel(package);
  };
  Manager manager(std::nullopt, runtime);
  auto load = std::async(std::launch::async, [&] { manager.loadModels(folder); });
  entered.get_future().wait();

  // These calls run on another thread while the load is blocked, and they must not wait for the
  // load to finish.
  auto other = std::async(std::launch::async, [&] {
    manager.setPromptId(9);
    manager.setLanguage("fr");
    return std::make_pair(manager.config().vocabSize, manager.modelDirectory());
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a call waited for the compiler";
  const auto [vocabSize, directory] = other.get();
  EXPECT_EQ(vocabSize, 32);  // the load has come that far
  EXPECT_EQ(directory, folder);
  // Releasing lets the load compile and finish. get rethrows anything the load threw.
  release.set_value();
  load.get();
  EXPECT_NE(manager.models().model(Role::encoder), nullptr);
}

}  // namespace nemotronmultilingualloadingtests
}  // namespace quenvox
