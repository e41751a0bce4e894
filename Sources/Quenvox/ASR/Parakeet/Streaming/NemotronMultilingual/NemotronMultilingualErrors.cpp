/*
 * Builds each failure of the multilingual Nemotron recogniser as an ASRError::processingFailed
 * whose text is assembled from the caller's names, paths and numbers. None of these functions
 * throws; the caller throws the returned value. Paths are rendered with path::string() and shapes
 * with platform::describeShape, so the texts follow their formatting. The shared preload has its
 * own wording for a missing metadata file or bundle, so the caller picks the function by which
 * loader is reporting.
 */
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualErrors.hpp"

#include "Platform/NeuralRuntime/MLFeatureDescription.hpp"

namespace quenvox::NemotronMultilingualErrors {

ASRError metadataNotFound(const std::filesystem::path& file) {
  return ASRError::processingFailed("metadata.json not found at " + file.string() +
                                    ". The multilingual variant requires it for prompt_dictionary and "
                                    "lang_tag_token_ids.");
}

// Both names appear as given, compiled first. Nothing here checks which of the two was actually
// looked for.
ASRError bundleNotFound(std::string_view compiled, std::string_view package, const std::filesystem::path& folder) {
  return ASRError::processingFailed("Could not find " + std::string(compiled) + " or " + std::string(package) +
                                    " in " + folder.string());
}

ASRError widthMismatch(std::string_view bundle, std::string_view feature, const std::vector<std::int64_t>& shape,
                       std::string_view what, std::int64_t expected) {
  // Only the text is built here: the shape is never compared with expected, so the caller must
  // already have found the mismatch. Numbers come from std::to_string, so a zero or negative count
  // prints as such.
  return ASRError::processingFailed(std::string(bundle) + " declares \"" + std::string(feature) + "\" as " +
                                    platform::describeShape(shape) + ", but its " + std::string(what) + " holds " +
                                    std::to_string(expected) + " values");
}

ASRError windowTooLarge(std::string_view bundle, std::string_view feature, const std::vector<std::int64_t>& shape,
                        std::int64_t maximum) {
  return ASRError::processingFailed(std::string(bundle) + " declares \"" + std::string(feature) + "\" as " +
                                    platform::describeShape(shape) + ", but a speculative window holds at most " +
                                    std::to_string(maximum) + " frames");
}

ASRError unreadableArray(std::string_view what, const std::string& fault) {
  // fault is appended unchanged, so an empty fault leaves the text ending in ": ".
  return ASRError::processingFailed(std::string(what) + ": " + fault);
}

ASRError sharedMetadataNotFound(const std::filesystem::path& file) {
  return ASRError::processingFailed("metadata.json not found at " + file.string() + ".");
}

ASRError sharedBundleNotFound(std::string_view compiled, std::string_view package, const std::filesystem::path& folder) {
  return ASRError::processingFailed("Neither " + std::string(compiled) + " nor " + std::string(package) + " found in " +
                                    folder.string());
}

ASRError noDecodePath(const std::filesystem::path& folder) {
  return ASRError::processingFailed("No decode path in " + folder.string() +
                                    ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                    "joint.mlmodelc.");
}

// Takes no arguments: the text is fixed and names no folder.
ASRError speculativeWithoutBareModels() {
  return ASRError::processingFailed(
      "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
      "Either add them or remove the smart-spec asset.");
}

}  // namespace quenvox::NemotronMultilingualErrors
