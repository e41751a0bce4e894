#pragma once

// Tells whether a file was read while watched. The kernel reports every read of the file
// (inotify's access event) whatever the mount's access-time rules, so a test can show that a
// reader refused a file from its size alone, without reading a byte of it.

#include <filesystem>

namespace testsupport {

class ReadWatch {
 public:
  // Watches the file at `file`, which must exist.
  explicit ReadWatch(const std::filesystem::path& file);
  ~ReadWatch();
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Whether any byte of the file has been read since the watch began.
  bool fileWasRead();

 private:
  int descriptor_ = -1;
  bool read_ = false;
};

}  // namespace testsupport
