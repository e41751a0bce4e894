/*
 * Turns language identifiers into the texts of the language settings. It leans on `match`,
 * `languageCode` and `displayName`: picker rows pair each option with its localised name, and the
 * notes compare languages by bare code, so regional variants count as one language. Every function
 * is pure and depends only on its arguments and the locale data.
 */
#include "DorvikCore/DictationLanguageTexts.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/DictationLanguage.hpp"
#include "Platform/Text/StandardCollator.hpp"

namespace dorvik::DictationLanguage {

namespace {

// The languages named as examples of what the platform could add, in this order.
constexpr std::array<std::string_view, 8> kExampleCodes{"de", "fr", "es", "it", "pt", "ja", "zh", "ko"};

// Reduces identifiers to their distinct language codes, so "en_US" and "en_GB" count once; the set
// keeps them sorted.
std::set<std::string> codes(std::span<const std::string> identifiers) {
  std::set<std::string> result;
  for (const auto& identifier : identifiers) result.insert(languageCode(identifier));
  return result;
}

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names) {
  // With three names, i = 1 adds ", " and i = 2 adds " and ", which gives "A, B and C"; no names
  // give an empty text.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

std::vector<LanguageRow> pickerRows(const std::optional<std::string>& preferred, std::span<const std::string> options,
                                    std::string_view display) {
  std::vector<LanguageRow> rows;
  // Two more than the options: the leading "Same as macOS" row and perhaps the trailing
  // unavailable row.
  rows.reserve(options.size() + 2);
  for (const auto& option : options) rows.push_back({option, displayName(option, display)});
  // Rows are ordered by the names the user reads in the display locale, not by identifier; the
  // stable sort keeps the options' own order for equal names.
  const platform::StandardCollator collator(display);
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const LanguageRow& a, const LanguageRow& b) { return collator(a.name, b.name); });
  // Inserted after sorting so it always stays first; its empty value stands for no preference.
  rows.insert(rows.begin(), LanguageRow{std::nullopt, "Same as macOS"});
  // Only a preference that `match` cannot place in any option gets this row. "en-GB" against
  // options holding "en_US" matches, so it adds nothing.
  if (preferred && !match(*preferred, options))
    rows.push_back({*preferred, displayName(*preferred, display) + " (not available with this engine)"});
  return rows;
}

std::string engineName(const EngineChoice& engine) {
  // The platform recogniser is named without the locale that `displayName` would add, since the
  // language is shown separately after a comma.
  if (engine.as<EngineChoice::Apple>()) return "Apple Speech";
  return engine.displayName();
}

std::string inUseText(const std::optional<EngineChoice>& choice, const std::optional<std::string>& language,
                      std::string_view display) {
  if (!choice) return std::string(noEngineText);
  if (!language) return engineName(*choice);
  return engineName(*choice) + ", " + displayName(*language, display);
}

std::optional<std::string> unavailableNote(const std::optional<std::string>& preferred, std::string_view inUse,
                                           const EngineChoice& engine, std::string_view display) {
  if (!preferred) return std::nullopt;
  const std::string code = languageCode(*preferred);
  // For example, a preferred "en-GB" with "en_US" in use gives "en" on both sides and no note.
  if (code == languageCode(inUse)) return std::nullopt;  // a regional difference alone is no news
  // The note names the preferred language by its bare code, so "fr-CA" reads as the name of "fr".
  return displayName(code, display) + " isn't available with " + engineName(engine) + ", so " +
         displayName(inUse, display) + " is used.";
}

std::optional<std::string> appleDownloadNote(std::span<const std::string> installed,
                                             std::span<const std::string> supported, std::string_view display) {
  const std::set<std::string> have = codes(installed);
  std::set<std::string> missing;
  // Both sides are reduced to codes, so any installed English locale covers every supported
  // English one. "mul" is never counted as missing.
  for (const auto& code : codes(supported))
    if (code != "mul" && !have.contains(code)) missing.insert(code);
  if (missing.empty()) return std::nullopt;

  std::vector<std::string> examples;
  // Examples come first from the fixed list, in its order; only when none of those is missing does
  // the set order decide.
  for (const auto code : kExampleCodes)
    if (missing.contains(std::string(code))) examples.emplace_back(code);
  if (examples.empty()) examples.assign(missing.begin(), missing.end());  // a set iterates in code-point order
  // With missing {de, fr, ja, ko, sv} the examples are de, fr and ja.
  if (examples.size() > 3) examples.resize(3);
  for (auto& code : examples) code = displayName(code, display);

  // The count covers every missing code, not only the examples shown.
  const std::string count =
      missing.size() == 1 ? "1 more language" : std::to_string(missing.size()) + " more languages";
  return "Apple Speech can also do " + count + ", such as " + joined(examples) +
         ", once macOS has downloaded them; Dorvik never downloads them itself. To add one, turn on Dictation in "
         "that language in System Settings \u203A Keyboard, then reopen Settings.";
}

std::string commandsNote(const std::optional<std::string>& languageInUse, std::string_view display) {
  // No language in use, no phrase table for it, or a table coded "en" all lead to the English-only
  // text.
  const auto table = languageInUse ? CommandPhrasebook::phrases(*languageInUse) : std::nullopt;
  if (!table || table->get().code == "en")
    return "Voice commands such as \u201Cchange \u2026 to \u2026\u201D and \u201Cscratch that\u201D work in English "
           "only, whatever language you dictate in.";
  return "Voice commands work in English and " + displayName(table->get().code, display) +
         " (machine-assisted translations).";
}

}  // namespace dorvik::DictationLanguage
