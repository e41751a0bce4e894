/*
 * Checks ZoruviVovLexicon loading from a JSON cache. The required "lower" object maps words to
 * arrays of phoneme strings, which are joined with no separator. The optional "caseSensitive"
 * object and "hAspire" array may be null, and other keys are ignored. Lookup tries the exact
 * spelling, then the fully lower-cased word. Any load failure becomes an inputProcessingFailed
 * error whose text names the file but not its folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::ZoruviVovError;
using quenvox::ZoruviVovLexicon;

TEST(ZoruviVovLexicon, LoadsJoinedEntriesAndLooksUpCaseFirst) {
  testsupport::TemporaryDirectory folder;
  // The empty "vide" array loads as a present entry whose reading is the empty string, which
  // lookup distinguishes from an absent word.
  const auto file = folder.write("fr_lexicon_cache.json", R"({
    "lower": {"paris": ["p", "a", "ʁ", "i"], "vide": [], "élan": ["e", "l", "ɑ̃"]},
    "caseSensitive": {"Paris": ["p", "a", "ʁ", "ˈi"]},
    "hAspire": ["héros", "haricot"],
    "comment": "ignored"
  })");
  const ZoruviVovLexicon lexicon(file);
  EXPECT_EQ(lexicon.lookup("Paris"), "paʁˈi");   // the case-sensitive part first
  EXPECT_EQ(lexicon.lookup("PARIS"), "paʁi");    // then the lower-cased word
  EXPECT_EQ(lexicon.lookup("paris"), "paʁi");
  EXPECT_EQ(lexicon.lookup("ÉLAN"), "elɑ̃");      // full Unicode lower-casing
  EXPECT_EQ(lexicon.lookup("vide"), "");         // an empty array is a present, empty entry
  EXPECT_FALSE(lexicon.lookup("lyon"));
  EXPECT_TRUE(lexicon.isHAspire("héros"));
  EXPECT_EQ(lexicon.hAspireWords().size(), 2u);

  const ZoruviVovLexicon onlyLower(folder.write("es.json", R"({"lower": {"casa": ["k", "ˈa", "s", "a"]},
                                                               "caseSensitive": null, "hAspire": null})"));
  EXPECT_TRUE(onlyLower.caseSensitive().empty());
  EXPECT_TRUE(onlyLower.hAspireWords().empty());
  EXPECT_EQ(onlyLower.lookup("Casa"), "kˈasa");

  EXPECT_FALSE(ZoruviVovLexicon::empty().lookup("paris"));
  EXPECT_FALSE(ZoruviVovLexicon::empty().lookup(""));
}

// The cases cover a missing file, a top-level array, broken JSON, a missing or null "lower", a
// non-array entry, a non-string phoneme, and a wrongly typed "hAspire" or "caseSensitive".
TEST(ZoruviVovLexicon, RefusesBadFilesNamingOnlyTheFile) {
  testsupport::TemporaryDirectory folder;
  struct Case {
    std::string name;
    std::string contents;  // empty: the file is not written
  };
  const std::vector<Case> cases = {
      {"missing.json", ""},
      {"array.json", R"([{"lower": {}}])"},
      {"broken.json", R"({"lower": {"a": ["a"]})"},
      {"nolower.json", R"({"caseSensitive": {}})"},
      {"nulllower.json", R"({"lower": null})"},
      {"notarray.json", R"({"lower": {"a": "a"}})"},
      {"number.json", R"({"lower": {"a": ["a", 1]}})"},
      {"haspire.json", R"({"lower": {}, "hAspire": "héros"})"},
      {"cased.json", R"({"lower": {}, "caseSensitive": []})"},
  };
  for (const auto& c : cases) {
    // Empty contents skip the write, so the path names a file that does not exist.
    const auto file = c.contents.empty() ? folder.path() / c.name : folder.write(c.name, c.contents);
    const auto error = testsupport::expectError<ZoruviVovError>([&] { ZoruviVovLexicon lexicon(file); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->kind(), ZoruviVovError::Kind::inputProcessingFailed);
    EXPECT_TRUE(error->text().starts_with("Failed to load lexicon cache " + c.name + ": ")) << error->text();
    // The message must not contain the temporary folder's path.
    EXPECT_EQ(error->text().find(folder.path().string()), std::string::npos) << error->text();
  }
}

}  // namespace
