#pragma once

#include <string_view>

// The accessibility attributes the application reads and writes, by their names. Roles and
// subroles are answered in the same vocabulary ("AXTextField", "AXTextArea",
// "AXSecureTextField", "AXStaticText", "AXButton", ...), whatever the system calls them.
namespace platform::AXAttribute {

inline constexpr std::string_view focusedUIElement = "AXFocusedUIElement";  // element (system-wide)
inline constexpr std::string_view role = "AXRole";                          // text
inline constexpr std::string_view subrole = "AXSubrole";                    // text
inline constexpr std::string_view value = "AXValue";                        // text of a text element
inline constexpr std::string_view selectedText = "AXSelectedText";          // text
inline constexpr std::string_view selectedTextRange = "AXSelectedTextRange";  // AXRange

}  // namespace platform::AXAttribute
