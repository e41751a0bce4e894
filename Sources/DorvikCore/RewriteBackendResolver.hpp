#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DorvikCore/RewriteAvailability.hpp"
#include "DorvikCore/RewriteBackendPreference.hpp"
#include "DorvikCore/RewriteSetup.hpp"

namespace dorvik::RewriteBackendResolver {

// Which back end rewrites, given the user's preference and preferred local model, the platform
// model's availability, the identifiers of the installed local rewrite models and this
// machine's physical memory in bytes. Local models come from the catalogue: only those that
// fit the memory and are installed are used, the preferred one first; a model that does not
// fit is never chosen. Pure.
RewriteSetup resolve(RewriteBackendPreference preference, const std::optional<std::string>& preferredModel,
                     RewriteAvailability apple, const std::vector<std::string>& installed, std::uint64_t physicalMemory);

}  // namespace dorvik::RewriteBackendResolver
