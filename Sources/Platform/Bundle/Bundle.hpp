#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The files the program was installed with. An installed program lies in <prefix>/bin and its
// read-only resources in <prefix>/share/dorvik; a program run from its build folder has none.
class Bundle {
 public:
  explicit Bundle(std::optional<std::filesystem::path> resourceFolder = std::nullopt)
      : resourceFolder_(std::move(resourceFolder)) {}

  // The bundle of the running program: <prefix>/share/dorvik beside the folder of its
  // executable, when that folder exists.
  static Bundle main();

  const std::optional<std::filesystem::path>& resourceFolder() const { return resourceFolder_; }

  // The bundle's settings: a JSON object in "Info.json" among the resources.
  static constexpr std::string_view infoFile = "Info.json";
  // The setting under `key` when it is a boolean; nothing without such a file, such a key or
  // a boolean under it.
  std::optional<bool> infoBoolean(std::string_view key) const;

 private:
  std::optional<std::filesystem::path> resourceFolder_;
};

}  // namespace platform
