#pragma once

#include <string_view>

namespace quenvox {

// Which live input a stream belongs to.
enum class AudioSource { microphone, system };

// The case name: "microphone" or "system".
constexpr std::string_view name(AudioSource source) {
  return source == AudioSource::microphone ? "microphone" : "system";
}

}  // namespace quenvox
