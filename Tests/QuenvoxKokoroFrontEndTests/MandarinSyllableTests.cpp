// Mandarin syllables: the two pinyin readers, erhua merging, tone sandhi and its word-driven
// variant, and the Bopomofo spelling, each as a table of the cases that tell the rules apart.

#include <gtest/gtest.h>

#include <stdexcept>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace {

using quenvox::MandarinPinyinNormalizer::Syllable;
namespace N = quenvox::MandarinPinyinNormalizer;

// Each syllable is built with erhua off, so a later true flag can only come from merging.
std::vector<Syllable> syllablesOf(std::initializer_list<std::pair<const char*, int>> items) {
  std::vector<Syllable> syllables;
  for (const auto& [base, tone] : items) syllables.push_back({base, tone, false});
  return syllables;
}

// Only the tones are kept, so the sandhi cases compare just what sandhi may change.
std::vector<int> tonesOf(const std::vector<Syllable>& syllables) {
  std::vector<int> tones;
  for (const auto& syllable : syllables) tones.push_back(syllable.tone);
  return tones;
}

// A mark gives its tone and no mark gives 5. Marked ü becomes v. A trailing digit after a marked
// vowel stays in the base ("Xiao2", tone 3), and with two marks the tone comes from the last one.
TEST(MandarinSyllableTest, ReadsToneMarksAndToneDigits) {
  const std::vector<std::pair<const char*, Syllable>> marked{
      {"zh\u014Dng", {"zhong", 1, false}}, {"l\u01D8", {"lv", 2, false}},   {"n\u00FC", {"nv", 5, false}},
      {"\u1E3F", {"m", 2, false}},         {"ma", {"ma", 5, false}},         {"Xi\u01CEo2", {"Xiao2", 3, false}},
      {"lu\u0308e\u0300", {"lve", 4, false}},  // decomposed marks read as their composed letters
      {"h\u00E1o\u01D0", {"haoi", 3, false}},  // the last mark wins
  };
  for (const auto& [text, expected] : marked) EXPECT_EQ(N::normalize(text), expected) << text;

  // parseDigitForm wants letters followed by one ASCII digit from 1 to 5. No digit, 0, 6, no
  // letters, a sign, a tone mark before the digit, or a full-width digit each give nullopt.
  const std::vector<std::pair<const char*, std::optional<Syllable>>> digits{
      {"Zhong1", Syllable{"zhong", 1, false}}, {"l\u00FC4", Syllable{"lv", 4, false}}, {"ma5", Syllable{"ma", 5, false}},
      {"ma0", std::nullopt}, {"ma6", std::nullopt}, {"ma", std::nullopt}, {"3", std::nullopt}, {"", std::nullopt},
      {"ma-3", std::nullopt}, {"m\u00E13", std::nullopt}, {"\uFF13", std::nullopt},
  };
  for (const auto& [text, expected] : digits) EXPECT_EQ(N::parseDigitForm(text), expected) << text;
}

// merge() drops the er and sets the erhua flag on the syllable before it, which keeps its own tone
// (hua 1 stays 1).
TEST(MandarinSyllableTest, ErhuaMergesAFollowingErIntoTheSyllableBefore) {
  auto merged = syllablesOf({{"hua", 1}, {"er", 2}});
  quenvox::MandarinErhua::merge(merged);
  EXPECT_EQ(merged, (std::vector<Syllable>{{"hua", 1, true}}));
  // An er is left alone after another er, at the very start, and after a syllable with an empty
  // base.
  for (auto unchanged : {syllablesOf({{"er", 2}, {"er", 4}}), syllablesOf({{"er", 2}}), syllablesOf({{"", 1}, {"er", 2}})}) {
    const auto before = unchanged;
    quenvox::MandarinErhua::merge(unchanged);
    EXPECT_EQ(unchanged, before);
  }
  // The er after na merges. The next er then follows a merged syllable and stays, so the chain
  // shrinks by only one.
  auto chain = syllablesOf({{"na", 4}, {"er", 5}, {"er", 2}});
  quenvox::MandarinErhua::merge(chain);
  EXPECT_EQ(chain, (std::vector<Syllable>{{"na", 4, true}, {"er", 2, false}}));
}

