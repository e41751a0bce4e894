/*
 * Builds the model-not-found error, the only kind that carries a location, and renders each error
 * kind as one message; the other factories are inline in the header.
 */
#include "Quenvox/ASR/Parakeet/AsrModelsError.hpp"

namespace quenvox {

AsrModelsError AsrModelsError::modelNotFound(std::string fileName, std::filesystem::path location) {
  AsrModelsError error(Kind::modelNotFound, std::move(fileName));
  error.location_ = std::move(location);
  return error;
}

std::string AsrModelsError::localizedDescription() const {
  switch (kind_) {
    // Here the detail holds the missing file's name, and the location is printed in the path's
    // native form.
    case Kind::modelNotFound: return "ASR model '" + detail_ + "' not found at: " + location_.string();
    case Kind::downloadFailed: return "Failed to download ASR models: " + detail_;
    case Kind::loadingFailed: return "Failed to load ASR models: " + detail_;
    case Kind::modelCompilationFailed:
      return "Failed to compile ASR models: " + detail_ + ". Try deleting the models and re-downloading.";
  }
  return {};
}

}  // namespace quenvox
