/*
 * Builds the rewrite prompt; the 32 extra reserved bytes cover the 27 bytes of fixed labels and
 * delimiters.
 */
#include "DorvikCore/RewritePrompt.hpp"

namespace dorvik::RewritePrompt {

std::string prompt(std::string_view passage, std::string_view request) {
  std::string text;
  text.reserve(passage.size() + request.size() + 32);
  text.append("Request: ").append(request).append("\nPassage:\n<<<\n").append(passage).append("\n>>>");
  return text;
}

}  // namespace dorvik::RewritePrompt
