// Warm-up at the end of a load: one prediction per usable model, in order, with neutral
// inputs; failures cost only their step, and the stream state is left exactly as it was.

#include <gtest/gtest.h>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Manager = StreamingNemotronMultilingualAsrManager;
using Call = testsupport::ModelCallLog::Call;
using Role = NemotronMultilingualModelRole;

struct WarmupCase {
  const char* name;
  testsupport::MultilingualExportOptions options;
  std::vector<CustomVocabularyTerm> terms;
  std::set<Role> loaded;    // the models the load left, each with its prediction options
  std::vector<Call> calls;  // the predictions the load made
  std::size_t stateInputs;  // the stream-state arrays those predictions were given
};

class MultilingualWarmupTest : public ::testing::TestWithParam<WarmupCase> {};

TEST_P(MultilingualWarmupTest, EachUsableModelPredictsOnceInOrder) {
  const auto& c = GetParam();
  testsupport::ScopedLogCapture log;
  testsupport::TemporaryDirectory folder;
  auto calls = std::make_shared<testsupport::ModelCallLog>();
  auto options = c.options;
  options.calls = calls;
  testsupport::writeMultilingualExport(folder.path(), testsupport::smallMultilingualGeometry(), options);
  Manager manager;
  manager.setCustomVocabulary(c.terms);
  manager.loadModels(folder.path());
  EXPECT_EQ(calls->calls(), c.calls);
  EXPECT_TRUE(log->logged("Model warm-up complete"));
  // Options are made after the bias: a logits model it fetched has its own too.
  for (const auto role : allNemotronMultilingualModelRoles) {
    EXPECT_EQ(manager.models().model(role) != nullptr, c.loaded.contains(role)) << static_cast<int>(role);
    EXPECT_EQ(manager.predictionOptions(role).has_value(), c.loaded.contains(role)) << static_cast<int>(role);
  }

  // The predictions ran on the very arrays of the stream state, and the state afterwards is
  // those arrays with their values: nothing answered became state or was written into it
  // (the doubles' outputs are never zero).
  const auto state = manager.streamState();
  const std::map<std::string, std::shared_ptr<platform::MLMultiArray>> held{
      {"cache_channel", state.cacheChannel}, {"cache_time", state.cacheTime}, {"cache_len", state.cacheLen},
      {"h_in", state.hState},                {"c_in", state.cState}};
  std::size_t seen = 0;
  for (const auto& inputs : calls->inputs()) {
    for (const auto& [name, array] : inputs) {
      if (!held.contains(name)) continue;
      EXPECT_EQ(array, held.at(name)) << name;
      ++seen;
    }
  }
  EXPECT_EQ(seen, c.stateInputs);
  for (const auto& array : {state.hState, state.cState, state.cacheChannel, state.cacheTime}) {
    for (std::int64_t i = 0; i < array->count(); ++i) ASSERT_EQ(array->value(i), 0);
  }
  EXPECT_EQ(state.cacheLen->value(0), 1);
  EXPECT_EQ(state.lastToken, 32);
}

const CustomVocabularyTerm kubernetes({.text = "kubernetes"});

INSTANTIATE_TEST_SUITE_P(
    Folders, MultilingualWarmupTest,
    ::testing::Values(
        WarmupCase{"bare",
                   {},
                   {},
                   {Role::encoder, Role::decoder, Role::joint},
                   {{"encoder", std::nullopt}, {"decoder", 32}, {"joint", std::nullopt}},
                   5},
        WarmupCase{"fusedLogits",
                   {.models = {"decoder_joint"}},
                   {},
                   {Role::encoder, Role::decoderJoint},
                   {{"encoder", std::nullopt}, {"decoder_joint", 32}},
                   5},
        // The fused-argmax model alone is warmed, also when the vocabulary fetched the logits one.
        WarmupCase{"fusedArgmaxAndLogits",
                   {.models = {"decoder_joint_argmax", "decoder_joint"}},
                   {kubernetes},
                   {Role::encoder, Role::decoderJointArgmax, Role::decoderJoint},
                   {{"encoder", std::nullopt}, {"decoder_joint_argmax", 32}},
                   5},
        // The model fed projected frames is never warmed.
        WarmupCase{"projected",
                   {.models = {"decoder_joint_noencproj"}},
                   {},
                   {Role::encoder, Role::decoderJointNoEncProj},
                   {{"encoder", std::nullopt}},
                   3},
        WarmupCase{"batched",
                   {.models = {"decoder", "joint", "joint_noencproj_batched"}},
                   {},
                   {Role::encoder, Role::decoder, Role::joint, Role::jointNoEncProjBatched},
                   {{"encoder", std::nullopt}, {"decoder", 32}, {"joint", std::nullopt}, {"joint_noencproj_batched", std::nullopt}},
                   5},
        // A stateful encoder refuses a prediction without its state: the other steps still run.
        WarmupCase{"statefulEncoder",
                   {.statefulEncoder = true},
                   {},
                   {Role::encoder, Role::decoder, Role::joint},
                   {{"decoder", 32}, {"joint", std::nullopt}},
                   2},
        WarmupCase{"noDecodeModel", {.models = {}}, {}, {Role::encoder}, {{"encoder", std::nullopt}}, 3}),
    [](const ::testing::TestParamInfo<WarmupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenvox
