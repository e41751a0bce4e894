/*
 * Maps the application's key codes to X key symbols through a fixed list of pairs, and names the X
 * keys behind each chord modifier and the two lock keys. keySymbol looks a code up in the list.
 * XKeyboard then turns these symbols into the server's own key codes and modifier bits.
 */
#include "Platform/X11/KeyTable.hpp"

#include <X11/keysym.h>

#include <algorithm>
#include <utility>

#include "Platform/Core/KeyChord.hpp"

namespace platform::KeyTable {

namespace {

// Pairs of application key code and X key symbol, grouped by kind. Lookup takes the first pair
// whose code matches, so order matters only if a code appears twice.
constexpr std::pair<std::uint32_t, std::uint32_t> keys[] = {
    // Letters
    {0, XK_a}, {11, XK_b}, {8, XK_c}, {2, XK_d}, {14, XK_e}, {3, XK_f}, {5, XK_g}, {4, XK_h}, {34, XK_i},
    {38, XK_j}, {40, XK_k}, {37, XK_l}, {46, XK_m}, {45, XK_n}, {31, XK_o}, {35, XK_p}, {12, XK_q}, {15, XK_r},
    {1, XK_s}, {17, XK_t}, {32, XK_u}, {9, XK_v}, {13, XK_w}, {7, XK_x}, {16, XK_y}, {6, XK_z},
    // Digits
    {29, XK_0}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {23, XK_5}, {22, XK_6}, {26, XK_7}, {28, XK_8},
    {25, XK_9},
    // Punctuation
    {24, XK_equal}, {27, XK_minus}, {30, XK_bracketright}, {33, XK_bracketleft}, {39, XK_apostrophe},
    {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma}, {44, XK_slash}, {47, XK_period}, {50, XK_grave},
    // Named keys; Delete erases backwards, forward delete is X's Delete.
    {36, XK_Return}, {48, XK_Tab}, {49, XK_space}, {51, XK_BackSpace}, {53, XK_Escape}, {117, XK_Delete},
    {114, XK_Insert}, {115, XK_Home}, {119, XK_End}, {116, XK_Prior}, {121, XK_Next},
    {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up},
    // Function keys
    {122, XK_F1}, {120, XK_F2}, {99, XK_F3}, {118, XK_F4}, {96, XK_F5}, {97, XK_F6}, {98, XK_F7},
    {100, XK_F8}, {101, XK_F9}, {109, XK_F10}, {103, XK_F11}, {111, XK_F12}, {105, XK_F13}, {107, XK_F14},
    {113, XK_F15}, {106, XK_F16}, {64, XK_F17}, {79, XK_F18}, {80, XK_F19}, {90, XK_F20},
    // Keypad
    {82, XK_KP_0}, {83, XK_KP_1}, {84, XK_KP_2}, {85, XK_KP_3}, {86, XK_KP_4}, {87, XK_KP_5}, {88, XK_KP_6},
    {89, XK_KP_7}, {91, XK_KP_8}, {92, XK_KP_9}, {65, XK_KP_Decimal}, {67, XK_KP_Multiply}, {69, XK_KP_Add},
    {75, XK_KP_Divide}, {76, XK_KP_Enter}, {78, XK_KP_Subtract}, {81, XK_KP_Equal},
};

}  // namespace

std::optional<std::uint32_t> keySymbol(std::uint32_t keyCode) {
  // Linear scan over about a hundred pairs. A code that is not listed gives nothing rather than a
  // default symbol.
  const auto found = std::find_if(std::begin(keys), std::end(keys), [&](const auto& k) { return k.first == keyCode; });
  if (found == std::end(keys)) return std::nullopt;
  return found->second;
}

// XKeyboard indexes its per-row masks and key codes by these rows, so reordering the rows reorders
// both. The first key of each row is the one posted.
const std::array<ModifierKey, 4> modifierKeys{{
    {KeyModifier::control, XK_Control_L, XK_Control_R},
    {KeyModifier::shift, XK_Shift_L, XK_Shift_R},
    {KeyModifier::option, XK_Alt_L, XK_Alt_R},
    {KeyModifier::command, XK_Super_L, XK_Super_R},
}};

// These are plain symbols, not masks. XKeyboard looks up at run time which modifier bit, if any,
// each one sits on.
const std::uint32_t capsLockSymbol = XK_Caps_Lock;
const std::uint32_t numLockSymbol = XK_Num_Lock;

}  // namespace platform::KeyTable
