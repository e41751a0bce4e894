/*
 * Checks the Supertonic3 text front end. The chunker splits text at paragraph, sentence, comma and
 * word boundaries under a character cap. The Unicode processor normalises text and wraps it in
 * language tags, and its encoder turns tagged text into fixed 128-wide id rows with masks. The
 * last test chains them: it chunks text, runs splitToFit on a chunk for a language so each tagged
 * piece stays within 128 scalars, then preprocesses each piece. Errors are compared through
 * expectError, either whole or through one member such as kind.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Support/ExpectError.hpp"

namespace {

using quenvox::Supertonic3Error;
using quenvox::Supertonic3TextChunker;
using quenvox::Supertonic3UnicodeProcessor;
using testsupport::expectError;
using Chunks = std::vector<std::string>;

// These cases cover several rules. A blank line of only spaces and tabs separates paragraphs, but
// a single newline does not. Text of exactly maxLen stays whole, and a 90-character word longer
// than the cap comes back uncut. Whitespace alone gives no chunks. Sentences are packed greedily,
// since "First one. Second one." is 22 characters and fits under 23. The comma at a split is
// dropped. "été été" at 5 shows the cap counts characters, not bytes.
TEST(Supertonic3ChunkerTest, PrefersParagraphsThenSentencesThenCommasThenWords) {
  struct Case {
    std::string text;
    int maxLen;
    Chunks chunks;
  };
  const std::vector<Case> cases{
      {"Hello Dr. Smith. How are you?", 10, {"Hello Dr.", "Smith.", "How are", "you?"}},
      {"One.\n  \t\nTwo.", 70, {"One.", "Two."}},
      {"One.\nTwo.", 70, {"One.\nTwo."}},
      {std::string(70, 'a'), 70, {std::string(70, 'a')}},
      {"a, b", 3, {"a", "b"}},
      {std::string(90, 'w'), 70, {std::string(90, 'w')}},
      {" \n\t ", 70, {}},
      {"First one. Second one. Third.", 23, {"First one. Second one.", "Third."}},
      {"Ab cd, ef gh, ij kl", 12, {"Ab cd, ef gh", "ij kl"}},
      {"\u00e9t\u00e9 \u00e9t\u00e9", 5, {"\u00e9t\u00e9", "\u00e9t\u00e9"}},
  };
  // Streaming the text as the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(Supertonic3TextChunker::chunk(c.text, c.maxLen), c.chunks) << c.text;
}

// The cases show the rewriting rules. Emoji and symbols are dropped along with the extra space.
// "e.g.," is expanded, and the ellipsis becomes three dots. The en dash becomes a hyphen, the
// underscore a space, brackets are removed and curly quotes are straightened. "@" is read as "at",
// spaces before punctuation are removed and runs of quotes collapse to one. A period is appended
// after a final letter but not after a closing quote, and empty text gets tags only.
TEST(Supertonic3ProcessorTest, NormalisesAndTagsText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Hi \U0001F600 there", "<en>Hi there.</en>"},
      {"e.g., this", "<en>for example, this.</en>"},
      {"Wait\u2026", "<en>Wait...</en>"},
      {"a\u2013b_c [d] \u201Cq\u201D", "<en>a-b c d \"q\"</en>"},
      {"mail@home ,ok !", "<en>mail at home,ok!</en>"},
      {"\u2665love\u00A9", "<en>love.</en>"},
      {"say \"\"\"hi\"\"", "<en>say \"hi\"</en>"},
      {"", "<en></en>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Supertonic3UnicodeProcessor::preprocess(text, "en"), expected) << text;
}

TEST(Supertonic3ProcessorTest, EncodesScalarsIntoFixedRows) {
  // The table maps scalar v to 1000 + v, so each expected id reads as a character offset by 1000;
  // scalars at or past index 128 encode as -1.
  std::vector<std::int64_t> indexer(128);
  std::iota(indexer.begin(), indexer.end(), 1000);
  const Supertonic3UnicodeProcessor processor(indexer);
  const auto encoded = processor.encode({"\u00e9"}, {"en"});
  // "<en>" + "e" + U+0301 + "." + "</en>": the accent lies beyond the table.
  const std::vector<std::int64_t> expectedStart{1000 + '<', 1000 + 'e', 1000 + 'n', 1000 + '>', 1000 + 'e', -1, 1000 + '.'};
  ASSERT_EQ(encoded.ids.size(), 1u);
  EXPECT_EQ(std::vector<std::int64_t>(encoded.ids[0].begin(), encoded.ids[0].begin() + 7), expectedStart);
  // Tags take 4 + 5 scalars and the text 3 (e, U+0301, "."), so 12 scalars fill positions 0 to 11.
  // Position 12 is padding, with id 0 and mask 0.
  EXPECT_EQ(encoded.ids[0].size(), 128u);
  EXPECT_EQ(encoded.ids[0][12], 0);
  EXPECT_EQ(encoded.mask[0][0][11], 1.0f);
  EXPECT_EQ(encoded.mask[0][0][12], 0.0f);

  // The tagged form is 209 scalars, but the row keeps only the first 128, so position 127 is still
  // an 'a' and every mask entry is 1.
  const auto full = processor.encode({std::string(200, 'a')}, {"en"});
  EXPECT_EQ(full.ids[0][127], 1000 + 'a');
  EXPECT_EQ(std::count(full.mask[0][0].begin(), full.mask[0][0].end(), 1.0f), 128);

  // Language codes are matched case-sensitively, and the error carries the code as given.
  EXPECT_EQ(expectError<Supertonic3Error>([&] { processor.encode({"hi"}, {"EN"}); }),
            Supertonic3Error::unsupportedLanguage("EN"));
  EXPECT_EQ(Supertonic3UnicodeProcessor::decodeIndexer("[1, -2, 3]"), (std::vector<std::int64_t>{1, -2, 3}));
  // A non-array, a fraction, a string, a value beyond the signed 64-bit range and truncated JSON
  // all fail with the same kind.
  for (const std::string bad : {"{}", "[1.5]", "[\"a\"]", "[18446744073709551615]", "[1,"}) {
    EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3UnicodeProcessor::decodeIndexer(bad); }, &Supertonic3Error::kind),
              Supertonic3Error::Kind::unicodeIndexerLoadFailed)
        << bad;
  }
}

TEST(Supertonic3ChunkerTest, SplitsChunksWhoseRowWouldOverflow) {
  // 57 Hangul syllables decompose into well over 128 scalars; nothing may be cut off.
  std::string korean;
  // 14 three-syllable words and a final one-syllable word joined by 14 spaces make exactly 57
  // characters, so chunk at 57 returns one chunk.
  for (int word = 0; word < 14; ++word) korean.append(word ? " " : "").append("\uD55C\uAD6D\uC5B4");
  korean.append(" \uB05D");
  const auto chunks = Supertonic3TextChunker::chunk(korean, 57);
  ASSERT_EQ(chunks.size(), 1u);
  const auto pieces = Supertonic3TextChunker::splitToFit(chunks[0], "ko");
  EXPECT_GT(pieces.size(), 1u);
  std::string joined;
  for (const auto& piece : pieces) {
    const auto tagged = Supertonic3UnicodeProcessor::preprocess(piece, "ko");
    // scalarOffset at the string's full byte size gives its scalar count.
    EXPECT_LE(platform::UnicodeText::scalarOffset(tagged, tagged.size()), 128) << piece;
    joined.append(joined.empty() ? "" : " ").append(piece);
  }
  // Joining the pieces with single spaces rebuilds the input, so pieces split only at spaces and
  // lose nothing.
  EXPECT_EQ(joined, korean);

  EXPECT_EQ(Supertonic3TextChunker::splitToFit("Short text.", "en"), Chunks{"Short text."});
  // With no space to split at, the error reports 140 = 130 + 4 ("<en>") + 1 (".") + 5 ("</en>")
  // against the limit of 128.
  const auto error = expectError<Supertonic3Error>([&] { Supertonic3TextChunker::splitToFit(std::string(130, 'x'), "en"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, Supertonic3Error::textTooLong(140, 128));
  EXPECT_EQ(expectError<Supertonic3Error>([&] { Supertonic3TextChunker::splitToFit("hi", "xx"); }),
            Supertonic3Error::unsupportedLanguage("xx"));
}

}  // namespace
