#pragma once

// The loading steps both Chatterbox families share: find the model set in the synthesis cache
// or fetch it from the hub, load the bundles on CPU and GPU (a bundle judged present that
// fails to load is deleted and fetched once more), and read the side files (on failure they
// are deleted, fetched again from "main" and read once more). Never repairs in offline mode or
// after a cancellation.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

struct ChatterboxAssetLoader {
  struct Family {
    Repo repo;
    std::string_view cacheName;     // "Chatterbox assets found in cache at ..."
    std::string_view downloadName;  // "Downloading ... CoreML assets from HuggingFace..."
    std::string_view label;         // side-file labels: "<label> <relative path>"
    std::vector<std::string_view> bundles;
    std::vector<std::string_view> auxFiles;
    std::optional<std::string> variant;
  };

  // The synthesis cache's "Models" folder, created when missing.
  static std::filesystem::path defaultCacheRoot();
  // The repository folder of `family` under `root`.
  static std::filesystem::path repoDir(const Family& family, const std::filesystem::path& root);
  // The bundles in the order of `family.bundles`.
  static std::vector<std::shared_ptr<platform::MLModel>> loadBundles(const Family& family,
                                                                     const std::filesystem::path& root,
                                                                     const DownloadProgressHandler& progressHandler,
                                                                     const platform::CancellationToken& token,
                                                                     const AppLogger& logger);
  // Runs `read` over the side files, repairing them once when it fails.
  static void loadAux(const Family& family, const std::filesystem::path& repoDir, const AppLogger& logger,
                      const std::function<void()>& read);
};

}  // namespace quenvox
