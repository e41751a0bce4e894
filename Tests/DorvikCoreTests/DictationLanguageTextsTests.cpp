/*
 * Checks the user-facing texts that say which speech engine and language are in use: engine names,
 * the in-use line, the note when a preferred language isn't served, Apple's extra-language hint,
 * the voice-commands note and the language picker rows. Every call takes a display-locale code
 * last, mostly "en" here, and language names come back in that locale, so "pl" shown in "de" reads
 * "Polnisch". The tests are table-driven and compare whole strings, so any change of wording or
 * punctuation fails here.
 */
#include <gtest/gtest.h>

#include "DorvikCore/DictationLanguageTexts.hpp"
#include "DorvikCore/ModelCatalog.hpp"

using namespace dorvik;
namespace DL = dorvik::DictationLanguage;

namespace {

using Strings = std::vector<std::string>;
using Optional = std::optional<std::string>;

// Built from the catalogue's own v3 id, so the expected name follows whatever id the catalogue
// holds rather than a literal string.
const EngineChoice kParakeetV3 = EngineChoice::parakeet(ModelCatalog::parakeetV3().id);

TEST(DictationLanguageTexts, EngineNamesAndTheInUseLine) {
  // engineName leaves out the Apple locale, unlike EngineChoice::displayName, which gives "Apple
  // Speech (en_US)".
  EXPECT_EQ(DL::engineName(EngineChoice::apple("de_DE")), "Apple Speech");
  EXPECT_EQ(DL::engineName(kParakeetV3), "Parakeet v3 (25 languages)");
  EXPECT_EQ(DL::engineName(EngineChoice::whisper("ggml-base.en.bin")), "Whisper base.en");

  // With no engine the fixed noEngineText wins even though a language is given. With no language
  // only the engine name is shown. Otherwise the language name in the display locale follows a
  // comma, with the region when the code carries one.
  EXPECT_EQ(DL::inUseText(std::nullopt, "en_US", "en"), DL::noEngineText);
  EXPECT_EQ(DL::noEngineText, "None: download a model in Settings, or install Apple's English speech model");
  EXPECT_EQ(DL::inUseText(kParakeetV3, std::nullopt, "en"), "Parakeet v3 (25 languages)");
  EXPECT_EQ(DL::inUseText(EngineChoice::apple("en_US"), "en_US", "en"), "Apple Speech, English (United States)");
  EXPECT_EQ(DL::inUseText(kParakeetV3, "pl", "de"), "Parakeet v3 (25 languages), Polnisch");
}

TEST(DictationLanguageTexts, UnavailableNote) {
  // A note appears only when the preferred and in-use codes differ in language: a region or script
  // difference alone, as fr_CA against fr_FR or zh-Hant-TW against zh_CN, gives none. The
  // preferred language is named without region or @ modifier, so pt-BR@x becomes Portuguese, while
  // the in-use one keeps its region, as in English (United States).
  const struct {
    Optional preferred;
    const char* inUse;
    EngineChoice engine;
    Optional note;
  } cases[] = {
      {std::nullopt, "en", kParakeetV3, std::nullopt},
      {"fr_CA", "fr_FR", EngineChoice::apple("fr_FR"), std::nullopt},  // only the region differs
      {"zh-Hant-TW", "zh_CN", EngineChoice::apple("zh_CN"), std::nullopt},
      {"ja", "en", kParakeetV3, "Japanese isn't available with Parakeet v3 (25 languages), so English is used."},
      {"fr", "en_US", EngineChoice::apple("en_US"),
       "French isn't available with Apple Speech, so English (United States) is used."},
      {"pt-BR@x", "es", EngineChoice::whisper("ggml-small.bin"),
       "Portuguese isn't available with Whisper small (multilingual), so Spanish is used."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DL::unavailableNote(c.preferred, c.inUse, c.engine, "en"), c.note) << c.preferred.value_or("-");
  }
}

TEST(DictationLanguageTexts, AppleDownloadNote) {
  const std::string tail =
      ", once macOS has downloaded them; Dorvik never downloads them itself. To add one, turn on Dictation in that "
      "language in System Settings \u203A Keyboard, then reopen Settings.";
  // Counts are of languages, not locales: regional variants collapse and "mul" is ignored. In the
  // last case 17 locales hold 14 languages, and with English and French installed 12 remain. One
  // language takes the singular wording, none gives no note, and at most three are named, in an
  // order that is not the supported list's.
  const struct {
    Strings installed, supported;
    Optional note;
  } cases[] = {
      {{"en_US", "de_DE"}, {"en_US", "de_DE", "mul"}, std::nullopt},
      {{"en_US"}, {"en_GB"}, std::nullopt},  // the same language
      {{"en_US"}, {"en_US", "ko_KR"}, "Apple Speech can also do 1 more language, such as Korean" + tail},
      {{"en_US"}, {"nl_NL", "sv_SE", "da_DK", "fi_FI"},
       "Apple Speech can also do 4 more languages, such as Danish, Finnish and Dutch" + tail},
      {{"en_US"}, {"ja_JP", "de_DE"}, "Apple Speech can also do 2 more languages, such as German and Japanese" + tail},
      {{"en_US", "fr_FR"},
       {"en_US", "fr_FR", "fr_CA", "zh_CN", "es_ES", "es_MX", "de_DE", "de_CH", "it_IT", "pl_PL", "pt_BR", "ja_JP",
        "ko_KR", "nl_NL", "sv_SE", "da_DK", "fi_FI", "mul"},
       "Apple Speech can also do 12 more languages, such as German, Spanish and Italian" + tail},
  };
  for (const auto& c : cases) EXPECT_EQ(DL::appleDownloadNote(c.installed, c.supported, "en"), c.note);
}

TEST(DictationLanguageTexts, CommandsNote) {
  const std::string english =
      "Voice commands such as \u201Cchange \u2026 to \u2026\u201D and \u201Cscratch that\u201D work in English only, "
      "whatever language you dictate in.";
  // English itself, no language, and a language with no phrase table all give the English-only
  // text. The others name the language after dropping region and @ modifier, so de_DE@euro becomes
  // German.
  const struct {
    Optional language;
    std::string note;
  } cases[] = {
      {std::nullopt, english},
      {"en_US", english},
      {"ja", english},  // no phrase table
      {"fr", "Voice commands work in English and French (machine-assisted translations)."},
      {"de_DE@euro", "Voice commands work in English and German (machine-assisted translations)."},
      {"pt-BR", "Voice commands work in English and Portuguese (machine-assisted translations)."},
      {"pl", "Voice commands work in English and Polish (machine-assisted translations)."},
  };
  for (const auto& c : cases) EXPECT_EQ(DL::commandsNote(c.language, "en"), c.note) << c.language.value_or("-");
}

TEST(DictationLanguageTexts, PickerRows) {
  // The first row is always this nullopt row; the options follow, sorted by display name in the
  // display locale.
  const LanguageRow same{std::nullopt, "Same as macOS"};
  const Strings options = {"fr_FR", "en_US", "de_DE", "es_ES", "zh_TW"};
  const std::vector<LanguageRow> sorted = {same,
                                           {"zh_TW", "Chinese (Taiwan)"},
                                           {"en_US", "English (United States)"},
                                           {"fr_FR", "French (France)"},
                                           {"de_DE", "German (Germany)"},
                                           {"es_ES", "Spanish (Spain)"}};
  EXPECT_EQ(DL::pickerRows(std::nullopt, options, "en"), sorted);
  // A preferred code already covered by an option, en-US by en_US or zh-Hant-TW by zh_TW, adds no
  // row.
  EXPECT_EQ(DL::pickerRows("en-US", options, "en"), sorted);
  EXPECT_EQ(DL::pickerRows("zh-Hant-TW", options, "en"), sorted);

  // An unmatched preference is appended after the sorted rows, keeping its code as given and a
  // not-available label, rather than being sorted in.
  auto withJapanese = sorted;
  withJapanese.push_back({"ja", "Japanese (not available with this engine)"});
  EXPECT_EQ(DL::pickerRows("ja", options, "en"), withJapanese);

  // With no options only the Same row is left, plus the unmatched row when a language is
  // preferred.
  EXPECT_EQ(DL::pickerRows(std::nullopt, {}, "en"), std::vector<LanguageRow>{same});
  EXPECT_EQ(DL::pickerRows("de", {}, "en"),
            (std::vector<LanguageRow>{same, {"de", "German (not available with this engine)"}}));

  // Sorted in the display locale.
  const auto german = DL::pickerRows(std::nullopt, Strings{"fr", "de", "en"}, "de");
  // German names order the codes fr, de, en as Deutsch, Englisch, Französisch, which is neither
  // the input order nor the code order.
  ASSERT_EQ(german.size(), 4u);
  EXPECT_EQ(german[1].name, "Deutsch");
  EXPECT_EQ(german[2].name, "Englisch");
  EXPECT_EQ(german[3].name, "Franz\u00F6sisch");

  // The hash tells a missing code from an empty one, so the Same row and a row whose code is ""
  // hash differently here.
  EXPECT_NE(std::hash<LanguageRow>{}({std::nullopt, "x"}), std::hash<LanguageRow>{}({"", "x"}));
}

}  // namespace
