#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to a file below the folder (parents created) and returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, const std::string& contents) const;

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `file`, creating its parent folders; throws when it cannot.
void writeFile(const std::filesystem::path& file, const std::string& contents);
// The whole contents of a file; throws when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace testsupport
