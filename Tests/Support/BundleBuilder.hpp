#pragma once

// Model doubles for tests: compiled-bundle folders that the runtime layer's function backend
// computes with a C++ function, doubles that fail on demand, and deliberately broken bundles
// (the failures come from a backend of the test support, never from the product's). Families
// describe their doubles with the exact feature names, shapes and element types of the real
// models:
//
//   writeBundle(folder, "Encoder.mlmodelc",
//               {arrayFeature("mel", {1, 128, -1})},
//               {arrayFeature("encoder", {1, 1024, -1})},
//               [](const platform::FunctionModelCall& call) { ... });

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"

namespace testsupport {

// The compiled bundle's folder name of a model: "<name>.mlmodelc" (built by appending: g++ 12
// reports a false out-of-bounds copy for the sum of a string_view's string and a literal).
std::string compiledBundleName(std::string_view name);

// An array feature; -1 in the shape accepts any size.
platform::MLFeatureDescription arrayFeature(std::string name, std::vector<std::int64_t> shape,
                                            platform::MLMultiArrayDataType dataType = platform::MLMultiArrayDataType::float32);

// Writes `folder/bundleName` (a ".mlmodelc" folder name such as "Decoder.mlmodelc") whose
// outputs `function` computes, and returns its path. Like a compiled bundle it holds a
// "coremldata.bin", so the model cache judges it ready. The function is registered with the
// function backend under a name of its own for the life of the process; `parameters` reach
// it through FunctionModelCall::parameter. An existing bundle of that name is replaced.
std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<platform::MLFeatureDescription> inputs,
                                  std::vector<platform::MLFeatureDescription> outputs, platform::ModelFunction function,
                                  std::map<std::string, double> parameters = {},
                                  std::vector<platform::MLFeatureDescription> states = {});

// The same for a function already registered under `functionName`.
std::filesystem::path writeBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                  std::vector<platform::MLFeatureDescription> inputs,
                                  std::vector<platform::MLFeatureDescription> outputs, const std::string& functionName,
                                  std::map<std::string, double> parameters = {},
                                  std::vector<platform::MLFeatureDescription> states = {});

// Stores creator-defined string metadata in a bundle written above (replacing any it had), as
// models that carry their geometry or version in their metadata do.
void setCreatorDefinedMetadata(const std::filesystem::path& bundle, std::map<std::string, std::string> metadata);

// Failures injected into a working double, for tests of the paths that handle them.
struct InjectedFaults {
  std::optional<std::string> loadFailure{};           // loading fails (MLModelError io) with this text
  std::optional<std::string> predictionFailure{};     // every prediction fails with this text
  std::optional<std::int64_t> failAfterPredictions{};  // predictions after the first N fail
};

// writeBundle's double, loaded by the test support's faulty backend, which fails as told.
std::filesystem::path writeFaultyBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        std::vector<platform::MLFeatureDescription> inputs,
                                        std::vector<platform::MLFeatureDescription> outputs,
                                        platform::ModelFunction function, InjectedFaults faults,
                                        std::map<std::string, double> parameters = {});
std::filesystem::path writeFaultyBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        std::vector<platform::MLFeatureDescription> inputs,
                                        std::vector<platform::MLFeatureDescription> outputs,
                                        const std::string& functionName, InjectedFaults faults,
                                        std::map<std::string, double> parameters = {});

enum class BundleFault {
  missingManifest,    // the folder exists, its manifest does not
  malformedManifest,  // the manifest is not JSON
  unknownBackend,     // the manifest names a backend nobody registered
  failsToLoad,        // loading the bundle fails
  failsToPredict,     // it loads, and every prediction fails
};

// A bundle that is broken in the given way, with one float32 input "x" and output "y" of
// shape [1, -1] where it has a manifest at all.
std::filesystem::path writeBrokenBundle(const std::filesystem::path& folder, const std::string& bundleName,
                                        BundleFault fault);

}  // namespace testsupport
