/*
 * Spells out a policy by testing each known flag with contains and appending that flag's name.
 */
#include "Quenvox/ASR/Parakeet/InferenceLengthPolicy.hpp"

namespace quenvox {

std::string InferenceLengthPolicy::description() const {
  std::string text;
  const auto add = [&](InferenceLengthPolicy member, const char* name) {
    if (!contains(member)) return;
    // The separator goes in only after a first name, so raw value 5 prints
    // encoderFull+trimmedTail.
    if (!text.empty()) text += "+";
    text += name;
  };
  add(encoderFull, "encoderFull");
  add(preprocessorFull, "preprocessorFull");
  add(trimmedTail, "trimmedTail");
  return text.empty() ? "actual" : text;
}

}  // namespace quenvox
