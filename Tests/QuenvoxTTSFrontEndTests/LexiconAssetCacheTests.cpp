// The English lexicon cache: loading once, filtering to the allowed tokens, and its errors.

#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/Shared/TTSError.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using testsupport::expectError;
using Tokens = std::set<std::string, std::less<>>;
using Dictionary = LexiconAssetCache::Dictionary;

// Tests LexiconAssetCache against a lexicon JSON file written into a temporary folder.
// ensureLoaded reads us_lexicon_cache.json and keeps only the allowed tokens of each entry. It
// then publishes two shared dictionaries, one from "lower" and one from "caseSensitive", which
// lexicons() hands out. A successful load that holds case-sensitive entries is kept, so later
// calls return early; a load without any is read again on every call. A file that decodes but
// leaves nothing usable throws and keeps any earlier load, while a file that fails to decode
// throws and empties the cache. The set below is the allowed token set for most calls.
const Tokens lexiconAllowed{"h", "\xC9\x99", "l", "o\xCA\x8A", "w"};

// Runs ensureLoaded and returns the localized description of the TTSError it throws, or "(no
// error)" when the call returns normally, so a test that expects a failure compares a single
// string.
std::string lexiconLoadError(LexiconAssetCache& cache, const std::filesystem::path& folder, const Tokens& allowed) {
  return expectError<TTSError>([&] { cache.ensureLoaded(folder, allowed); },
                               [](const TTSError& e) { return e.localizedDescription(); })
      .value_or("(no error)");
}

TEST(LexiconAssetCache, LoadsAndFiltersToTheAllowedTokens) {
  testsupport::TemporaryDirectory folder;
  // "X" and "Q" are outside the allowed set and are dropped. "xyz" keeps its key with an empty
  // token list. The unknown top-level key "extra" is ignored rather than refused.
  folder.write("us_lexicon_cache.json",
               R"({"lower": {"hello": ["h", "ə", "l", "X", "oʊ"], "xyz": ["X"]},
                   "caseSensitive": {"Hollow": ["h", "Q", "l", "oʊ"]}, "extra": 1})");
  testsupport::ScopedLogCapture log;
  LexiconAssetCache cache;
  // Before any load, lexicons() already hands out two empty dictionaries, so the pointers can be
  // dereferenced without a prior ensureLoaded.
  const auto before = cache.lexicons();
  EXPECT_TRUE(before.word->empty());
  EXPECT_TRUE(before.caseSensitive->empty());

  cache.ensureLoaded(folder.path(), lexiconAllowed);
  const auto loaded = cache.lexicons();
  EXPECT_EQ(*loaded.word, (Dictionary{{"hello", {"h", "\xC9\x99", "l", "o\xCA\x8A"}}, {"xyz", {}}}));
  EXPECT_EQ(*loaded.caseSensitive, (Dictionary{{"Hollow", {"h", "l", "o\xCA\x8A"}}}));
  EXPECT_TRUE(cache.isLoaded());
  // The logged count is 2, the size of the lower dictionary alone, and "xyz" counts even though
  // the filter removed all of its tokens.
  EXPECT_TRUE(log->logged("Loaded lexicon cache: 2 entries"));

  // Loaded with a case-sensitive part: a later call reads nothing, whatever it allows.
  folder.write("us_lexicon_cache.json", "not json");
  cache.ensureLoaded(folder.path(), Tokens{"h"});
  // This compares the shared pointers, not their contents, so it shows the very same dictionary
  // object is still published; reading the file again would have thrown on the invalid JSON.
  EXPECT_EQ(cache.lexicons().word, loaded.word);
}

