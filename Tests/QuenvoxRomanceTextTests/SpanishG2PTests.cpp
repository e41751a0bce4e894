#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Spanish/SpanishG2P.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

namespace {

namespace SG = quenvox::SpanishG2P;
using quenvox::ZoruviVovLexicon;

struct SpanishSentenceCase {
  std::string text;
  std::string phonemes;
};

TEST(SpanishG2P, PhonemizesSentencesWithContextAllophones) {
  const std::vector<SpanishSentenceCase> cases = {
      {"", ""},
      {"Hola, ¿qué tal?", "ˈola, ¿kˈe tˈal?"},
      {"un beso", "ˈum bˈeso"},       // n before b, and b after a nasal stays b
      {"la boca", "la βˈoka"},
      {"el dedo", "el ðˈeðo"},
      {"sed azul", "sˈeð aθˈul"},     // a final d before a vowel-initial word
      {"sed.", "sˈed."},
      {"la, boca", "lˈa, bˈoka"},     // a pause resets the context: b stays a stop
      {"pan y vino", "pˈan i βˈino"}, // the conjunction y is i
      {"un gato", "ˈuŋ ɡˈato"},
      {"con fuerza", "kon fwˈeɾθa"},   // across words only p and b draw n to m
      {"apto", "ˈapːto"},
      {"La ONU y el PP.", "la ˈonu i el pˌepˈe."},
      {"X", "ˈekis"},
      {"«Sí» (dijo)", "“sˈi” (dˈixo)"},
      {"sub-20", "sˈuβ -"},           // a final b after a vowel softens too
      {"l'agua", "l ˈaɣwa"},
  };
  for (const auto& c : cases) EXPECT_EQ(SG::phonemize(c.text, ZoruviVovLexicon::empty()), c.phonemes) << c.text;
}

TEST(SpanishG2P, ConsultsTheLexiconForStressedWordsOnly) {
  ZoruviVovLexicon::Table lower{{"boca", "bˈOka"}, {"la", "LA"}, {"y", "Y"}, {"de", "DE"}};
  const ZoruviVovLexicon lexicon(std::move(lower), {}, {});
  // A lexicon entry has only its first phone adjusted to the word before.
  EXPECT_EQ(SG::phonemize("la boca", lexicon), "la βˈOka");
  EXPECT_EQ(SG::phonemize("sed de boca", lexicon), "sˈed ðe βˈOka");
  // Unstressed words, the conjunction y included, never reach the lexicon.
  EXPECT_EQ(SG::phonemize("y de casa", lexicon), "i ðe kˈasa");
  // A word promoted by the pause after it does.
  EXPECT_EQ(SG::phonemize("la.", lexicon), "LA.");
}

TEST(SpanishG2P, AcronymsTokensAndAllophones) {
  EXPECT_TRUE(SG::isAcronym("PP"));
  EXPECT_TRUE(SG::isAcronym("X"));
  EXPECT_FALSE(SG::isAcronym("A"));
  EXPECT_FALSE(SG::isAcronym("Y"));
  EXPECT_FALSE(SG::isAcronym("ONU"));
  EXPECT_FALSE(SG::isAcronym("BCDFGH"));  // six letters
  EXPECT_FALSE(SG::isAcronym("Pp"));
  EXPECT_FALSE(SG::isAcronym("ΣΤ"));      // letters without a Spanish name
  EXPECT_EQ(SG::spell("pp"), "pˌepˈe");

  EXPECT_EQ(SG::tokenize("sub-20 a_b"), (std::vector<SG::Token>{{"sub", true}, {"-", false}, {"a", true}, {"b", true}}));

  struct AllophoneCase {
    std::string phonemes;
    std::optional<char32_t> previous;
    bool firstPhoneOnly;
    std::string out;
  };
  const std::vector<AllophoneCase> cases = {
      {"bˈaba", U'a', false, "βˈaβa"},
      {"bˈaba", std::nullopt, false, "bˈaβa"},
      {"bˈaba", U'a', true, "βˈaba"},
      {"bˈaba", U'm', false, "bˈaβa"},
      {"obtˈeneɾ", std::nullopt, false, "obtˈeneɾ"},  // b before t stays
      {"dˈad", U'a', false, "ðˈad"},                  // a final d stays
      {"ɡɾˈande", U'e', false, "ɣɾˈande"},            // n before d keeps its place; d after n stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(SG::applyAllophones(c.phonemes, c.previous, c.firstPhoneOnly), c.out) << c.phonemes;
  EXPECT_EQ(SG::stripStress("ˌabladˈoɾ"), "abladoɾ");
}

}  // namespace
