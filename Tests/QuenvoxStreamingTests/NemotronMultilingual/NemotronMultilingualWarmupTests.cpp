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

struct WarmupCase {
  const char* name;
  testsupport::MultilingualExportOptions options;
  std::vector<CustomVocabularyTerm> terms;
  std::vector<Call> calls;  // the predictions the load made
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

  // Nothing the predictions answered became state: the doubles' outputs are never zero.
  const auto state = manager.streamState();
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
        WarmupCase{"bare", {}, {}, {{"encoder", std::nullopt}, {"decoder", 32}, {"joint", std::nullopt}}},
        WarmupCase{"fusedLogits", {.models = {"decoder_joint"}}, {}, {{"encoder", std::nullopt}, {"decoder_joint", 32}}},
        // The fused-argmax model alone is warmed, also when the vocabulary fetched the logits one.
        WarmupCase{"fusedArgmaxAndLogits",
                   {.models = {"decoder_joint_argmax", "decoder_joint"}},
                   {kubernetes},
                   {{"encoder", std::nullopt}, {"decoder_joint_argmax", 32}}},
        // The model fed projected frames is never warmed.
        WarmupCase{"projected", {.models = {"decoder_joint_noencproj"}}, {}, {{"encoder", std::nullopt}}},
        WarmupCase{"batched",
                   {.models = {"decoder", "joint", "joint_noencproj_batched"}},
                   {},
                   {{"encoder", std::nullopt}, {"decoder", 32}, {"joint", std::nullopt}, {"joint_noencproj_batched", std::nullopt}}},
        // A stateful encoder refuses a prediction without its state: the other steps still run.
        WarmupCase{"statefulEncoder", {.statefulEncoder = true}, {}, {{"decoder", 32}, {"joint", std::nullopt}}},
        WarmupCase{"noDecodeModel", {.models = {}}, {}, {{"encoder", std::nullopt}}}),
    [](const ::testing::TestParamInfo<WarmupCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quenvox
