#pragma once

// Rewrites the numbers in Chinese text as hanzi numerals before the Mandarin front end reads
// it: dates, clock times, money, percentages, fractions, decimals and integers, by fourteen
// ordered rules compiled once. A digit of any script counts as a digit (２０２４年 reads as 2024年
// does). Pure functions, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quenvox::MandarinNumberNormalizer {

std::string normalize(std::string_view text);
// 二 at every place; groups of four digits with 万, 亿, 兆; 零 for a gap. Values of 10^16 and
// above are read digit by digit.
std::string cardinal(std::int64_t value);
// Digits with at most one "."; trailing zeros of the fraction dropped.
std::string decimal(std::string_view text);
// Each decimal digit by its name, "-" as 负, "." as 点; anything else dropped.
std::string digitString(std::string_view text);

}  // namespace quenvox::MandarinNumberNormalizer
