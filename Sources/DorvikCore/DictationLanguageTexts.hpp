#pragma once

// The user-visible texts about dictation languages: a language picker's rows, the line naming
// the engine and language in use, and the notes under the settings' language picker. Names
// are localised in the display locale the caller passes (the current locale). Pure.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/LanguageRow.hpp"

namespace dorvik::DictationLanguage {

inline constexpr std::string_view noEngineText =
    "None: download a model in Settings, or install Apple's English speech model";

// "Same as macOS", then one row per option sorted by name, then, when the preference fits no
// option, a row for it marked as not available.
std::vector<LanguageRow> pickerRows(const std::optional<std::string>& preferred, std::span<const std::string> options,
                                    std::string_view display);
// "Apple Speech" for the platform recogniser, the model's name otherwise.
std::string engineName(const EngineChoice& engine);
// The engine, and the language after a comma when there is one; `noEngineText` without an engine.
std::string inUseText(const std::optional<EngineChoice>& choice, const std::optional<std::string>& language,
                      std::string_view display);
// Says that the preferred language is not dictated with the engine and which one is; nothing
// when nothing is preferred or only the region differs.
std::optional<std::string> unavailableNote(const std::optional<std::string>& preferred, std::string_view inUse,
                                           const EngineChoice& engine, std::string_view display);
// Says how many more languages the platform recogniser supports than it has installed, with
// up to three examples; nothing when none is missing.
std::optional<std::string> appleDownloadNote(std::span<const std::string> installed,
                                             std::span<const std::string> supported, std::string_view display);
// Which languages the voice commands understand with the language in use.
std::string commandsNote(const std::optional<std::string>& languageInUse, std::string_view display);

}  // namespace dorvik::DictationLanguage