TEST(MandarinSyllableTest, ToneSandhiOfBuYiAndThirdToneRuns) {
  struct Case {
    std::vector<Syllable> input;
    std::vector<int> tones;
  };
  // bu before tone 4 becomes 2. yi before tone 4 becomes 2, before another full tone becomes 4,
  // and before a neutral tone stays 1. In a run of third tones every syllable but the last becomes
  // 2: in wo ye shi hen hao, shi breaks the run into wo ye and hen hao.
  const std::vector<Case> cases{
      {syllablesOf({{"bu", 4}, {"shi", 4}}), {2, 4}},
      {syllablesOf({{"bu", 4}, {"hao", 3}}), {4, 3}},
      {syllablesOf({{"yi", 1}, {"ge", 4}}), {2, 4}},
      {syllablesOf({{"yi", 1}, {"tian", 1}}), {4, 1}},
      {syllablesOf({{"yi", 1}, {"de", 5}}), {1, 5}},
      {syllablesOf({{"ni", 3}, {"hao", 3}}), {2, 3}},
      {syllablesOf({{"ni", 3}, {"hao", 3}, {"ma", 3}}), {2, 2, 3}},
      {syllablesOf({{"wo", 3}, {"ye", 3}, {"shi", 4}, {"hen", 3}, {"hao", 3}}), {2, 3, 4, 2, 3}},
      {syllablesOf({{"hao", 3}}), {3}},
  };
  for (auto entry : cases) {
    quenvox::MandarinToneSandhi::apply(entry.input);
    EXPECT_EQ(tonesOf(entry.input), entry.tones) << entry.input.front().base;
  }
}

