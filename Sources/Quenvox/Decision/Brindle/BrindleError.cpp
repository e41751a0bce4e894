/*
 * Builds each BrindleError kind's message from its stored number or reason; a kind value outside
 * the enum falls through to an empty string.
 */
#include "Quenvox/Decision/Brindle/BrindleError.hpp"

namespace quenvox {

std::string BrindleError::localizedDescription() const {
  switch (kind_) {
    case Kind::invalidOptionCount:
      return "BRINDLE requires 2\u201332 options; received " + std::to_string(number_) + ".";
    case Kind::emptyOption: return "BRINDLE option " + std::to_string(number_) + " is empty.";
    case Kind::invalidModel: return "Invalid BRINDLE model: " + reason_;
    case Kind::invalidOutput: return "Invalid BRINDLE output: " + reason_;
    case Kind::emptyContext: return "BRINDLE requires a nonempty context.";
  }
  return {};
}

}  // namespace quenvox
