/*
 * Lets named C++ functions stand in for models. registerFunction stores a function in one
 * process-wide table under a mutex. load reads the function name and numeric parameters from the
 * manifest's options JSON, copies the registered function out of the table, and wraps it in a
 * FunctionModel whose predict calls it. Because the function is copied at load time, unregistering
 * or replacing a name later leaves models that are already loaded unchanged.
 */
#include "Platform/NeuralRuntime/FunctionBackend.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {
namespace {

// Shared by every FunctionBackend; the mutex guards the map against concurrent registering,
// unregistering and loading.
struct FunctionTable {
  std::mutex lock;
  std::map<std::string, ModelFunction> functions;
};

FunctionTable& table() {
  static FunctionTable instance;
  return instance;
}

[[noreturn]] void invalid(const std::filesystem::path& bundle, const std::string& fault) {
  throw MLModelError(MLModelError::Code::invalidBundle, "function model " + bundle.string() + ": " + fault);
}

class FunctionModel : public BackendModel {
 public:
  FunctionModel(ModelFunction function, ModelManifest manifest, MLModelConfiguration configuration,
                std::map<std::string, double> parameters)
      : function_(std::move(function)),
        manifest_(std::move(manifest)),
        configuration_(configuration),
        parameters_(std::move(parameters)) {}

  // Nothing is checked here; the function reads its inputs and parameters through
  // FunctionModelCall.
  std::map<std::string, MLFeatureValue> predict(const BackendPrediction& prediction) const override {
    return function_(FunctionModelCall{prediction, manifest_, configuration_, parameters_});
  }

 private:
  ModelFunction function_;
  ModelManifest manifest_;
  MLModelConfiguration configuration_;
  std::map<std::string, double> parameters_;
};

}  // namespace

// Throws featureType when the input is missing or is not an array, so functions need no null
// check.
std::shared_ptr<MLMultiArray> FunctionModelCall::input(const std::string& name) const {
  const auto value = prediction.inputs.featureValue(name);
  if (!value || !value->multiArrayValue()) {
    throw MLModelError(MLModelError::Code::featureType, "the model needs an array input \"" + name + "\"");
  }
  return value->multiArrayValue();
}

// A parameter absent from the options gives the caller's fallback.
double FunctionModelCall::parameter(const std::string& name, double fallback) const {
  const auto found = parameters.find(name);
  return found == parameters.end() ? fallback : found->second;
}

void FunctionBackend::registerFunction(const std::string& name, ModelFunction function) {
  auto& functions = table();
  std::lock_guard guard(functions.lock);
  // Assigning through operator[] replaces an earlier function of the same name.
  functions.functions[name] = std::move(function);
}

void FunctionBackend::unregisterFunction(const std::string& name) {
  auto& functions = table();
  std::lock_guard guard(functions.lock);
  functions.functions.erase(name);
}

std::unique_ptr<BackendModel> FunctionBackend::load(const std::filesystem::path& bundle, const ModelManifest& manifest,
                                                    const MLModelConfiguration& configuration) const {
  // Options that fail to parse become a null JSON value, which fails the object check, so
  // unparsable JSON and a non-object give the same error.
  const auto options = platform::JSONReading::parseIfValid(manifest.optionsJSON).value_or(nlohmann::json());
  if (!options.is_object()) invalid(bundle, "options are not a JSON object");
  if (!options.contains("function") || !options["function"].is_string()) invalid(bundle, "names no \"function\"");
  const auto functionName = options["function"].get<std::string>();

  std::map<std::string, double> parameters;
  if (options.contains("parameters")) {
    if (!options["parameters"].is_object()) invalid(bundle, "\"parameters\" must be an object");
    // Every value must be a number; integers are kept as double, so {"beam": 4} gives 4.0.
    for (const auto& [key, value] : options["parameters"].items()) {
      if (!value.is_number()) invalid(bundle, "parameter \"" + key + "\" is not a number");
      parameters[key] = value.get<double>();
    }
  }
  ModelFunction function;
  {
    auto& functions = table();
    std::lock_guard guard(functions.lock);
    const auto found = functions.functions.find(functionName);
    if (found == functions.functions.end()) invalid(bundle, "no model function named \"" + functionName + "\" is registered");
    function = found->second;
  }
  return std::make_unique<FunctionModel>(std::move(function), manifest, configuration, std::move(parameters));
}

}  // namespace platform
