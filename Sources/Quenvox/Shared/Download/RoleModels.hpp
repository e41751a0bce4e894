#pragma once

// A model family's loaded bundles, looked up by the family's model roles (an enum class) rather
// than by file name. The family names its bundles once, in its table of constants:
//
//   enum class ParakeetRole { preprocessor, encoder, decoder, joint };
//   inline constexpr std::array<RoleFile<ParakeetRole>, 4> parakeetFiles{{
//       {ParakeetRole::preprocessor, "Preprocessor.mlmodelc"}, {ParakeetRole::encoder, "Encoder.mlmodelc"}, ...}};
//
//   const auto models = RoleModels<ParakeetRole>::load(repo, parakeetFiles, directory, computeUnits);
//   models[ParakeetRole::encoder].prediction(features);
//
// The loaded models are read-only and may be shared between the runs that use them.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/Download/DownloadConfig.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox {

// One bundle of a family's table: the role it plays and its file name in the repository.
template <class Role>
struct RoleFile {
  Role role;
  std::string_view fileName;
};

template <class Role>
class RoleModels {
 public:
  // Loads the bundles of `files` through ModelHub::loadModels: downloaded when missing, loaded
  // on the compute units, recovered once from a damaged cache, stopped by `token`. Throws
  // std::invalid_argument for a table that names a role twice.
  static RoleModels load(Repo repo, std::span<const RoleFile<Role>> files, const std::filesystem::path& directory,
                         platform::MLComputeUnits computeUnits, const std::optional<std::string>& variant = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig,
                         const DownloadProgressHandler& progressHandler = nullptr,
                         const platform::CancellationToken& token = {}) {
    std::vector<std::string> names;
    for (const auto& file : files) names.emplace_back(file.fileName);
    auto loaded = ModelHub::loadModels(repo, names, directory, computeUnits, variant, config, progressHandler, token);
    RoleModels models;
    for (const auto& file : files) {
      if (!models.models_.emplace(file.role, loaded.at(std::string(file.fileName))).second) {
        throw std::invalid_argument("the table names the role of " + std::string(file.fileName) + " twice");
      }
    }
    return models;
  }

  // The model of a role; throws std::out_of_range for a role the table did not name.
  const platform::MLModel& operator[](Role role) const { return *shared(role); }
  const std::shared_ptr<platform::MLModel>& shared(Role role) const {
    const auto found = models_.find(role);
    if (found == models_.end()) throw std::out_of_range("no model was loaded for this role");
    return found->second;
  }

 private:
  std::map<Role, std::shared_ptr<platform::MLModel>> models_;
};

}  // namespace quenvox
