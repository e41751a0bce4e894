/*
 * Wraps the instructions and the prompt in one of two fixed three-piece markups chosen by the
 * format. Each segment is flagged true for markup and false for caller text, and rendered() joins
 * the texts in order.
 */
#include "DorvikCore/LocalPrompt.hpp"

#include <array>

namespace dorvik::LocalPrompt {
namespace {

using Markup = std::array<std::string_view, 3>;

// The three pieces go before the instructions, between the instructions and the prompt, and after
// the prompt.
constexpr Markup gemma4{
    "<|turn>system\n",
    "<turn|>\n<|turn>user\n",
    "<turn|>\n<|turn>model\n",
};

// The model's turn opens with an empty thinking block, so that it answers at once.
constexpr Markup chatMLNoThinking{
    "<|im_start|>system\n",
    "<|im_end|>\n<|im_start|>user\n",
    "<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n",
};

const Markup& markup(LocalPromptFormat format) {
  switch (format) {
    case LocalPromptFormat::gemma4: return gemma4;
    case LocalPromptFormat::chatMLNoThinking: return chatMLNoThinking;
  }
  // Reached only for a value outside the enumerators, which falls back to the first markup.
  return gemma4;
}

}  // namespace

// The markup pieces and the caller's texts alternate, so segments 0, 2 and 4 carry the true flag.
std::vector<PromptSegment> segments(LocalPromptFormat format, std::string_view instructions, std::string_view prompt) {
  const Markup& m = markup(format);
  return {
      {std::string(m[0]), true},
      {std::string(instructions), false},
      {std::string(m[1]), true},
      {std::string(prompt), false},
      {std::string(m[2]), true},
  };
}

std::string rendered(const std::vector<PromptSegment>& segments) {
  std::string text;
  for (const auto& segment : segments) text += segment.text;
  return text;
}

}  // namespace dorvik::LocalPrompt
