/*
 * Finds a named model in a folder and loads it, preferring the compiled form over a package
 * compiled on demand; the second overload only builds a configuration from compute units and
 * delegates to the first.
 */
#include "Quenvox/ASR/EncoderDecoder/ModelBundleLocator.hpp"

#include "Platform/NeuralRuntime/TemporaryCompiledModel.hpp"
#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox {

namespace fs = std::filesystem;

std::shared_ptr<platform::MLModel> loadCompiledOrPackage(const fs::path& folder, const std::string& name,
                                                         const platform::MLModelConfiguration& configuration,
                                                         const std::string& notFoundPrefix) {
  std::error_code error;
  // The error_code overload of exists returns false instead of throwing when the check itself
  // fails, so such a path falls through to the package or the not-found error.
  if (const fs::path compiled = folder / (name + ".mlmodelc"); fs::exists(compiled, error)) {
    return platform::MLModel::load(compiled, configuration);
  }
  const fs::path package = folder / (name + ".mlpackage");
  if (!fs::exists(package, error)) throw ASRError::processingFailed(notFoundPrefix + name);
  // The compiled copy is held by this object until the function returns, so the load runs while it
  // still exists.
  const platform::TemporaryCompiledModel compiled(package);
  return platform::MLModel::load(compiled.path(), configuration);
}

std::shared_ptr<platform::MLModel> loadCompiledOrPackage(const fs::path& folder, const std::string& name,
                                                         platform::MLComputeUnits units,
                                                         const std::string& notFoundPrefix) {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  return loadCompiledOrPackage(folder, name, configuration, notFoundPrefix);
}

}  // namespace quenvox
