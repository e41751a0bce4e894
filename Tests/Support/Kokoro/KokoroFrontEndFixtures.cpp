/*
 * Produces MeCab dictionary files for the Japanese front end's tests, either byte by byte or by
 * running mecab-dict-index on text sources. mecabLexicon groups words by surface and numbers their
 * token records in key order. It encodes each key in a double-array trie built by TrieBuilder,
 * whose values pack the first token index and the entry count. mecabCharBin and mecabMatrix write
 * the character categories and the connection costs. writeMecabDictionary and
 * writeJapaneseFrontEnd assemble whole folders from these pieces, and generatedJapaneseWords makes
 * a seeded random vocabulary of a requested size.
 */
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "Support/TemporaryDirectory.hpp"

namespace kokorotests {

namespace {

// A byte-keyed trie of the lexicon's surfaces; value is set only on nodes where a key ends.
struct TrieNode {
  std::map<unsigned char, TrieNode> children;
  std::optional<std::int32_t> value;
};

struct TrieUnit {
  std::int32_t base = 0;
  std::uint32_t check = 0;
};

// A double array as the reader walks it: a node of base b keeps its value in unit b (check b,
// base -value-1) and its child for byte c in unit b + c + 1 (check b). A base is a unit the
// node takes for itself, so bases are unique and a check names one parent.
class TrieBuilder {
 public:
  std::vector<TrieUnit> build(const TrieNode& root) {
    // Unit 0 is reserved, and its base points at the root's base. Resetting used_ and units_ here
    // lets one builder build again.
    used_.assign(1, true);
    units_.assign(1, {});
    units_[0].base = place(root);
    return units_;
  }

 private:
  // Indices past the end count as free. take grows used_ and units_ together, so they always have
  // equal length.
  bool isFree(std::size_t index) const { return index >= used_.size() || !used_[index]; }
  void take(std::size_t index) {
    if (index >= used_.size()) {
      used_.resize(index + 1, false);
      units_.resize(index + 1);
    }
    used_[index] = true;
  }

  std::int32_t place(const TrieNode& node) {
    // Every unit below firstFree_ is taken, so the search starts there: a dictionary of
    // 100,000 words is laid out in well under a second.
    while (!isFree(firstFree_)) ++firstFree_;
    std::size_t base = firstFree_;
    const auto fits = [&](std::size_t candidate) {
      if (!isFree(candidate)) return false;
      for (const auto& [byte, child] : node.children) {
        // The child for byte c sits at base + c + 1: base 5 and byte 0x61 give slot 103.
        if (!isFree(candidate + byte + 1)) return false;
      }
      return true;
    };
    while (!fits(base)) ++base;
    take(base);
    // A value v is stored as base -v-1, so value 0 becomes -1. Value units therefore always have
    // negative bases, while child links hold bases of 1 or more.
    if (node.value) units_[base] = {-*node.value - 1, static_cast<std::uint32_t>(base)};
    // All child slots are taken before any child is placed, so a child's own search can never land
    // on a sibling's slot.
    for (const auto& [byte, child] : node.children) take(base + byte + 1);
    for (const auto& [byte, child] : node.children) {
      const std::size_t slot = base + byte + 1;
      const auto childBase = place(child);
      // The slot was taken above, so this write only fills in the link to the child's base.
      units_[slot] = {childBase, static_cast<std::uint32_t>(base)};
    }
    return static_cast<std::int32_t>(base);
  }

