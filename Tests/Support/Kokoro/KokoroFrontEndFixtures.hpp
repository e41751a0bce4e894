#pragma once

// Front-end data files of the Kokoro tests written in their binary layouts: MeCab dictionary
// files (lexicons with a real double-array trie, character categories, connection costs),
// pinyin dictionary records and Jieba tables.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kokorotests {

struct MecabWord {
  std::string key;  // UTF-8 surface (or category name in "unk.dic")
  std::uint16_t leftID = 0;
  std::uint16_t rightID = 0;
  std::int16_t cost = 0;
  std::string feature;  // written NUL-terminated
};

// A lexicon file: header (version 102 unless given), the trie over the keys, one token per
// word (a key's tokens consecutive, in the order given), the features.
std::string mecabLexicon(const std::vector<MecabWord>& words, std::uint32_t leftSize, std::uint32_t rightSize,
                         std::uint32_t version = 102);
// "char.bin": the names, then 65535 map words (0 for scalars not in `map`).
std::string mecabCharBin(const std::vector<std::string>& categories, const std::map<char32_t, std::uint32_t>& map);
// One map word from its fields.
std::uint32_t mecabCharWord(std::uint32_t type, std::uint32_t defaultType, std::uint32_t length, bool group, bool invoke);
// "matrix.bin": L, R, then costs[r + L * l].
std::string mecabMatrix(std::uint16_t left, std::uint16_t right, const std::vector<std::int16_t>& costs);
// The four files of a small dictionary in `folder`: words 日本 (two entries) and 日 and 本 in
// sys.dic, categories DEFAULT, KANJI in unk.dic, 2 x 2 contexts.
void writeMecabDictionary(const std::filesystem::path& folder);

// The four dictionary files of the Japanese front end laid out like the standard character
// definitions (DEFAULT 0, SPACE 1, KANJI 2, SYMBOL 3, NUMERIC 4, ALPHA 5, HIRAGANA 6,
// KATAKANA 7, with their usual members and unknown-word rules), one context pair whose costs
// are all 0, the given system words, and "ja_words.txt" with `wordList`.
void writeJapaneseFrontEnd(const std::filesystem::path& folder, const std::vector<MecabWord>& words,
                           const std::string& wordList);

// The source files of a dictionary for the standard dictionary compiler (mecab-utils).
struct MecabSources {
  std::string words;      // "words.csv"
  std::string charDef;    // "char.def"
  std::string unkDef;     // "unk.def"
  std::string matrixDef;  // "matrix.def"
};
// Compiles `sources` below `folder` and returns the folder of the four compiled files; throws
// std::runtime_error with the compiler's output when it is missing or fails.
std::filesystem::path compileMecabDictionary(const std::filesystem::path& folder, const MecabSources& sources);

// `count` distinct words of one to three kanji or two to four hiragana or katakana, each with a
// katakana pronunciation, a cost from 100 to 999 and the one context pair; the same for a seed.
std::vector<MecabWord> generatedJapaneseWords(std::size_t count, unsigned seed = 1);

// Little-endian helpers for the other formats.
std::string le16(std::uint16_t value);
std::string le32(std::uint32_t value);
std::string leFloat(float value);

}  // namespace kokorotests
