// The pinyin dictionaries and the Jieba tables with their Viterbi segmenter, over hand-built
// records: formats, every truncation, later records winning, and the decoder's tie rules.

#include <gtest/gtest.h>

#include <cmath>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/Kokoro/MandarinFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::MandarinJiebaHmm;
using quenvox::MandarinJiebaHmmTables;
using quenvox::MandarinPinyinDict;
using kokorotests::le16;
using kokorotests::le32;
using kokorotests::leFloat;
using kokorotests::pinyinPhrase;
using kokorotests::pinyinSingle;


// Returns the LoadError's description, or "(no error)", so that a missing throw shows up as a
// string mismatch.
std::string pinyinFailure(const std::function<void()>& call) {
  const auto error = testsupport::expectError<MandarinPinyinDict::LoadError>(call);
  return error ? error->localizedDescription() : "(no error)";
}

TEST(MandarinDictionaryTest, PinyinRecordsLaterOnesWinAndEveryTruncationIsNamed) {
  // The code point 0x4E2D is recorded twice, the second time with an empty reading. The code point
  // 0x4E00 is recorded with no readings at all.
  const std::string singles = pinyinSingle(0x884C, {"x\u00EDng", "h\u00E1ng"}) + pinyinSingle(0x4E2D, {"zh\u014Dng"}) +
                              pinyinSingle(0x4E00, {}) + pinyinSingle(0x4E2D, {"zh\u00F2ng", ""});
  const std::string phrases = pinyinPhrase("\u94F6\u884C", {"y\u00EDn", "h\u00E1ng"}) +
                              pinyinPhrase("\u4E2D\u534E\u4EBA\u6C11", {"a", "b", "c", "d"}) +
                              pinyinPhrase("\u94F6\u884C", {"later"});
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "pinyin_single.bin", singles);
  testsupport::writeFile(folder.path() / "pinyin_phrases.bin", phrases);
  const auto dictionary = MandarinPinyinDict::load(folder.path() / "pinyin_single.bin", folder.path() / "pinyin_phrases.bin");
  // A later record replaces an earlier one for the same code point. So 0x4E2D keeps only its
  // second list, and the empty reading is kept too.
  EXPECT_EQ(dictionary.singles().at(0x884C), (std::vector<std::string>{"x\u00EDng", "h\u00E1ng"}));
  EXPECT_EQ(dictionary.singles().at(0x4E2D), (std::vector<std::string>{"zh\u00F2ng", ""}));
  // A record with zero readings still makes an entry, holding an empty list.
  EXPECT_TRUE(dictionary.singles().at(0x4E00).empty());
  // The repeated phrase takes the later record, even though its reading count differs.
  EXPECT_EQ(dictionary.phrases().at("\u94F6\u884C"), (std::vector<std::string>{"later"}));
  // The longest phrase has four characters. With no phrases the value is 1, and singles never
  // raise it.
  EXPECT_EQ(dictionary.maxPhraseCharCount(), 4);
  EXPECT_EQ(MandarinPinyinDict({}, {}).maxPhraseCharCount(), 1);
  EXPECT_EQ(MandarinPinyinDict({{"\u4E2D", {"a"}}}, {}).maxPhraseCharCount(), 1);
  // Empty input parses to empty maps without error.
  EXPECT_TRUE(MandarinPinyinDict::parseSingles("").empty());
  EXPECT_TRUE(MandarinPinyinDict::parsePhrases("").empty());
  // Little-endian phrase length: 0x34 0x12 is 0x1234 bytes (here more than the file holds).
  EXPECT_EQ(pinyinFailure([] { MandarinPinyinDict::parsePhrases(std::string("\x34\x12\x00", 3)); }),
            "Mandarin G2P dict phrases payload is truncated");

  const std::string one = pinyinSingle(0x4E2D, {"zh\u014Dng"});
  const std::string phrase = pinyinPhrase("\u4E2D\u56FD", {"zh\u014Dng", "gu\u00F3"});
  // Each case either cuts a valid record at a different byte or supplies bytes that are not UTF-8.
  // It expects the message to name the field being read at that point. A partial record after a
  // complete one still fails the whole parse.
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { MandarinPinyinDict::parseSingles(one + one.substr(0, 4)); }, "singles"},
      {[&] { MandarinPinyinDict::parseSingles(one + one.substr(0, 1)); }, "singles"},
      {[&] { MandarinPinyinDict::parseSingles(one.substr(0, 5)); }, "singles pinyin"},
      {[&] { MandarinPinyinDict::parseSingles(one.substr(0, one.size() - 1)); }, "singles pinyin payload"},
      {[&] { MandarinPinyinDict::parseSingles(le32(1) + "\x01\x02\xC3\x28"); }, "singles pinyin utf8"},
      {[&] { MandarinPinyinDict::parsePhrases(phrase + phrase.substr(0, 2)); }, "phrases"},
      {[&] { MandarinPinyinDict::parsePhrases(phrase + phrase.substr(0, 1)); }, "phrases"},
      {[&] { MandarinPinyinDict::parsePhrases(le16(3) + "abc"); }, "phrases payload"},
      {[&] { MandarinPinyinDict::parsePhrases(le16(2) + "\xC3\x28" + std::string(1, '\0')); }, "phrases utf8"},
      {[&] { MandarinPinyinDict::parsePhrases(phrase.substr(0, 9)); }, "phrases pinyin"},
      {[&] { MandarinPinyinDict::parsePhrases(phrase.substr(0, phrase.size() - 1)); }, "phrases pinyin payload"},
      {[&] { MandarinPinyinDict::parsePhrases(le16(1) + "a\x01\x01\xFF"); }, "phrases pinyin utf8"},
  };
  for (const auto& [call, field] : cases) {
    // The message is built as "Mandarin G2P dict " + field + " is truncated". Bad UTF-8 is
    // reported with the same wording, using a field name ending in "utf8".
    EXPECT_EQ(pinyinFailure(call), "Mandarin G2P dict " + field + " is truncated") << field;
  }
}

