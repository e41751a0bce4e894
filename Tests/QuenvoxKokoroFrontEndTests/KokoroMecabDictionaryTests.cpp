// The MeCab dictionary reader over files written in the binary layout by the test support, and
// over a dictionary compiled from source by the standard compiler: header, trie, tokens,
// features, character categories, connection costs, and every check with its message.

#include <gtest/gtest.h>

#include "Platform/Files/FileError.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"
#include "Support/ExpectError.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"
#include "Support/SpecialFiles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using quenvox::JapaneseMecabDictionary;
using quenvox::ZoruviVovError;
using kokorotests::le32;

// Runs the call, requires a ZoruviVovError of kind modelNotLoaded, and returns its text. "(no
// error)" makes a missing throw fail the message comparison readably.
std::string mecabFailure(const std::function<void()>& call) {
  const auto error = testsupport::expectError<ZoruviVovError>(call);
  if (!error) return "(no error)";
  EXPECT_EQ(error->kind(), ZoruviVovError::Kind::modelNotLoaded);
  return error->text();
}

// Overwrites the 4-byte word at byte offset 4 × index with le32(value). data is a copy, so the
// caller's string is unchanged: index 1 rewrites bytes 4 to 7.
std::string mecabWithWord(std::string data, std::size_t index, std::uint32_t value) {
  return data.replace(4 * index, 4, le32(value));
}

TEST(KokoroMecabDictionaryTest, EveryFileCheckNamesItsFault) {
  // One word "a"; the last two arguments are the context sizes, which a later test reports as
  // "3×2".
  const auto lexicon = kokorotests::mecabLexicon({{"a", 0, 0, 1, "x,y,z"}}, 1, 1);
  JapaneseMecabDictionary::validateLexicon(lexicon, "sys.dic");
  const std::string chars = kokorotests::mecabCharBin({"DEFAULT", "KANJI"}, {});
  // Two categories at 32 bytes each plus the 262144-byte table: 64 + 262144 = 262208.
  ASSERT_EQ(chars.size(), 32u * 2 + 262144);
  JapaneseMecabDictionary::validateCharCategories(chars);
  // Twelve int16 costs for 3 × 4 contexts pass. With eleven, the reported size is 4 + 11 × 2 = 26
  // bytes.
  JapaneseMecabDictionary::validateConnectionMatrix(kokorotests::mecabMatrix(3, 4, std::vector<std::int16_t>(12)));

  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // The lexicon cases: 71 bytes is truncated; word 1 is the version (101 against 102); and zeroing
  // word 3 or shrinking word 6 or 7 empties a section. One extra byte breaks the size implied by
  // the header. In char.bin, four extra bytes give 262212, and a zero category count leaves 262208
  // matching no count. A 0 × 4 matrix is only its 4-byte header.
  const std::vector<Case> cases{
      {[&] { JapaneseMecabDictionary::validateLexicon(lexicon.substr(0, 71), "sys.dic"); },
       "MeCab dictionary sys.dic is truncated"},
      {[&] { JapaneseMecabDictionary::validateLexicon(mecabWithWord(lexicon, 1, 101), "unk.dic"); },
       "MeCab dictionary unk.dic has version 101, expected 102"},
      {[&] { JapaneseMecabDictionary::validateLexicon(mecabWithWord(lexicon, 6, 12), "sys.dic"); },
       "MeCab dictionary sys.dic has an empty section"},
      {[&] { JapaneseMecabDictionary::validateLexicon(mecabWithWord(lexicon, 7, 8), "sys.dic"); },
       "MeCab dictionary sys.dic has an empty section"},
      {[&] { JapaneseMecabDictionary::validateLexicon(mecabWithWord(lexicon, 3, 0), "sys.dic"); },
       "MeCab dictionary sys.dic has an empty section"},
      {[&] { JapaneseMecabDictionary::validateLexicon(lexicon + "!", "sys.dic"); },
       "MeCab dictionary sys.dic is " + std::to_string(lexicon.size() + 1) + " bytes, header implies " +
           std::to_string(lexicon.size())},
      {[&] { JapaneseMecabDictionary::validateLexicon(mecabWithWord(lexicon, 8, 0xFFFFFFFF), "sys.dic"); },
       "MeCab dictionary sys.dic is " + std::to_string(lexicon.size()) + " bytes, header implies " +
           std::to_string(lexicon.size() - 6 + 0xFFFFFFFFull)},  // 64-bit sum: 6 feature bytes replaced
      {[&] { JapaneseMecabDictionary::validateCharCategories("abc"); }, "MeCab char.bin is truncated"},
      {[&] { JapaneseMecabDictionary::validateCharCategories(chars + std::string(4, '\0')); },
       "MeCab char.bin is 262212 bytes with 2 categories"},
      {[&] { JapaneseMecabDictionary::validateCharCategories(mecabWithWord(chars, 0, 0)); },
       "MeCab char.bin is 262208 bytes with 0 categories"},
      {[&] { JapaneseMecabDictionary::validateConnectionMatrix("ab"); }, "MeCab matrix.bin is truncated"},
      {[&] { JapaneseMecabDictionary::validateConnectionMatrix(kokorotests::mecabMatrix(3, 4, std::vector<std::int16_t>(11))); },
       "MeCab matrix.bin is 26 bytes for 3\u00D74 contexts"},
      {[&] { JapaneseMecabDictionary::validateConnectionMatrix(kokorotests::mecabMatrix(0, 4, {})); },
       "MeCab matrix.bin is 4 bytes for 0\u00D74 contexts"},
  };
  // The index labels which case failed.
  for (std::size_t index = 0; index < cases.size(); ++index) {
    EXPECT_EQ(mecabFailure(cases[index].call), cases[index].message) << "case " << index;
  }
}

