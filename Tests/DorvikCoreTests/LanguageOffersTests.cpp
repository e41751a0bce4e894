/*
 * Checks how the list of speech languages is built and labelled. Each offer pairs a language id
 * and display name with a handler: a ready engine, a download, a trip to the platform's system
 * settings, or nothing. The inventory decides the handler, and the engine preference picks among
 * ready engines. The list comes back with the popular languages first, then the rest ordered by
 * collated name.
 */
#include <gtest/gtest.h>

#include <set>

#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/LanguageOffers.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "Platform/Text/StandardCollator.hpp"

using namespace dorvik;

namespace {

using Strings = std::vector<std::string>;
using H = LanguageHandler;
using P = EnginePreference;

const std::string kParakeetV3 = ModelCatalog::parakeetV3().id;

// Searches linearly by id. A missing id throws with the id in the message, so the test fails with
// a readable error instead of dereferencing end().
const LanguageOffer& find(const std::vector<LanguageOffer>& offers, std::string_view id) {
  const auto found = std::find_if(offers.begin(), offers.end(), [&](const auto& o) { return o.id == id; });
  if (found == offers.end()) throw std::runtime_error("no offer " + std::string(id));
  return *found;
}

// Every list in these tests uses the locale "en" and leaves both optional arguments empty, so
// names and their order follow English.
std::vector<LanguageOffer> offers(const LanguageInventory& inventory, P preference = P::apple,
                                  const Strings& system = {}) {
  return LanguageOffers::offers(preference, inventory, system, std::nullopt, std::nullopt, "en");
}

TEST(LanguageOffers, WithNothingInstalledThePopularTenComeFirstThenEveryOtherLanguageByName) {
  const auto list = offers({});
  // An empty inventory adds no platform language, so the list holds exactly the Whisper codes,
  // each once.
  ASSERT_EQ(list.size(), WhisperLanguages::codes.size());  // the Whisper list holds every Parakeet code
  for (std::size_t i = 0; i < LanguageOffers::popular.size(); ++i) {
    EXPECT_EQ(list[i].id, LanguageOffers::popular[i]);
    // The catalogue's Parakeet v3 does not run in this build: no download of it is offered.
    EXPECT_EQ(list[i].handler, H::download(ModelCatalog::whisperSmall())) << list[i].id;
  }
  const platform::StandardCollator collator("en");
  // Starting at popular.size() + 1 makes the first compared pair the first two languages after the
  // popular block. Only the alphabetical tail is checked, not its boundary with the popular block.
  for (std::size_t i = LanguageOffers::popular.size() + 1; i < list.size(); ++i)
    EXPECT_LE(collator.compare(list[i - 1].name, list[i].name), 0) << list[i - 1].name << " / " << list[i].name;
  std::set<std::string> ids;
  for (const auto& offer : list) ids.insert(offer.id);
  EXPECT_EQ(ids.size(), list.size());

  EXPECT_EQ(find(list, "mt").handler, H::download(ModelCatalog::whisperSmall()));
  EXPECT_EQ(find(list, "haw").handler, H::download(ModelCatalog::whisperSmall()));
  EXPECT_EQ(find(list, "haw").name, "Hawaiian");
  EXPECT_EQ(find(list, "ja").label(), "Japanese \u2014 Whisper small, multilingual (download 488 MB)");
  EXPECT_EQ(list[0].label(), "English \u2014 Whisper small, multilingual (download 488 MB)");
}

TEST(LanguageOffers, ThePlatformsLanguagesJoinOnceAndItsSettingsWinOverADownload) {
  // Platform languages arrive as locales. The three English variants fold into one "en", the
  // hyphenated "ko-KR" still yields "ko", and "mul" yields no offer at all.
  const LanguageInventory inventory{{}, {"en_US", "en_GB", "en_AU", "mul", "ko-KR", "yue_CN", "de_DE"}, {}, {}};
  const auto list = offers(inventory);
  EXPECT_EQ(list.size(), WhisperLanguages::codes.size() + 1);  // Cantonese is the platform's alone
  EXPECT_EQ(list[0].id, "en");
  EXPECT_EQ(list[0].handler, H::appleSystemSettings());
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& o) { return o.id == "en"; }), 1);
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& o) { return o.id == "mul"; }), 0);
  EXPECT_EQ(find(list, "ko").handler, H::appleSystemSettings());  // though Whisper small would do it
  EXPECT_EQ(find(list, "yue").handler, H::appleSystemSettings());
  EXPECT_EQ(find(list, "yue").name, "Cantonese");
  EXPECT_EQ(find(list, "de").handler, H::appleSystemSettings());
  EXPECT_EQ(find(list, "fr").handler, H::download(ModelCatalog::whisperSmall()));
}

