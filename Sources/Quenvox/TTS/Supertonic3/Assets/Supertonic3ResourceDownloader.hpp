#pragma once

// Brings the Supertonic-3 files onto the machine: the model folder for a vector-estimator
// variant, and single preset voice styles on request.

#include <filesystem>
#include <optional>
#include <string>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3Voice.hpp"
#include "Quenvox/TTS/Supertonic3/Assets/Supertonic3VoiceStyle.hpp"

namespace quenvox::Supertonic3ResourceDownloader {

// `<root>/supertonic-3`, downloading the variant's files when one is missing (root: `directory`,
// else the synthesis cache's "Models"). Hub failures become Supertonic3Error::downloadFailed.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& veVariant,
                                   const DownloadProgressHandler& progressHandler = nullptr);

// "voice_styles/<name>.json" in the model folder, fetched alone when missing.
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                         const DownloadProgressHandler& progressHandler = nullptr);
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const std::optional<std::filesystem::path>& directory,
                                     const DownloadProgressHandler& progressHandler = nullptr);

// The model folder under a root, or under the default root.
std::filesystem::path modelFolder(const std::optional<std::filesystem::path>& directory);

}  // namespace quenvox::Supertonic3ResourceDownloader
