#include "Platform/UserDefaults/FileUserDefaults.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/StandardFolders.hpp"
#include "Platform/UserDefaults/JSONObject.hpp"

namespace platform {

FileUserDefaults::FileUserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return;
  nlohmann::json parsed;
  // A folder in the file's place, or a file that cannot be read, counts as unreadable.
  if (const auto text = FileContents::read(file_, maxFileBytes)) {
    parsed = JSONReading::parseIfValid(*text).value_or(nlohmann::json());
  }
  if (!parsed.is_object()) {
    unreadableFile_ = true;
    return;
  }
  *values_ = std::move(parsed);
}

FileUserDefaults::~FileUserDefaults() = default;

std::filesystem::path FileUserDefaults::standardFile(std::string_view folder) {
  return StandardFolders::configuration(folder) / "defaults.json";
}

nlohmann::json FileUserDefaults::value(std::string_view key) const { return JSONObject::get(*values_, key); }

void FileUserDefaults::setValue(std::string_view key, const nlohmann::json& value) {
  auto changed = *values_;
  JSONObject::set(changed, key, value);
  if (unreadableFile_) {
    FileSystem::keepAside(file_, "keep the unreadable settings file");
    unreadableFile_ = false;
  }
  // Text that is not valid UTF-8 is stored with U+FFFD in place of the bad bytes.
  AtomicFile::write(file_, changed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  *values_ = std::move(changed);
}

}  // namespace platform