TEST(KokoroMecabDictionaryTest, ReadsTrieTokensFeaturesCategoriesAndCostsInPlace) {
  testsupport::TemporaryDirectory folder;
  kokorotests::writeMecabDictionary(folder.path());
  // Reads the folder written by writeMecabDictionary.
  const JapaneseMecabDictionary dictionary(folder.path());

  using Entry = JapaneseMecabDictionary::Entry;
  const std::string text = "日本語";
  // Prefix matches starting at byte 0. Each of these characters is 3 UTF-8 bytes, so the lengths
  // are 3 and 6.
  const auto entries = dictionary.system().entries(text, 0);
  ASSERT_EQ(entries.size(), 3u);  // 日, then the two entries of 日本, shortest first
  EXPECT_EQ(entries[0], (Entry{3, 1, 0, 50, entries[0].featureOffset}));
  EXPECT_EQ(entries[1].byteLength, 6);
  EXPECT_EQ(entries[1].cost, 100);
  EXPECT_EQ(entries[2].cost, 300);
  EXPECT_EQ(dictionary.system().feature(entries[2].featureOffset),
            (JapaneseMecabDictionary::Feature{"名詞", "ニッポン", "にっぽん"}));
  // Offset 3 starts at the second character; offset 6, the last character, matches nothing.
  EXPECT_EQ(dictionary.system().entries(text, 3).front().cost, 60);  // 本 from the middle
  EXPECT_TRUE(dictionary.system().entries(text, 6).empty());
  // Without an offset the key must match whole: "日本" finds its two entries, and "日本語" finds none
  // even though it has matching prefixes.
  EXPECT_EQ(dictionary.system().entries(std::string_view("日本")).size(), 2u);
  EXPECT_TRUE(dictionary.system().entries(std::string_view("日本語")).empty());
  // The unknown-word dictionary is keyed by category name.
  const auto kanji = dictionary.unknown().entries(std::string_view("KANJI"));
  ASSERT_EQ(kanji.size(), 1u);
  EXPECT_EQ(dictionary.unknown().feature(kanji[0].featureOffset), (JapaneseMecabDictionary::Feature{"名詞", "", ""}));
  // An offset far past the feature data gives an empty Feature rather than an error.
  EXPECT_EQ(dictionary.system().feature(1 << 20), JapaneseMecabDictionary::Feature{});

  EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "KANJI"}));
  // CharInfo values compare whole. A code point above U+FFFF gets the same info as U+FFFF, and 'a'
  // gets the default-constructed value.
  const JapaneseMecabDictionary::CharInfo kanjiInfo{2, 1, 2, false, false};
  const JapaneseMecabDictionary::CharInfo defaultInfo{1, 0, 1, true, true};
  EXPECT_EQ(dictionary.charInfo(U'\u65E5'), kanjiInfo);
  EXPECT_EQ(dictionary.charInfo(U'\uFFFF'), defaultInfo);
  EXPECT_EQ(dictionary.charInfo(U'\U0001F600'), defaultInfo);
  EXPECT_EQ(dictionary.charInfo(U'a'), JapaneseMecabDictionary::CharInfo{});

  EXPECT_EQ(dictionary.leftSize(), 2u);
  // The cost depends on argument order: (1,1) is 30 and (1,0) is 10.
  EXPECT_EQ(dictionary.connectionCost(1, 1), 30);
  EXPECT_EQ(dictionary.connectionCost(1, 0), 10);
}

