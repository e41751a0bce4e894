#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/EnginePreference.hpp"
#include "DorvikCore/LanguageInventory.hpp"

// Picks an engine that dictates a chosen language. Pure.
namespace dorvik::LanguageRouting {

// The first engine in the try order (EngineResolver::tryOrder) that serves the language's
// code: an installed platform locale of that language (a region the user prefers first); the
// preferred, then each known Whisper model that is usable and speaks the language; the
// preferred, then each catalogue Parakeet model that is installed and speaks it. `language`
// is a locale identifier ("de", "pt-BR", "en_GB"); `systemLanguages` the system's preferred
// languages in order.
std::optional<EngineChoice> engine(std::string_view language, EnginePreference preference,
                                   const LanguageInventory& inventory, std::span<const std::string> systemLanguages,
                                   const std::optional<std::string>& preferredWhisper,
                                   const std::optional<std::string>& preferredParakeet);

}  // namespace dorvik::LanguageRouting
