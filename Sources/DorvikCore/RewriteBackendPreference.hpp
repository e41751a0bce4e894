#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The user's choice of rewrite back end, stored in the settings record by its raw value.
enum class RewriteBackendPreference {
  automatic,  // the platform model when available, otherwise a local model
  apple,      // the platform model only
  local,      // a local model only
};

template <>
struct RawValueTable<RewriteBackendPreference> {
  static constexpr std::array<std::pair<RewriteBackendPreference, std::string_view>, 3> entries{{
      {RewriteBackendPreference::automatic, "automatic"},
      {RewriteBackendPreference::apple, "apple"},
      {RewriteBackendPreference::local, "local"},
  }};
};

}  // namespace dorvik