TEST(KokoroMecabDictionaryTest, FeatureFieldsKeepEmptiesAndReadAsterisksAsEmpty) {
  const auto lexicon = kokorotests::mecabLexicon(
      {{"a", 0, 0, 0, "p,*,*"}, {"b", 0, 0, 0, "one"}, {"c", 0, 0, 0, "p,,third,fourth"}}, 1, 1);
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "sys.dic", lexicon);
  // A Lexicon can be opened from a single file, without the rest of the folder.
  const JapaneseMecabDictionary::Lexicon read(folder.path() / "sys.dic");
  const auto featureOf = [&](const char* key) { return read.feature(read.entries(std::string_view(key)).at(0).featureOffset); };
  EXPECT_EQ(featureOf("a"), (JapaneseMecabDictionary::Feature{"p", "", ""}));
  EXPECT_EQ(featureOf("b"), (JapaneseMecabDictionary::Feature{"one", "", ""}));
  EXPECT_EQ(featureOf("c"), (JapaneseMecabDictionary::Feature{"p", "", "third"}));
}

TEST(KokoroMecabDictionaryTest, ContextSizesMustMatchTheMatrixAndAssetsAreValidatedByName) {
  testsupport::TemporaryDirectory folder;
  kokorotests::writeMecabDictionary(folder.path());
  // The test support's matrix.bin is 2×2. The message reports sys.dic's 3×2, not unk.dic's 2×5.
  testsupport::writeFile(folder.path() / "sys.dic", kokorotests::mecabLexicon({{"a", 0, 0, 0, "x"}}, 3, 2));
  testsupport::writeFile(folder.path() / "unk.dic", kokorotests::mecabLexicon({{"a", 0, 0, 0, "x"}}, 2, 5));
  EXPECT_EQ(mecabFailure([&] { JapaneseMecabDictionary dictionary(folder.path()); }),
            "MeCab dictionary contexts 3\u00D72 do not match matrix.bin 2\u00D72");

  // For ja_words.txt only emptiness is checked; non-UTF-8 bytes are accepted.
  testsupport::writeFile(folder.path() / "ja_words.txt", "");
  EXPECT_EQ(mecabFailure([&] { JapaneseMecabDictionary::validateAsset("ja_words.txt", folder.path() / "ja_words.txt"); }),
            "Japanese G2P asset ja_words.txt is empty");
  testsupport::writeFile(folder.path() / "ja_words.txt", "not parsed \xff");
  JapaneseMecabDictionary::validateAsset("ja_words.txt", folder.path() / "ja_words.txt");
  // validateAsset picks the check by name, so "matrix.bin" gets the matrix check.
  testsupport::writeFile(folder.path() / "matrix.bin", "xx");
  EXPECT_EQ(mecabFailure([&] { JapaneseMecabDictionary::validateAsset("matrix.bin", folder.path() / "matrix.bin"); }),
            "MeCab matrix.bin is truncated");
  // A missing file fails in the file layer with platform::Error, not ZoruviVovError.
  EXPECT_THROW(JapaneseMecabDictionary::validateAsset("char.bin", folder.path() / "missing.bin"), platform::Error);
}

