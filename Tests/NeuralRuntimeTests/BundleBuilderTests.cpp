/*
 * Tests the test support's bundle writer and its setting guards. A bundle written with a lambda
 * and parameters must load through MLModel and predict with them. Each broken-bundle fault must
 * fail at load, or for failsToPredict at prediction, with its own MLModelError code. ScopedSetting
 * and ScopedEnvironment must put back what was there when their scope ends. Each test writes its
 * bundles into its own TemporaryDirectory and loads them by path, so a bundle must be written
 * before MLModel::load is called.
 */
#include "Support/BundleBuilder.hpp"

#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace platform;
using testsupport::arrayFeature;

// Builds the [1, 2] float32 input "x" with both elements set to value: with gain 2.5 and value 2,
// the scaling lambda gives 5 in element 1.
MLDictionaryFeatureProvider oneInput(float value) {
  auto x = MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32);
  x->setValue(0, value);
  x->setValue(1, value);
  return MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}});
}

TEST(BundleBuilderTest, ALambdaComputesTheDoubleWithItsParameters) {
  testsupport::TemporaryDirectory folder;
  const auto bundle = testsupport::writeBundle(
      folder.path(), "Scale.mlmodelc", {arrayFeature("x", {1, -1})}, {arrayFeature("y", {1, -1})},
      [](const FunctionModelCall& call) {
        const auto x = call.input("x");
        auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
        // A parameter the bundle lacks falls back to 1, so the bundle's gain of 2.5 is what makes
        // the doubled-and-a-half result.
        for (std::int64_t i = 0; i < x->count(); ++i) y->setValue(i, call.parameter("gain", 1) * x->value(i));
        return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
      },
      {{"gain", 2.5}});
  EXPECT_EQ(bundle, folder.path() / "Scale.mlmodelc");
  const auto output = MLModel::load(bundle)->prediction(oneInput(2));
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->value(1), 5.0);
}

TEST(BundleBuilderTest, EachBrokenBundleFailsAsItSays) {
  testsupport::TemporaryDirectory folder;
  const struct {
    testsupport::BundleFault fault;
    MLModelError::Code loadCode;
  } cases[] = {
      {testsupport::BundleFault::missingManifest, MLModelError::Code::unsupportedBundle},
      {testsupport::BundleFault::malformedManifest, MLModelError::Code::invalidBundle},
      {testsupport::BundleFault::unknownBackend, MLModelError::Code::unknownBackend},
      {testsupport::BundleFault::failsToLoad, MLModelError::Code::io},
  };
  // Every fault is written under the same name, Broken.mlmodelc, one after another, and each must
  // fail at load with its listed code; the message is printed only when the code differs.
  for (const auto& c : cases) {
    const auto bundle = testsupport::writeBrokenBundle(folder.path(), "Broken.mlmodelc", c.fault);
    const auto error = testsupport::expectError<MLModelError>([&] { MLModel::load(bundle); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.loadCode) << error->message();
  }
  // failsToPredict is the one fault that loads: its error comes only at prediction, as
  // predictionFailed.
  const auto model =
      MLModel::load(testsupport::writeBrokenBundle(folder.path(), "Broken.mlmodelc", testsupport::BundleFault::failsToPredict));
  const auto error = testsupport::expectError<MLModelError>([&] { model->prediction(oneInput(1)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), MLModelError::Code::predictionFailed);
}

// Starts at 0, so after the guard's scope ends the test can see that the old value came back.
int flag = 0;

TEST(ScopedSettingTest, GuardsRestoreWhatWasThere) {
  {
    testsupport::ScopedSetting guard([] { return flag; }, [](int v) { flag = v; }, 7);
    EXPECT_EQ(flag, 7);
  }
  EXPECT_EQ(flag, 0);
  ::setenv("DORVIK_KIT_PROBE", "before", 1);
  {
    // Passing nullopt removes the variable for the scope; on leaving it, the earlier value
    // "before" must be set again.
    testsupport::ScopedEnvironment unset("DORVIK_KIT_PROBE", std::nullopt);
    EXPECT_EQ(std::getenv("DORVIK_KIT_PROBE"), nullptr);
  }
  EXPECT_STREQ(std::getenv("DORVIK_KIT_PROBE"), "before");
  ::unsetenv("DORVIK_KIT_PROBE");
}

}  // namespace
