/*
 * Checks that the English spell-out formatter turns integers, including zero, a negative and a
 * trillion, into cardinal words, with no "and" between hundreds and units.
 */
#include "Platform/Text/SpellOutFormatter.hpp"

#include <gtest/gtest.h>


namespace {

TEST(SpellOutFormatter, EnglishCardinalWords) {
  const auto formatter = platform::SpellOutFormatter::make("en_US_POSIX");
  ASSERT_TRUE(formatter);
  const struct {
    std::int64_t number;
    const char* words;
  } cases[] = {
      {0, "zero"},
      {13, "thirteen"},
      {42, "forty-two"},
      {105, "one hundred five"},
      {1984, "one thousand nine hundred eighty-four"},
      {2000005, "two million five"},
      {-3, "minus three"},
      {1000000000000, "one trillion"},
  };
  // Streaming the number names the failing case.
  for (const auto& c : cases) EXPECT_EQ(formatter->format(c.number), c.words) << c.number;
}

}  // namespace
