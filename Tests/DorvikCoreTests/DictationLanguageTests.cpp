/*
 * Tests DictationLanguage and WhisperLanguages. DictationLanguage normalises locale identifiers,
 * takes their language code and script, gives display names, and lists the languages each speech
 * engine offers. It also matches a wanted language to the best offered option and resolves the
 * language to dictate in. WhisperLanguages maps a language to a model's code. options gives the
 * list that match and resolve pick from. resolve tries the preference, then the system languages,
 * then English. language gives the final answer for an engine, a preference and the system
 * languages.
 */
#include <gtest/gtest.h>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"

using namespace dorvik;
namespace DL = dorvik::DictationLanguage;

namespace {

using Strings = std::vector<std::string>;
using Optional = std::optional<std::string>;

// normalised turns hyphens into underscores and drops everything from an "@" that follows some
// text; languageCode is the first subtag. Leading separators are skipped, so "_US" has code "US".
// When only separators remain, the input comes back. script reads only the second subtag, so a
// region there, or a script-looking first subtag, gives an empty string.
TEST(DictationLanguage, NormalisesIdentifiersAndTakesTheirCodes) {
  const struct {
    const char* identifier;
    const char* normalised;
    const char* code;
  } cases[] = {
      {"en", "en", "en"},
      {"en-US", "en_US", "en"},
      {"en_GB", "en_GB", "en"},
      {"de-CH", "de_CH", "de"},
      {"fr_CA", "fr_CA", "fr"},
      {"es-419", "es_419", "es"},
      {"pt-BR", "pt_BR", "pt"},
      {"pl_PL", "pl_PL", "pl"},
      {"ja-JP", "ja_JP", "ja"},
      {"zh-Hans-CN", "zh_Hans_CN", "zh"},
      {"zh-Hant", "zh_Hant", "zh"},
      {"sr-Latn-RS", "sr_Latn_RS", "sr"},
      {"haw", "haw", "haw"},
      {"de_DE@euro", "de_DE", "de"},
      {"sr_RS@latin", "sr_RS", "sr"},
      {"de-DE@calendar=gregorian", "de_DE", "de"},
      {"@x-y", "x_y", "x"},        // nothing before "@": what follows it is kept
      {"@@en@", "en", "en"},
      {"@", "@", "@"},             // only separators: the whole input
      {"", "", ""},
      {"-", "_", "-"},             // no code left: the identifier as passed in
      {"_US", "_US", "US"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DL::normalised(c.identifier), c.normalised) << c.identifier;
    EXPECT_EQ(DL::languageCode(c.identifier), c.code) << c.identifier;
  }
  EXPECT_EQ(DL::script("zh-Hant-TW"), "Hant");
  EXPECT_EQ(DL::script("sr_Latn@x"), "Latn");
  EXPECT_EQ(DL::script("zh_TW"), "");
  EXPECT_EQ(DL::script("ca_ES_VALENCIA"), "");
  EXPECT_EQ(DL::script("Latn"), "");  // the first subtag is the language
}

// Names come from the platform's locale data in the given display language. Scripts show as
// Simplified or Traditional, and "@" modifiers are dropped. If any part has no name, the
// identifier comes back exactly as passed.
TEST(DictationLanguage, DisplayNamesComeFromTheLocaleData) {
  const struct {
    const char* identifier;
    const char* display;
    const char* name;
  } cases[] = {
      {"en_US", "en", "English (United States)"},
      {"en-GB", "en", "English (United Kingdom)"},
      {"de", "en", "German"},
      {"de", "de", "Deutsch"},
      {"fr-CA", "en", "French (Canada)"},
      {"fr", "fr", "fran\u00E7ais"},
      {"es-419", "en", "Spanish (Latin America)"},
      {"pt_BR", "en", "Portuguese (Brazil)"},
      {"pl", "en", "Polish"},
      {"ja", "en", "Japanese"},
      {"ja", "ja", "\u65E5\u672C\u8A9E"},
      {"zh-Hans-CN", "en", "Chinese (Simplified, China)"},
      {"zh-Hant-TW", "en", "Chinese (Traditional, Taiwan)"},
      {"de_DE@euro", "en", "German (Germany)"},
      {"haw", "en", "Hawaiian"},
      // No name for a part: the identifier exactly as passed in.
      {"xx-YY@foo=bar", "en", "xx-YY@foo=bar"},
      {"en-QQ", "en", "en-QQ"},
      {"", "en", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DL::displayName(c.identifier, c.display), c.name) << c.identifier;
}

// appleOptions normalises the installed locales, merges duplicates such as en-US and en_US, and
// sorts the result. The Apple engine offers these whatever locale it is set to, and no engine
// offers nothing. A Whisper model marked English-only by ".en", at the end or before ".bin",
// offers only en, and other Whisper models offer every Whisper code. Parakeet v3 offers its own
// list, and any other Parakeet id, known or not, offers en.
TEST(DictationLanguage, OptionsOfEachEngine) {
  const Strings installed = {"en-US", "en_US", "de-DE@calendar=gregorian", "zh-Hant-TW"};
  EXPECT_EQ(DL::appleOptions(installed), (Strings{"de_DE", "en_US", "zh_Hant_TW"}));
  EXPECT_EQ(DL::options(EngineChoice::apple("fr_FR"), installed), (Strings{"de_DE", "en_US", "zh_Hant_TW"}));
  EXPECT_EQ(DL::options(std::nullopt, installed), Strings{});

  const Strings all(WhisperLanguages::codes.begin(), WhisperLanguages::codes.end());
  const Strings parakeet(DL::parakeetV3.begin(), DL::parakeetV3.end());
  const struct {
    EngineChoice engine;
    Strings options;
  } cases[] = {
      {EngineChoice::whisper("ggml-base.en.bin"), {"en"}},
      {EngineChoice::whisper("ggml-small.en.bin"), {"en"}},
      {EngineChoice::whisper("ggml-tiny.en.bin"), {"en"}},
      {EngineChoice::whisper("ggml-small.bin"), all},
      {EngineChoice::whisper("ggml-large-v3-turbo-q5_0.bin"), all},
      {EngineChoice::whisper("custom.en"), {"en"}},
      {EngineChoice::parakeet(ModelCatalog::parakeetV3().id), parakeet},
      {EngineChoice::parakeet(ModelCatalog::parakeetV2().id), {"en"}},
      {EngineChoice::parakeet("parakeet-unknown"), {"en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(DL::options(c.engine, installed), c.options) << c.engine.displayName();
  // Every Parakeet v3 code must also be a Whisper code.
  for (const auto code : DL::parakeetV3) EXPECT_NE(std::find(all.begin(), all.end(), code), all.end()) << code;
}

// Without an exact option, the likely region of the language wins over order. For example, de-CH
// against de_AT and de_DE finds no de_CH, so de_DE is taken even though de_AT sorts first.
// Likewise es-419 picks es_ES, and pt alone picks pt_BR. A region that is offered, such as fr_CA
// or pt_PT, wins outright.
TEST(DictationLanguage, MatchesTheOptionThatFitsBest) {
  const struct {
    const char* wanted;
    Strings options;
    Optional match;
  } cases[] = {
      {"en-GB", {"en_AU", "en_US"}, "en_US"},  // the likely region of English
      {"en-GB", {"en_AU", "en_IN"}, "en_AU"},  // else the first in code-point order
      {"en-GB", {"en_GB", "en_US"}, "en_GB"},
      {"en_US", {"en"}, "en"},                 // the bare code when only that is offered
      {"en", {"en_US", "en_GB", "en_AU"}, "en_US"},
      {"pt-PT", {"en", "pt"}, "pt"},
      {"pt", {"pt_PT", "pt_BR"}, "pt_BR"},
      {"pt-PT", {"pt_PT", "pt_BR"}, "pt_PT"},
      {"fr", {"en"}, std::nullopt},
      {"fr-CA", {"fr_FR", "fr_CA"}, "fr_CA"},
      {"fr_BE", {"fr_FR", "fr_CA"}, "fr_FR"},
      {"de-CH", {"de_AT", "de_DE"}, "de_DE"},
      {"de_DE@euro", {"de_AT", "de_DE"}, "de_DE"},
      {"es-419", {"es_US", "es_MX", "es_ES"}, "es_ES"},
      {"pl", {"pl_PL"}, "pl_PL"},
      {"ja", {"ja_JP", "ko_KR"}, "ja_JP"},
      {"ja-JP", {"ja", "ko"}, "ja"},
      {"sr_RS@latin", {"sr_BA", "sr_RS"}, "sr_RS"},
      {"zh", {"zh_TW", "zh_HK", "zh_CN"}, "zh_CN"},
      {"zh-Hans-CN", {"zh_TW", "zh_CN"}, "zh_CN"},
      {"zh-Hans-CN", {"zh", "en"}, "zh"},
      {"zh-Hans-CN", {"zh_Hans_CN", "zh_Hant_TW"}, "zh_Hans_CN"},
      // A wish with a script stays in that script: its region where the locale there is
      // written in it, else the likely region of that script. The platform's locales carry
      // no script.
      {"zh-Hant-TW", {"zh_CN", "zh_HK", "zh_TW"}, "zh_TW"},
      {"zh-Hant-HK", {"zh_CN", "zh_HK", "zh_TW"}, "zh_HK"},
      {"zh-Hant", {"zh_CN", "zh_TW"}, "zh_TW"},
      {"zh-Hant-MO", {"zh_CN", "zh_TW"}, "zh_TW"},
      {"zh-Hans-TW", {"zh_CN", "zh_TW"}, "zh_CN"},
      {"zh-Hant-CN", {"zh_CN", "zh_TW"}, "zh_TW"},
      {"zh-Hans-HK", {"zh_CN", "zh_HK", "zh_TW"}, "zh_CN"},
      {"zh-Hans-SG", {"zh_CN", "zh_SG", "zh_TW"}, "zh_SG"},
      {"haw", {"en"}, std::nullopt},
      {"en", {}, std::nullopt},
  };
  // A found match must also be one of the options passed, never a rebuilt identifier.
  for (const auto& c : cases) {
    const auto found = DL::match(c.wanted, c.options);
    EXPECT_EQ(found, c.match) << c.wanted;
    if (found) {
      EXPECT_NE(std::find(c.options.begin(), c.options.end(), *found), c.options.end());
    }
  }
}

// A preference that fits wins over the system languages. Otherwise each system language is tried
// in order, then English, then the first option. So "ja" against Parakeet v3 with a Korean system
// gives en. An empty option list resolves to nothing, even with a preference.
TEST(DictationLanguage, ResolvesThePreferenceThenTheSystemLanguagesThenEnglish) {
  const Strings parakeet(DL::parakeetV3.begin(), DL::parakeetV3.end());
  const struct {
    Optional preferred;
    Strings system, options;
    Optional resolved;
  } cases[] = {
      {std::nullopt, {}, {"de", "fr"}, "de"},
      {std::nullopt, {"fr-CA"}, {"de", "fr"}, "fr"},
      {"de", {"fr-CA"}, {}, std::nullopt},
      {"ja", {"de-DE"}, parakeet, "de"},  // no fit for the wish: the system's languages come first
      {"ja", {"ko-KR"}, parakeet, "en"},
      {"ja", {}, {"en_GB", "en_US", "fr_FR"}, "en_US"},
      {"pt-BR", {"de-DE"}, parakeet, "pt"},
      {std::nullopt, {"zh-Hant-TW", "en-US"}, {"en_US", "zh_CN", "zh_TW"}, "zh_TW"},
      {std::nullopt, {"sr_RS@latin"}, {"en_US", "sr_RS"}, "sr_RS"},
      {std::nullopt, {"haw"}, {"ko_KR", "ja_JP"}, "ko_KR"},  // nothing fits: the first option
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DL::resolve(c.preferred, c.system, c.options), c.resolved) << c.preferred.value_or("-");
  }
}

// The Apple engine dictates in the locale it is set to, whatever the preference. Parakeet v2 and
// English-only Whisper models give en. For other engines the preference or system languages are
// resolved against the engine's options, and a code with no option there falls back to en. The
// result is a bare code such as zh, without region or script.
TEST(DictationLanguage, LanguageDictatedWithEachEngine) {
  const Strings installed = {"en_US", "fr_FR"};
  const struct {
    EngineChoice engine;
    Optional preferred;
    Strings system;
    std::string language;
  } cases[] = {
      {EngineChoice::apple("de_DE"), "fr", {}, "de_DE"},  // the platform's locale, unmatched
      {EngineChoice::parakeet(ModelCatalog::parakeetV2().id), "fr", {"fr-FR"}, "en"},
      {EngineChoice::parakeet(ModelCatalog::parakeetV3().id), "fr", {}, "fr"},
      {EngineChoice::parakeet(ModelCatalog::parakeetV3().id), std::nullopt, {"pl-PL", "en-US"}, "pl"},
      {EngineChoice::parakeet(ModelCatalog::parakeetV3().id), "ja", {}, "en"},
      {EngineChoice::whisper("ggml-base.en.bin"), "de", {"de-DE"}, "en"},
      {EngineChoice::whisper("ggml-small.bin"), "de", {}, "de"},
      {EngineChoice::whisper("ggml-small.bin"), std::nullopt, {"zh-Hans-CN"}, "zh"},
      {EngineChoice::whisper("ggml-small.bin"), "tlh", {}, "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DL::language(c.engine, c.preferred, c.system, installed), c.language) << c.engine.displayName();
  }
}

// pickerSelection maps a preference onto the listed option that fits it, so "en" shows as en_US.
TEST(DictationLanguage, PickerSelectionStandsForThePreference) {
  const Strings options = {"en_GB", "en_US"};
  EXPECT_EQ(DL::pickerSelection("en-US", options), "en_US");
  EXPECT_EQ(DL::pickerSelection("en", options), "en_US");
  EXPECT_EQ(DL::pickerSelection("fr-CA", options), "fr-CA");  // unmatched: unchanged
  EXPECT_EQ(DL::pickerSelection(std::nullopt, options), std::nullopt);
}

// whisperCode gives en for an English-only model, whatever the language. For a multilingual model
// it takes the language code, with some codes respelled: nb becomes no, and jv becomes jw.
// isMultilingual only looks for the ".en" marker, so "ggml-en.bin.bak" counts as multilingual.
TEST(WhisperLanguages, ModelCodesAndMultilingualModels) {
  const struct {
    const char* language;
    const char* model;
    const char* code;
  } cases[] = {
      {"fr_FR", "ggml-small.en.bin", "en"},
      {"fr", "whisper-small.en", "en"},
      {"pt-BR", "ggml-large-v3-turbo-q5_0.bin", "pt"},
      {"nb", "whisper-small", "no"},
      {"nb_NO", "whisper-small", "no"},
      {"nb-NO", "whisper-small", "no"},
      {"jv", "whisper-small", "jw"},
      {"zh-Hans", "ggml-small.bin", "zh"},
      {"zh-Hant-TW", "ggml-small.bin", "zh"},
      {"de_DE@euro", "ggml-small.bin", "de"},
      {"sr@latin", "ggml-small.bin", "sr"},
      {"ja", "ggml-small.bin", "ja"},
  };
  for (const auto& c : cases) EXPECT_EQ(WhisperLanguages::whisperCode(c.language, c.model), c.code) << c.language;

  EXPECT_TRUE(WhisperLanguages::isMultilingual("ggml-small.bin"));
  EXPECT_TRUE(WhisperLanguages::isMultilingual("ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_FALSE(WhisperLanguages::isMultilingual("ggml-base.en.bin"));
  EXPECT_FALSE(WhisperLanguages::isMultilingual("tiny.en"));
  EXPECT_TRUE(WhisperLanguages::isMultilingual("ggml-en.bin.bak"));
}

}  // namespace
