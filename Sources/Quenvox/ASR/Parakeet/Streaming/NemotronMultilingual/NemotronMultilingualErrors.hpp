#pragma once

// The failures of the multilingual Nemotron recogniser, all ASRError::processingFailed with
// the family's fixed texts ("ASR processing failed: " + the message).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Shared/ASRError.hpp"

namespace quenvox::NemotronMultilingualErrors {

// "metadata.json not found at <path>. The multilingual variant requires it for
// prompt_dictionary and lang_tag_token_ids."
ASRError metadataNotFound(const std::filesystem::path& file);
// "Could not find <compiled> or <package> in <folder>"
ASRError bundleNotFound(std::string_view compiled, std::string_view package, const std::filesystem::path& folder);
// A model whose declared frames do not fit the step buffers: "<bundle> declares \"<feature>\"
// as (1, 512, -1), but its <what> holds <expected> values".
ASRError widthMismatch(std::string_view bundle, std::string_view feature, const std::vector<std::int64_t>& shape,
                       std::string_view what, std::int64_t expected);
// A batched joint whose declared window would size buffers beyond any chunk:
// "<bundle> declares \"<feature>\" as (1, 751, 640), but a speculative window holds at most
// 750 frames".
ASRError windowTooLarge(std::string_view bundle, std::string_view feature, const std::vector<std::int64_t>& shape,
                        std::int64_t maximum);
// An array a kernel cannot read: "<what>: <fault>".
ASRError unreadableArray(std::string_view what, const std::string& fault);

// The shared preload's own texts.
// "metadata.json not found at <path>."
ASRError sharedMetadataNotFound(const std::filesystem::path& file);
// "Neither <compiled> nor <package> found in <folder>"
ASRError sharedBundleNotFound(std::string_view compiled, std::string_view package, const std::filesystem::path& folder);
// "No decode path in <folder>: provide a fused decoder_joint (B1/B3) or both bare
// decoder.mlmodelc + joint.mlmodelc."
ASRError noDecodePath(const std::filesystem::path& folder);
// The batched joint without the bare decoder and joint it decodes with.
ASRError speculativeWithoutBareModels();

}  // namespace quenvox::NemotronMultilingualErrors