// Builds a 4-byte little-endian code point followed by four little-endian floats, 20 bytes in all.
// That is the record size the emit table is checked against.
std::string jiebaEmitRecord(std::uint32_t codePoint, const std::array<float, 4>& values) {
  std::string record = le32(codePoint);
  for (const float value : values) record += leFloat(value);
  return record;
}

TEST(MandarinDictionaryTest, JiebaTablesReadWriteAndRefuseWrongSizes) {
  // The start table holds 4 floats (16 bytes). The transition table holds 16 floats (64 bytes),
  // where entry k is -k/8.
  const std::string start = leFloat(-0.5f) + leFloat(-1e30f) + leFloat(-1e30f) + leFloat(-1.5f);
  std::string trans;
  for (int value = 0; value < 16; ++value) trans += leFloat(-static_cast<float>(value) / 8);
  // The code point 0x4E2D appears twice and its later row wins. 0x10FFFF, the last valid code
  // point, is accepted. So 3 distinct characters remain.
  const std::string emit = jiebaEmitRecord(0x4E2D, {-1, -2, -3, -4}) + jiebaEmitRecord(0x10FFFF, {0, 0, 0, 0}) +
                           jiebaEmitRecord(0x4E00, {-5, -6, -7, -8}) + jiebaEmitRecord(0x4E2D, {-9, -9, -9, -9});
  const MandarinJiebaHmmTables tables(start, trans, emit);
  EXPECT_EQ(tables.start()[0], -0.5);
  // The rows are read in row-major order: row 1, column 2 is entry 1*4+2 = 6, giving -6/8.
  EXPECT_EQ(tables.trans()[1][2], -6.0 / 8);
  EXPECT_EQ(tables.emit().at("\u4E2D"), (MandarinJiebaHmmTables::Row{-9, -9, -9, -9}));
  EXPECT_EQ(tables.emit().size(), 3u);
  const auto encoded = tables.encoded();
  EXPECT_EQ(encoded.start, start);
  EXPECT_EQ(encoded.trans, trans);
  // encoded() writes one record per character, sorted by code point (0x4E00, 0x4E2D, 0x10FFFF), so
  // the overwritten duplicate is gone. The start and trans tables come back byte for byte.
  EXPECT_EQ(encoded.emit, jiebaEmitRecord(0x4E00, {-5, -6, -7, -8}) + jiebaEmitRecord(0x4E2D, {-9, -9, -9, -9}) +
                              jiebaEmitRecord(0x10FFFF, {0, 0, 0, 0}));
  // Decoding the encoded form gives the same emission map, so the round trip loses nothing.
  const MandarinJiebaHmmTables again(encoded.start, encoded.trans, encoded.emit);
  EXPECT_EQ(again.emit(), tables.emit());
  // An empty emit table is valid and gives no rows.
  EXPECT_TRUE(MandarinJiebaHmmTables(start, trans, "").emit().empty());
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "jieba_hmm_start.bin", start);
  testsupport::writeFile(folder.path() / "jieba_hmm_trans.bin", trans);
  // load reads all three tables from the folder, so the absent emission file fails inside the
  // platform layer.
  EXPECT_THROW(MandarinJiebaHmmTables::load(folder.path()), platform::Error);  // no emission file
  testsupport::writeFile(folder.path() / "jieba_hmm_emit.bin", emit);
  EXPECT_EQ(MandarinJiebaHmmTables::load(folder.path()).emit(), tables.emit());
  // A table of fixed size is judged by the file's size before it is read, also one of
  // terabytes of holes.
  for (const std::uintmax_t size : {std::uintmax_t{17}, std::uintmax_t{1} << 40}) {
    std::filesystem::resize_file(folder.path() / "jieba_hmm_start.bin", size);
    // The message reports the file's actual size, including 2^40 for the sparse file.
    EXPECT_EQ(testsupport::expectError<MandarinJiebaHmmTables::LoadError>(
                  [&] { MandarinJiebaHmmTables::load(folder.path()); },
                  &MandarinJiebaHmmTables::LoadError::localizedDescription),
              "Jieba HMM table start has size " + std::to_string(size) + " bytes, expected 16");
  }
  // Tables made in memory come back rounded to float32.
  const MandarinJiebaHmmTables exact({0.1, 0, 0, 0}, {}, {});
  EXPECT_EQ(MandarinJiebaHmmTables(exact.encoded().start, exact.encoded().trans, "").start()[0], static_cast<double>(0.1f));

  const auto failure = [](std::string_view s, std::string_view t, std::string_view e) {
    const auto error = testsupport::expectError<MandarinJiebaHmmTables::LoadError>([&] { MandarinJiebaHmmTables(s, t, e); });
    return error ? error->localizedDescription() : "(no error)";
  };
  // Each fixed table must have exactly its size in bytes, and one byte short is refused.
  EXPECT_EQ(failure(start.substr(0, 15), trans, emit), "Jieba HMM table start has size 15 bytes, expected 16");
  EXPECT_EQ(failure(start, trans.substr(0, 63), emit), "Jieba HMM table trans has size 63 bytes, expected 64");
  // One extra byte makes the emit size 81, which is not a multiple of 20.
  EXPECT_EQ(failure(start, trans, emit + "x"), "Jieba HMM table emit (size not a multiple of 20) is truncated");
  // Code points above 0x10FFFF and surrogates such as 0xD800 are refused. The wording is
  // "truncated", as for short data.
  EXPECT_EQ(failure(start, trans, jiebaEmitRecord(0x110000, {})), "Jieba HMM table emit codepoint U+110000 is truncated");
  EXPECT_EQ(failure(start, trans, jiebaEmitRecord(0xD800, {})), "Jieba HMM table emit codepoint U+D800 is truncated");
}

