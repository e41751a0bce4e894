#pragma once

#include <string>

namespace quenvox {

// A double as shortest decimal text that always shows a fractional part: "48000.0", "0.5",
// "0.36281179138321995" (log lines print rates and ratios this way).
std::string decimalText(double value);

}  // namespace quenvox
