#pragma once

#include <filesystem>
#include <vector>

#include "Platform/FileViewer/FileViewer.hpp"

namespace platform {

// A desktop with a file manager (unless a test says otherwise) that remembers what it was
// asked to show.
class InMemoryFileViewer final : public FileViewer {
 public:
  bool reveal(const std::filesystem::path& file) override {
    if (!available_) return false;
    revealed_.push_back(file);
    return true;
  }

  void setAvailable(bool available) { available_ = available; }
  const std::vector<std::filesystem::path>& revealed() const { return revealed_; }

 private:
  bool available_ = true;
  std::vector<std::filesystem::path> revealed_;
};

}  // namespace platform