// Begin/middle/end/single tables where a character's emission decides its state outright.
MandarinJiebaHmm jiebaSegmenter(std::map<std::string, MandarinJiebaHmmTables::Row> emit) {
  // Copies the ordered map into the tables' emission type.
  MandarinJiebaHmmTables::Emission emission(emit.begin(), emit.end());
  // The rows and columns are begin, middle, end and single. After begin or middle only middle or
  // end may follow, and after end or single only begin or single may follow. -HUGE_VAL is minus
  // infinity in log space and forbids a step.
  const std::array<MandarinJiebaHmmTables::Row, 4> trans{{{-HUGE_VAL, -1, -1, -HUGE_VAL},
                                                           {-HUGE_VAL, -1, -1, -HUGE_VAL},
                                                           {-1, -HUGE_VAL, -HUGE_VAL, -1},
                                                           {-1, -HUGE_VAL, -HUGE_VAL, -1}}};
  // The start row lets a sentence open only in begin or single.
  return MandarinJiebaHmm(MandarinJiebaHmmTables({-1, -HUGE_VAL, -HUGE_VAL, -1}, trans, std::move(emission)));
}

TEST(MandarinDictionaryTest, ViterbiCutsWordsWithItsTieRules) {
  // A score of -100 makes each character's other three states far worse than its chosen one, so
  // the path is fixed by the emissions.
  constexpr double low = -100;
  const auto hmm = jiebaSegmenter({{"\u5927", {0, low, low, low}},   // begin
                                   {"\u5B66", {low, low, 0, low}},   // end
                                   {"\u751F", {low, low, low, 0}},   // single
                                   {"\u4E2D", {low, 0, low, low}}}); // middle
  using Words = std::vector<std::string>;
  // Empty text gives no words. A single character with no emission row still comes back as one
  // word.
  EXPECT_EQ(hmm.segment(""), Words{});
  EXPECT_EQ(hmm.segment("\u00E9"), Words{"\u00E9"});
  // Begin, end, single gives two words. Begin, middle, end gives one word. Two singles give two
  // words.
  EXPECT_EQ(hmm.segment("\u5927\u5B66\u751F"), (Words{"\u5927\u5B66", "\u751F"}));
  EXPECT_EQ(hmm.segment("\u5927\u4E2D\u5B66"), (Words{"\u5927\u4E2D\u5B66"}));
  EXPECT_EQ(hmm.segment("\u751F\u751F"), (Words{"\u751F", "\u751F"}));

  // Unknown characters score alike in every state: the tie at the end gives end, not single.
  const auto flat = jiebaSegmenter({});
  // With empty emissions the states differ only by transitions. "ab" comes out as one word because
  // the tie at the last character is settled in favour of end.
  EXPECT_EQ(flat.segment("ab"), (Words{"ab"}));
  // With every path impossible the first listed predecessors are kept and no character is lost.
  const MandarinJiebaHmm impossible(MandarinJiebaHmmTables({-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL},
                                                           {}, {}));
  std::string joined;
  // The words are joined again to check that every input character still comes out, whatever the
  // cut.
  for (const auto& word : impossible.segment("abcde")) joined += word;
  EXPECT_EQ(joined, "abcde");
}

}  // namespace
