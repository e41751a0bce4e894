#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

// An open folder of the model store whose files are reached without following symbolic
// links, so that a link planted in the store can never lead a check outside it. Sub-folders
// are opened once and kept open, so each file costs one status call.
class SafeFolder {
 public:
  // Opens `folder`; its last component must be a real folder, not a link (the components above
  // it, the store's own location, may be links). Nothing when it cannot be opened.
  static std::optional<SafeFolder> open(const std::filesystem::path& folder);

  SafeFolder(SafeFolder&& other) noexcept;
  SafeFolder& operator=(SafeFolder&&) = delete;
  SafeFolder(const SafeFolder&) = delete;
  ~SafeFolder();

  // The status of the regular file at `relative` ("/"-separated safe names). Nothing when the
  // path is not safe, a component is missing, a link or not a folder, or the file is not a
  // regular file.
  std::optional<struct stat> regularFile(std::string_view relative);

 private:
  explicit SafeFolder(int descriptor) : descriptor_(descriptor) {}
  // The open sub-folder at `relative` ("" is the folder itself), or -1.
  int subfolder(std::string_view relative);

  int descriptor_;
  std::map<std::string, int, std::less<>> subfolders_;  // by relative path
};

}  // namespace dorvik
