#pragma once

// English running text with its digits written as words, in seven passes: clock times with
// a.m./p.m., decades, decimals, ordinals, numbers with leading zeros, years and cardinals.
// A number glued to a letter, digit, period, comma or colon on its left is never touched, so
// "1,000", "x2", "4K" and "5:30" stay. Text without digits comes back unchanged.

#include <string>
#include <string_view>

namespace quenvox::EnglishTextNormalizer {

std::string normalize(std::string_view text);

}  // namespace quenvox::EnglishTextNormalizer
