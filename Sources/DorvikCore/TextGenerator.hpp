#pragma once

#include <string>
#include <vector>

#include "DorvikCore/PromptSegment.hpp"

namespace dorvik {

// A local text generator, shared by reference between the rewrite model that drives it and
// the controller that may stop or unload it. Every operation blocks.
class TextGenerator {
 public:
  virtual ~TextGenerator() = default;

  // Makes the model ready; does nothing when it is already loaded. Throws on failure.
  virtual void load() = 0;
  // Generates at most `maximumTokens` tokens after the prompt. Throws on failure.
  virtual std::string generate(const std::vector<PromptSegment>& prompt, int maximumTokens) = 0;
  // Frees the model.
  virtual void unload() noexcept = 0;
};

}  // namespace dorvik
