#pragma once

// The ten PocketTTS language packs: five 6-layer packs and five 24-layer ones.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenvox::pockettts {

enum class PocketTtsLanguage {
  english,
  french24L,
  german,
  german24L,
  italian,
  italian24L,
  portuguese,
  portuguese24L,
  spanish,
  spanish24L,
};

std::string_view rawValue(PocketTtsLanguage language);
std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view text);
const std::array<PocketTtsLanguage, 10>& allPocketTtsLanguages();

// Layers of the pack's conditioner and flow language model (and of its key/value cache).
std::int64_t transformerLayers(PocketTtsLanguage language);
// The pack's folder in the model repository, "v2.1/<raw value>".
std::string repoSubdirectory(PocketTtsLanguage language);

}  // namespace quenvox::pockettts
