#pragma once

// Package-wide synthesis constants.

#include <string_view>

namespace quenvox::TtsConstants {

// A voice of the Kokoro family.
inline constexpr std::string_view recommendedVoice = "af_heart";

}  // namespace quenvox::TtsConstants