TEST(KokoroMecabDictionaryTest, FilesAreMappedAndUnreadableOnesFailWithTheFileSystemsError) {
  testsupport::TemporaryDirectory folder;
  testsupport::writeFile(folder.path() / "sys.dic", "bytes");
  testsupport::writeFile(folder.path() / "empty", "");
  const auto mapped = quenvox::JapaneseMappedFile::open(folder.path() / "sys.dic");
  EXPECT_TRUE(mapped->isMapped());
  EXPECT_EQ(mapped->bytes(), "bytes");
  // An empty file is not mapped but still reads as empty bytes.
  const auto empty = quenvox::JapaneseMappedFile::open(folder.path() / "empty");
  EXPECT_FALSE(empty->isMapped());
  EXPECT_TRUE(empty->bytes().empty());
  EXPECT_THROW(quenvox::JapaneseMappedFile::open(folder.path() / "missing"), platform::Error);
  // A directory is refused like a missing file.
  EXPECT_THROW(quenvox::JapaneseMappedFile::open(folder.path()), platform::Error);
  // Five bytes cannot be a lexicon, so the dictionary constructor throws ZoruviVovError.
  EXPECT_THROW(JapaneseMecabDictionary dictionary(folder.path()), ZoruviVovError);  // sys.dic is no lexicon
}

TEST(KokoroMecabDictionaryTest, SpecialFilesAreRefusedAtOnceWithTheFileSystemsError) {
  testsupport::TemporaryDirectory folder;
  const testsupport::SpecialFiles special(folder.path());
  for (const auto& entry : special.entries()) {
    // Each special file must fail with a FileError whose code and path match the entry. The loop
    // goes on after a miss so every entry is reported.
    const auto error = testsupport::expectError<platform::FileError>([&] { quenvox::JapaneseMappedFile::open(entry.path); });
    if (!error) {
      ADD_FAILURE() << entry.name << " was read";
      continue;
    }
    EXPECT_EQ(error->code(), entry.reason) << entry.name;
    EXPECT_EQ(error->path(), entry.path) << entry.name;
  }
  // Opening the FIFO must not block waiting for a writer.
  EXPECT_FALSE(special.fifoWaitedOn());
}

TEST(KokoroMecabDictionaryTest, ReadsADictionaryTheStandardCompilerWrote) {
  testsupport::TemporaryDirectory folder;
  // Builds the dictionary from source text with the standard compiler and returns the output
  // folder.
  const auto output = kokorotests::compileMecabDictionary(
      folder.path(),
      {.words = "日本,1,1,100,名詞,ニホン,にほん\n日,1,0,50,名詞,ヒ,ひ\n本,1,0,60,名詞,ホン,ほん\n",
       .charDef = "DEFAULT 0 1 0\nSPACE 0 1 0\nKANJI 0 0 2\n0x0020 SPACE\n0x65E5 KANJI\n0x672C KANJI\n",
       .unkDef = "DEFAULT,0,0,1000,記号,*,*\nSPACE,0,0,0,空白,*,*\nKANJI,1,1,900,名詞,*,*\n",
       .matrixDef = "2 2\n0 0 0\n0 1 10\n1 0 20\n1 1 30\n"});
  const JapaneseMecabDictionary dictionary(output);
  // Here "日本" has one entry, so only two matches: "日" (3 bytes) and "日本" (6 bytes).
  const auto entries = dictionary.system().entries(std::string_view("日本語"), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].byteLength, 3);
  EXPECT_EQ(entries[1].byteLength, 6);
  EXPECT_EQ(entries[1].leftID, 1);
  EXPECT_EQ(dictionary.system().feature(entries[1].featureOffset),
            (JapaneseMecabDictionary::Feature{"名詞", "ニホン", "にほん"}));
  EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "SPACE", "KANJI"}));
  // Category indexes follow char.def order: DEFAULT 0, SPACE 1, KANJI 2.
  EXPECT_EQ(dictionary.charInfo(U'\u672C').defaultType, 2u);
  EXPECT_EQ(dictionary.charInfo(U' ').defaultType, 1u);
  EXPECT_EQ(dictionary.connectionCost(0, 1), 10);  // "0 1 10": previous right ID 0, next left ID 1
  EXPECT_EQ(dictionary.connectionCost(1, 0), 20);
  // The KANJI unknown entry keeps the 900 cost from unk.def.
  EXPECT_EQ(dictionary.unknown().entries(std::string_view("KANJI")).at(0).cost, 900);
  // Each compiled output file also passes validateAsset under its name.
  for (const char* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
    JapaneseMecabDictionary::validateAsset(name, output / name);
  }
}

}  // namespace
