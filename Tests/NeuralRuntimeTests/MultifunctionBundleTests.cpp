/*
 * Builds a two-function bundle and checks three things. MLModel loads one function per
 * configuration. Functions of one bundle share a single state. Loading fails when no function or
 * an unknown one is named. writeMultifunctionBundle registers two callables with FunctionBackend,
 * then writes a manifest whose functions map "add" and "read" to them through their options. The
 * state made by one loaded function is passed to every prediction, which is how a value written by
 * add is seen by read.
 */
#include <gtest/gtest.h>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Platform/NeuralRuntime/RuntimeCapabilities.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace platform;

// A bundle of two functions over one state "total" [1]: "add" adds input x to it, "read"
// returns it.
std::filesystem::path writeMultifunctionBundle(const std::filesystem::path& folder) {
  // "add" adds input x into element 0 of the shared state "total" and returns no outputs.
  FunctionBackend::registerFunction("multifunction.add", [](const FunctionModelCall& call) {
    auto total = call.prediction.state->multiArray("total");
    total->setValue(0, total->value(0) + call.input("x")->value(0));
    return std::map<std::string, MLFeatureValue>{};
  });
  FunctionBackend::registerFunction("multifunction.read", [](const FunctionModelCall& call) {
    auto out = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    out->setValue(0, call.prediction.state->multiArray("total")->value(0));
    std::map<std::string, MLFeatureValue> outputs;
    outputs.emplace("y", MLFeatureValue(out));
    return outputs;
  });
  ModelManifest manifest;
  manifest.backend = FunctionBackend::backendName;
  manifest.states = {testsupport::arrayFeature("total", {1})};
  // Each function entry is inputs, outputs and options text, and the options' function field names
  // the registered callable.
  manifest.functions["add"] = {{testsupport::arrayFeature("x", {1})}, {}, R"({"function":"multifunction.add"})"};
  manifest.functions["read"] = {{}, {testsupport::arrayFeature("y", {1})}, R"({"function":"multifunction.read"})"};
  const auto bundle = folder / "pair.mlmodelc";
  manifest.write(bundle);
  // The round trip is checked here, so every test using the bundle starts from a manifest that
  // reads back equal.
  EXPECT_EQ(ModelManifest::read(bundle), manifest);
  return bundle;
}

TEST(MultifunctionBundle, FunctionsLoadByNameAndShareOneState) {
  testsupport::TemporaryDirectory folder;
  const auto bundle = writeMultifunctionBundle(folder.path());
  MLModelConfiguration addConfiguration;
  addConfiguration.functionName = "add";
  MLModelConfiguration readConfiguration;
  readConfiguration.functionName = "read";
  const auto add = MLModel::load(bundle, addConfiguration);
  const auto read = MLModel::load(bundle, readConfiguration);
  EXPECT_EQ(add->modelDescription().inputDescriptionsByName.count("x"), 1u);
  EXPECT_EQ(read->modelDescription().outputDescriptionsByName.count("y"), 1u);

  // The state comes from read but also serves add. Two additions of 2.5 leave 5.0 in total.
  auto state = read->makeState();
  auto x = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
  x->setValue(0, 2.5);
  add->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}}), *state);
  add->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}}), *state);
  const auto result = read->prediction(MLDictionaryFeatureProvider({}), *state);
  EXPECT_EQ(result->featureValue("y")->multiArrayValue()->value(0), 5.0);

  // A state of another bundle's model is still refused.
  const auto other = MLModel::load(writeMultifunctionBundle(folder.path() / "other"), readConfiguration);
  // other comes from a second bundle with identical content, yet it refuses this state with
  // featureType. A state is tied to its own bundle, not just to matching shapes.
  EXPECT_EQ(testsupport::expectError<MLModelError>([&] { other->prediction(MLDictionaryFeatureProvider({}), *state); },
                                                   &MLModelError::code),
            MLModelError::Code::featureType);
}

TEST(MultifunctionBundle, AFunctionMustBeNamedAndKnown) {
  testsupport::TemporaryDirectory folder;
  const auto bundle = writeMultifunctionBundle(folder.path());
  // A multifunction bundle loaded without a function name is refused as invalidBundle.
  EXPECT_EQ(testsupport::expectError<MLModelError>([&] { MLModel::load(bundle); }, &MLModelError::code),
            MLModelError::Code::invalidBundle);
  MLModelConfiguration unknown;
  unknown.functionName = "generate";
  EXPECT_EQ(testsupport::expectError<MLModelError>([&] { MLModel::load(bundle, unknown); }, &MLModelError::code),
            MLModelError::Code::invalidBundle);
  // offersModelState is true by default. The override is set back to true so later tests see the
  // default.
  EXPECT_TRUE(RuntimeCapabilities::offersModelState());
  RuntimeCapabilities::setOffersModelStateForTesting(false);
  EXPECT_FALSE(RuntimeCapabilities::offersModelState());
  RuntimeCapabilities::setOffersModelStateForTesting(true);
}

}  // namespace
