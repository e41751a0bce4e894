#pragma once

// Makes the StyleTTS2 family's files present on disk: the eight default stage bundles, the
// token-length buckets of two stages, and the English grapheme-to-phoneme assets and lexicon
// that the family shares with Kokoro (Merriton fetches those two through here as well). Every
// check looks at the disk first, so a complete cache costs no request. Failures are
// StyleTTS2Error::downloadFailed unless noted.
//
//   <base>/styletts2/                               default bundles, then buckets as needed
//   <base>/kokoro/                                  G2PEncoder, G2PDecoder, g2p_vocab.json
//   <cache root>/Models/kokoro/us_lexicon_cache.json always under the default base

#include <filesystem>
#include <optional>

#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox::StyleTTS2ResourceDownloader {

// `<base>/styletts2`, fetched from the hub unless every default bundle is ready there. The
// default base is "Models" under the synthesis cache root; its creation fails with the file
// system's error.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path>& directory,
                                          const DownloadProgressHandler& progressHandler = nullptr);

// The two bundles of bucket T (64, 128 or 256) in `styleTTS2Folder`; fetches only what is
// missing. Another T is StyleTTS2Error::noBucketAvailable.
void ensureBucket(int T, const std::filesystem::path& styleTTS2Folder);

// The shared grapheme-to-phoneme files in `<base>/kokoro`. A vocabulary that does not decode
// is deleted and fetched again.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const DownloadProgressHandler& progressHandler = nullptr);

// The folder holding "us_lexicon_cache.json", fetched by direct address when missing. A
// fetched file is kept only when it decodes as a lexicon (otherwise a warning, and the folder
// comes back without it); a cached one that does not decode is deleted and fetched once more
// (not in offline mode, where it stays as it is).
std::filesystem::path ensureLexiconCache();

}  // namespace quenvox::StyleTTS2ResourceDownloader
