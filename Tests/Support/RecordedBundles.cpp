/*
 * Wraps model functions so that each call's inputs are copied as floats into a shared
 * BundleRecorder under a name, then passed on to the wrapped computation. The getters read the
 * records under the same mutex the wrapper writes them under.
 */
#include "Support/RecordedBundles.hpp"

namespace testsupport {

BundleRecorder::Inputs BundleRecorder::last(const std::string& name) {
  std::lock_guard guard(lock);
  // A name never recorded is inserted here and yields an empty map.
  return inputs[name];
}

int BundleRecorder::count(const std::string& name) {
  std::lock_guard guard(lock);
  // Yields 0 for a name never recorded.
  return calls[name];
}

platform::ModelFunction recorded(std::shared_ptr<BundleRecorder> recorder, std::string name,
                                 std::function<ModelOutputs(const platform::FunctionModelCall&,
                                                            const BundleRecorder::Inputs&)>
                                     compute) {
  // The recorder is held by shared pointer, so it lives as long as the function. Inputs are copied
  // before the lock is taken and compute runs after it is released.
  return [recorder, name, compute](const platform::FunctionModelCall& call) {
    BundleRecorder::Inputs inputs;
    for (const auto& description : call.manifest.inputs) inputs[description.name] = floatValues(*call.input(description.name));
    {
      std::lock_guard guard(recorder->lock);
      recorder->inputs[name] = inputs;
      // Only a "t" input is kept for every call; every other input keeps just the last call's
      // values.
      if (inputs.count("t")) recorder->times[name].push_back(inputs["t"]);
      ++recorder->calls[name];
      recorder->units[name] = call.configuration.computeUnits;
    }
    return compute(call, inputs);
  };
}

std::vector<float> floatValues(const platform::MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  // Elements are read by linear index and converted to float, whatever the array's element type.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
  return values;
}

platform::MLFeatureValue filledFeature(std::vector<std::int64_t> shape, const std::function<float(std::int64_t)>& value) {
  auto array = platform::MLMultiArray::make(std::move(shape), platform::MLMultiArrayDataType::float32);
  // With value = [](auto i) { return float(i); } a [1, 3] array holds 0, 1, 2.
  for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, value(i));
  return platform::MLFeatureValue(array);
}

}  // namespace testsupport
