#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The chat markup a local rewrite model expects.
enum class LocalPromptFormat { gemma4, chatMLNoThinking };

template <>
struct RawValueTable<LocalPromptFormat> {
  static constexpr std::array<std::pair<LocalPromptFormat, std::string_view>, 2> entries{{
      {LocalPromptFormat::gemma4, "gemma4"},
      {LocalPromptFormat::chatMLNoThinking, "chatMLNoThinking"},
  }};
};

}  // namespace dorvik
