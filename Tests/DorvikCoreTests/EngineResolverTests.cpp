/*
 * Checks how an engine is picked from what is installed. It covers the order in which preferences
 * are tried, the resolver's choice among Apple, Parakeet and Whisper, and the English Apple locale
 * it picks. It also covers LanguageRouting, which sends a chosen dictation language to an engine
 * that can serve it. Results are compared through describe, so a mismatch prints readable display
 * names and "none" for nullopt.
 */
#include <gtest/gtest.h>

#include "DorvikCore/EngineResolver.hpp"
#include "DorvikCore/LanguageRouting.hpp"
#include "DorvikCore/ModelCatalog.hpp"

using namespace dorvik;

namespace {

using Strings = std::vector<std::string>;
using Optional = std::optional<std::string>;
using P = EnginePreference;

const std::string kV2 = ModelCatalog::parakeetV2().id;
const std::string kV3 = ModelCatalog::parakeetV3().id;
// This file is the first entry of WhisperModels::known().
const std::string kTurbo = "ggml-large-v3-turbo-q5_0.bin";

std::string describe(const std::optional<EngineChoice>& choice) { return choice ? choice->displayName() : "none"; }

TEST(EngineResolver, TriesThePreferredEngineFirstThenPlatformParakeetWhisper) {
  // The preferred engine leads. The other two follow in the fixed order Apple, Parakeet, Whisper.
  EXPECT_EQ(EngineResolver::tryOrder(P::apple), (std::array{P::apple, P::parakeet, P::whisper}));
  EXPECT_EQ(EngineResolver::tryOrder(P::whisper), (std::array{P::whisper, P::apple, P::parakeet}));
  EXPECT_EQ(EngineResolver::tryOrder(P::parakeet), (std::array{P::parakeet, P::apple, P::whisper}));
}

TEST(EngineResolver, ResolvesWhatIsInstalled) {
  // AvailableEngines holds the Apple locale, the usable Whisper files and the usable Parakeet ids.
  // A preferred model is taken only if it is usable. Otherwise Whisper files are tried in
  // WhisperModels::known() order and Parakeet ids in catalogue order, and ids outside those lists
  // are never picked unless preferred.
  const struct {
    const char* name;
    P preference;
    AvailableEngines available;
    Optional preferredWhisper, preferredParakeet;
    std::optional<EngineChoice> expected;
  } cases[] = {
      {"whisper preferred, none usable", P::whisper, {"en_US", {}, {}}, {}, {}, EngineChoice::apple("en_US")},
      {"nothing at all", P::whisper, {}, {}, {}, std::nullopt},
      {"parakeet before whisper", P::apple, {std::nullopt, {"ggml-base.en.bin"}, {kV3}}, {}, {},
       EngineChoice::parakeet(kV3)},
      {"known order, not the usable list's", P::whisper,
       {std::nullopt, {"ggml-tiny.en.bin", "ggml-base.en.bin"}, {}}, "ggml-small.bin", {},
       EngineChoice::whisper("ggml-base.en.bin")},
      {"preferred whisper usable", P::whisper, {"en_US", {"ggml-tiny.en.bin", kTurbo}, {}}, "ggml-tiny.en.bin", {},
       EngineChoice::whisper("ggml-tiny.en.bin")},
      {"an unknown model is never picked on its own", P::whisper, {std::nullopt, {"ggml-custom.bin"}, {}}, {}, {},
       std::nullopt},
      {"an unknown model may be preferred", P::whisper, {std::nullopt, {"ggml-custom.bin"}, {}}, "ggml-custom.bin",
       {}, EngineChoice::whisper("ggml-custom.bin")},
      {"containment is exact", P::whisper, {std::nullopt, {"GGML-BASE.EN.BIN"}, {}}, {}, {}, std::nullopt},
      {"parakeet in catalogue order", P::parakeet, {"en_US", {kTurbo}, {kV3, kV2}}, {}, {},
       EngineChoice::parakeet(kV2)},
      {"preferred parakeet", P::parakeet, {"en_US", {kTurbo}, {kV2, kV3}}, {}, kV3, EngineChoice::parakeet(kV3)},
      {"preferred parakeet missing", P::parakeet, {"en_US", {}, {kV2}}, {}, kV3, EngineChoice::parakeet(kV2)},
      {"unknown parakeet ignored", P::parakeet, {"en_US", {}, {"parakeet-x"}}, {}, {}, EngineChoice::apple("en_US")},
      {"whisper after platform", P::parakeet, {std::nullopt, {kTurbo}, {}}, {}, {}, EngineChoice::whisper(kTurbo)},
  };
  // In "known order" tiny.en is listed first yet base.en wins, because known() puts base.en ahead.
  // In "parakeet in catalogue order" v2 wins over the earlier v3. Containment is an exact string
  // match, so an upper-case file is no known model.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(EngineResolver::resolve(c.preference, c.available, c.preferredWhisper, c.preferredParakeet)),
              describe(c.expected))
        << c.name;
  }
  const Strings usable = {"ggml-small.bin"};
  // This overload takes the Apple locale, the usable Whisper files and a preferred Whisper file,
  // with no Parakeet lists. With Whisper preferred, an unusable preferred file falls through to
  // Apple.
  EXPECT_EQ(EngineResolver::resolve(P::apple, Optional{}, usable, Optional{}), EngineChoice::whisper("ggml-small.bin"));
  EXPECT_EQ(EngineResolver::resolve(P::whisper, Optional{"de_DE"}, Strings{}, Optional{"ggml-small.bin"}),
            EngineChoice::apple("de_DE"));
  // A preferred id is honoured when it is in the usable list, even one outside the catalogue, and
  // an empty list gives nullopt whatever is preferred.
  EXPECT_EQ(EngineResolver::pickParakeet(Strings{"x", kV3}, Optional{"x"}), EngineChoice::parakeet("x"));
  EXPECT_EQ(EngineResolver::pickParakeet(Strings{}, Optional{kV3}), std::nullopt);
}

