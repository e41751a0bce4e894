#pragma once

#include <string>
#include <string_view>

#include "DorvikCore/RewriteError.hpp"
#include "Platform/Core/Result.hpp"

// The cleaning of a rewrite model's reply before it replaces the passage in the field.
namespace dorvik::RewriteReply {

// The reply without what models wrap around an answer (a code fence, a short introduction
// line ending in a colon, the prompt's delimiters, one pair of quotation marks), inside the
// white space that surrounded `original` (the passage as the user had it). Fails with
// `emptyReply` when nothing is left, and with `replyTooLong` when the text is longer than four
// times the trimmed passage plus 200 characters.
platform::Result<std::string, RewriteError> clean(std::string_view reply, std::string_view original);

// The text without control characters (general category Cc) other than tab and line feed; a
// carriage return goes.
std::string droppingControlCharacters(std::string_view text);

}  // namespace dorvik::RewriteReply
