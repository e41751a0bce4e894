#pragma once

// The Merriton model's input vocabulary: 178 Unicode scalars whose positions are the ids the
// encoder was trained on (the apostrophe stands twice; its later position, 176, wins), the
// mapping of phoneme text to ids, scalar by scalar, and the blanks between ids.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quenvox::MerritonSymbols {

inline constexpr std::int32_t blank = 0;  // "_", the pad and blank symbol

const std::vector<char32_t>& symbols();
// The ids of the scalars the table knows, in order; every other scalar is dropped.
std::vector<std::int32_t> sequence(std::string_view text);
// 0, then each id followed by 0: 2n + 1 ids.
std::vector<std::int32_t> intersperse(std::span<const std::int32_t> ids);

}  // namespace quenvox::MerritonSymbols
