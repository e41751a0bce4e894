/*
 * Describes why a Parakeet model set could not be found, downloaded, loaded or compiled, as a
 * platform error whose kind picks the message. The constructor is private, so instances come only
 * from the static factories. Only modelNotFound sets a location.
 */
#pragma once

// The failures of finding, loading and fetching a Parakeet model set.

#include <filesystem>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class AsrModelsError : public platform::Error {
 public:
  enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  static AsrModelsError modelNotFound(std::string fileName, std::filesystem::path location);
  static AsrModelsError downloadFailed(std::string detail) { return AsrModelsError(Kind::downloadFailed, std::move(detail)); }
  static AsrModelsError loadingFailed(std::string detail) { return AsrModelsError(Kind::loadingFailed, std::move(detail)); }
  static AsrModelsError modelCompilationFailed(std::string detail) {
    return AsrModelsError(Kind::modelCompilationFailed, std::move(detail));
  }

  Kind kind() const { return kind_; }
  // The file name of modelNotFound, the detail of the others.
  const std::string& detail() const { return detail_; }
  const std::filesystem::path& location() const { return location_; }

  std::string localizedDescription() const override;

 private:
  AsrModelsError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  // Empty for every kind except modelNotFound.
  std::filesystem::path location_;
};

}  // namespace quenvox
