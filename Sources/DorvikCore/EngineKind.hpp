#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The engine that runs a model.
enum class EngineKind {
  apple,     // the platform's own recogniser; no catalogue entry has it
  parakeet,  // a Parakeet transducer model run by the speech package
  whisper,   // a Whisper model file run by the Whisper runtime
  llama,     // a GGUF rewrite model run by the llama runtime
};

template <>
struct RawValueTable<EngineKind> {
  static constexpr std::array<std::pair<EngineKind, std::string_view>, 4> entries{{
      {EngineKind::apple, "apple"},
      {EngineKind::parakeet, "parakeet"},
      {EngineKind::whisper, "whisper"},
      {EngineKind::llama, "llama"},
  }};
};

}  // namespace dorvik
