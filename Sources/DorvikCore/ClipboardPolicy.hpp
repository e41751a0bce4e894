#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Which saved pasteboard contents may be put back after a paste. Password managers mark what
// they copy with marker types; such contents must not come back once a paste replaced them.
namespace dorvik::ClipboardPolicy {

inline constexpr std::array<std::string_view, 2> concealedTypes{
    "org.nspasteboard.ConcealedType",
    "org.nspasteboard.TransientType",
};

// `items` holds, for each saved item, its type identifiers. Yes when no item carries a
// concealed type (so also for no items).
bool shouldRestore(const std::vector<std::vector<std::string>>& items);

}  // namespace dorvik::ClipboardPolicy
