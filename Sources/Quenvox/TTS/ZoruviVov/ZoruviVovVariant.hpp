#pragma once

// The language variants of the Kokoro synthesis family; the raw value is the case name. Each
// names its model repository, its voices, its default voice and whether its voice files lie in
// a "voices" sub-folder. Spanish and French run the English model set and differ from it only
// in front end and voice.

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "Quenvox/Repo.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovConstants.hpp"

namespace quenvox {

enum class ZoruviVovVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<ZoruviVovVariant, 5> allZoruviVovVariants{
    ZoruviVovVariant::english, ZoruviVovVariant::mandarin, ZoruviVovVariant::japanese, ZoruviVovVariant::spanish,
    ZoruviVovVariant::french};

constexpr std::string_view rawValue(ZoruviVovVariant variant) {
  switch (variant) {
    case ZoruviVovVariant::english: return "english";
    case ZoruviVovVariant::mandarin: return "mandarin";
    case ZoruviVovVariant::japanese: return "japanese";
    case ZoruviVovVariant::spanish: return "spanish";
    case ZoruviVovVariant::french: return "french";
  }
  return {};
}

constexpr std::optional<ZoruviVovVariant> zoruviVovVariantFromRawValue(std::string_view text) {
  for (const ZoruviVovVariant variant : allZoruviVovVariants) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

constexpr Repo repo(ZoruviVovVariant variant) {
  switch (variant) {
    case ZoruviVovVariant::mandarin: return Repo::zoruviVovZh;
    case ZoruviVovVariant::japanese: return Repo::zoruviVovJa;
    case ZoruviVovVariant::english:
    case ZoruviVovVariant::spanish:
    case ZoruviVovVariant::french: break;
  }
  return Repo::zoruviVov;
}

constexpr bool useVoicesSubdir(ZoruviVovVariant variant) {
  return variant == ZoruviVovVariant::mandarin || variant == ZoruviVovVariant::japanese;
}

constexpr std::string_view defaultVoice(ZoruviVovVariant variant) {
  switch (variant) {
    case ZoruviVovVariant::mandarin: return ZoruviVovConstants::defaultVoiceMandarin;
    case ZoruviVovVariant::japanese: return ZoruviVovConstants::defaultVoiceJapanese;
    case ZoruviVovVariant::spanish: return ZoruviVovConstants::defaultVoiceSpanish;
    case ZoruviVovVariant::french: return ZoruviVovConstants::defaultVoiceFrench;
    case ZoruviVovVariant::english: break;
  }
  return ZoruviVovConstants::defaultVoice;
}

// The very list of ZoruviVovConstants that the variant accepts.
constexpr std::span<const std::string_view> knownVoices(ZoruviVovVariant variant) {
  switch (variant) {
    case ZoruviVovVariant::mandarin: return ZoruviVovConstants::mandarinVoices;
    case ZoruviVovVariant::japanese: return ZoruviVovConstants::japaneseVoices;
    case ZoruviVovVariant::spanish: return ZoruviVovConstants::spanishVoices;
    case ZoruviVovVariant::french: return ZoruviVovConstants::frenchVoices;
    case ZoruviVovVariant::english: break;
  }
  return ZoruviVovConstants::englishVoices;
}

}  // namespace quenvox
