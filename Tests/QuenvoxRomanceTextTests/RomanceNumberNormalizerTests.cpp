/*
 * Checks that normalize rewrites digit runs inside text as Spanish or French words and leaves the
 * surrounding text alone. Dots, commas and spaces are read either as thousands grouping or as a
 * decimal mark, and a percent sign becomes words where the language allows. Runs too long to read
 * as one number are spelled digit by digit. Gender and elision forms, such as veintiún and cien
 * before mil, are chosen from the number's position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/RomanceNumberNormalizer.hpp"

namespace {

using quenvox::RomanceNumberNormalizer::Language;
using quenvox::RomanceNumberNormalizer::normalize;

// One input text paired with the exact output expected from normalize.
struct NumberCase {
  std::string text;
  std::string words;
};

// A dot followed by exactly three digits groups thousands ("1.500"), while one digit after it is a
// decimal mark ("1.5"). Fraction digits read as a number after their leading zeros are named:
// "3,05" gives cero cinco, "3,50" gives cincuenta. The 13-digit run is spelled one digit at a
// time. A digit glued to a letter is spelled in place ("A4").
TEST(RomanceNumberNormalizer, SpellsSpanishNumbers) {
  const std::vector<NumberCase> cases = {
      {"1", "un"},
      {"21", "veintiún"},
      {"31", "treinta y un"},
      {"45", "cuarenta y cinco"},
      {"100", "cien"},
      {"101", "ciento un"},
      {"200", "doscientos"},
      {"999", "novecientos noventa y nueve"},
      {"1000", "mil"},
      {"1001", "mil un"},
      {"2000", "dos mil"},
      {"21000", "veintiún mil"},
      {"100000", "cien mil"},
      {"1.000.000", "un millón"},
      {"2500000", "dos millones quinientos mil"},
      {"1.234,5", "mil doscientos treinta y cuatro coma cinco"},
      {"3.5", "tres coma cinco"},
      {"3,05", "tres coma cero cinco"},
      {"3,50", "tres coma cincuenta"},
      {"50%", "cincuenta por ciento"},
      {"50 %", "cincuenta %"},  // no space before the sign in Spanish
      {"1.500", "mil quinientos"},
      {"1.5", "un coma cinco"},
      {"1234567890123", "1 2 3 4 5 6 7 8 9 0 1 2 3"},
      {"A4", "Acuatro"},
      {"Hay 3 gatos y 12 perros.", "Hay tres gatos y doce perros."},
      {"sin números", "sin números"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.text, Language::spanish), c.words) << c.text;
}

// "Et" joins 21, 71 and 1001 but not 81, 91 or 2001. Vingts and cents keep their s when final or
// before millions, and "quatre-vingts" keeps it before mille. A plain space, a no-break space or a
// narrow no-break space either groups digits or separates the percent sign, and all read the same.
TEST(RomanceNumberNormalizer, SpellsFrenchNumbers) {
  const std::vector<NumberCase> cases = {
      {"17", "dix-sept"},
      {"21", "vingt et un"},
      {"22", "vingt-deux"},
      {"70", "soixante-dix"},
      {"71", "soixante et onze"},
      {"72", "soixante-douze"},
      {"80", "quatre-vingts"},
      {"81", "quatre-vingt-un"},
      {"91", "quatre-vingt-onze"},
      {"100", "cent"},
      {"180", "cent quatre-vingts"},
      {"200", "deux cents"},
      {"201", "deux cent un"},
      {"1001", "mille et un"},
      {"2001", "deux mille un"},
      {"80000", "quatre-vingts mille"},
      {"200000000", "deux cents millions"},
      {"1 000 000", "un million"},
      {"2000000000", "deux milliards"},
      {"3,14", "trois virgule quatorze"},
      {"3,05", "trois virgule zéro cinq"},
      {"1.234,5", "mille deux cent trente-quatre virgule cinq"},
      {"1 234,5 %", "mille deux cent trente-quatre virgule cinq pour cent"},
      {"0,5", "zéro virgule cinq"},
      {"50 %", "cinquante pour cent"},
      {"50\u202F%", "cinquante pour cent"},  // narrow no-break space
      {"50\u00A0%", "cinquante pour cent"},
      {"50%", "cinquante pour cent"},
      {"1.234", "mille deux cent trente-quatre"},
      {"3 123", "trois mille cent vingt-trois"},
      {"3\u202F123", "trois mille cent vingt-trois"},
      {"1234567890123", "1 2 3 4 5 6 7 8 9 0 1 2 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.text, Language::french), c.words) << c.text;
}

TEST(RomanceNumberNormalizer, ReadsOnlyWhatFitsAsNumbers) {
  // A fraction too long for 64 bits keeps only its leading zeros' words.
  EXPECT_EQ(normalize("1,0012345678901234567890", Language::spanish), "un coma cero cero");
  // Digits of other scripts match the pattern but do not read: they are spelled out as written.
  EXPECT_EQ(normalize("\u0663\u0664", Language::french), "\u0663 \u0664");
}

}  // namespace
