#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "Platform/UserDefaults/UserDefaults.hpp"

namespace platform {

// Settings kept in a JSON file (one object, a member per key), read once when made and
// rewritten atomically on every change. A file that cannot be read as a JSON object, or holds
// more than maxFileBytes, counts as empty and is kept beside the new one, renamed with
// ".unreadable" appended, at the first change, so nothing of it is lost.
class FileUserDefaults final : public UserDefaults {
 public:
  // The most bytes the file may hold. An application's settings are a few dozen keys with
  // short values, a few KiB: 1 MiB is far above that, yet keeps a damaged or hostile file,
  // read on the main thread at start, from taking memory or time without end.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{1} << 20;

  explicit FileUserDefaults(std::filesystem::path file);
  ~FileUserDefaults() override;

  // The standard store of an application: "defaults.json" in its configuration folder
  // (StandardFolders::configuration of `folder`).
  static std::filesystem::path standardFile(std::string_view folder);

  const std::filesystem::path& file() const { return file_; }

  nlohmann::json value(std::string_view key) const override;
  void setValue(std::string_view key, const nlohmann::json& value) override;

 private:
  std::filesystem::path file_;
  std::unique_ptr<nlohmann::json> values_;  // a JSON object, as the file holds it
  bool unreadableFile_ = false;             // the file exists but is not a JSON object
};

}  // namespace platform
