#pragma once

// Writes a 32-bit float into JSON as its shortest decimal form (0.9f as 0.9, not as the
// 0.89999997615814209 of the widened double), the way the result files have always read.

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace quenvox::detail {

inline double jsonNumber(float value) {
  if (!std::isfinite(value)) return value;
  const auto text = fmt::format("{}", value);
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace quenvox::detail
