/*
 * Checks the French phonology helpers on phoneme strings, lexicon readings, acronyms, IPA mapping
 * and liaison. Word reading goes through an FP::Lookup callback, so wordPhonemes never touches the
 * lexicon directly. The lexicon built below feeds that callback. The expected values show an
 * override winning over the lexicon, then the case-sensitive table, then the lower-cased table,
 * with the h-aspiré flag carried alongside the phonemes. Stress is stripped from a lexicon reading
 * and then reapplied at the requested level.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace {

namespace FP = quenvox::FrenchPhonology;
using FP::Pronunciation;
using FrenchStress = FP::Stress;
using quenvox::ZoruviVovLexicon;

// The first table is keyed by lower-cased words, the second by exact spelling, and the list names
// h-aspiré words. The expectations bear this out: "Manger" reads "MANGER", and "HÉROS" finds
// "héros" with the flag set.
ZoruviVovLexicon frenchPhonologyLexicon() {
  return ZoruviVovLexicon({{"manger", "mɑ̃ʒˈe"}, {"arc", "aʁk"}, {"en", "ɑ̃"}, {"ciel", "sjɛl"}, {"héros", "eʁo"},
                           {"est", "ɛt"}},
                          {{"Manger", "MANGER"}}, {"héros"});
}

// The mark goes before the last vowel unless that vowel is a final schwa, which passes it back one
// vowel ("mɔ̃də" gives "mˈɔ̃də"). A lone schwa keeps it ("ə" gives "ˈə"). A string with no vowel
// comes back unmarked. The none level returns the input unchanged.
TEST(FrenchPhonology, PlacesStressBeforeTheStressedVowel) {
  struct Case {
    std::string phonemes;
    FrenchStress stress;
    std::string stressed;
  };
  const std::vector<Case> cases = {
      {"pəti", FrenchStress::primary, "pətˈi"},  {"mɔ̃də", FrenchStress::primary, "mˈɔ̃də"}, {"ə", FrenchStress::primary, "ˈə"},
      {"pst", FrenchStress::primary, "pst"},     {"pəti", FrenchStress::secondary, "pətˌi"}, {"pəti", FrenchStress::none, "pəti"},
      {"ələ", FrenchStress::primary, "ˈələ"},    // a final schwa passes the stress back, to another schwa too
  };
  for (const auto& c : cases) EXPECT_EQ(FP::addStress(c.phonemes, c.stress), c.stressed) << c.phonemes;
  // The index is taken over Unicode scalars. -1 means no vowel was found, which is why "pst" gets
  // no mark.
  EXPECT_EQ(FP::lastVowelIndex(U"pst"), -1);
  // Both primary and secondary marks are removed.
  EXPECT_EQ(FP::stripStress("ˌɛsˈɛf"), "ɛsɛf");
}

TEST(FrenchPhonology, ReadsWordsFromOverridesLexiconAndLookups) {
  const ZoruviVovLexicon lexicon = frenchPhonologyLexicon();
  // The lambda captures the lexicon by reference, so the lexicon must outlive every call made
  // through the lookup.
  const FP::Lookup lookup = [&](const std::string& word) { return FP::lookup(word, lexicon); };
  EXPECT_EQ(FP::lookup("est", lexicon), Pronunciation::ipa("ɛ"));  // the override wins over the lexicon
  // The exact-case entry is returned as stored, without the lower-cased "manger" entry being
  // tried, and the flag stays false.
  EXPECT_EQ(FP::lookup("Manger", lexicon), Pronunciation::lexicon("MANGER", false));
  EXPECT_EQ(FP::lookup("HÉROS", lexicon), Pronunciation::lexicon("eʁo", true));
  EXPECT_FALSE(FP::lookup("inconnu", lexicon));

  struct Case {
    std::string word;
    FrenchStress stress;
    FP::WordPhonemes read;
  };
  // The stored "mɑ̃ʒˈe" is restressed for each level. None drops the mark and secondary swaps it
  // for ˌ. The unmarked override "ɛ" gains one. For "arc-en-ciel" the whole word is unknown, so
  // the known parts are joined and stressed once at the end. In "arc-xyz" the unknown part
  // contributes nothing, and "arc" alone carries the mark.
  const std::vector<Case> cases = {
      {"manger", FrenchStress::primary, {"mɑ̃ʒˈe", false}},
      {"manger", FrenchStress::none, {"mɑ̃ʒe", false}},
      {"manger", FrenchStress::secondary, {"mɑ̃ʒˌe", false}},
      {"est", FrenchStress::primary, {"ˈɛ", false}},
      {"héros", FrenchStress::primary, {"eʁˈo", true}},
      {"inconnu", FrenchStress::primary, {"", false}},
      {"arc-en-ciel", FrenchStress::primary, {"aʁkɑ̃sjˈɛl", false}},  // unknown whole, known parts: one mark
      {"arc-xyz", FrenchStress::primary, {"ˈaʁk", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(FP::wordPhonemes(c.word, c.stress, lookup), c.read) << c.word;

  // A reading that begins with ʼ loses that sign and sets the second field true, even though the
  // word is not in any h-aspiré list.
  const FP::Lookup fallback = [](const std::string&) { return std::optional(Pronunciation::ipa("ʼaʃ")); };
  EXPECT_EQ(FP::wordPhonemes("hache", FrenchStress::primary, fallback), (FP::WordPhonemes{"ˈaʃ", true}));
}

// Every word spelled here is upper-case ASCII with no vowel letter. Each rejected word contains a
// vowel letter, a lower-case letter, an accented letter or a digit.
TEST(FrenchPhonology, SpellsOnlyTrueAcronyms) {
  struct Case {
    std::string word;
    bool spelled;
  };
  for (const auto& c : {Case{"SNCF", true}, Case{"B", true}, Case{"TGV", true}, Case{"A", false}, Case{"Y", false},
                        Case{"ONU", false}, Case{"ABCDEF", false}, Case{"Sncf", false}, Case{"É", false},
                        Case{"BÉ", false}, Case{"1", false}}) {
    EXPECT_EQ(FP::isSpelledAcronym(c.word), c.spelled) << c.word;
  }
  // Each letter name is marked secondary except the last, which takes primary: s, n, c, f become
  // ɛs, ɛn, se, ɛf. Empty input gives empty output.
  EXPECT_EQ(FP::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
  EXPECT_EQ(FP::spell("b"), "bˈe");
  EXPECT_EQ(FP::spell(""), "");
}

// The written word is passed because several rules read the spelling, such as double consonants, a
// written b and a written œ. Beyond the commented cases, g becomes ɡ, ɥ becomes y, ij before a
// vowel becomes i, and a final-syllable o or y is lengthened with ː.
TEST(FrenchPhonology, MapsIpaToTheTargetConventions) {
  struct Case {
    std::string phonemes;
    std::string word;
    std::string mapped;
  };
  const std::vector<Case> cases = {
      {"pti", "petit", "pəti"},         // the lost schwa of a first syllable
      {"mlɔ̃", "melon", "mlɔ̃"},          // l may stand second in an onset
      {"mɔmɑ̃", "moment", "momɑ̃"},       // an open syllable before the stress closes ɔ
      {"kɔmɑ̃d", "commande", "kɔmɑ̃d"},   // not before a written double consonant
      {"aʃəte", "achetez", "aʃte"},     // the medial schwa falls
      {"gaʁ", "gare", "ɡaʁ"},
      {"ɥit", "huit", "yit"},
      {"ʼaʃ", "", "aʃ"},
      {"apsɑ̃", "absent", "absɑ̃"},       // a written b before s is voiced
      {"teʁ", "terre", "tɛʁ"},          // e before a double consonant opens
      {"bele", "belle", "bɛle"},
      {"œʁø", "heureux", "øʁø"},        // œ before the stress
      {"nœf", "neuf", "nœf"},           // stressed œ before f stays; before v p t b it closes
      {"nœv", "neuve", "nøv"},
      {"œvʁ", "œuvre", "œvʁ"},          // unless the word is written with œ
      {"aɲo", "agneau", "anjo"},
      {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},   // a final ɲ after a, e or ɛ too
      {"liɲ", "ligne", "liɲ"},
      {"pʁijɛʁ", "prier", "pʁiɛʁ"},
      {"ʁol", "rôle", "ʁoːl"},
      {"fly", "flûte", "flyː"},
  };
  for (const auto& c : cases) EXPECT_EQ(FP::mapToEspeak(c.phonemes, c.word), c.mapped) << c.phonemes << " " << c.word;
}

// For some words a consonant is appended (les gives z, grand gives t, bon gives n) or replaced
// (neuf turns f into v). Others, like "chat" and "main", come back unchanged. Empty phonemes stay
// empty, and an empty word leaves its phonemes as given.
TEST(FrenchPhonology, LiaisonForms) {
  struct Case {
    std::string word;
    std::string phonemes;
    std::string linked;
  };
  const std::vector<Case> cases = {
      {"les", "le", "lez"},       {"amis", "ami", "ami"},     {"six", "sis", "siz"},      {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
      {"bon", "bɔ̃", "bɔ̃n"},       {"neuf", "nœf", "nœv"},     {"trop", "tʁo", "tʁop"},    {"chat", "ʃa", "ʃa"},
      {"petit", "pətˈi", "pətˈit"}, {"parlent", "paʁl", "paʁlt"}, {"vous", "vu", "vuz"},    {"prises", "pʁiz", "pʁizz"},
      {"gros", "ɡʁo", "ɡʁoz"},    {"pas", "pa", "paz"},       {"avait", "avɛ", "avɛt"},   {"main", "mɛ̃", "mɛ̃"},
      {"beaucoup", "bokˈu", "bokˈup"}, {"qu'", "k", "k"},     {"", "a", "a"},             {"les", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FP::applyLiaison(c.word, c.phonemes), c.linked) << c.word;
  // A leading stress mark is skipped before the test, and a leading w counts as a vowel start. An
  // empty string is false.
  EXPECT_TRUE(FP::startsWithVowel("ˈami"));
  EXPECT_TRUE(FP::startsWithVowel("wazo"));
  EXPECT_FALSE(FP::startsWithVowel("ʃa"));
  EXPECT_FALSE(FP::startsWithVowel(""));
}

}  // namespace