  std::vector<bool> used_;
  std::vector<TrieUnit> units_;
  // Starts at 1 because unit 0 holds the root pointer.
  std::size_t firstFree_ = 1;
};

}  // namespace

// Builds little-endian bytes with shifts, independent of the host's byte order; leFloat first
// copies the float's bit pattern into an integer.
std::string le16(std::uint16_t value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }
std::string leFloat(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return le32(bits);
}

std::string mecabLexicon(const std::vector<MecabWord>& words, std::uint32_t leftSize, std::uint32_t rightSize,
                         std::uint32_t version) {
  std::map<std::string, std::vector<const MecabWord*>> byKey;
  // std::map orders keys bytewise, so token order follows the sorted surfaces and entries of one
  // surface stay adjacent in input order.
  for (const auto& word : words) byKey[word.key].push_back(&word);
  TrieNode root;
  std::string tokens, features;
  std::uint32_t tokenIndex = 0;
  for (const auto& [key, entries] : byKey) {
    TrieNode* node = &root;
    for (const unsigned char byte : key) node = &node->children[byte];
    // Packs the first token index above 8 bits and the entry count into the low 8 bits. For
    // example, two entries starting at token 2 give 2 << 8 | 2 = 514. The count per key must
    // therefore stay below 256.
    node->value = static_cast<std::int32_t>(tokenIndex << 8 | static_cast<std::uint32_t>(entries.size()));
    for (const auto* word : entries) {
      // Each token record takes 16 bytes: left id, right id, a zero, the cost, the feature's byte
      // offset into the features block, and a final zero.
      tokens += le16(word->leftID) + le16(word->rightID) + le16(0) + le16(static_cast<std::uint16_t>(word->cost)) +
                le32(static_cast<std::uint32_t>(features.size())) + le32(0);
      features += word->feature;
      // Each feature ends with a NUL, so every token's offset points at a C string.
      features.push_back('\0');
      ++tokenIndex;
    }
  }
  std::string trie;
  for (const auto& unit : TrieBuilder().build(root)) trie += le32(static_cast<std::uint32_t>(unit.base)) + le32(unit.check);
  // The header carries the total word count and the byte sizes of the trie, token and feature
  // blocks. Those blocks follow it in that order, after the 32-byte charset field ("UTF-8" plus 27
  // NULs).
  std::string header = le32(0xE1172181) + le32(version) + le32(0) + le32(static_cast<std::uint32_t>(words.size())) +
                       le32(leftSize) + le32(rightSize) + le32(static_cast<std::uint32_t>(trie.size())) +
                       le32(static_cast<std::uint32_t>(tokens.size())) +
                       le32(static_cast<std::uint32_t>(features.size())) + le32(0);
  const std::string charset = std::string("UTF-8").append(27, '\0');
  return header + charset + trie + tokens + features;
}

// Packs a character rule into one word: type mask in bits 0–17, default type in bits 18–25, length
// in bits 26–29, group in bit 30 and invoke in bit 31.
std::uint32_t mecabCharWord(std::uint32_t type, std::uint32_t defaultType, std::uint32_t length, bool group, bool invoke) {
  return (type & 0x3FFFF) | (defaultType & 0xFF) << 18 | (length & 0xF) << 26 | (group ? 1u : 0u) << 30 |
         (invoke ? 1u : 0u) << 31;
}

// Writes the category count, then each name padded with NULs to 32 bytes, then one word for each
// scalar from 0 to 65534; unmapped scalars get 0.
std::string mecabCharBin(const std::vector<std::string>& categories, const std::map<char32_t, std::uint32_t>& map) {
  std::string data = le32(static_cast<std::uint32_t>(categories.size()));
  for (const auto& name : categories) {
    data += name;
    data.append(32 - std::min<std::size_t>(name.size(), 32), '\0');
  }
  for (char32_t scalar = 0; scalar < 65535; ++scalar) {
    const auto found = map.find(scalar);
    data += le32(found == map.end() ? 0 : found->second);
  }
  return data;
}

// Writes the left and right sizes, then the costs as 16-bit values in the given order. Callers
// pass left × right costs, so 2 × 2 takes four.
std::string mecabMatrix(std::uint16_t left, std::uint16_t right, const std::vector<std::int16_t>& costs) {
  std::string data = le16(left) + le16(right);
  for (const auto cost : costs) data += le16(static_cast<std::uint16_t>(cost));
  return data;
}

std::filesystem::path compileMecabDictionary(const std::filesystem::path& folder, const MecabSources& sources) {
  namespace fs = std::filesystem;
  const fs::path compiler = "/usr/lib/mecab/mecab-dict-index";
  // The tool is looked for only at this fixed path; when it is missing, the error names the
  // package that provides it.
  if (!fs::exists(compiler)) throw std::runtime_error("no " + compiler.string() + ": scripts/install.sh installs mecab-utils");
  const auto source = folder / "source";
  const auto output = folder / "compiled";
  fs::create_directories(source);
  fs::create_directories(output);
  testsupport::writeFile(source / "words.csv", sources.words);
  testsupport::writeFile(source / "char.def", sources.charDef);
  testsupport::writeFile(source / "unk.def", sources.unkDef);
  testsupport::writeFile(source / "matrix.def", sources.matrixDef);
  testsupport::writeFile(source / "dicrc", "cost-factor = 800\n");
  const auto log = folder / "compiler.log";
  // Paths are single-quoted for the shell, and all of the tool's output goes to the log, whose
  // text becomes the exception message on a nonzero exit.
  const std::string command = compiler.string() + " -d '" + source.string() + "' -o '" + output.string() +
                              "' -f utf-8 -t utf-8 > '" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error(testsupport::readFile(log));
  return output;
}

void writeMecabDictionary(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  testsupport::writeFile(folder / "sys.dic",
                         mecabLexicon({{"日本", 1, 1, 100, "名詞,ニホン,にほん"},
                                       {"日本", 0, 1, 300, "名詞,ニッポン,にっぽん"},
                                       {"日", 1, 0, 50, "名詞,ヒ,ひ"},
                                       {"本", 1, 0, 60, "名詞,ホン,ほん"}},
                                      2, 2));
  testsupport::writeFile(folder / "unk.dic",
                         mecabLexicon({{"DEFAULT", 0, 0, 1000, "記号,*,*"}, {"KANJI", 1, 1, 900, "名詞,*,*"}}, 2, 2));
  testsupport::writeFile(folder / "char.bin",
                         mecabCharBin({"DEFAULT", "KANJI"}, {{U'\u65E5', mecabCharWord(2, 1, 2, false, false)},
                                                             {U'\u672C', mecabCharWord(2, 1, 2, false, false)},
                                                             {U'\0', mecabCharWord(1, 0, 1, true, true)}}));
  // A 2 × 2 cost table holding 0, 10, 20 and 30.
  testsupport::writeFile(folder / "matrix.bin", mecabMatrix(2, 2, {0, 10, 20, 30}));
  testsupport::writeFile(folder / "ja_words.txt", "日本\n");
}

void writeJapaneseFrontEnd(const std::filesystem::path& folder, const std::vector<MecabWord>& words,
                           const std::string& wordList) {
  std::filesystem::create_directories(folder);
  // These category numbers match the order of the names passed to mecabCharBin below.
  enum : std::uint32_t { defaultType, space, kanji, symbol, numeric, alpha, hiragana, katakana };
  const auto rule = [](std::uint32_t category, std::uint32_t length, bool group, bool invoke) {
    // Each rule's type is the one-bit mask of its category, and that category is also its default.
    return mecabCharWord(1u << category, category, length, group, invoke);
  };
  std::map<char32_t, std::uint32_t> map;
  const auto fill = [&](char32_t first, char32_t last, std::uint32_t word) {
    for (char32_t scalar = first; scalar <= last; ++scalar) map[scalar] = word;
  };
  map[U'\0'] = rule(defaultType, 0, true, false);
  // Later fills override earlier ones: digits and Latin letters first get SYMBOL from the
  // 0x21–0x7E range, then their own categories.
  fill(0x21, 0x7E, rule(symbol, 0, true, true));
  fill(U'0', U'9', rule(numeric, 0, true, true));
  fill(U'A', U'Z', rule(alpha, 0, true, true));
  fill(U'a', U'z', rule(alpha, 0, true, true));
  fill(0x3001, 0x303F, rule(symbol, 0, true, true));
  fill(0xFF01, 0xFF0F, rule(symbol, 0, true, true));
  fill(0x3041, 0x309F, rule(hiragana, 2, true, false));
  fill(0x30A1, 0x30FA, rule(katakana, 2, true, true));
  map[0x30FC] = rule(katakana, 2, true, true);  // ー
  map[0x30FB] = rule(symbol, 0, true, true);    // ・
  fill(0x4E00, 0x9FFF, rule(kanji, 2, false, false));
  // Blanks are set last: space lies below the 0x21 symbol range, and the ideographic space 0x3000
  // lies just below the 0x3001 fill.
  for (const char32_t blank : {U' ', U'\t', U'\u3000'}) map[blank] = rule(space, 0, true, false);
  testsupport::writeFile(folder / "char.bin",
                         mecabCharBin({"DEFAULT", "SPACE", "KANJI", "SYMBOL", "NUMERIC", "ALPHA", "HIRAGANA", "KATAKANA"},
                                      map));
  // Unknown words cost more than any run of known ones, so the dictionary's words win.
  testsupport::writeFile(folder / "unk.dic", mecabLexicon({{"DEFAULT", 0, 0, 20000, "記号,*,*"},
                                                           {"SPACE", 0, 0, 0, "記号,*,*"},
                                                           {"KANJI", 0, 0, 30000, "名詞,*,*"},
                                                           {"SYMBOL", 0, 0, 20000, "記号,*,*"},
                                                           {"NUMERIC", 0, 0, 20000, "名詞,*,*"},
                                                           {"ALPHA", 0, 0, 20000, "名詞,*,*"},
                                                           {"HIRAGANA", 0, 0, 30000, "名詞,*,*"},
                                                           {"KATAKANA", 0, 0, 30000, "名詞,*,*"}},
                                                          1, 1));
  testsupport::writeFile(folder / "sys.dic", mecabLexicon(words, 1, 1));
  // With one left id and one right id, the single connection cost is 0.
  testsupport::writeFile(folder / "matrix.bin", mecabMatrix(1, 1, {0}));
  testsupport::writeFile(folder / "ja_words.txt", wordList);
}

std::vector<MecabWord> generatedJapaneseWords(std::size_t count, unsigned seed) {
  static const std::vector<std::string> morae{"カ", "キ", "ク", "ケ", "コ", "サ", "シ", "ス", "セ", "ソ", "タ", "チ",
                                              "ツ", "テ", "ト", "ナ", "ニ", "ノ", "ハ", "ヒ", "フ", "ホ", "マ", "ミ",
                                              "ム", "メ", "モ", "ヤ", "ユ", "ヨ", "ラ", "リ", "ル", "レ", "ロ", "ワ",
                                              "ン", "ー", "ッ", "キャ", "シュ", "チョ", "ガ", "ジ", "ブ", "ペ"};
  std::mt19937 random(seed);
  // The fixed seed makes every run produce the same words for the same count.
  const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
  std::set<std::string> seen;
  std::vector<MecabWord> words;
  while (words.size() < count) {
    std::string surface;
    const std::size_t kind = pick(3);
    // Kanji words have 1 to 3 characters and kana words 2 to 4.
    const std::size_t length = kind == 0 ? 1 + pick(3) : 2 + pick(3);
    for (std::size_t index = 0; index < length; ++index) {
      // 2,000 common kanji, the hiragana あ to ん, the katakana ア to ン.
      const char32_t scalar = kind == 0   ? 0x4E00 + static_cast<char32_t>(pick(2000))
                              : kind == 1 ? 0x3042 + static_cast<char32_t>(pick(0x51))
                                          : 0x30A2 + static_cast<char32_t>(pick(0x51));
      std::string bytes(3, '\0');
      // Every scalar chosen here lies between U+0800 and U+FFFF, so the three-byte UTF-8 form
      // applies: 0x65E5 becomes E6 97 A5.
      bytes[0] = static_cast<char>(0xE0 | (scalar >> 12));
      bytes[1] = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (scalar & 0x3F));
      surface += bytes;
    }
    // A duplicate surface is dropped without adding a word, so the loop runs until count distinct
    // surfaces exist.
    if (!seen.insert(surface).second) continue;
    std::string pron;
    for (std::size_t mora = 1 + pick(4); mora > 0; --mora) pron += morae[pick(morae.size())];
    // The cost ranges from 100 to 999, both ids are 0, and the feature repeats the random katakana
    // reading in both reading fields.
    words.push_back({surface, 0, 0, static_cast<std::int16_t>(100 + pick(900)), "名詞," + pron + "," + pron});
  }
  return words;
}

}  // namespace kokorotests
