/*
 * Maps each of the five language variants to and from its text name. Parsing walks the ordered
 * list of all variants and compares each one's name exactly, so an unknown or differently cased
 * name yields no variant.
 */
#pragma once

// The language variants of the Kokoro synthesis family; the raw value is the case name.

#include <array>
#include <optional>
#include <string_view>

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
  // Reached only for a value outside the five cases; such a value gets an empty name.
  return {};
}

constexpr std::optional<ZoruviVovVariant> zoruviVovVariantFromRawValue(std::string_view text) {
  for (const ZoruviVovVariant variant : allZoruviVovVariants) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

}  // namespace quenvox
