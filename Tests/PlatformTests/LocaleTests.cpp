/*
 * Tests how locale names are read from the environment, named, completed and compared.
 * EnvironmentLocale gets its variables through an Environment function, so the tests feed it maps
 * instead of the process environment. InMemorySystemLocale returns whatever it was given.
 * LocaleNames answers only when its data knows a name, and StandardCollator orders strings for a
 * locale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "Platform/Locale/EnvironmentLocale.hpp"
#include "Platform/Locale/InMemorySystemLocale.hpp"
#include "Platform/Text/LocaleNames.hpp"
#include "Platform/Text/StandardCollator.hpp"

namespace {

using Strings = std::vector<std::string>;

// The map is moved into the lambda, which answers nullopt for any name it lacks.
platform::Environment environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  };
}

// The cases show the order. Each entry of LANGUAGE comes first, split on colons with empty entries
// skipped. Then comes the first non-empty value of LC_ALL, LC_MESSAGES and LANG, with its encoding
// cut off, unless it is already listed. C, POSIX and path values add nothing, and current is the
// first preferred language, or "en" when there is none.
TEST(EnvironmentLocale, ReadsLanguageThenTheLocaleOfMessages) {
  const struct {
    std::map<std::string, std::string> env;
    Strings preferred;
    std::string current;
  } cases[] = {
      {{}, {}, "en"},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}, "de_DE"},
      {{{"LANG", "C.UTF-8"}}, {}, "en"},
      {{{"LANG", "POSIX"}, {"LANGUAGE", ""}}, {}, "en"},
      {{{"LANGUAGE", "fr_CA:fr:en"}, {"LANG", "fr_CA.UTF-8"}}, {"fr_CA", "fr", "en"}, "fr_CA"},
      {{{"LANGUAGE", "pt_BR::en_US"}, {"LC_ALL", "pl_PL.ISO-8859-2"}, {"LANG", "ja_JP.UTF-8"}},
       {"pt_BR", "en_US", "pl_PL"}, "pt_BR"},
      {{{"LC_MESSAGES", "es_ES.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {"es_ES"}, "es_ES"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_TW.Big5"}}, {"zh_TW"}, "zh_TW"},
      {{{"LANG", "zh_CN.GB18030"}, {"LANGUAGE", "zh_Hans_CN"}}, {"zh_Hans_CN", "zh_CN"}, "zh_Hans_CN"},
      // "@" modifiers stay for the language rules to handle; the encoding goes.
      {{{"LANG", "sr_RS.UTF-8@latin"}}, {"sr_RS@latin"}, "sr_RS@latin"},
      {{{"LANG", "de_DE@euro"}}, {"de_DE@euro"}, "de_DE@euro"},
      {{{"LANG", "/usr/lib/locale/custom"}}, {}, "en"},
      // The first locale variable that is set decides, even when it is the untranslated one.
      {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}, "en"},
  };
  for (const auto& c : cases) {
    const platform::EnvironmentLocale locale(environment(c.env));
    // The failure message names the first expected language, or "-" when none is expected.
    EXPECT_EQ(locale.preferredLanguages(), c.preferred) << (c.preferred.empty() ? "-" : c.preferred.front());
    EXPECT_EQ(locale.current(), c.current);
  }
}

TEST(EnvironmentLocale, ReadsTheEnvironmentOnEveryCall) {
  std::map<std::string, std::string> variables{{"LANG", "de_DE.UTF-8"}};
  // The lookup reads the map by reference, so the change below is seen by the next call.
  const platform::EnvironmentLocale locale([&](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
  EXPECT_EQ(locale.current(), "de_DE");
  variables["LANG"] = "it_IT.UTF-8";
  EXPECT_EQ(locale.preferredLanguages(), Strings{"it_IT"});

  platform::InMemorySystemLocale fixed({"en_GB"}, "en_GB");
  // Setting the preferred languages leaves current unchanged.
  fixed.setPreferredLanguages({"ja_JP", "en_US"});
  EXPECT_EQ(fixed.preferredLanguages(), (Strings{"ja_JP", "en_US"}));
  EXPECT_EQ(fixed.current(), "en_GB");
}

TEST(LocaleNames, NamesLocalesOnlyWhenTheDataKnowsEveryPart) {
  using platform::LocaleNames::displayName;
  EXPECT_EQ(displayName("en_US", "en"), "English (United States)");
  EXPECT_EQ(displayName("zh_Hans_CN", "en"), "Chinese (Simplified, China)");
  EXPECT_EQ(displayName("sr_Latn_RS", "en"), "Serbian (Latin, Serbia)");
  EXPECT_EQ(displayName("es", "es"), "espa\u00F1ol");
  EXPECT_TRUE(displayName("de", ""));  // in the process's default locale
  // Every part must be known to get a name: the unknown language xx, the unknown region QQ, an
  // empty name and a 300-letter one all give nullopt.
  EXPECT_EQ(displayName("xx", "en"), std::nullopt);
  EXPECT_EQ(displayName("en_QQ", "en"), std::nullopt);
  EXPECT_EQ(displayName("", "en"), std::nullopt);
  EXPECT_EQ(displayName(std::string(300, 'a'), "en"), std::nullopt);

  using platform::LocaleNames::likelyRegion;
  // likelyRegion fills in the usual region for a language, and a script changes the answer for zh;
  // unknown, malformed and undetermined names give nullopt.
  EXPECT_EQ(likelyRegion("en"), "US");
  EXPECT_EQ(likelyRegion("pt"), "BR");
  EXPECT_EQ(likelyRegion("zh"), "CN");
  EXPECT_EQ(likelyRegion("zh_Hant"), "TW");
  EXPECT_EQ(likelyRegion("ja"), "JP");
  EXPECT_EQ(likelyRegion("xx"), std::nullopt);
  EXPECT_EQ(likelyRegion("@@"), std::nullopt);
  EXPECT_EQ(likelyRegion("und"), std::nullopt);
  EXPECT_EQ(likelyRegion(""), std::nullopt);

  using platform::LocaleNames::likelyScript;
  // likelyScript takes the script from the region when none is named.
  EXPECT_EQ(likelyScript("zh_TW"), "Hant");
  EXPECT_EQ(likelyScript("zh_HK"), "Hant");
  EXPECT_EQ(likelyScript("zh_CN"), "Hans");
  EXPECT_EQ(likelyScript("zh_Hans_TW"), "Hans");  // a script it names is its own
  EXPECT_EQ(likelyScript("sr_RS"), "Cyrl");
  EXPECT_EQ(likelyScript("en"), "Latn");
  EXPECT_EQ(likelyScript("und"), std::nullopt);
}

TEST(StandardCollator, SortsCaseInsensitivelyWithNumbersByValue) {
  // The expected order ignores case, compares digit runs by value so 2 sorts before 10, and places
  // the accented Echo right after the plain one.
  Strings names = {"Mic 10", "mic 2", "Mic 1", "\u00C9cho", "Echo", "zebra", "apple"};
  const platform::StandardCollator collator("en_US");
  // std::cref passes the collator by reference, since stable_sort copies its comparator.
  std::stable_sort(names.begin(), names.end(), std::cref(collator));
  EXPECT_EQ(names, (Strings{"apple", "Echo", "\u00C9cho", "Mic 1", "mic 2", "Mic 10", "zebra"}));
  // Case alone makes no difference, and a number ending a name compares by value even across case.
  EXPECT_EQ(collator.compare("Headset", "headset"), 0);
  EXPECT_LT(collator.compare("Track 9", "track 10"), 0);

  // Swedish sorts "ö" after "z"; German sorts it with "o".
  EXPECT_GT(platform::StandardCollator("sv").compare("\u00F6l", "zon"), 0);
  EXPECT_LT(platform::StandardCollator("de").compare("\u00F6l", "zon"), 0);
  // Neither the default constructor nor an unknown locale name makes compare throw.
  EXPECT_NO_THROW(platform::StandardCollator().compare("a", "b"));
  EXPECT_NO_THROW(platform::StandardCollator("not a locale").compare("a", "b"));
}

}  // namespace
