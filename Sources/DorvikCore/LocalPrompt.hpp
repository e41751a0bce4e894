#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DorvikCore/LocalPromptFormat.hpp"
#include "DorvikCore/PromptSegment.hpp"

// The chat markup around the instructions and the prompt of a local rewrite model.
namespace dorvik::LocalPrompt {

// Five segments: the system turn's opening markup, the instructions, the markup that closes
// it and opens the user's turn, the prompt, and the markup that closes that turn and opens the
// model's. No beginning-of-text token: the generator adds the model's own.
std::vector<PromptSegment> segments(LocalPromptFormat format, std::string_view instructions, std::string_view prompt);

// The segments' texts, concatenated.
std::string rendered(const std::vector<PromptSegment>& segments);

}  // namespace dorvik::LocalPrompt
