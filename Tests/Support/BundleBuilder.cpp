/*
 * Writes model bundle folders for tests. Every path goes through writeManifest, which deletes any
 * folder of that name and writes a ModelManifest holding a backend name, the feature descriptions
 * and a JSON options string. compiled then adds "coremldata.bin". The overloads that take a
 * function first register it under a fresh name and then forward to the ones that take a name,
 * which store that name and the parameters in the options. Faulty bundles add fault keys to those
 * options and name FaultyBackend, and writeBrokenBundle chooses one of five broken layouts.
 */
#include "Support/BundleBuilder.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Support/FaultyBackend.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

using platform::MLFeatureDescription;

std::string compiledBundleName(std::string_view name) {
  std::string file(name);
  file.append(".mlmodelc");
  return file;
}

MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape,
                                  platform::MLMultiArrayDataType dataType) {
  return {std::move(name), platform::MLFeatureType::multiArray, false,
          platform::MLMultiArrayConstraint{std::move(shape), dataType}};
}

namespace {

nlohmann::json functionOptions(const std::string& functionName, const std::map<std::string, double>& parameters) {
  // The parameter map becomes a JSON object, so {"scale": 2} gives {"function":
  // "testsupport.bundle.0", "parameters": {"scale": 2}}.
  return {{"function", functionName}, {"parameters", parameters}};
}

std::filesystem::path writeManifest(const std::filesystem::path& folder, const std::string& bundleName,
                                    const std::string& backend, std::vector<MLFeatureDescription> inputs,
                                    std::vector<MLFeatureDescription> outputs,
                                    std::vector<MLFeatureDescription> states, const nlohmann::json& options) {
  platform::ModelManifest manifest;
  manifest.backend = backend;
  manifest.inputs = std::move(inputs);
  manifest.outputs = std::move(outputs);
  manifest.states = std::move(states);
  // The manifest holds the options as serialized text.
  manifest.optionsJSON = options.dump();
  const auto bundle = folder / bundleName;
  // Removing first keeps files of an earlier bundle with the same name from surviving. A folder
  // that does not exist is no error.
  std::filesystem::remove_all(bundle);
  manifest.write(bundle);
  return bundle;
}

// Like a compiled bundle, the double holds a "coremldata.bin", so the model cache judges it ready.
std::filesystem::path compiled(const std::filesystem::path& bundle) {
  writeFile(bundle / "coremldata.bin", "compiled model data");
  return bundle;
}

// Registers the function under a name of its own for the life of the process.
std::string registered(platform::ModelFunction function) {
  // Every registration takes a new number, unique across threads because the increment is atomic.
  // This gives "testsupport.bundle.0", then ".1", and so on.
  static std::atomic<int> next{0};
  const std::string functionName = "testsupport.bundle." + std::to_string(next++);
  platform::FunctionBackend::registerFunction(functionName, std::move(function));
  return functionName;
}

}  // namespace

std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs,
                                  const std::string& functionName, std::map<std::string, double> parameters,
                                  std::vector<MLFeatureDescription> states) {
  // Only this path passes states; faulty and broken bundles have none.
  return compiled(writeManifest(folder, bundleName, platform::FunctionBackend::backendName, std::move(inputs),
                                std::move(outputs), std::move(states), functionOptions(functionName, parameters)));
}

std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<MLFeatureDescription> inputs, std::vector<MLFeatureDescription> outputs,
                                  platform::ModelFunction function, std::map<std::string, double> parameters,
                                  std::vector<MLFeatureDescription> states) {
  // Every call registers again, so the same function passed twice ends up under two names.
  return writeBundle(folder, bundleName, std::move(inputs), std::move(outputs), registered(std::move(function)),
                     std::move(parameters), std::move(states));
}

void setCreatorDefinedMetadata(const std::filesystem::path& bundle, std::map<std::string, std::string> metadata) {
  // The whole manifest is read back so that only the metadata changes when it is written again.
  auto manifest = platform::ModelManifest::read(bundle);
  manifest.creatorDefinedMetadata = std::move(metadata);
  manifest.write(bundle);
}

std::filesystem::path writeFaultyBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        std::vector<MLFeatureDescription> inputs,
                                        std::vector<MLFeatureDescription> outputs, platform::ModelFunction function,
                                        InjectedFaults faults, std::map<std::string, double> parameters) {
  return writeFaultyBundle(folder, bundleName, std::move(inputs), std::move(outputs), registered(std::move(function)),
                           std::move(faults), std::move(parameters));
}

std::filesystem::path writeFaultyBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        std::vector<MLFeatureDescription> inputs,
                                        std::vector<MLFeatureDescription> outputs, const std::string& functionName,
                                        InjectedFaults faults, std::map<std::string, double> parameters) {
  // The faulty backend is registered before any manifest names it.
  FaultyBackend::registerOnce();
  auto options = functionOptions(functionName, parameters);
  // Only the faults that are set become keys. An InjectedFaults with none set writes the same
  // options as writeBundle, while failAfterPredictions 3 adds "failAfterPredictions": 3.
  if (faults.loadFailure) options["loadFailure"] = *faults.loadFailure;
  if (faults.predictionFailure) options["predictionFailure"] = *faults.predictionFailure;
  if (faults.failAfterPredictions) options["failAfterPredictions"] = *faults.failAfterPredictions;
  return compiled(writeManifest(folder, bundleName, FaultyBackend::backendName, std::move(inputs),
                                std::move(outputs), {}, options));
}

std::filesystem::path writeBrokenBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        BundleFault fault) {
  const auto bundle = folder / bundleName;
  // Each fault starts from an empty folder. The manifest-writing cases remove it once more inside
  // writeManifest.
  std::filesystem::remove_all(bundle);
  // Returns no outputs; it is used only by the cases whose faults stop the call from counting.
  const auto nothing = [](const platform::FunctionModelCall&) {
    return std::map<std::string, platform::MLFeatureValue>{};
  };
  std::vector<MLFeatureDescription> inputs{arrayFeature("x", {1, -1})};
  std::vector<MLFeatureDescription> outputs{arrayFeature("y", {1, -1})};
  switch (fault) {
    case BundleFault::missingManifest:
      // Just the empty folder: no manifest and no "coremldata.bin".
      std::filesystem::create_directories(bundle);
      return bundle;
    case BundleFault::malformedManifest:
      // Text that no JSON parser accepts, under the manifest's own file name; compiled is not
      // called, so no "coremldata.bin" is written.
      writeFile(bundle / platform::ModelManifest::fileName, "{ this is not json");
      return bundle;
    case BundleFault::unknownBackend:
      // Empty options and no "coremldata.bin", because this path skips compiled.
      return writeManifest(folder, bundleName, "no-such-backend", std::move(inputs), std::move(outputs), {},
                           nlohmann::json::object());
    case BundleFault::failsToLoad:
      // The designated initializer sets only loadFailure and leaves the other faults empty.
      return writeFaultyBundle(folder, bundleName, std::move(inputs), std::move(outputs), nothing,
                               {.loadFailure = "broken on purpose"});
    case BundleFault::failsToPredict:
      return writeFaultyBundle(folder, bundleName, std::move(inputs), std::move(outputs), nothing,
                               {.predictionFailure = "broken on purpose"});
  }
  // Reached only for a value outside the enumerators, and then it returns the path of the folder
  // just removed.
  return bundle;
}

}  // namespace testsupport
