/*
 * Maps each appearance choice to its picker label and to the platform's named appearance; `system`
 * has no name.
 */
#include "DorvikCore/AppearanceChoice.hpp"

namespace dorvik {

std::string_view title(AppearanceChoice appearance) {
  switch (appearance) {
    case AppearanceChoice::system: return "System";
    case AppearanceChoice::light: return "Light";
    case AppearanceChoice::dark: return "Dark";
  }
  // An unlisted value gets an empty label.
  return {};
}

std::optional<std::string_view> appKitName(AppearanceChoice appearance) {
  switch (appearance) {
    case AppearanceChoice::system: return std::nullopt;
    case AppearanceChoice::light: return "NSAppearanceNameAqua";
    case AppearanceChoice::dark: return "NSAppearanceNameDarkAqua";
  }
  // An unlisted value gets no name, the same as `system`.
  return std::nullopt;
}

}  // namespace dorvik
