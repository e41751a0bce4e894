#pragma once

// Makes sure the files of one PocketTTS language pack, its preset voices and the Mimi
// encoders of voice cloning are in the synthesis cache, fetching what is missing from the
// hub: whole folders through the hub client, backfills and voices one file at a time. Every
// file is judged by what it must hold (bundles by their readiness, float files by their size,
// voices by parsing) before it counts as present or is kept.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Quenvox/PocketTtsModelPlacement.hpp"
#include "Quenvox/PocketTtsPrecision.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsLanguage.hpp"

namespace quenvox::pockettts {

struct PocketTtsResourceDownloader {
  using Directory = std::optional<std::filesystem::path>;

  // `<base>/Models/pocket-tts`, the base being `directory` or the synthesis cache root.
  static std::filesystem::path repositoryFolder(const Directory& directory);
  static std::filesystem::path languageRoot(PocketTtsLanguage language, const Directory& directory);

  // The language root, its required names ready.
  static std::filesystem::path ensureModels(PocketTtsLanguage language, const Directory& directory,
                                            PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                            const DownloadProgressHandler& progressHandler = nullptr,
                                            const platform::CancellationToken& token = {});
  // The shared encoder bundle.
  static std::filesystem::path ensureMimiEncoder(const Directory& directory, const platform::CancellationToken& token = {});
  // The pack's own encoder bundle, or nothing when the caller must fall back to the shared
  // one; throws only a cancellation.
  static std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                                    const Directory& directory,
                                                                    const platform::CancellationToken& token = {});
  static PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language,
                                        const std::filesystem::path& languageRoot,
                                        const platform::CancellationToken& token = {});

  // Whether a listed repository path stays out of a pack download.
  static bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);
};

}  // namespace quenvox::pockettts
