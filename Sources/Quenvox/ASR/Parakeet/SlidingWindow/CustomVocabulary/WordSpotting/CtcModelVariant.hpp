#pragma once

// The two CTC models vocabulary boosting can run beside the recogniser.

#include <optional>
#include <string_view>
#include <vector>

#include "Quenvox/Repo.hpp"

namespace quenvox {

enum class CtcModelVariant { ctc110m, ctc06b };

// "ctc110m", "ctc06b".
std::string_view rawValue(CtcModelVariant variant);
// Exact match of a raw value ("CTC110M" gives nothing).
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view text);
const std::vector<CtcModelVariant>& allCtcModelVariants();
// "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

}  // namespace quenvox
