#pragma once

// The option scorer: one loaded model that scores a context against two to thirty-two option
// texts. Made from a model the caller holds, from the hub, or from a local bundle or package.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/Decision/Brindle/BrindleConstants.hpp"
#include "Quenvox/Decision/Brindle/BrindleResult.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

class BrindleManager {
 public:
  static constexpr int contextByteLimit = BrindleConstants::contextByteLimit;
  static constexpr int optionByteLimit = BrindleConstants::optionByteLimit;
  static constexpr int maximumOptions = BrindleConstants::maximumOptions;

  // Throws BrindleError::invalidModel when the model's interface is not exactly the scorer's.
  explicit BrindleManager(std::shared_ptr<platform::MLModel> model);

  // Calls run one at a time. Throws CancellationError when `token` is already cancelled,
  // BrindleError for a bad request or answer, and the runtime's errors unchanged.
  BrindleResult score(const std::string& context, const std::vector<std::string>& options,
                      const platform::CancellationToken& token = {});

  // Downloads "brindle_fp16_options32.mlmodelc" into `<root>/brindle` (root: `cacheDirectory`,
  // else the application support folder's "Quenvox/Models") with the hub's purge-and-retry
  // recovery, and loads it.
  static std::unique_ptr<BrindleManager> load(const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                              platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                              const DownloadProgressHandler& progressHandler = nullptr,
                                              const platform::CancellationToken& token = {});
  // Loads a ".mlmodelc" or compiles and loads a ".mlpackage"; `location` is a path or a
  // "file://" address. The package is compiled from a copy with its links resolved when it
  // holds any, and the copy is removed whatever the outcome.
  static std::unique_ptr<BrindleManager> loadFrom(const std::string& location, platform::MLComputeUnits computeUnits,
                                                  const std::filesystem::path& temporaryRoot =
                                                  std::filesystem::temp_directory_path());

  static std::filesystem::path defaultCacheDirectory();

 private:
  static void validateModel(const platform::MLModelDescription& description);

  std::mutex lock_;
  const std::shared_ptr<platform::MLModel> model_;
};

}  // namespace quenvox
