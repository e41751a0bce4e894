#pragma once

// Makes the files of one LuxTTS variant present in "<root>/luxtts": the variant's text encoder
// and flow decoder, the two vocoders, "tokens.txt" and "config.json". A complete cache costs
// no request; otherwise the hub fetches what is missing.

#include <filesystem>
#include <optional>
#include <string>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox::LuxTtsResourceDownloader {

// The "luxtts" folder under `directory`, or under "Models" of the synthesis cache root (whose
// creation fails with the file system's error). A hub failure is LuxTtsError::downloadFailed.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory, const std::string& variant,
                                   const DownloadProgressHandler& progressHandler = nullptr);

}  // namespace quenvox::LuxTtsResourceDownloader
