#pragma once

// The backend of small deterministic models whose computation is a C++ function registered
// under a name. Tests build bundles for it to stand in for real models. Manifest options:
//
//   "function":   name of the registered function that computes the outputs
//   "parameters": an object of numbers handed to the function (optional)

#include <functional>
#include <map>
#include <string>

#include "Platform/NeuralRuntime/NeuralBackend.hpp"

namespace platform {

struct FunctionModelCall {
  const BackendPrediction& prediction;
  const ModelManifest& manifest;
  const MLModelConfiguration& configuration;
  const std::map<std::string, double>& parameters;

  // The array input of that name; throws MLModelError(featureType) when it is absent.
  std::shared_ptr<MLMultiArray> input(const std::string& name) const;
  // The number parameter of that name, or the fallback.
  double parameter(const std::string& name, double fallback) const;
};

using ModelFunction = std::function<std::map<std::string, MLFeatureValue>(const FunctionModelCall& call)>;

class FunctionBackend : public NeuralBackend {
 public:
  static constexpr const char* backendName = "function";

  // Registers (or replaces) the function of a name, process-wide.
  static void registerFunction(const std::string& name, ModelFunction function);
  static void unregisterFunction(const std::string& name);

  std::string_view name() const override { return backendName; }
  std::unique_ptr<BackendModel> load(const std::filesystem::path& bundle, const ModelManifest& manifest,
                                     const MLModelConfiguration& configuration) const override;
};

}  // namespace platform
