/*
 * Maps each CTC variant to its raw text, display name and model repository, and parses raw text
 * back by comparing it with the raw text of every variant in allCtcModelVariants order.
 */
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelVariant.hpp"

namespace quenvox {

// Any value other than ctc110m gives the 0.6B text, and displayName and repo below choose the same
// way.
std::string_view rawValue(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}

std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text) {
  for (const auto variant : allCtcModelVariants()) {
    if (rawValue(variant) == text) return variant;
  }
  return std::nullopt;
}

const std::vector<CtcModelVariant>& allCtcModelVariants() {
  static const std::vector<CtcModelVariant> all{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
  return all;
}

std::string_view displayName(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo repo(CtcModelVariant variant) {
  return variant == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace quenvox
