#pragma once

// The option scorer's model interface: feature names, shapes and the byte budgets.

#include <array>
#include <cstdint>
#include <string_view>

namespace quenvox::BrindleConstants {

inline constexpr int contextByteLimit = 224;  // bytes of context fed to the model
inline constexpr int optionByteLimit = 96;    // bytes per option
inline constexpr int maximumOptions = 32;     // option slots
inline constexpr int minimumOptions = 2;

inline constexpr std::string_view contextIds = "context_ids";    // int32 [1, 224]
inline constexpr std::string_view optionIds = "option_ids";      // int32 [1, 32, 96], slot-major
inline constexpr std::string_view optionMask = "option_mask";    // int32 [1, 32]
inline constexpr std::string_view logits = "logits";             // float32 [1, 32]
inline constexpr std::string_view probabilities = "probabilities";  // float32 [1, 32]

inline constexpr std::array<std::int64_t, 2> contextShape{1, contextByteLimit};
inline constexpr std::array<std::int64_t, 3> optionIdsShape{1, maximumOptions, optionByteLimit};
inline constexpr std::array<std::int64_t, 2> slotShape{1, maximumOptions};

}  // namespace quenvox::BrindleConstants
