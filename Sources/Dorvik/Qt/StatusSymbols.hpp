#pragma once

#include <optional>
#include <string_view>

class QIcon;

namespace dorvik::StatusSymbols {

// The icon of a status symbol (AppStatus::symbolName): the desktop's theme icon of that
// meaning, or the application's own picture of the symbol when the theme has none; none for
// an unknown symbol.
std::optional<QIcon> icon(std::string_view symbolName);
// The application's own picture of a status symbol, drawn at any size; none for an unknown one.
std::optional<QIcon> drawnIcon(std::string_view symbolName);
// The theme icon name of a status symbol, after the freedesktop.org icon naming rules.
std::optional<std::string_view> themeName(std::string_view symbolName);

}  // namespace dorvik::StatusSymbols
