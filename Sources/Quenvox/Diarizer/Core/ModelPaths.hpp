#pragma once

#include <filesystem>

namespace quenvox {

// The locations of the two compiled bundles of the online diarizer, offered to callers.
struct ModelPaths {
  std::filesystem::path segmentationPath;
  std::filesystem::path embeddingPath;

  bool operator==(const ModelPaths&) const = default;
};

}  // namespace quenvox
