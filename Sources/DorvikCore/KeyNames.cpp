#include "DorvikCore/KeyNames.hpp"

#include <array>
#include <utility>

namespace dorvik::KeyNames {

namespace {

using Entry = std::pair<std::uint32_t, std::string_view>;

constexpr std::array<Entry, 20> functionKeys{{
    {122, "F1"},  {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"},   {97, "F6"},  {98, "F7"},
    {100, "F8"},  {101, "F9"},  {109, "F10"}, {103, "F11"}, {111, "F12"}, {105, "F13"}, {107, "F14"},
    {113, "F15"}, {106, "F16"}, {64, "F17"},  {79, "F18"},  {80, "F19"},  {90, "F20"},
}};

constexpr std::array<Entry, 50> otherKeys{{
    // Letters
    {0, "A"}, {11, "B"}, {8, "C"}, {2, "D"}, {14, "E"}, {3, "F"}, {5, "G"}, {4, "H"}, {34, "I"},
    {38, "J"}, {40, "K"}, {37, "L"}, {46, "M"}, {45, "N"}, {31, "O"}, {35, "P"}, {12, "Q"}, {15, "R"},
    {1, "S"}, {17, "T"}, {32, "U"}, {9, "V"}, {13, "W"}, {7, "X"}, {16, "Y"}, {6, "Z"},
    // Digits
    {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"},
    {25, "9"},
    // Punctuation
    {24, "="}, {27, "-"}, {30, "]"}, {33, "["}, {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"},
    {47, "."}, {50, "`"},
    // Named keys
    {36, "Return"}, {tab, "Tab"}, {space, "Space"},
}};

template <std::size_t N>
std::optional<std::string_view> find(const std::array<Entry, N>& table, std::uint32_t keyCode) {
  for (const auto& [code, name] : table) {
    if (code == keyCode) return name;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> name(std::uint32_t keyCode) {
  if (auto n = find(functionKeys, keyCode)) return n;
  return find(otherKeys, keyCode);
}

bool isFunctionKey(std::uint32_t keyCode) { return find(functionKeys, keyCode).has_value(); }

}  // namespace dorvik::KeyNames
