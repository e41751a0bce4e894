#include "Quenvox/Shared/DecimalText.hpp"

#include <fmt/format.h>

namespace quenvox {

std::string decimalText(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // not for inf or nan
  return text;
}

}  // namespace quenvox
