#pragma once

// Which languages each speech engine dictates, how language and locale identifiers compare,
// and which language is dictated for the user's wish and the system's preferred languages.
//
// A language is a plain string: a code ("en", "haw"), a locale identifier with hyphens
// ("en-US", "zh-Hans-CN"), or one with underscores and maybe "@" keywords ("de_DE@calendar=
// gregorian"). Normalised identifiers have underscores and no keywords ("zh_Hans_CN").
// Everything here is pure and may run on any thread.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/EngineChoice.hpp"

namespace dorvik::DictationLanguage {

// The languages of the Parakeet v3 model.
inline constexpr std::array<std::string_view, 25> parakeetV3{
    "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu", "it",
    "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk",
};

// The part before the first "@" with every "-" made "_": "en-US" gives "en_US",
// "de_DE@euro" "de_DE".
std::string normalised(std::string_view identifier);
// The language code: the normalised identifier's part before the first "_" ("zh-Hans-CN"
// gives "zh"); the identifier unchanged when nothing is left.
std::string languageCode(std::string_view identifier);
// The script subtag of an identifier ("zh-Hant-TW" gives "Hant"); empty when it names none.
std::string script(std::string_view identifier);
// The localised name of the normalised identifier in the display locale ("English (United
// States)"); the identifier exactly as passed in when the locale data has no name for it.
std::string displayName(std::string_view identifier, std::string_view display);

// The platform recogniser's installed locales, normalised, without repeats, in code-point order.
std::vector<std::string> appleOptions(std::span<const std::string> installed);
// The languages an engine dictates: the installed platform locales for `apple`, every Whisper
// language for a multilingual Whisper model, the Parakeet v3 list for that model, English
// alone for the other models; none without an engine.
std::vector<std::string> options(const std::optional<EngineChoice>& engine, std::span<const std::string> appleInstalled);

// The option that best fits a wanted language: the same identifier, else the bare code, else
// the option of that language in its likely region ("en" → "en_US"), else the first of that
// language in code-point order; nothing when no option has that language. A wish that names a
// script stays in that script: its own region counts only when that region's locale is
// written in the script, else the likely region of its language in that script decides
// ("zh-Hant" → "zh_TW", "zh-Hans-TW" → "zh_CN").
std::optional<std::string> match(std::string_view wanted, std::span<const std::string> options);
// The option to dictate in: the first match of the preferred language, the system's
// preferred languages in order, "en_US" and "en"; else the first option; nothing without
// options.
std::optional<std::string> resolve(const std::optional<std::string>& preferred,
                                   std::span<const std::string> systemLanguages, std::span<const std::string> options);
// The language dictated with an engine: an `apple` choice's own locale; for the models, the
// resolved option, or "en".
std::string language(const EngineChoice& engine, const std::optional<std::string>& preferred,
                     std::span<const std::string> systemLanguages, std::span<const std::string> appleInstalled);
// The picker value standing for the preference: its match among the options, else the
// preference unchanged.
std::optional<std::string> pickerSelection(const std::optional<std::string>& preferred,
                                           std::span<const std::string> options);

}  // namespace dorvik::DictationLanguage
