#pragma once

#include <string>

namespace dorvik {

// One piece of a local model's prompt. Markup (the turn and role tokens of the model's chat
// format) is tokenised with special-token parsing; content never is, so dictated text cannot
// smuggle in a role switch.
struct PromptSegment {
  std::string text;
  bool isMarkup = false;

  bool operator==(const PromptSegment&) const = default;
};

}  // namespace dorvik
