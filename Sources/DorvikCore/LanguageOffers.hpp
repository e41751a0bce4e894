#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/EnginePreference.hpp"
#include "DorvikCore/LanguageHandler.hpp"
#include "DorvikCore/LanguageInventory.hpp"
#include "DorvikCore/LanguageOffer.hpp"

// The languages the user may pick as the dictation language, each with how it would be
// dictated now. Pure.
namespace dorvik::LanguageOffers {

// The languages offered first, in this order.
inline constexpr std::array<std::string_view, 10> popular{"en", "fr", "de", "es", "it", "nl", "pt", "pl", "uk", "ru"};

// An engine that dictates the code now; else the platform's settings when its recogniser
// supports the code; else a download of Parakeet v3 (when this build runs it), then of
// Whisper small; else unavailable.
LanguageHandler handler(std::string_view code, EnginePreference preference, const LanguageInventory& inventory,
                        std::span<const std::string> systemLanguages,
                        const std::optional<std::string>& preferredWhisper,
                        const std::optional<std::string>& preferredParakeet);

// The ten popular languages in their order, then every other language some engine knows,
// sorted by name in the display locale.
std::vector<LanguageOffer> offers(EnginePreference preference, const LanguageInventory& inventory,
                                  std::span<const std::string> systemLanguages,
                                  const std::optional<std::string>& preferredWhisper,
                                  const std::optional<std::string>& preferredParakeet, std::string_view display);

// A short description of how a language is served.
std::string detail(const LanguageHandler& handler);

}  // namespace dorvik::LanguageOffers
