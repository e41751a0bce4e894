/*
 * Lists the Whisper model file names the catalogue yields, built once, and trims such a file name
 * down to its short form.
 */
#include "DorvikCore/WhisperModels.hpp"

#include "DorvikCore/ModelCatalog.hpp"

namespace dorvik::WhisperModels {

const std::vector<std::string>& known() {
  // Built on the first call only. Catalogue entries for which whisperFile gives nothing are
  // skipped.
  static const std::vector<std::string> files = [] {
    std::vector<std::string> result;
    for (const auto& entry : ModelCatalog::whisper()) {
      if (auto file = ModelCatalog::whisperFile(entry)) result.push_back(std::move(*file));
    }
    return result;
  }();
  return files;
}

std::string shortName(std::string_view file) {
  if (file.starts_with("ggml-")) file.remove_prefix(5);
  if (file.ends_with(".bin")) file.remove_suffix(4);
  return std::string(file);
}

}  // namespace dorvik::WhisperModels
