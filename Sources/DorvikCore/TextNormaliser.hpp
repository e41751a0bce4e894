#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvik {

// The first cleaning of a raw engine transcript, and the two text rules used when inserting
// at a field's caret. Pure functions.
namespace TextNormaliser {

// Removes noise tags ("[BLANK_AUDIO]", "(music)", "*applause*") and collapses whitespace;
// nothing when no letter, mark or digit remains.
std::optional<std::string> clean(std::string_view transcript);

// The text with one space in front when it would otherwise run into `previous`, the
// character before the insertion point (absent at the start of a field or when unknown).
std::string joined(std::string_view text, const std::optional<std::string>& previous);

// The character that ends just before a UTF-16 offset; nothing at the start or outside.
std::optional<std::string> character(std::int64_t beforeUTF16Offset, std::string_view text);

// At most `limit` characters of the text ending at a UTF-16 offset; nothing when the offset
// lies outside the text or inside a character.
std::optional<std::string> text(std::int64_t beforeUTF16Offset, std::string_view text, std::size_t limit);

}  // namespace TextNormaliser

}  // namespace dorvik