TEST(EngineResolver, PicksAnEnglishPlatformLocale) {
  // A current English locale that is installed is kept. Otherwise an installed English locale is
  // picked by a fixed preference, not by list order: en_US over en_GB, en_AU over en_IN. Hyphens
  // become underscores and @ modifiers are dropped on both sides, and a bare "en" never qualifies.
  const struct {
    const char* current;
    Strings installed;
    Optional locale;
  } cases[] = {
      {"en-GB", {"en-US", "en-GB", "fr-FR"}, "en_GB"},
      {"de_DE", {"en-US", "en-GB", "fr-FR"}, "en_US"},
      {"de_DE", {"en-IN", "en-AU"}, "en_AU"},
      {"en_US", {"fr-FR", "de_DE"}, std::nullopt},
      {"en-GB@rg=uszzzz", {"en_GB@calendar=gregorian", "en_US"}, "en_GB"},
      {"en", {"en"}, std::nullopt},  // a bare code is no platform locale
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineResolver::appleLocale(c.current, c.installed), c.locale) << c.current;
  }
}

TEST(LanguageRouting, RoutesAChosenLanguageToAnEngineThatServesIt) {
  // The inventory lists Apple locales, a second list that is empty in every case, Parakeet ids and
  // Whisper files. Engines that can't serve the language are skipped: .en Whisper files and
  // Parakeet v2 serve only English, v3 serves German but not Japanese, and a preferred model is
  // passed over when it can't serve the language.
  const struct {
    const char* name;
    const char* language;
    P preference;
    LanguageInventory inventory;
    Strings system;
    Optional preferredWhisper, preferredParakeet;
    std::optional<EngineChoice> expected;
  } cases[] = {
      {"english-only whisper skipped", "fr", P::whisper, {{}, {}, {}, {"ggml-base.en.bin"}}, {}, {}, {},
       std::nullopt},
      {"then the platform", "fr", P::whisper, {{"fr-FR", "en-US"}, {}, {}, {"ggml-base.en.bin"}}, {}, {}, {},
       EngineChoice::apple("fr_FR")},
      {"parakeet v2 is English only", "de", P::parakeet, {{}, {}, {kV2}, {}}, {}, {}, {}, std::nullopt},
      {"parakeet v3", "de", P::parakeet, {{}, {}, {kV2, kV3}, {}}, {}, {}, {}, EngineChoice::parakeet(kV3)},
      {"parakeet v2 for English", "en-GB", P::parakeet, {{}, {}, {kV2, kV3}, {}}, {}, {}, {},
       EngineChoice::parakeet(kV2)},
      {"a preferred region of the system", "de", P::apple, {{"de_DE", "de_CH"}, {}, {}, {}}, {"en-US", "de-CH"}, {},
       {}, EngineChoice::apple("de_CH")},
      {"else the likely region", "de", P::apple, {{"de_CH", "de_DE", "de_AT"}, {}, {}, {}}, {"fr-FR"}, {}, {},
       EngineChoice::apple("de_DE")},
      {"a language with a region keeps it", "de-AT", P::apple, {{"de_AT", "de_CH", "de_DE"}, {}, {}, {}},
       {"de-CH"}, {}, {}, EngineChoice::apple("de_AT")},
      {"a system region not installed", "pt", P::apple, {{"pt_BR", "pt_PT"}, {}, {}, {}}, {"pt-AO"}, {}, {},
       EngineChoice::apple("pt_BR")},
      {"system languages with modifiers", "sr", P::apple, {{"sr_BA", "sr_RS"}, {}, {}, {}}, {"sr_RS@latin"}, {}, {},
       EngineChoice::apple("sr_RS")},
      {"traditional chinese", "zh-Hant-TW", P::apple, {{"zh_CN", "zh_HK", "zh_TW"}, {}, {}, {}}, {}, {}, {},
       EngineChoice::apple("zh_TW")},
      {"simplified chinese from the system", "zh", P::apple, {{"zh_CN", "zh_TW"}, {}, {}, {}}, {"zh-Hans-CN"}, {},
       {}, EngineChoice::apple("zh_CN")},
      {"traditional chinese from the system", "zh", P::apple, {{"zh_CN", "zh_TW"}, {}, {}, {}},
       {"en-US", "zh-Hant-TW"}, {}, {}, EngineChoice::apple("zh_TW")},
      {"a script the platform lacks", "zh", P::apple, {{"zh_CN"}, {}, {}, {}}, {"zh-Hant-TW"}, {}, {},
       EngineChoice::apple("zh_CN")},
      {"portuguese to multilingual whisper", "pt-BR", P::whisper,
       {{}, {}, {kV3}, {"ggml-base.en.bin", "ggml-small.bin"}}, {}, {}, {}, EngineChoice::whisper("ggml-small.bin")},
      {"japanese past parakeet v3", "ja", P::parakeet, {{"en_US"}, {}, {kV3}, {kTurbo}}, {}, {}, {},
       EngineChoice::whisper(kTurbo)},
      {"preferred unknown multilingual whisper", "pl", P::whisper, {{}, {}, {}, {"ggml-small.bin", "ggml-x.bin"}},
       {}, "ggml-x.bin", {}, EngineChoice::whisper("ggml-x.bin")},
      {"preferred english-only whisper skipped", "es", P::whisper,
       {{}, {}, {}, {"ggml-base.en.bin", "ggml-small.bin"}}, {}, "ggml-base.en.bin", {},
       EngineChoice::whisper("ggml-small.bin")},
      {"unknown parakeet serves English", "en", P::parakeet, {{}, {}, {"parakeet-x"}, {}}, {}, {}, "parakeet-x",
       EngineChoice::parakeet("parakeet-x")},
      {"a language no engine knows", "tlh", P::whisper, {{"en_US"}, {}, {kV3}, {kTurbo}}, {}, {}, {}, std::nullopt},
      {"installed locale lists are not normalised beforehand", "ja", P::apple, {{"ja-JP@calendar=japanese"}, {}, {}, {}},
       {}, {}, {}, EngineChoice::apple("ja_JP")},
  };
  // When no installed engine serves the language the result is nullopt, as in the first case and
  // for tlh, even though other engines are installed.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(LanguageRouting::engine(c.language, c.preference, c.inventory, c.system, c.preferredWhisper,
                                               c.preferredParakeet)),
              describe(c.expected))
        << c.name;
  }
}

}  // namespace
