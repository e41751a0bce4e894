// Say-as content read as English words: every key over its cases, and the fallbacks that
// hand the content back.

#include <gtest/gtest.h>

#include <optional>

#include "Quenvox/TTS/SSML/SayAsInterpreter.hpp"

namespace quenvox {
namespace {

// Tests SayAsInterpreter::interpret, which reads say-as content as English words according to the
// interpret-as key and an optional format. It hands the content back whenever the key is unknown
// or the content does not fit the key. Each SayAsCase holds the content, the key, the format,
// absent as std::nullopt, and the expected text; expectSayAs runs a list of them and converts the
// format to std::string_view for the call.
struct SayAsCase {
  const char* content;
  const char* interpretAs;
  std::optional<const char*> format;
  const char* expected;
};

void expectSayAs(const std::vector<SayAsCase>& cases) {
  for (const SayAsCase& c : cases) {
    // An absent format is passed as std::nullopt, never as an empty view.
    const auto format = c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
    EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.interpretAs, format), c.expected)
        << "'" << c.content << "' as '" << c.interpretAs << "'";
  }
}

TEST(SayAsInterpreter, NumbersOrdinalsAndYears) {
  // The key is trimmed and matched in any case, as " Cardinal " shows. A twenty-digit value comes
  // back unchanged, and ordinals accept a suffix such as "nd". Years 2001 to 2009 read as "two
  // thousand" plus the digit. Other four-digit years split into two pairs, with "oh" for a zero
  // tens digit and "hundred" for a zero second pair. Other lengths read as cardinals, and content
  // that is no year comes back with its spaces.
  expectSayAs({
      {" 42 ", " Cardinal ", std::nullopt, "forty-two"},
      {"1,234", "number", std::nullopt, "one thousand two hundred thirty-four"},
      {"12-5", "number", std::nullopt, "12-5"},
      {"-3", "cardinal", std::nullopt, "minus three"},
      {"105", "cardinal", std::nullopt, "one hundred five"},
      {"99999999999999999999", "cardinal", std::nullopt, "99999999999999999999"},
      {"21", "ordinal", std::nullopt, "twenty-first"},
      {"112", "ordinal", std::nullopt, "one hundred twelfth"},
      {"0", "ordinal", std::nullopt, "zeroth"},
      {"100", "ordinal", std::nullopt, "one hundredth"},
      {"20", "ordinal", std::nullopt, "twentieth"},
      {"32nd", "ordinal", std::nullopt, "thirty-second"},
      {"43", "ordinal", std::nullopt, "forty-third"},
      {"24", "ordinal", std::nullopt, "twenty-fourth"},
      {"25", "ordinal", std::nullopt, "twenty-fifth"},
      {"1000", "ordinal", std::nullopt, "one thousandth"},
      {"third", "ordinal", std::nullopt, "third"},
      {"1905", "year", std::nullopt, "nineteen oh five"},
      {"2000", "year", std::nullopt, "two thousand"},
      {"2007", "year", std::nullopt, "two thousand seven"},
      {"2010", "year", std::nullopt, "twenty ten"},
      {"1984", "year", std::nullopt, "nineteen eighty-four"},
      {"2101", "year", std::nullopt, "twenty-one oh one"},
      {"1900", "year", std::nullopt, "nineteen hundred"},
      {"1000", "year", std::nullopt, "ten hundred"},
      {"999", "year", std::nullopt, "nine hundred ninety-nine"},
      {"12345", "year", std::nullopt, "twelve thousand three hundred forty-five"},
      {" abc ", "year", std::nullopt, " abc "},
  });
}

// A decimal number is not run together into one whole number; the normaliser reads it.
TEST(SayAsInterpreter, CardinalLeavesDecimalNumbersAlone) {
  // A value with digits after the point comes back trimmed but otherwise unchanged. A bare
  // trailing point, as in "1.", is dropped and the rest is read.
  expectSayAs({
      {"1.5", "number", std::nullopt, "1.5"},
      {" 3.14 ", "cardinal", std::nullopt, "3.14"},
      {"1.", "cardinal", std::nullopt, "one"},
      {"1,000.25", "cardinal", std::nullopt, "1,000.25"},
  });
}

