#pragma once

#include <string_view>

namespace dorvik::Product {

// The product name: the application's folder under the user's data folder, and a word of
// some user-facing texts.
inline constexpr std::string_view name = "Dorvik";

}  // namespace dorvik::Product
