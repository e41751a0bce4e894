#include "Support/BundleBuilder.hpp"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

using platform::MLFeatureDescription;

MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape,
                                  platform::MLMultiArrayDataType dataType) {
  return {std::move(name), platform::MLFeatureType::multiArray, false,
          platform::MLMultiArrayConstraint{std::move(shape), dataType}};
}

namespace {

std::string optionsJSON(const std::string& functionName, const std::map<std::string, double>& parameters,
                        const std::string& extra = "") {
  std::string json = "{\"function\":\"" + functionName + "\",\"parameters\":{";
  bool first = true;
  for (const auto& [key, value] : parameters) {
    if (!first) json += ",";
    first = false;
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value);
    json += "\"" + key + "\":" + number;
  }
  return json + "}" + extra + "}";
}

std::filesystem::path writeManifest(const std::filesystem::path& folder, const std::string& bundleName,
                                    platform::ModelManifest manifest) {
  const auto bundle = folder / bundleName;
  std::filesystem::remove_all(bundle);
  manifest.write(bundle);
  return bundle;
}

}  // namespace

std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs,
                                  const std::string& functionName, std::map<std::string, double> parameters,
                                  std::vector<MLFeatureDescription> states) {
  platform::ModelManifest manifest;
  manifest.backend = platform::FunctionBackend::backendName;
  manifest.inputs = std::move(inputs);
  manifest.outputs = std::move(outputs);
  manifest.states = std::move(states);
  manifest.optionsJSON = optionsJSON(functionName, parameters);
  const auto bundle = writeManifest(folder, bundleName, std::move(manifest));
  writeFile(bundle / "coremldata.bin", "compiled model data");
  return bundle;
}

std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs,
                                  platform::ModelFunction function, std::map<std::string, double> parameters,
                                  std::vector<MLFeatureDescription> states) {
  static std::atomic<int> next{0};
  const std::string functionName = "testsupport.bundle." + std::to_string(next++);
  platform::FunctionBackend::registerFunction(functionName, std::move(function));
  return writeBundle(folder, bundleName, std::move(inputs), std::move(outputs), functionName, std::move(parameters),
                     std::move(states));
}

std::filesystem::path writeBrokenBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        BundleFault fault) {
  const auto bundle = folder / bundleName;
  std::filesystem::remove_all(bundle);
  switch (fault) {
    case BundleFault::missingManifest:
      std::filesystem::create_directories(bundle);
      return bundle;
    case BundleFault::malformedManifest:
      writeFile(bundle / platform::ModelManifest::fileName, "{ this is not json");
      return bundle;
    default:
      break;
  }
  platform::ModelManifest manifest;
  manifest.backend = fault == BundleFault::unknownBackend ? "no-such-backend" : platform::FunctionBackend::backendName;
  manifest.inputs = {arrayFeature("x", {1, -1})};
  manifest.outputs = {arrayFeature("y", {1, -1})};
  const std::string extra = fault == BundleFault::failsToLoad      ? ",\"loadFailure\":\"broken on purpose\""
                            : fault == BundleFault::failsToPredict ? ",\"predictionFailure\":\"broken on purpose\""
                                                                   : "";
  static const bool registered = [] {
    platform::FunctionBackend::registerFunction("testsupport.broken", [](const platform::FunctionModelCall&) {
      return std::map<std::string, platform::MLFeatureValue>{};
    });
    return true;
  }();
  (void)registered;
  manifest.optionsJSON = optionsJSON("testsupport.broken", {}, extra);
  return writeManifest(folder, bundleName, std::move(manifest));
}

}  // namespace testsupport
