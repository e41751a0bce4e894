#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The appearance of the application's own windows, in the order the settings picker lists it.
enum class AppearanceChoice { system, light, dark };

template <>
struct RawValueTable<AppearanceChoice> {
  static constexpr std::array<std::pair<AppearanceChoice, std::string_view>, 3> entries{{
      {AppearanceChoice::system, "system"},
      {AppearanceChoice::light, "light"},
      {AppearanceChoice::dark, "dark"},
  }};
};

// The picker's label.
std::string_view title(AppearanceChoice appearance);
// The named platform appearance; nothing for `system`, which follows the system's appearance.
std::optional<std::string_view> appKitName(AppearanceChoice appearance);

}  // namespace dorvik
