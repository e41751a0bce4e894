#pragma once

// Dates as the user's locale writes them, over ICU (inside the .cpp).

#include <chrono>
#include <string>
#include <string_view>

namespace platform::DateText {

// The date in the locale's abbreviated style and the time in its short style, in the local
// time zone: "Mar 4, 2025, 9:41 AM" in "en_US". An empty locale means the process's default.
std::string abbreviated(std::chrono::system_clock::time_point time, std::string_view locale);

}  // namespace platform::DateText
