#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenvox {

// A double as shortest decimal text that always shows a fractional part: "48000.0", "0.5",
// "0.36281179138321995" (log lines print rates and ratios this way).
std::string decimalText(double value);
// The same for a 32-bit float, in its own shortest form: 0.55f gives "0.55", 3.0f "3.0".
std::string decimalText(float value);

// The package's one reading of a decimal integer (environment values, token ids, header
// fields): at most one "+" or "-", then ASCII digits only (no blanks, no other characters),
// within a signed 64-bit integer; nothing otherwise ("+-4", " 4", "" and
// "9223372036854775808" among them). Independent of the process locale.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The whole text as one C-locale floating-point number ("1.5", "-2e3", "inf", "nan"), whatever
// the process locale; nothing for empty text, leading white space or anything left over.
std::optional<float> parseDecimalFloat(std::string_view text);

}  // namespace quenvox
