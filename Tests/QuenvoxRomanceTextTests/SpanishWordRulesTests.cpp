/*
 * Checks the word-level Spanish rules. Words are segmented into letters and syllabified into
 * syllables whose onset and nucleus list indices into the segments, and stress marks are placed
 * from those syllables. Foreign letters are folded before reading, and decomposed accents are
 * composed first, so both spellings phonemize alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"

namespace {

namespace SG = quenvox::SpanishG2P;
using SpanishStress = SG::Stress;

// One word, a stress level and the exact phonemes expected from phonemizeWord.
struct SpanishWordCase {
  std::string word;
  SpanishStress stress;
  std::string phonemes;
};

TEST(SpanishWordRules, PhonemizesWordsWithStress) {
  const std::vector<SpanishWordCase> cases = {
      {"casa", SpanishStress::primary, "kˈasa"},
      {"papel", SpanishStress::primary, "papˈel"},
      {"canción", SpanishStress::primary, "kanθjˈon"},
      {"ahora", SpanishStress::primary, "aˈoɾa"},
      {"hablar", SpanishStress::primary, "ablˈaɾ"},
      {"muy", SpanishStress::primary, "mˈuj"},
      {"rey", SpanishStress::primary, "rˈA"},
      {"guerra", SpanishStress::primary, "ɡˈera"},
      {"perro", SpanishStress::primary, "pˈero"},
      {"ñu", SpanishStress::primary, "ɲˈu"},
      {"entre", SpanishStress::primary, "ˈɛntɾe"},
      {"bien", SpanishStress::primary, "bjˈen"},
      {"rápidamente", SpanishStress::primary, "rˈapidamˈente"},
      {"rápidamente", SpanishStress::none, "rapidamente"},
      {"hablador", SpanishStress::primary, "ˌabladˈoɾ"},
      // The mark stands after the onset, before the vowel.
      {"comunicar", SpanishStress::primary, "kˌomunikˈaɾ"},
      {"cantamos", SpanishStress::primary, "kantˈamos"},  // stressed on its second syllable: no secondary mark
      {"sh", SpanishStress::primary, "s"},
      {"casa", SpanishStress::secondary, "kˌasa"},
      {"Chico", SpanishStress::primary, "ʧˈiko"},
      {"queso", SpanishStress::primary, "kˈeso"},
      {"guitarra", SpanishStress::primary, "ɡitˈara"},
      {"gente", SpanishStress::primary, "xˈɛnte"},
      {"taxi", SpanishStress::primary, "tˈaksi"},
      {"llave", SpanishStress::primary, "ʎˈabe"},
      {"yo", SpanishStress::primary, "ʝˈo"},
      {"aire", SpanishStress::primary, "ˈIɾe"},
      {"causa", SpanishStress::primary, "kˈWsa"},
      {"honra", SpanishStress::primary, "ˈonra"},
      {"país", SpanishStress::primary, "paˈis"},
      {"río", SpanishStress::primary, "rˈio"},
      {"crédito", SpanishStress::primary, "kɾˈedito"},  // lenition belongs to the sentence
  };
  for (const auto& c : cases) EXPECT_EQ(SG::phonemizeWord(c.word, c.stress), c.phonemes) << c.word;
}

// foldForeign strips accents and ç and drops ß ("straße" gives "strae"), but keeps ñ. stripAccent
// removes the diaeresis from ü and likewise keeps ñ.
TEST(SpanishWordRules, FoldsForeignLettersAndComposesFirst) {
  EXPECT_EQ(SG::foldForeign("crème"), "creme");
  EXPECT_EQ(SG::foldForeign("façade"), "facade");
  EXPECT_EQ(SG::foldForeign("schön"), "schon");
  EXPECT_EQ(SG::foldForeign("straße"), "strae");
  EXPECT_EQ(SG::foldForeign("niño"), "niño");
  // A decomposed accent reads like the composed one.
  EXPECT_EQ(SG::phonemizeWord("cancio\u0301n", SpanishStress::primary), "kanθjˈon");
  EXPECT_EQ(SG::stripAccent(U'ü'), U'u');
  EXPECT_EQ(SG::stripAccent(U'ñ'), U'ñ');
}

// syllabify takes segments from segment and returns an optional list of syllables. nucleus maps a
// nucleus to its glide and vowel, reading the u of "bueno" as w.
TEST(SpanishWordRules, SyllabifiesAroundGlidesLiquidsAndClusters) {
  auto segments = SG::segment(U"bueno");
  const auto syllables = SG::syllabify(segments);
  ASSERT_TRUE(syllables);
  ASSERT_EQ(syllables->size(), 2u);
  EXPECT_EQ((*syllables)[0].onset, (std::vector<std::size_t>{0}));
  EXPECT_EQ((*syllables)[0].nucleus, (std::vector<std::size_t>{1, 2}));  // u e
  EXPECT_EQ((*syllables)[1].onset, (std::vector<std::size_t>{3}));
  EXPECT_EQ(SG::nucleus((*syllables)[0], segments), (std::pair<std::string, std::string>{"w", "e"}));

  // After a liquid that follows a consonant, or after a word-initial r, the glide stands in
  // hiatus; pɾ stays one onset.
  struct HiatusCase {
    std::u32string letters;
    std::size_t syllables;
  };
  for (const auto& c : {HiatusCase{U"prueba", 3}, HiatusCase{U"rio", 2}, HiatusCase{U"cielo", 2},
                        HiatusCase{U"obra", 2}}) {
    auto word = SG::segment(c.letters);
    const auto found = SG::syllabify(word);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), c.syllables);
  }
  auto obra = SG::segment(U"obra");
  // Index 0 is o, and b and r at indices 1 and 2 form one onset.
  EXPECT_EQ(SG::syllabify(obra)->at(1).onset, (std::vector<std::size_t>{1, 2}));

  // With no vowel, syllabify returns nothing.
  auto consonants = SG::segment(U"pst");
  EXPECT_FALSE(SG::syllabify(consonants));
}

}  // namespace
