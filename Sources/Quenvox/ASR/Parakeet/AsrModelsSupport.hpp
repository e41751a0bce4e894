#pragma once

// What the model set's loading, download and vocabulary files share.

#include <filesystem>
#include <optional>
#include <string>

#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/ParakeetEncoderPrecision.hpp"

namespace quenvox::parakeet {

// The variant the hub chooses files by: the precision's raw value for v3, none otherwise.
inline std::optional<std::string> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) {
  if (version != AsrModelVersion::v3) return std::nullopt;
  return std::string(rawValue(precision));
}

// The folder a models folder lies in ("/m/v3/" and "/m/v3" both give "/m").
inline std::filesystem::path parentOf(const std::filesystem::path& modelsFolder) {
  return modelsFolder.has_filename() ? modelsFolder.parent_path() : modelsFolder.parent_path().parent_path();
}

// The version's cache folder next to a models folder.
inline std::filesystem::path cacheFolderBeside(const std::filesystem::path& modelsFolder, AsrModelVersion version) {
  return parentOf(modelsFolder) / cacheFolderName(version);
}

}  // namespace quenvox::parakeet
