#pragma once

// Loading one model of a family folder: "<name>.mlmodelc" when it is there, else the package
// "<name>.mlpackage" compiled now (the compiled copy is temporary, so a package is compiled
// again on every load), else a not-found failure naming the bundle.

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"

namespace quenvox {

// Throws ASRError::processingFailed(notFoundPrefix + name) when neither form exists; the
// runtime's compile and load errors pass through unchanged.
std::shared_ptr<platform::MLModel> loadCompiledOrPackage(const std::filesystem::path& folder, const std::string& name,
                                                         const platform::MLModelConfiguration& configuration,
                                                         const std::string& notFoundPrefix);
// The same with a configuration of just those compute units.
std::shared_ptr<platform::MLModel> loadCompiledOrPackage(const std::filesystem::path& folder, const std::string& name,
                                                         platform::MLComputeUnits units,
                                                         const std::string& notFoundPrefix);

}  // namespace quenvox
