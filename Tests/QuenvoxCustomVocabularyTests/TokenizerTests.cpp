/*
 * Tests BpeTokenizer, which loads tokenizer.json and encodes text. The cases cover Unicode
 * normalisation and lower-casing, space markers, lowest-rank-first merging, the unknown-token
 * fallback, added tokens, canonical-equivalent piece lookup, and the errors for missing, malformed
 * or wrongly shaped files. The later cases cover CtcTokenizer on top of it: its marked and
 * unmarked encodings, load failures that wrap the BPE error or pass a file-system reason through,
 * and the default folder under XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
namespace {

using Ids = std::vector<std::int64_t>;
using quenvoxtests::TokenizerContents;
using testsupport::expectError;

const std::string marker = "\u2581";

class BpeTokenizerTest : public ::testing::Test {
 protected:
  // Writes the contents as tokenizer.json into the fixture's folder and loads from that folder.
  BpeTokenizer load(const TokenizerContents& contents) {
    quenvoxtests::writeTokenizer(folder.path(), contents);
    return BpeTokenizer::load(folder.path());
  }
  // Loads hand-written JSON, for shapes the contents struct cannot express.
  BpeTokenizer loadJSON(const std::string& json) {
    folder.write("tokenizer.json", json);
    return BpeTokenizer::load(folder.path());
  }
  testsupport::TemporaryDirectory folder;
};

// ▁=1, a=2, b=3, c=4, ... with "<unk>" = 0 and no merges: one id per character.
TokenizerContents letters(std::vector<std::string> merges = {}, std::vector<std::pair<std::string, std::int64_t>> extra = {}) {
  // Extra pieces are appended after the letters, so a test can add the pieces its merges produce.
  TokenizerContents contents{{{"<unk>", 0}, {marker, 1}}, std::move(merges), {}};
  for (char c = 'a'; c <= 'z'; ++c) contents.vocab.emplace_back(std::string(1, c), 2 + (c - 'a'));
  for (auto& piece : extra) contents.vocab.push_back(std::move(piece));
  return contents;
}

// The third argument prepends a marker, so empty text becomes {1}. Spaces become ▁ and letters are
// lower-cased: "A B" is ▁ a ▁ b = {1, 2, 1, 3}.
TEST_F(BpeTokenizerTest, EncodesCharactersAfterLowerCasingNormalisingAndMarkingSpaces) {
  const auto tokenizer = load(letters());
  const struct {
    const char* text;
    bool boundary;
    Ids expected;
  } cases[] = {
      {"", false, {}},
      {"", true, {1}},
      {"A B", true, {1, 2, 1, 3}},
      {"a  b", false, {2, 1, 1, 3}},     // two spaces, two markers
      {"a\tb", false, {2, 0, 3}},        // a tab is a symbol of its own (unknown here)
      {"\uFB01", false, {7, 10}},        // the ligature decomposes to "fi"
      {"\uFF21", false, {2}},            // full-width A
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenizer.encode(c.text, false, c.boundary), c.expected) << "'" << c.text << "'";
    EXPECT_EQ(tokenizer.encode(c.text, true, c.boundary), c.expected) << "special tokens change nothing";
  }
}

TEST_F(BpeTokenizerTest, MergesTheLowestRankEverywhereEachRound) {
  // "aaa" merges its leftmost pair first, giving aa=50 then a=2.
  EXPECT_EQ(load(letters({"a a"}, {{"aa", 50}})).encode("aaa", false, false), (Ids{50, 2}));
  // (b, c) ranks before (a, b): "abc" becomes "a bc" although "a b" comes first.
  EXPECT_EQ(load(letters({"b c", "a b"}, {{"bc", 51}, {"ab", 52}})).encode("abc", false, false), (Ids{2, 51}));
  // Merges chain: ▁ + n, ▁n + e, ▁ne + w.
  const auto chained = load(letters({marker + " n", marker + "n e", marker + "ne w"}, {{marker + "new", 60}}));
  // ▁ n e w ▁ y o r k: the chain makes ▁new=60, and the second ▁ stays alone because no merge
  // joins it to y. The rest are single letters: y=26, o=16, r=19, k=12.
  EXPECT_EQ(chained.encode("New York", false, true), (Ids{60, 1, 26, 16, 19, 12}));
}

TEST_F(BpeTokenizerTest, UnknownPiecesFallBackToUnkThenZero) {
  // x and y merge into "xy", which is not in the vocabulary, so the whole piece becomes one
  // "<unk>" (0) rather than two letters.
  EXPECT_EQ(load(letters({"x y"})).encode("xy", false, false), (Ids{0}));
  // With no "<unk>" in the vocabulary, unknown pieces get id 0: the merged "xy" and the lone "z"
  // each give one 0.
  EXPECT_EQ(load(TokenizerContents{{{"x", 5}, {"y", 6}}, {"x y"}, {}}).encode("xyz", false, false), (Ids{0, 0}));
  // An added "<unk>" wins over the vocabulary's.
  EXPECT_EQ(load(TokenizerContents{{{"<unk>", 3}}, {}, {{"<unk>", 9}}}).encode("q", false, false), (Ids{9}));
}

TEST_F(BpeTokenizerTest, AddedTokensWinAndLaterEntriesReplaceEarlierOnes) {
  // Added tokens override vocabulary ids, and of the two added "a" entries the later id 41 is
  // used.
  const auto tokenizer = load(TokenizerContents{{{"a", 2}, {"b", 3}}, {}, {{"a", 40}, {"a", 41}}});
  EXPECT_EQ(tokenizer.encode("ab", false, false), (Ids{41, 3}));
}

TEST_F(BpeTokenizerTest, PiecesCompareByCanonicalEquivalence) {
  // The vocabulary spells é decomposed; the text precomposed.
  const auto tokenizer = load(TokenizerContents{{{"e\u0301", 7}, {"\u03C3", 8}}, {}, {}});
  // Both the precomposed é and its capital match the decomposed vocabulary piece.
  EXPECT_EQ(tokenizer.encode("\u00E9", false, false), (Ids{7}));
  EXPECT_EQ(tokenizer.encode("\u00C9", false, false), (Ids{7}));
  // Lower-casing goes scalar by scalar: a word-final capital sigma is σ, not ς.
  EXPECT_EQ(tokenizer.encode("\u03A3\u03A3", false, false), (Ids{8, 8}));
}

TEST_F(BpeTokenizerTest, MergeStringsSplitAtTheFirstSpaceAfterTheLeftPiece) {
  // Entries without a space or with an empty side are dropped. Only the first space after the left
  // piece splits, so "a b c" gives right piece "b c" and "x  y" keeps a space in " y".
  const auto tokenizer = load(TokenizerContents{{{"a", 1}}, {"a b c", " a b", "ab", "", "   ", "a ", "x  y"}, {}});
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(tokenizer.merges(), (std::vector<Pair>{{"a", "b c"}, {"a", "b"}, {"x", " y"}}));
}

TEST_F(BpeTokenizerTest, ReadsOnlyTheBpeModelAndAcceptsMissingAddedTokens) {
  // Keys other than "model" and "added_tokens" are ignored. Added tokens lacking content or id, or
  // with a string id, are skipped, so only "d" (5) survives.
  const auto tokenizer = loadJSON(
      R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [], "dropout": null},
          "added_tokens": [{"content": "b"}, {"id": 3}, {"content": "c", "id": "4"}, {"content": "d", "id": 5}],
          "pre_tokenizer": {"type": "Metaspace"}})");
  EXPECT_EQ(tokenizer.addedTokens().size(), 1u);
  EXPECT_EQ(tokenizer.encode("d", false, false), (Ids{5}));
  // With no added_tokens key, loading still succeeds and the tokenizer has none.
  EXPECT_EQ(loadJSON(R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})").addedTokens().size(), 0u);
}

TEST_F(BpeTokenizerTest, ShapeFaultsNameTheField) {
  using Kind = BpeTokenizer::Error::Kind;
  // A model that is not an object, vocab values that are not integers, and merges given as arrays
  // are all reported as missing fields. The type check is case-sensitive, so "bpe" is refused.
  const struct {
    const char* json;
    Kind kind;
    const char* message;
  } cases[] = {
      {"[1, 2]", Kind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
      {"{}", Kind::missingField, "Missing required field: model"},
      {R"({"model": []})", Kind::missingField, "Missing required field: model"},
      {R"({"model": {"vocab": {}, "merges": []}})", Kind::missingField, "Missing required field: model.type"},
      {R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})", Kind::unsupportedTokenizerType,
       "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "merges": []}})", Kind::missingField, "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1.5}, "merges": []}})", Kind::missingField,
       "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", Kind::missingField, "Missing required field: model.merges"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})", Kind::missingField,
       "Missing required field: model.merges"},
  };
  for (const auto& c : cases) {
    folder.write("tokenizer.json", c.json);
    const auto error = expectError<BpeTokenizer::Error>([&] { BpeTokenizer::load(folder.path()); });
    ASSERT_TRUE(error) << c.json;
    EXPECT_EQ(error->kind(), c.kind) << c.json;
    EXPECT_EQ(error->localizedDescription(), c.message);
  }
}

TEST_F(BpeTokenizerTest, MissingAndMalformedFilesFail) {
  // The message gives the full path of the tokenizer.json file that was looked for.
  const auto missing = expectError<BpeTokenizer::Error>([&] { BpeTokenizer::load(folder.path() / "none"); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->localizedDescription(), "tokenizer.json not found at " + (folder.path() / "none/tokenizer.json").string());
  // A truncated file fails as a JSONError from parsing, not as a BpeTokenizer::Error.
  folder.write("tokenizer.json", "{\"model\": ");
  const auto malformed = expectError<platform::JSONError>([&] { BpeTokenizer::load(folder.path()); });
  ASSERT_TRUE(malformed);
  EXPECT_EQ(malformed->kind(), platform::JSONError::Kind::dataCorrupted);
}

TEST_F(BpeTokenizerTest, CtcTokenizerEncodesWithAndWithoutTheMarker) {
  // "▁ a" merges to id 30: with the marker "ab" encodes ▁a b = {30, 3}, and without it a b = {2,
  // 3}. encodeVariants lists the marked encoding first.
  quenvoxtests::writeTokenizer(folder.path(), letters({marker + " a"}, {{marker + "a", 30}}));
  const auto tokenizer = CtcTokenizer::load(folder.path());
  EXPECT_EQ(tokenizer.encode("ab"), (Ids{30, 3}));
  EXPECT_EQ(tokenizer.encodeWithoutBoundary("ab"), (Ids{2, 3}));
  EXPECT_EQ(tokenizer.encodeVariants("ab"), (std::vector<Ids>{{30, 3}, {2, 3}}));
  // Without the marker the text's own leading space gives the same symbols.
  EXPECT_EQ(tokenizer.encodeVariants(" ab"), (std::vector<Ids>{{1, 30, 3}, {30, 3}}));
  // Even empty text keeps two variants, since the marked and bare encodings differ.
  EXPECT_EQ(tokenizer.encodeVariants("").size(), 2u);
}

TEST_F(BpeTokenizerTest, CtcTokenizerVariantsCollapseWhenBothEncodingsAgree) {
  // The marked piece and the bare piece share one id.
  quenvoxtests::writeTokenizer(folder.path(), TokenizerContents{{{marker + "x", 4}, {"x", 4}}, {marker + " x"}, {}});
  const auto tokenizer = CtcTokenizer::load(folder.path());
  EXPECT_EQ(tokenizer.encodeVariants("x"), (std::vector<Ids>{{4}}));
}

TEST_F(BpeTokenizerTest, CtcTokenizerLoadFailures) {
  using Kind = CtcTokenizer::Error::Kind;
  const auto missing = expectError<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), Kind::tokenizerNotFound);
  // Unlike BpeTokenizer's message, this one names the folder, not the file.
  EXPECT_EQ(missing->localizedDescription(), "tokenizer.json not found at " + folder.path().string());

  // The BPE type error is wrapped as initializationFailed. Its text is carried in the message, and
  // the original exception is kept as `underlying`.
  folder.write("tokenizer.json", R"({"model": {"type": "WordPiece"}})");
  const auto wrapped = expectError<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->kind(), Kind::initializationFailed);
  EXPECT_EQ(wrapped->localizedDescription(),
            "Failed to initialize HuggingFace tokenizer: Unsupported tokenizer type: WordPiece. Only 'BPE' is supported.");
  EXPECT_THROW(std::rethrow_exception(wrapped->underlying()), BpeTokenizer::Error);

  // A file whose existence cannot be told is no missing file: the reason comes through.
  std::filesystem::remove(folder.path() / "tokenizer.json");
  // The link points at itself, so checking whether it exists fails. CtcTokenizer must report that
  // failure as initializationFailed, not tokenizerNotFound, and BpeTokenizer throws the FileError
  // with the system's loop code.
  std::filesystem::create_symlink("tokenizer.json", folder.path() / "tokenizer.json");
  const auto looped = expectError<CtcTokenizer::Error>([&] { CtcTokenizer::load(folder.path()); });
  ASSERT_TRUE(looped);
  EXPECT_EQ(looped->kind(), Kind::initializationFailed);
  EXPECT_NE(looped->localizedDescription().find("Too many levels of symbolic links"), std::string::npos)
      << looped->localizedDescription();
  EXPECT_EQ(expectError<platform::FileError>([&] { BpeTokenizer::load(folder.path()); }, &platform::FileError::code),
            std::errc::too_many_symbolic_link_levels);
}

TEST_F(BpeTokenizerTest, CtcTokenizerDefaultFolderIsTheSmallModelsCacheFolder) {
  // With XDG_DATA_HOME pointed at the fixture's folder, the default load looks in <data
  // home>/Quenvox/Models/parakeet-ctc-110m-coreml.
  testsupport::ScopedEnvironment data("XDG_DATA_HOME", folder.path().string());
  const auto cache = folder.path() / "Quenvox/Models/parakeet-ctc-110m-coreml";
  const auto missing = expectError<CtcTokenizer::Error>([] { CtcTokenizer::load(); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->folder(), cache);
  quenvoxtests::writeTokenizer(cache, letters());
  // Once the file exists, the default load succeeds, and encode adds the marker: "b" becomes ▁=1,
  // b=3.
  EXPECT_EQ(CtcTokenizer::load().encode("b"), (Ids{1, 3}));
}

}  // namespace
}  // namespace quenvox