TEST(LanguageOffers, HandlersPreferAnEngineThatIsReady) {
  const LanguageInventory inventory{{"de_DE", "yue_CN"}, {"de_DE", "yue_CN", "ko_KR"}, {kParakeetV3}, {"ggml-base.en.bin"}};
  // As these cases show, the inventory's fields are locales ready on the device, locales the
  // platform could add, installed Parakeet ids and installed Whisper files. For "en" no platform
  // locale is ready, so the apple preference falls to Parakeet v3 while the whisper preference
  // takes ggml-base.en.bin. "yue" has only the platform engine, so even the whisper preference
  // gets it. "ja" has no ready engine and gets the Whisper small download. "tlh" matches nothing.
  const struct {
    const char* code;
    P preference;
    H handler;
  } cases[] = {
      {"de", P::apple, H::ready(EngineChoice::apple("de_DE"))},
      {"de", P::parakeet, H::ready(EngineChoice::parakeet(kParakeetV3))},
      {"en", P::whisper, H::ready(EngineChoice::whisper("ggml-base.en.bin"))},
      {"en", P::apple, H::ready(EngineChoice::parakeet(kParakeetV3))},
      {"yue", P::whisper, H::ready(EngineChoice::apple("yue_CN"))},
      {"ko", P::apple, H::appleSystemSettings()},
      {"fr", P::apple, H::ready(EngineChoice::parakeet(kParakeetV3))},
      {"ja", P::apple, H::download(ModelCatalog::whisperSmall())},
      {"tlh", P::apple, H::unavailable()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LanguageOffers::handler(c.code, c.preference, inventory, {}, std::nullopt, std::nullopt), c.handler)
        << c.code;
  }
  const auto list = offers(inventory);
  // A label is the language name, a dash, then detail() of its handler.
  EXPECT_EQ(find(list, "de").label(), "German \u2014 Apple Speech");
  EXPECT_EQ(find(list, "mt").label(), "Maltese \u2014 Parakeet v3 (25 languages)");
}

TEST(LanguageOffers, Details) {
  const struct {
    H handler;
    const char* detail;
  } cases[] = {
      {H::ready(EngineChoice::apple("de_DE")), "Apple Speech"},
      {H::ready(EngineChoice::whisper("ggml-small.bin")), "Whisper small (multilingual)"},
      {H::ready(EngineChoice::parakeet(kParakeetV3)), "Parakeet v3 (25 languages)"},
      {H::download(ModelCatalog::parakeetV3()), "Parakeet v3 (download 483 MB)"},
      {H::download(ModelCatalog::whisperSmall()), "Whisper small, multilingual (download 488 MB)"},
      {H::download(ModelCatalog::whisperTurbo()), "Whisper large-v3-turbo (download 574 MB)"},
      {H::appleSystemSettings(), "Apple Speech (add it in System Settings \u203A Keyboard \u203A Dictation)"},
      {H::unavailable(), "no engine for it yet"},
  };
  // detail() depends only on the handler. Ready engines name the model, downloads add the
  // catalogue's size description, and the settings handler names where to add the language.
  for (const auto& c : cases) EXPECT_EQ(LanguageOffers::detail(c.handler), c.detail);
}

}  // namespace