// An empty "caseSensitive" does not make the load final, so the second call replaces the words of
// the first file instead of merging with them.
TEST(LexiconAssetCache, WithoutCaseSensitiveEntriesEveryCallReadsAgain) {
  testsupport::TemporaryDirectory folder;
  folder.write("us_lexicon_cache.json", R"({"lower": {"low": ["l", "oʊ"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  cache.ensureLoaded(folder.path(), lexiconAllowed);
  folder.write("us_lexicon_cache.json", R"({"lower": {"who": ["h", "w"]}, "caseSensitive": {}})");
  cache.ensureLoaded(folder.path(), lexiconAllowed);
  EXPECT_EQ(*cache.lexicons().word, (Dictionary{{"who", {"h", "w"}}}));
}

TEST(LexiconAssetCache, FailuresAndWhatTheyLeave) {
  testsupport::TemporaryDirectory folder;
  LexiconAssetCache cache;
  // With no file in the folder, the error names the file it expected.
  EXPECT_EQ(lexiconLoadError(cache, folder.path(), lexiconAllowed),
            "Processing failed: Missing lexicon cache (expected us_lexicon_cache.json)");

  // Nothing usable: an empty "lower", or entries that all lose their tokens to the filter.
  folder.write("us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {"A": ["h"]}})");
  // An empty "lower" fails even though "caseSensitive" holds an allowed entry, so usability is
  // judged on the lower dictionary only.
  EXPECT_EQ(lexiconLoadError(cache, folder.path(), lexiconAllowed),
            "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
  folder.write("us_lexicon_cache.json", R"({"lower": {"a": ["X"], "b": []}, "caseSensitive": {}})");
  // "a" filters down to an empty list and "b" starts empty. Entries with no tokens left do not
  // make a load usable, although such an entry is kept ("xyz") when another entry has tokens.
  EXPECT_EQ(lexiconLoadError(cache, folder.path(), lexiconAllowed),
            "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
  folder.write("us_lexicon_cache.json", R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
  // An empty allowed set filters every token away, so even a valid entry fails.
  EXPECT_EQ(lexiconLoadError(cache, folder.path(), Tokens{}),
            "Processing failed: us_lexicon_cache.json had no entries within the allowed token set");
  // None of the three failures leaves the cache loaded.
  EXPECT_FALSE(cache.isLoaded());

  // A load that succeeded stays through a missing file and an unusable one.
  cache.ensureLoaded(folder.path(), lexiconAllowed);
  folder.write("us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
  // Only the throw matters here: the earlier load with its single entry must survive it.
  lexiconLoadError(cache, folder.path(), lexiconAllowed);
  EXPECT_TRUE(cache.isLoaded());
  EXPECT_EQ(cache.lexicons().word->size(), 1u);

  // A file that does not decode empties the cache.
  folder.write("us_lexicon_cache.json", R"({"lower": {"a": ["h"]}})");
  // This JSON lacks the "caseSensitive" key. That is a decode error, not an empty-result error,
  // and its message names the missing key.
  const std::string missingKey = lexiconLoadError(cache, folder.path(), lexiconAllowed);
  // rfind from position 0 checks only the prefix, since the decoder's own wording follows it.
  EXPECT_EQ(missingKey.rfind("Processing failed: Failed to load lexicon cache:", 0), 0u) << missingKey;
  EXPECT_NE(missingKey.find("caseSensitive"), std::string::npos) << missingKey;
  EXPECT_FALSE(cache.isLoaded());
  EXPECT_TRUE(cache.lexicons().word->empty());
}

TEST(LexiconAssetCache, DecodingRefusesEveryWrongShape) {
  const char* documents[] = {
      "",
      "[]",
      R"({"lower": [], "caseSensitive": {}})",
      R"({"lower": {"a": "h"}, "caseSensitive": {}})",
      R"({"lower": {"a": [1]}, "caseSensitive": {}})",
      R"({"lower": {"a": ["h"]}, "caseSensitive": null})",
      R"({"lower": {"a": [["h"]]}, "caseSensitive": {}})",
  };
  for (const char* document : documents) {
    // decodePayload is called directly, without any folder, and each document must throw
    // platform::JSONError. The documents are: empty text, an array root, an array "lower", a
    // string where a token list belongs, a number token, a null "caseSensitive" and a nested
    // array.
    EXPECT_TRUE(expectError<platform::JSONError>([&] { LexiconAssetCache::decodePayload(document); })) << document;
  }
}

}  // namespace
}  // namespace quenvox
