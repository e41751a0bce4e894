/*
 * Checks the Nano BPE tokenizer end to end: text normalisation by puncNorm, the fixed 256-entry
 * byte-to-symbol table, encoding that splits out added tokens and merges by rank, merge-file
 * parsing, and the errors for malformed JSON or ids outside the model's range. Most tests build a
 * tokenizer from in-memory strings with fromContents; the last one loads the same strings from
 * three files in a temporary folder. Errors are compared by their text through nanoErrorText.
 */
#include <gtest/gtest.h>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "Support/ExpectError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::ChatterboxError;
using quenvox::ChatterboxNanoTokenizer;

// "hello" and " world" merge into one symbol each; single letters and "aa" stand alone.
const std::string nanoVocab =
    R"({"h":0,"e":1,"l":2,"o":3,"hello":10,"\u0120world":11,"aa":7,"a":8,"[laugh]":99})";
// Merges are listed in rank order after a header line, and "l l" must come before "he ll" for
// "hello" to form from single letters.
const std::string nanoMerges =
    "#version: 0.2\nh e\nl l\nhe ll\nhell o\n\u0120 w\no r\n\u0120w or\n\u0120wor l\n\u0120worl d\na a\n";
// "[laugh]" has id 99 in the vocabulary but 50 here, and encoding yields 50, so the added-token id
// is the one used.
const std::string nanoAdded = R"({"[laugh]":50,"":51})";

std::string nanoErrorText(const std::function<void()>& call) {
  return testsupport::expectError<ChatterboxError>(call, &ChatterboxError::text).value_or("<none>");
}

// Each case shows one rule: empty input gives a fixed prompt sentence, runs of spaces collapse,
// the first letter is upper-cased, a trailing ellipsis character or colon becomes a comma, curly
// quotes and the long dash turn into ASCII, a sentence without end punctuation gets a period, and
// "!" or "..." at the end are kept.
TEST(ChatterboxNanoTokenizer, NormalisesPunctuation) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "You need to add some text for me to talk."},
      {"hello   world\u2026", "Hello world,"},
      {"wait: what", "Wait, what."},
      {"\u201Cfine\u201D \u2014 it\u2019s ok", "\"fine\" - it's ok."},
      {"  \n ", "."},
      {"Done!", "Done!"},
      {"a - b...", "A - b..."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

TEST(ChatterboxNanoTokenizer, MapsEveryByteToOnePrintableSymbol) {
  const auto& table = ChatterboxNanoTokenizer::bytesToUnicode();
  ASSERT_EQ(table.size(), 256u);
  EXPECT_EQ(table['!'], "!");
  EXPECT_EQ(table[' '], "\u0120");   // 288: the 33rd remapped byte
  EXPECT_EQ(table[0], "\u0100");
  EXPECT_EQ(table[173], "\u0143");   // the last of the 68
  EXPECT_EQ(table[255], "\u00FF");
  // Counting distinct values proves that no two bytes share a symbol.
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 256u);
}

TEST(ChatterboxNanoTokenizer, EncodesPiecesAddedTokensAndLeftmostMerges) {
  const auto tokenizer = ChatterboxNanoTokenizer::fromContents(nanoVocab, nanoMerges, nanoAdded);
  const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases{
      {"hello world", {10, 11}},
      {"[laugh]", {50}},
      {"hello[laugh]hello", {10, 50, 10}},
      {"xyz", {}},                 // no symbol of the piece is known
      {"aaa", {7, 8}},             // the leftmost "a a" merges first
      {"aaaa", {7, 7}},
      {"", {}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(tokenizer.encode(text), ids) << text;
}

TEST(ChatterboxNanoTokenizer, ReadsMergeFilesLineByLine) {
  // CR LF ends make one line, so nothing merges and "hello" stays single bytes.
  std::string crlf;
  // Every newline becomes CR LF while all other characters are copied as they are.
  for (const char c : nanoMerges) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ChatterboxNanoTokenizer::fromContents(nanoVocab, crlf, "{}").encode("hello"),
            (std::vector<std::int64_t>{0, 1, 2, 2, 3}));
  // Without its header line the ranks are the same; a "#" line is no merge.
  EXPECT_EQ(ChatterboxNanoTokenizer::fromContents(nanoVocab, "h e\n#l l\n", "{}").encode("hel"),
            (std::vector<std::int64_t>{2}));
}

TEST(ChatterboxNanoTokenizer, RefusesMalformedFilesAndOutOfRangeIds) {
  EXPECT_EQ(nanoErrorText([] { ChatterboxNanoTokenizer::fromContents("[]", "", "{}"); }), "vocab.json: not an object");
  EXPECT_EQ(nanoErrorText([] { ChatterboxNanoTokenizer::fromContents(R"({"a":"x"})", "", "{}"); }),
            "vocab.json: non-integer id for 'a'");
  EXPECT_EQ(nanoErrorText([] { ChatterboxNanoTokenizer::fromContents("{}", "", R"({"b":1.5})"); }),
            "added_tokens.json: non-integer id for 'b'");
  // Unparseable JSON surfaces as the platform JSON error, not as a ChatterboxError.
  EXPECT_THROW(ChatterboxNanoTokenizer::fromContents("{", "", "{}"), platform::JSONError);

  // Ids are only checked by validate(n), which wants each vocabulary and added-token id in 0 up to
  // n - 1.
  const auto tokenizer = ChatterboxNanoTokenizer::fromContents(R"({"a":-1})", "", "{}");
  EXPECT_EQ(nanoErrorText([&] { tokenizer.validate(10); }), "vocab id -1 for 'a' outside 0..<10");
  const auto upper = ChatterboxNanoTokenizer::fromContents(R"({"a":10})", "", "{}");
  EXPECT_EQ(nanoErrorText([&] { upper.validate(10); }), "vocab id 10 for 'a' outside 0..<10");
  const auto added = ChatterboxNanoTokenizer::fromContents(R"({"a":1})", "", R"({"[x]":10})");
  EXPECT_EQ(nanoErrorText([&] { added.validate(10); }), "added-token id 10 for '[x]' outside 0..<10");
  // With 11 as the bound, id 10 is the largest accepted.
  EXPECT_NO_THROW(added.validate(11));
}

TEST(ChatterboxNanoTokenizer, LoadsTheThreeFilesOfTheTokenizerFolder) {
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "vocab.json", nanoVocab);
  testsupport::writeFile(folder.path() / "merges.txt", nanoMerges);
  // "7" is valid JSON but not an object, so loading fails on the added-tokens file.
  testsupport::writeFile(folder.path() / "added_tokens.json", "7");
  EXPECT_EQ(nanoErrorText([&] {
              ChatterboxNanoTokenizer(folder.path() / "vocab.json", folder.path() / "merges.txt",
                                      folder.path() / "added_tokens.json");
            }),
            "added_tokens.json: not an object");
  testsupport::writeFile(folder.path() / "added_tokens.json", nanoAdded);
  const ChatterboxNanoTokenizer tokenizer(folder.path() / "vocab.json", folder.path() / "merges.txt",
                                          folder.path() / "added_tokens.json");
  EXPECT_EQ(tokenizer.encode("hello world"), (std::vector<std::int64_t>{10, 11}));
}

}  // namespace
