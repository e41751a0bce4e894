#pragma once

// Bundle doubles that record what they were given: every call's inputs (every value as float)
// under the name the double is recorded by, for the tests to look at after a synthesis.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLFeatureValue.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace testsupport {

using ModelOutputs = std::map<std::string, platform::MLFeatureValue>;

struct BundleRecorder {
  using Inputs = std::map<std::string, std::vector<float>>;
  std::mutex lock;
  std::map<std::string, Inputs> inputs;                           // the last call's, by name
  std::map<std::string, std::vector<std::vector<float>>> times;  // the "t" input of every call
  std::map<std::string, int> calls;
  std::map<std::string, platform::MLComputeUnits> units;  // the last call's compute units
  Inputs last(const std::string& name);
  int count(const std::string& name);
};

// `compute` behind a record of every call under `name`; it is handed the inputs as recorded.
platform::ModelFunction recorded(std::shared_ptr<BundleRecorder> recorder, std::string name,
                                 std::function<ModelOutputs(const platform::FunctionModelCall&,
                                                            const BundleRecorder::Inputs&)>
                                     compute);

// Every value of an array, as float.
std::vector<float> floatValues(const platform::MLMultiArray& array);
// A float32 array of `shape` whose element i is value(i).
platform::MLFeatureValue filledFeature(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& value);

}  // namespace testsupport
