#pragma once

// Makes one Merriton variant's folder of the repository present in the cache: the encoder and
// the eight synthesizer buckets, judged by the cache's readiness rule, so a complete folder
// costs no request.

#include <filesystem>
#include <optional>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Merriton/MerritonConstants.hpp"

namespace quenvox::MerritonResourceDownloader {

// The variant folder under `directory`, or under "Models" of the synthesis cache root (created
// when missing; the file system's error passes through). A failed download is
// MerritonError::downloadFailed.
std::filesystem::path ensureModels(MerritonVariant variant, const std::optional<std::filesystem::path>& directory,
                                   const DownloadProgressHandler& progressHandler = nullptr);

}  // namespace quenvox::MerritonResourceDownloader