TEST(SayAsInterpreter, DigitsCharactersAndTelephone) {
  // digits keeps only the digits, so "abc" gives an empty string. characters puts a space between
  // every character, a space included, so "A B" yields three spaces. telephone reads only the
  // digits and drops "+", brackets, spaces and hyphens.
  expectSayAs({
      {"0-7", "digits", std::nullopt, "zero seven"},
      {"abc", "digits", std::nullopt, ""},
      {"ABC", "characters", std::nullopt, "A B C"},
      {"A B", "spell-out", std::nullopt, "A   B"},
      {"", "characters", std::nullopt, ""},
      {"+1 (555) 123-4567", "telephone", std::nullopt, "one five five five one two three four five six seven"},
  });
}

// Dates default to month, day, year, so 13 as a month hands the content back; the format matches
// in any case. Formats such as ymd, y, md and m choose which parts appear and in what order, and a
// day is not checked against its month ("March forty-fifth"). The number of parts must match the
// format ("3/4" under mdy), and an unknown format reads as the default order.
TEST(SayAsInterpreter, DatesAndTimes) {
  // Zero minutes give "o'clock", a one-digit minute reads with "oh", and seconds after a second
  // colon are dropped. Prime marks give minutes and seconds, singular for one. A zero count or a
  // missing part hands the content back.
  expectSayAs({
      {"01/15/2024", "date", std::nullopt, "January fifteenth twenty twenty-four"},
      {"13/01/2024", "date", "mdy", "13/01/2024"},
      {"13/01/2024", "date", "dmy", "thirteenth January twenty twenty-four"},
      {"13/01/2024", "date", "DMY", "thirteenth January twenty twenty-four"},
      {"2024-03-09", "date", "ymd", "twenty twenty-four March ninth"},
      {"2024", "date", "y", "twenty twenty-four"},
      {"3/45", "date", "md", "March forty-fifth"},
      {"3", "date", "m", "March"},
      {"3/4", "date", "mdy", "3/4"},
      {"5/4/2020", "date", "xyz", "May fourth twenty twenty"},
      {"soon", "date", std::nullopt, "soon"},
      {"12:00", "time", std::nullopt, "twelve o'clock"},
      {"7:5", "time", std::nullopt, "seven oh five"},
      {"10:30", "time", std::nullopt, "ten thirty"},
      {"3:05:59", "time", std::nullopt, "three oh five"},
      {"3'", "time", std::nullopt, "three minutes"},
      {"1'1\"", "time", std::nullopt, "one minute one second"},
      {"3'30\"", "time", std::nullopt, "three minutes thirty seconds"},
      {"0'", "time", std::nullopt, "0'"},
      {"noon", "time", std::nullopt, "noon"},
      {"12:", "time", std::nullopt, "12:"},
  });
}

TEST(SayAsInterpreter, FractionsAndUnknownKeys) {
  // A zero denominator or non-numeric parts hand the content back. Denominator 2 reads as half or
  // halves and 4 as quarters; other denominators read as ordinals, plural above one. A whole part
  // before a space or "+" is joined with "and". "currency" is not a handled key, so its content
  // returns with its spaces.
  expectSayAs({
      {"3/0", "fraction", std::nullopt, "3/0"},
      {"1/2", "fraction", std::nullopt, "one half"},
      {"3/2", "fraction", std::nullopt, "three halves"},
      {"5/4", "fraction", std::nullopt, "five quarters"},
      {"3/5", "fraction", std::nullopt, "three fifths"},
      {"1/3", "fraction", std::nullopt, "one third"},
      {"1 1/2", "fraction", std::nullopt, "one and one half"},
      {"2+3/4", "fraction", std::nullopt, "two and three quarters"},
      {"a/b", "fraction", std::nullopt, "a/b"},
      {" 5 $ ", "currency", std::nullopt, " 5 $ "},
  });
}

}  // namespace
}  // namespace quenvox
