#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The engine the user prefers; engine resolution tries it first.
enum class EnginePreference { apple, whisper, parakeet };

template <>
struct RawValueTable<EnginePreference> {
  static constexpr std::array<std::pair<EnginePreference, std::string_view>, 3> entries{{
      {EnginePreference::apple, "apple"},
      {EnginePreference::whisper, "whisper"},
      {EnginePreference::parakeet, "parakeet"},
  }};
};

// The label of the settings picker's row; a model engine without a model installed points to
// the downloads below it.
std::string_view pickerLabel(EnginePreference preference, bool modelInstalled);

}  // namespace dorvik
