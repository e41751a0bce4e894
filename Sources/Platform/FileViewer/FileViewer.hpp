#pragma once

// The desktop's file manager, asked to show where a file lies.

#include <filesystem>

namespace platform {

class FileViewer {
 public:
  virtual ~FileViewer() = default;

  // Opens the folder that holds `file` in the file manager; false when this desktop has no
  // file manager that can be started, and then nothing happens. Main thread.
  virtual bool reveal(const std::filesystem::path& file) = 0;
};

}  // namespace platform
