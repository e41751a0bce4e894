#pragma once

// The progress record of every download and load: how far along, and what is happening.

#include <functional>
#include <string>
#include <variant>

namespace quenvox {

class DownloadPhase {
 public:
  struct Listing {
    bool operator==(const Listing&) const = default;
  };
  struct Downloading {
    int completedFiles;
    int totalFiles;
    bool operator==(const Downloading&) const = default;
  };
  struct Compiling {
    std::string modelName;
    bool operator==(const Compiling&) const = default;
  };

  // The repository's file tree is being listed on the hub.
  static DownloadPhase listing() { return DownloadPhase(Listing{}); }
  // Files are being fetched; so many of so many are done.
  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return DownloadPhase(Downloading{completedFiles, totalFiles});
  }
  // A downloaded model is being compiled or loaded.
  static DownloadPhase compiling(std::string modelName) { return DownloadPhase(Compiling{std::move(modelName)}); }

  const std::variant<Listing, Downloading, Compiling>& value() const { return value_; }
  bool operator==(const DownloadPhase&) const = default;

 private:
  explicit DownloadPhase(std::variant<Listing, Downloading, Compiling> value) : value_(std::move(value)) {}
  std::variant<Listing, Downloading, Compiling> value_;
};

struct DownloadProgress {
  double fractionCompleted;  // 0 to 1
  DownloadPhase phase;
  bool operator==(const DownloadProgress&) const = default;
};

// Receives progress records; may be called from any thread.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace quenvox
