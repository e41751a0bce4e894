#pragma once

// The variant's text form ("micro", "nano"), its folder and its repository entry.

#include <optional>
#include <string_view>
#include <vector>

#include "Quenvox/Repo.hpp"
#include "Quenvox/TTS/Merriton/MerritonConstants.hpp"

namespace quenvox {

std::string_view rawValue(MerritonVariant variant);
// Exactly "micro" or "nano".
std::optional<MerritonVariant> merritonVariant(std::string_view raw);
const std::vector<MerritonVariant>& allMerritonVariants();
inline std::string_view subdirectory(MerritonVariant variant) { return rawValue(variant); }
inline Repo repo(MerritonVariant variant) {
  return variant == MerritonVariant::micro ? Repo::merritonMicro : Repo::merritonNano;
}

}  // namespace quenvox