TEST(MandarinSyllableTest, WordDrivenSandhiFollowsRangesAndTagsAndRefusesBadOnes) {
  namespace P = quenvox::MandarinToneSandhiPOS;
  struct Case {
    std::vector<Syllable> input;
    std::vector<P::WordRange> words;
    std::vector<std::string> tags;
    std::vector<int> tones;
  };
  // Ranges are half-open syllable spans with one tag each. bu tagged d between verbs stays 4. yi
  // tagged m before a separate q word stays 1, but inside a two-syllable m word it becomes 2.
  // Without ranges, third tones stay and only bu and yi change. In the last case the empty range
  // {2,2} leaves mai hao as a pair, giving 2,3,3.
  const std::vector<Case> cases{
      {syllablesOf({{"shi", 4}, {"bu", 4}, {"shi", 4}}), {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, {4, 4, 4}},
      {syllablesOf({{"yi", 1}, {"ge", 4}}), {{0, 1}, {1, 2}}, {"m", "q"}, {1, 4}},
      {syllablesOf({{"yi", 1}, {"ge", 4}}), {{0, 2}}, {"m"}, {2, 4}},
      {syllablesOf({{"ni", 3}, {"hao", 3}}), {{0, 1}, {1, 2}}, {"r", "a"}, {2, 3}},
      {syllablesOf({{"ni", 3}, {"hao", 3}}), {}, {}, {3, 3}},  // no words: only bu and yi act
      {syllablesOf({{"bu", 4}, {"qu", 4}}), {}, {}, {2, 4}},
      {syllablesOf({{"mai", 3}, {"hao", 3}, {"jiu", 3}}), {{0, 2}, {2, 2}, {2, 3}}, {"v", "x", "n"}, {2, 3, 3}},
  };
  for (auto entry : cases) {
    P::apply(entry.input, entry.words, entry.tags);
    EXPECT_EQ(tonesOf(entry.input), entry.tones) << entry.input.front().base << " " << entry.words.size();
  }

  // Ranges and tags are checked before anything is read or changed.
  auto syllables = syllablesOf({{"ni", 3}, {"hao", 3}});
  const auto before = syllables;
  EXPECT_THROW(P::apply(syllables, {{0, 1}, {1, 2}}, {"r"}), std::invalid_argument);
  EXPECT_THROW(P::apply(syllables, {{0, 3}}, {"r"}), std::invalid_argument);
  EXPECT_THROW(P::apply(syllables, {{-1, 1}}, {"r"}), std::invalid_argument);
  EXPECT_THROW(P::apply(syllables, {{2, 1}}, {"r"}), std::invalid_argument);
  EXPECT_EQ(syllables, before);
  // Here {5,5} lies wholly past the end yet is accepted, and the {0,2} range still applies
  // third-tone sandhi.
  P::apply(syllables, {{5, 5}, {0, 2}}, {"x", "v"});  // an empty range anywhere is harmless
  EXPECT_EQ(tonesOf(syllables), (std::vector<int>{2, 3}));
}

TEST(MandarinSyllableTest, SpellsSyllablesInBopomofo) {
  // Each case is base, tone, erhua flag and expected spelling. A tone outside 1 to 5 drops the
  // digit. erhua puts ㄦ before the digit. ng, yo, an empty base and a raw ü all give nullopt.
  const std::vector<std::tuple<const char*, int, bool, std::optional<std::string>>> cases{
      {"zhong", 1, false, "ㄓ中1"}, {"shi", 4, false, "ㄕ十4"}, {"si", 1, false, "ㄙㄭ1"},
      {"zi", 3, false, "ㄗㄭ3"},    {"ci", 2, false, "ㄘㄭ2"},  {"zhi", 1, false, "ㄓ十1"},
      {"chi", 1, false, "ㄔ十1"},   {"ri", 4, false, "ㄖ十4"},  {"ji", 1, false, "ㄐㄧ1"},
      {"li", 3, false, "ㄌㄧ3"},    {"ju", 1, false, "ㄐㄩ1"},  {"qu", 4, false, "ㄑㄩ4"},
      {"xu", 1, false, "ㄒㄩ1"},    {"xuan", 2, false, "ㄒ元2"}, {"jun", 1, false, "ㄐ云1"},
      {"que", 4, false, "ㄑ月4"},   {"lv", 4, false, "ㄌㄩ4"},  {"nv", 3, false, "ㄋㄩ3"},
      {"lu", 4, false, "ㄌㄨ4"},    {"gui", 4, false, "ㄍ为4"}, {"dun", 4, false, "ㄉ文4"},
      {"liu", 2, false, "ㄌ又2"},   {"wei", 4, false, "为4"},   {"wen", 2, false, "文2"},
      {"you", 3, false, "又3"},     {"yue", 4, false, "月4"},   {"yi", 1, false, "ㄧ1"},
      {"er", 2, false, "ㄦ2"},      {"n", 2, false, "ㄋ2"},     {"m", 2, false, "ㄇ2"},
      {"hua", 1, true, "ㄏ穵ㄦ1"},  {"ma", 0, false, "ㄇㄚ"},    {"ma", 6, false, "ㄇㄚ"},
      {"ma", -1, false, "ㄇㄚ"},    {"ng", 2, false, std::nullopt}, {"yo", 1, false, std::nullopt},
      {"", 1, false, std::nullopt}, {"l\u00FC", 4, false, std::nullopt}, {"zha", 2, false, "ㄓㄚ2"},
  };
  for (const auto& [syllable, tone, erhua, expected] : cases) {
    EXPECT_EQ(quenvox::MandarinBopomofoMap::encode(syllable, tone, erhua), expected) << syllable << tone;
  }
  // These fix the counts of initials, finals and allowed punctuation marks; punctuation includes
  // the space.
  EXPECT_EQ(quenvox::MandarinBopomofoMap::initialMap().size(), 21u);
  EXPECT_EQ(quenvox::MandarinBopomofoMap::finalMap().size(), 38u);
  EXPECT_EQ(quenvox::MandarinBopomofoMap::allowedPunctuation().size(), 15u);
  EXPECT_TRUE(quenvox::MandarinBopomofoMap::allowedPunctuation().contains(" "));
}

// A ready phoneme string is told from text by its shape: syllables of symbols, each closed by
// one tone digit, with punctuation between them, and a Bopomofo letter somewhere: the hanzi of
// compound finals alone are text.
TEST(MandarinSyllableTest, TellsAReadyPhonemeStringFromText) {
  // True needs every syllable closed by exactly one digit from 1 to 5, punctuation only between
  // syllables, and at least one Bopomofo letter. "中文1" and "王5." have no such letter and count as
  // text, while "ㄋㄧ3我1" has one and passes.
  const std::vector<std::pair<std::string, bool>> cases{
      {"ㄋㄧ2ㄏㄠ3,", true},  {"ㄓ中1 ㄒ应2.", true}, {"ㄦ2", true},
      {"3", false},            {"3中", false},         {"ㄋㄧ", false},
      {"ㄋㄧ2ㄏㄠ", false},    {"ㄋㄧ23", false},      {"ㄋㄧ6", false},
      {"中国", false},         {"ㄋ,ㄧ2", false},      {"", false},
      {"ni2", false},          {"中文1", false},       {"王5.", false},
      {"ㄋㄧ3我1", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(quenvox::MandarinBopomofoMap::isPhonemeString(text), expected) << text;
  }
}

}  // namespace
