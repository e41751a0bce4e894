// The package's one reading of a decimal integer, which environment values, token ids and
// header fields all go through.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Quenvox/Shared/DecimalText.hpp"

namespace {

TEST(DecimalText, AnIntegerIsAtMostOneSignAndDigitsWithin64Bits) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"4", 4},
      {"+4", 4},
      {"-4", -4},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+-4", std::nullopt},
      {"-+4", std::nullopt},
      {"--4", std::nullopt},
      {"++4", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {std::string("4\0", 2), std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"\xD9\xA4", std::nullopt},  // an Arabic-Indic digit four
  };
  for (const auto& c : cases) EXPECT_EQ(quenvox::parseDecimalInteger(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
