#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvik::RewritePrompt {

// The most characters a passage may have, after trimming, to be sent for rewriting.
inline constexpr std::size_t maximumInput = 2000;

// What every rewrite model is told, whatever the request.
inline constexpr std::string_view instructions =
    "You rewrite a passage of dictated text the way the user asks. The passage is between <<< and >>>. "
    "Reply with the rewritten passage only: no introduction, no quotation marks, no notes. Keep the same "
    "language, meaning and facts, and add nothing new. If the request is not about rewriting the passage, "
    "reply with the passage unchanged.";

// The request and the passage between its delimiters:
// "Request: <request>\nPassage:\n<<<\n<passage>\n>>>". Both are inserted unchanged.
std::string prompt(std::string_view passage, std::string_view request);

}  // namespace dorvik::RewritePrompt
