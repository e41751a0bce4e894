/*
 * Tests the tuning values of context biasing. rescorerConfig picks a minimum similarity by
 * vocabulary size. Each default reads an environment variable, parses it strictly, and falls back
 * to a fixed default when the variable is unset or malformed. ScopedEnvironment sets or unsets a
 * variable for the rest of its scope, so each loop iteration sees only its own value.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

namespace C = ContextBiasingConstants;
using testsupport::ScopedEnvironment;

TEST(ContextBiasingConstants, SizeTiersIncludeTheirUpperBoundary) {
  // The tiers end at 10 and 100 terms inclusive: 10 still gets 0.5 and 11 gets 0.55, while 100
  // gets 0.55 and 101 gets 0.6. Counts of zero or below fall in the lowest tier, and the second
  // value is 4.5 throughout.
  const struct {
    std::int64_t terms;
    float minSimilarity;
  } cases[] = {{-5, 0.5f}, {0, 0.5f}, {1, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}};
  for (const auto& c : cases) {
    EXPECT_EQ(C::rescorerConfig(c.terms), (C::VocabSizeConfig{c.minSimilarity, 4.5f})) << c.terms << " terms";
  }
}

TEST(ContextBiasingConstants, UnsetVariablesGiveTheDefaults) {
  // Passing std::nullopt removes each variable, so the values below are the built-in defaults.
  ScopedEnvironment pivot("TARQ_CBW_TAPER_PIVOT", std::nullopt), exponent("TARQ_CBW_TAPER_EXP", std::nullopt),
      similarity("TARQ_SPOTTER_MIN_SIM", std::nullopt), multi("TARQ_SPOTTER_MIN_SIM_MULTI", std::nullopt),
      rescue("TARQ_SPOTTER_RESCUE", std::nullopt);
  EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), 1);
  EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), 2.0f);
  EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
  EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
  EXPECT_TRUE(C::defaultSpotterRescueEnabled());
}

TEST(ContextBiasingConstants, IntegerValuesAreSignAndDigitsOnly) {
  // Only an optional sign followed by digits that fit in 64 bits is taken. Blanks, decimals, hex,
  // lone or doubled signs, and values one past either limit all give the default of 1.
  const struct {
    const char* value;
    std::int64_t expected;
  } cases[] = {{"+2", 2},   {"-3", -3}, {"0", 0},     {" 2", 1},  {"2 ", 1}, {"2.0", 1}, {"", 1},
               {"+", 1},    {"-", 1},   {"0x10", 1},  {"+-2", 1}, {"--2", 1}, {"-+2", 1},
               {"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},   {"9223372036854775808", 1}, {"-9223372036854775809", 1}};
  for (const auto& c : cases) {
    ScopedEnvironment pivot("TARQ_CBW_TAPER_PIVOT", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expected) << "'" << c.value << "'";
  }
}

TEST(ContextBiasingConstants, FloatValuesAreWholeCLocaleNumbers) {
  // The whole string must parse as a C-locale float, hex floats included ("0x1.8p1" is 1.5 × 2 =
  // 3). A leading or trailing blank, a trailing letter or a comma decimal gives the default 2.0.
  const struct {
    const char* value;
    float expected;
  } cases[] = {{"1.5e0", 1.5f}, {"-0.25", -0.25f}, {"0x1.8p1", 3.0f}, {" 1.5", 2.0f}, {"1.5x", 2.0f},
               {"1,5", 2.0f},   {"", 2.0f},        {"\t1", 2.0f},    {"1.5 ", 2.0f}};
  for (const auto& c : cases) {
    ScopedEnvironment exponent("TARQ_CBW_TAPER_EXP", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expected) << "'" << c.value << "'";
  }
  // "inf" is accepted as a value rather than rejected.
  ScopedEnvironment infinite("TARQ_SPOTTER_MIN_SIM", "inf");
  EXPECT_TRUE(std::isinf(C::defaultSpotterRescueMinSimilarity()));
}

// A process whose locale writes decimals with a comma still reads "0.75" as three quarters.
TEST(ContextBiasingConstants, FloatParsingIgnoresTheProcessLocale) {
  // The current numeric locale's name is saved and restored as soon as the value is read, so later
  // tests run under the original locale.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  ScopedEnvironment similarity("TARQ_SPOTTER_MIN_SIM_MULTI", "0.75");
  const float value = C::defaultSpotterRescueMultiWordMinSimilarity();
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(value, 0.75f);
}

TEST(ContextBiasingConstants, BooleanWordsIgnoreCaseButNotBlanks) {
  // Recognised words match regardless of case. Anything else, including an empty string or a word
  // with a blank beside it, gives the default of enabled.
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"OFF", false}, {"No", false}, {"0", false}, {"false", false}, {"TRUE", true}, {"on", true},
               {"enabled", true}, {"", true}, {" yes", true}, {"no ", true}};
  for (const auto& c : cases) {
    ScopedEnvironment rescue("TARQ_SPOTTER_RESCUE", c.value);
    EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expected) << "'" << c.value << "'";
  }
  // Lowercase "no" also disables, so the case rule holds in both directions.
  ScopedEnvironment rescue("TARQ_SPOTTER_RESCUE", "no");
  EXPECT_FALSE(C::defaultSpotterRescueEnabled());
}

}  // namespace
}  // namespace quenvox
