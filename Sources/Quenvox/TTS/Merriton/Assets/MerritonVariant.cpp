/*
 * Converts variants to and from their text form. rawValue names every value other than micro
 * "nano", and merritonVariant accepts only those exact lowercase words.
 */
#include "Quenvox/TTS/Merriton/Assets/MerritonVariant.hpp"

namespace quenvox {

std::string_view rawValue(MerritonVariant variant) { return variant == MerritonVariant::micro ? "micro" : "nano"; }

std::optional<MerritonVariant> merritonVariant(std::string_view raw) {
  if (raw == "micro") return MerritonVariant::micro;
  if (raw == "nano") return MerritonVariant::nano;
  return std::nullopt;
}

const std::vector<MerritonVariant>& allMerritonVariants() {
  static const std::vector<MerritonVariant> all{MerritonVariant::micro, MerritonVariant::nano};
  return all;
}

}  // namespace quenvox
