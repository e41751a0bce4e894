/*
 * Maps each Language to its two-letter code and script through one table whose entries follow the
 * enum's declaration order, so a language's underlying value is its index. Looking up a code scans
 * that table. The script test decodes UTF-8 text one scalar at a time and checks each against
 * fixed, inclusive code-point ranges.
 */
#include "Quenvox/Shared/Language.hpp"

#include <array>
#include <utility>

#include "Platform/Text/UnicodeText.hpp"

namespace quenvox {
namespace {

struct LanguageEntry {
  Language language;
  std::string_view code;
  Script script;
};

// rawValue and script index this table by the enum's underlying value, so the i-th entry must hold
// the i-th enumerator; a reordered entry would give another language's code or script.
constexpr std::array<LanguageEntry, 28> kLanguages = {{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

using Range = std::pair<char32_t, char32_t>;
constexpr std::array<Range, 4> kLatin = {{{0x20, 0x7F}, {0xA0, 0x24F}, {0x300, 0x36F}, {0x1E00, 0x1EFF}}};
// The first three ranges leave out 0x41–0x5A and 0x61–0x7A, so ASCII letters pass only the Latin
// test.
constexpr std::array<Range, 4> kCyrillic = {{{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x400, 0x4FF}}};
constexpr std::array<Range, 5> kGreek = {{{0x20, 0x40}, {0x5B, 0x60}, {0x7B, 0x7F}, {0x300, 0x3FF}, {0x1F00, 0x1FFF}}};

template <std::size_t N>
bool inRanges(char32_t scalar, const std::array<Range, N>& ranges) {
  for (const auto& [low, high] : ranges) {
    if (scalar >= low && scalar <= high) return true;
  }
  return false;
}

}  // namespace

std::string_view rawValue(Language language) { return kLanguages[static_cast<std::size_t>(language)].code; }

std::optional<Language> languageFromRawValue(std::string_view code) {
  // A linear scan over the 28 entries; the first exact match wins, and an unknown or empty code
  // gives nothing.
  for (const auto& entry : kLanguages) {
    if (entry.code == code) return entry.language;
  }
  return std::nullopt;
}

Script script(Language language) { return kLanguages[static_cast<std::size_t>(language)].script; }

const std::vector<Language>& allLanguages() {
  // Built once on the first call, in table order; every later call returns the same vector.
  static const std::vector<Language> all = [] {
    std::vector<Language> languages;
    for (const auto& entry : kLanguages) languages.push_back(entry.language);
    return languages;
  }();
  return all;
}

bool isWritten(std::string_view text, Script script) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    // The loop relies on decode moving offset past each scalar. Example: "Привет 5" passes under
    // cyrillic (U+041F lies in 0x400–0x4FF, space and '5' in 0x20–0x40) but fails under latin at
    // its first letter.
    const char32_t scalar = platform::UnicodeText::decode(text, offset);
    // Any script that is neither latin nor cyrillic is checked against the Greek ranges.
    const bool accepted = script == Script::latin      ? inRanges(scalar, kLatin)
                          : script == Script::cyrillic ? inRanges(scalar, kCyrillic)
                                                       : inRanges(scalar, kGreek);
    if (!accepted) return false;
  }
  return true;
}

}  // namespace quenvox
